#include "platform/win32/menu_theme_win32.h"

#include <windows.h>

#include "platform/win32/dyn_calls.h"

namespace platform::win32 {

SystemVersion RealSystemVersion() noexcept {
  const auto getVersion = dyn::RtlGetVersion();
  if (getVersion == nullptr) return {};
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (getVersion(&info) < 0) return {};
  return {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

SystemVersion SystemMenuTheme::Calls::Version() noexcept { return RealSystemVersion(); }

AppModeEntries SystemMenuTheme::Calls::FindEntries() noexcept {
  const auto calls = dyn::AppMode();
  if (!calls) return {};
  return {true, calls->refreshPolicy != nullptr};
}

void SystemMenuTheme::Calls::SetPreferredAppMode(int mode) noexcept {
  if (const auto calls = dyn::AppMode()) (void)calls->setPreferredAppMode(mode);
}

void SystemMenuTheme::Calls::RefreshImmersiveColorPolicyState() noexcept {
  if (const auto calls = dyn::AppMode(); calls && calls->refreshPolicy != nullptr) {
    calls->refreshPolicy();
  }
}

void SystemMenuTheme::Calls::FlushMenuThemes() noexcept {
  if (const auto calls = dyn::AppMode()) calls->flushMenuThemes();
}

}  // namespace platform::win32
