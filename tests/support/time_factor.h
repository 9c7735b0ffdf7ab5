// The bounds of the tests' waits, for machines slower than a developer's: a
// whole number in TAMBERLO_TIME_FACTOR (1 when unset or not a number)
// multiplies each of them. The 32-bit test machine runs everything under
// emulation, some 25-40 times slower; its scripts set the factor, so that the
// same tests with the same bounds run here and there.
#pragma once

#include <chrono>
#include <cstdlib>

namespace testsupport {

inline long TimeFactor() {
  const char* value = std::getenv("TAMBERLO_TIME_FACTOR");
  if (value == nullptr || *value == '\0') return 1;
  char* end = nullptr;
  const long factor = std::strtol(value, &end, 10);
  return (*end == '\0' && factor >= 1 && factor <= 1000) ? factor : 1;
}

inline std::chrono::milliseconds Scaled(std::chrono::milliseconds bound) {
  return bound * TimeFactor();
}

// For the system's calls that take milliseconds.
inline unsigned long ScaledMs(unsigned long ms) {
  return ms * static_cast<unsigned long>(TimeFactor());
}

}  // namespace testsupport
