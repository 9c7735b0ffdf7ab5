#include "platform/common/about_colours.h"

namespace platform {

bool IsHighContrastChange(std::uintptr_t setting) noexcept { return setting == kHighContrastSetting; }

void AboutColours::Changed() noexcept {
  Read();
  system_.Redraw();
}

Colour AboutColours::Text(std::uint32_t designed, bool link) const noexcept {
  if (!highContrast_) return Colour::Fixed(designed);
  return Colour::System(link ? SystemColour::kHotLight : SystemColour::kButtonText);
}

}  // namespace platform
