#include "platform/common/menu_theme.h"

namespace platform {

bool AppModeEntriesKnown(const SystemVersion& version) noexcept {
  return version.major == 10 && version.minor == 0 && version.build >= kAppModeFirstBuild;
}

bool IsAppModeChange(std::u16string_view area) noexcept { return area == kAppModeSettingArea; }

void MenuTheme::Follow() noexcept {
  if (asked_) return;
  asked_ = true;
  if (!AppModeEntriesKnown(system_.Version())) return;
  const AppModeEntries entries = system_.FindEntries();
  if (!entries.appMode) return;
  refreshPolicy_ = entries.refreshPolicy;
  system_.SetPreferredAppMode(kAppModeAllowDark);
  TakeMode();
  following_ = true;
}

void MenuTheme::ModeChanged() noexcept {
  if (following_) TakeMode();
}

void MenuTheme::TakeMode() noexcept {
  if (refreshPolicy_) system_.RefreshImmersiveColorPolicyState();
  system_.FlushMenuThemes();
}

}  // namespace platform
