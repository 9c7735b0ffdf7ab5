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

bool SystemMenuTheme::Calls::FindEntries() noexcept { return dyn::AppMode().has_value(); }

void SystemMenuTheme::Calls::SetPreferredAppMode(int mode) noexcept {
  if (const auto calls = dyn::AppMode()) (void)calls->setPreferredAppMode(mode);
}

void SystemMenuTheme::Calls::FlushMenuThemes() noexcept {
  if (const auto calls = dyn::AppMode()) calls->flushMenuThemes();
}

}  // namespace platform::win32
