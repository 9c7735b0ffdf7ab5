#include "platform/platform.h"

namespace platform {

int Weekday(const LocalDate& date) {
  // Sakamoto's method on the proleptic Gregorian calendar: 0 = Sunday.
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int year = date.year;
  if (date.month < 3) --year;
  const int monthIndex = (date.month - 1) % 12;
  int weekday = (year + year / 4 - year / 100 + year / 400 + kOffsets[monthIndex] + date.day) % 7;
  if (weekday < 0) weekday += 7;
  return weekday + 1;
}

}  // namespace platform
