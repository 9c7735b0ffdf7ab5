// DecodeTrayMessage for a window of the form runtime: the window's scale mode
// decides whether X must be brought from the window's units to pixels. Kept
// apart from the arithmetic so that only programs that decode a form's events
// need the form runtime.
#include "tray/tray_module.h"

namespace TrayModule {

std::int16_t DecodeTrayMessage(float x, const platform::Form& window) {
  const int scaleMode = window.ScaleMode();
  if (scaleMode == platform::kScalePixels) return DecodeTrayMessage(x, scaleMode, 1.0f);
  return DecodeTrayMessage(x, scaleMode, platform::TwipsPerPixelX());
}

}  // namespace TrayModule
