#include "platform/common/menu_theme.h"

namespace platform {

bool AppModeEntriesKnown(const SystemVersion& version) noexcept {
  return version.major == 10 && version.minor == 0 && version.build >= kAppModeFirstBuild;
}

bool IsAppModeChange(std::u16string_view area) noexcept { return area == kAppModeSettingArea; }

void MenuTheme::Follow() noexcept {
  if (asked_) return;
  asked_ = true;
  if (!AppModeEntriesKnown(system_.Version()) || !system_.FindEntries()) return;
  system_.SetPreferredAppMode(kAppModeAllowDark);
  system_.FlushMenuThemes();
  following_ = true;
}

void MenuTheme::ModeChanged() noexcept {
  if (following_) system_.FlushMenuThemes();
}

}  // namespace platform
