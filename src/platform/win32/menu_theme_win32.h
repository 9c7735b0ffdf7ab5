// The popup menu's theme on Windows: the rule of platform/common/menu_theme.h
// over the system's own calls (RtlGetVersion of ntdll, uxtheme's ordinals
// 104, 135 and 136, looked up at run time by dyn_calls.h).
#pragma once

#include "platform/common/menu_theme.h"

namespace platform::win32 {

class SystemMenuTheme {
 public:
  SystemMenuTheme() noexcept = default;
  SystemMenuTheme(const SystemMenuTheme&) = delete;
  SystemMenuTheme& operator=(const SystemMenuTheme&) = delete;

  // At start, before any menu: the menus follow the user's app mode where
  // the system allows it.
  void Follow() noexcept { theme_.Follow(); }
  // WM_SETTINGCHANGE said the app mode may have changed.
  void ModeChanged() noexcept { theme_.ModeChanged(); }
  bool Following() const noexcept { return theme_.Following(); }

 private:
  class Calls final : public AppModeSystem {
   public:
    SystemVersion Version() noexcept override;
    AppModeEntries FindEntries() noexcept override;
    void SetPreferredAppMode(int mode) noexcept override;
    void RefreshImmersiveColorPolicyState() noexcept override;
    void FlushMenuThemes() noexcept override;
  };

  Calls calls_;
  MenuTheme theme_{calls_};
};

// The system's real version (RtlGetVersion); all zero when it cannot be read.
SystemVersion RealSystemVersion() noexcept;

}  // namespace platform::win32
