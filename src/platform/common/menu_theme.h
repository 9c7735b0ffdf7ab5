// The popup menu in the user's app mode, dark or light, as Explorer's menus
// follow it (Settings > Personalization > Colors, "Choose your app mode").
// Written once for both layers: each gives the system's side (AppModeSystem),
// this decides when to call what.
//
// Windows draws a program's menus dark only for a program that opts in: it
// calls uxtheme's SetPreferredAppMode (exported by ordinal 135 alone) with
// AllowDark, then FlushMenuThemes (ordinal 136) so that the menus take the
// mode. Both are in uxtheme from Windows 10 1903 (build 18362) on; on 1809
// (build 17763) ordinal 135 is another function (AllowDarkModeForApp, which
// takes a BOOL), and before it neither exists. They are called only where
// their meaning is known, by the real build number (RtlGetVersion, which no
// manifest changes), and only when both are there; anywhere else the menu
// stays light, without a notice and without a failure. AllowDark, never
// ForceDark: in light mode the menu stays as it always was, and in high
// contrast the system's own colours hold. Only the menus take the mode: no
// window is opted in, so the About window keeps its own light colours.
//
// After SetPreferredAppMode, and at every change of the mode, uxtheme's
// RefreshImmersiveColorPolicyState (ordinal 104; that meaning from build
// 17763 on, so wherever 135 and 136 are used) makes uxtheme read the mode
// anew before FlushMenuThemes: without it some builds keep the mode the
// program started with until it restarts. Where 104 is missing and 135 and
// 136 are there, the other two are still called (Wine 10 has all three, as
// stubs).
//
// RtlGetVersion answers the version that a compatibility mode set on the
// program may lower ("Windows 8" in its properties): the menu then stays
// light, which is safe. In high contrast the system draws menus in its own
// colours whatever the mode.
//
// When the user switches the mode while the program runs, the windows get
// WM_SETTINGCHANGE with the area "ImmersiveColorSet"; RefreshImmersive-
// ColorPolicyState and FlushMenuThemes then make the next menu show the new
// mode. That request is held while busy, as the other settings changes are.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The system's version as the kernel tells it.
struct SystemVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

// The first Windows 10 build whose uxtheme has ordinals 135 and 136 with the
// meaning used here.
inline constexpr std::uint32_t kAppModeFirstBuild = 18362;
// SetPreferredAppMode's argument: PreferredAppMode's AllowDark.
inline constexpr int kAppModeAllowDark = 1;
// The area text of WM_SETTINGCHANGE when the app mode (or the accent
// colour) changed.
inline constexpr char16_t kAppModeSettingArea[] = u"ImmersiveColorSet";

// The uxtheme entries a system has, of those used here.
struct AppModeEntries {
  bool appMode = false;        // SetPreferredAppMode (135) and FlushMenuThemes (136)
  bool refreshPolicy = false;  // RefreshImmersiveColorPolicyState (104)
};

// What the system offers the menu's theme. None of it fails: what cannot be
// had answers "unknown" or "missing".
class AppModeSystem {
 public:
  // The real version; all zero when it cannot be read.
  virtual SystemVersion Version() noexcept = 0;
  // Looks up the entries. Asked once, and only on a build where their
  // meaning is known.
  virtual AppModeEntries FindEntries() noexcept = 0;
  virtual void SetPreferredAppMode(int mode) noexcept = 0;
  virtual void RefreshImmersiveColorPolicyState() noexcept = 0;
  virtual void FlushMenuThemes() noexcept = 0;

 protected:
  ~AppModeSystem() = default;
};

// True on a version whose uxtheme entries 135 and 136 are SetPreferredAppMode
// and FlushMenuThemes: Windows 10 (and 11, still 10.0) from build 18362 on.
bool AppModeEntriesKnown(const SystemVersion& version) noexcept;

// True when a WM_SETTINGCHANGE with the area text `area` may have changed
// the user's app mode.
bool IsAppModeChange(std::u16string_view area) noexcept;

// The popup menu's theme over one system.
class MenuTheme {
 public:
  explicit MenuTheme(AppModeSystem& system) noexcept : system_(system) {}
  MenuTheme(const MenuTheme&) = delete;
  MenuTheme& operator=(const MenuTheme&) = delete;

  // At start, before any menu is made or shown: opts the menus into the
  // user's app mode where the system allows it. Once; later calls do
  // nothing.
  void Follow() noexcept;
  // The user switched the app mode: the next menu shows the new one. Nothing
  // where the menus do not follow the mode.
  void ModeChanged() noexcept;
  // The menus follow the user's app mode.
  bool Following() const noexcept { return following_; }

 private:
  // The mode read anew and the menus made to show it.
  void TakeMode() noexcept;

  AppModeSystem& system_;
  bool asked_ = false;
  bool following_ = false;
  bool refreshPolicy_ = false;
};

}  // namespace platform
