// Decoding of the icon's mouse activity. The shell reports it to the hidden
// window as a mouse move whose X coordinate is the number of the mouse message
// that happened over the icon; the form runtime delivers X in the window's
// scale units.
#include <cmath>

#include "tray/tray_module.h"

namespace TrayModule {
namespace {

constexpr std::int32_t kWmLButtonDblClk = 515;
constexpr std::int32_t kWmRButtonDown = 516;

constexpr std::int32_t kErrOverflow = platform::runtime_error::kOverflow;
constexpr std::int32_t kErrDivisionByZero = platform::runtime_error::kDivisionByZero;

// Rounds to the nearest whole number, a tie going to the even neighbour,
// whatever rounding mode the floating-point environment is in. Raises
// "Overflow" for a value that is no number or does not fit in 32 bits.
std::int32_t RoundToInt32(float value) {
  const double x = value;  // exact
  if (!std::isfinite(x)) throw platform::Failure(kErrOverflow, u"Overflow");
  double whole = std::floor(x);
  const double fraction = x - whole;  // exact for any float
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  if (whole < -2147483648.0 || whole > 2147483647.0) {
    throw platform::Failure(kErrOverflow, u"Overflow");
  }
  return static_cast<std::int32_t>(whole);
}

}  // namespace

std::int16_t DecodeTrayMessage(float x, int scaleMode, float twipsPerPixelX) {
  float message = x;
  if (scaleMode != platform::kScalePixels) {
    if (twipsPerPixelX == 0.0f) throw platform::Failure(kErrDivisionByZero, u"Division by zero");
    message = x / twipsPerPixelX;
  }
  switch (RoundToInt32(message)) {
    case kWmLButtonDblClk: return kTrayLeftDoubleClick;
    case kWmRButtonDown: return kTrayRightButtonDown;
    default: return kTrayNothing;
  }
}

}  // namespace TrayModule
