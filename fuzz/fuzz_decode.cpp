// DecodeTrayMessage with any X, scale mode and twips-per-pixel ratio: the code
// is 0, 1 or 2, or the call raises platform::Failure, and either way it agrees
// with a computation made here in another way; given a window in that scale
// mode on a screen of that ratio, it answers the same.
//
// Input: X (4 bytes, a float's bits), scale mode (4 bytes), ratio (4 bytes).
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "platform/standin/form_standin.h"
#include "platform/standin/standin.h"
#include "tray/tray_module.h"

namespace {

// The event code for the message number X stands for, or nothing when that
// number cannot be formed (no number, out of the 32-bit range, division by 0).
std::optional<std::int16_t> Expected(float x, int scaleMode, float ratio) {
  float message = x;
  if (scaleMode != platform::kScalePixels) {
    if (ratio == 0.0f) return std::nullopt;
    message = x / ratio;
  }
  if (!std::isfinite(message)) return std::nullopt;
  // The floating-point unit's own round-to-nearest-even.
  const int mode = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double whole = std::nearbyint(static_cast<double>(message));
  std::fesetround(mode);
  if (whole < -2147483648.0 || whole > 2147483647.0) return std::nullopt;
  switch (static_cast<std::int64_t>(whole)) {
    case 515: return std::int16_t{1};
    case 516: return std::int16_t{2};
    default: return std::int16_t{0};
  }
}

std::string Describe(float x, int scaleMode, float ratio) {
  char text[160];
  std::snprintf(text, sizeof text, "x=%.9g scaleMode=%d ratio=%.9g", static_cast<double>(x),
                scaleMode, static_cast<double>(ratio));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const float x = in.Float();
  const int scaleMode = in.I32();
  const float ratio = in.Float();

  const std::optional<std::int16_t> expected = Expected(x, scaleMode, ratio);
  std::optional<std::int16_t> got;
  try {
    got = TrayModule::DecodeTrayMessage(x, scaleMode, ratio);
  } catch (const platform::Failure&) {
    got = std::nullopt;
  }
  if (got && *got != 0 && *got != 1 && *got != 2) {
    fuzz::Broken("event code out of range", Describe(x, scaleMode, ratio));
  }
  if (got != expected) {
    fuzz::Broken("event code differs from the reference",
                 Describe(x, scaleMode, ratio) + " got=" + (got ? std::to_string(*got) : "failure") +
                     " expected=" + (expected ? std::to_string(*expected) : "failure"));
  }
  // No state between calls: the same input gives the same answer.
  std::optional<std::int16_t> again;
  try {
    again = TrayModule::DecodeTrayMessage(x, scaleMode, ratio);
  } catch (const platform::Failure&) {
    again = std::nullopt;
  }
  if (again != got) fuzz::Broken("second call answered differently", Describe(x, scaleMode, ratio));

  static platform::Form window;
  standin::SetScaleMode(scaleMode);
  standin::SetTwipsPerPixelX(ratio);
  std::optional<std::int16_t> fromWindow;
  try {
    fromWindow = TrayModule::DecodeTrayMessage(x, window);
  } catch (const platform::Failure&) {
    fromWindow = std::nullopt;
  }
  if (fromWindow != got) fuzz::Broken("the window's decoding differs", Describe(x, scaleMode, ratio));
  return 0;
}
