// Test controls of the stand-in form runtime: fire the window's events as the
// runtime would, script the popup menu and the file-open dialog, and see what
// the window did.
//
// Every event is raised under the guard and the busy rule both runtimes share
// (platform/common/event_guard.h): a failure that leaves an event handler is
// reported in the message box
//     "Run-time error '<number>':\n\n<description>"
// with style 16 (MB_ICONERROR) under the product name, the window's Unload
// event is raised (failures inside it are ignored) so that its icon goes, and
// the program ends. Any std::exception other than platform::Failure counts as
// E_UNEXPECTED (-2147418113) with its what() text, anything else as
// E_UNEXPECTED "Unexpected failure.". A std::bad_alloc is reported as failure
// 7 "Out of memory" and only ends the program at start-up (Load); from any
// other event the event is given up and the program goes on.
// Once the program has ended or the window is unloaded, no event reaches it.
// While an event, a message box, the popup menu or the file-open dialog is
// in progress, mouse input is dropped and close requests and the taskbar's
// re-creation are held; they are raised after, before the Fire call that
// started it returns.
//
// Runtime actions that can be made to fail (standin::FailWithStatus / Raise):
// "Show", "Hide", "PopupMenu", "ShowOpen"; a programmed status becomes
// Failure(status).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/about_colours.h"
#include "platform/common/another_start.h"
#include "platform/standin/standin.h"

namespace standin {

inline constexpr std::int32_t kFormHwnd = 0x000A02C4;
inline constexpr std::int32_t kFormIconHandle = 0x0003015B;

// Handles the window reports from now on (they start as the constants above).
void SetFormHandles(std::int32_t hWnd, std::int32_t iconHandle);

// ---- The screen's scale -------------------------------------------------------
// The DPI of the screen with the taskbar (starts at 96): the window made
// afterwards makes its icons at its sizes, and FireDisplayChange looks at it.
// The sizes are the system's at that DPI, as a per-monitor aware thread is
// answered: the small icon (the notification icon) 16 pixels at 96 DPI, the
// large one 32, both scaled in proportion (20 and 40 at 120, 24 and 48 at
// 144, 32 and 64 at 192).
void SetDisplayDpi(int dpi);
// The icons the window made, in order: at its creation, and at each change
// of the scale that asked for other sizes.
struct IconsMade {
  int largeSize = 0;
  int smallSize = 0;
  std::int32_t smallHandle = 0;  // what IconHandle() reports from then on
  bool operator==(const IconsMade&) const = default;
};
const std::vector<IconsMade>& IconsMadeByWindow();
// The screen's settings changed (on Windows: WM_DISPLAYCHANGE,
// WM_SETTINGCHANGE or WM_DPICHANGED reached the window): the window looks at
// the scale again; when it asks for other sizes, the icons are made anew
// (new handles) and the DisplayScaleChanged event is raised. Held while busy.
// The taskbar's re-creation (FireTaskbarCreated) looks at it too, after the
// TaskbarCreated event.
void FireDisplayChange(platform::Form& form);
// A WM_SETTINGCHANGE for the settings area `area` reached the window: the
// screen's settings are looked at as by FireDisplayChange, and for the area
// "ImmersiveColorSet" (the user's app mode changed) the menus take the mode
// anew, held while busy as well.
void FireSettingChange(platform::Form& form, std::u16string_view area);

// ---- The popup menu's theme -------------------------------------------------
// The system the window meets when it is made (set before making it): its
// real version (starts as Windows 10 22H2, 10.0.19045), whether uxtheme
// has the app mode's entries 135 and 136 (starts yes) and, with them,
// RefreshImmersiveColorPolicyState, 104 (starts yes).
void SetSystemVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build);
void SetAppModeEntries(bool present);
void SetRefreshPolicyEntry(bool present);
// The menu theme's calls of the system and the popup menus shown, in order:
// "FindEntries" (uxtheme's entries looked up), "SetPreferredAppMode <mode>",
// "RefreshImmersiveColorPolicyState", "FlushMenuThemes", "PopupMenu".
const std::vector<std::string>& MenuThemeLog();

// ---- The About window's colours ---------------------------------------------
// High contrast as SPI_GETHIGHCONTRAST answers it (starts off) and the
// system's colours (start as Windows 10's: button face 240,240,240, button
// and window text black, hot light 0,102,204). The window reads high
// contrast as it is shown and when told of a change (FireSysColorChange,
// FireSystemSettingChange with SPI_SETHIGHCONTRAST); the system's colours
// are taken as it draws.
void SetHighContrast(bool on);
void SetSystemColour(platform::SystemColour which, std::uint32_t rgb);
// WM_SYSCOLORCHANGE reached the window.
void FireSysColorChange(platform::Form& form);
// A WM_SETTINGCHANGE with `setting` as its wParam (SPI_SETHIGHCONTRAST, ...)
// and no area text reached the window: looked at as by FireSettingChange,
// and high contrast read anew for SPI_SETHIGHCONTRAST.
void FireSystemSettingChange(platform::Form& form, std::uintptr_t setting);
// What the shown window drew, in order (at each Show and each redrawing
// while shown): the colours of its background, its title and its link, as
// 0x00BBGGRR.
struct AboutDrawing {
  std::uint32_t background = 0;
  std::uint32_t title = 0;
  std::uint32_t link = 0;
  bool operator==(const AboutDrawing&) const = default;
};
const std::vector<AboutDrawing>& AboutDrawings();

void SetScaleMode(int scaleMode);        // starts at 3 (pixels)
void SetTwipsPerPixelX(float twips);     // starts at 15

// ---- Events -----------------------------------------------------------------
void FireLoad(platform::Form& form);
void FireMouseMove(platform::Form& form, float x, int button = 0, int shift = 0, float y = 0);
// QueryUnload with `mode` (0..3), then Unload when it was not cancelled.
// Returns true when the window was unloaded.
bool FireQueryUnload(platform::Form& form, int unloadMode);
void FireMenuClick(platform::Form& form, int item);
void FireControlClick(platform::Form& form, int control);
void FireTaskbarCreated(platform::Form& form);
// The session ends (WM_ENDSESSION): whatever is in progress, the window is
// unloaded and the program ends.
void FireEndSession(platform::Form& form);

// ---- A second start in the session --------------------------------------------
// How the window's copy meets a new start of the program.
enum class RunningCopy {
  kAnswers,        // its window answers (the start is taken over)
  kHangs,          // its window never answers
  kNoWindowYet,    // it has marked the session but has no window (still starting)
  kEndsMeanwhile,  // no window, and it ends while the new start looks again
};
void SetRunningCopy(RunningCopy how);  // starts as kAnswers
// The program is started again while the window runs (or after it ended):
// what the new start decides, by the rule of platform/common/another_start.h.
// A window that takes it over raises its AnotherStart event, held while
// busy. The stand-in's steady clock (platform::SteadyTime) moves only by the
// new start's waits and by AdvanceClock.
platform::StartOutcome StartAgain();
// How long, on the stand-in's clock, the last StartAgain waited.
std::chrono::milliseconds LastStartWaited();
// Moves the stand-in's steady clock on by `by`.
void AdvanceClock(std::chrono::milliseconds by);

// Runs `act` while the next message box, popup menu or file-open dialog is
// open, as the user or the system acting meanwhile (firing events).
void WhileModal(std::function<void()> act);
// Used by the stand-in's modal calls (MsgBox): busy while `modal` runs,
// with the act set by WhileModal run in it.
void RunModal(const std::function<void()>& modal);

// ---- What the window did ----------------------------------------------------
// Runtime actions in order: "Show", "Hide", "PopupMenu", "QueryUnload <mode>",
// "Unload", "unloaded", "ended".
const std::vector<std::string>& FormActions();
bool FormUnloaded();
bool ProgramEnded();

struct PopupShown {
  int menu = 0;
  int defaultItem = 0;
};
const std::vector<PopupShown>& Popups();
// The item the user picks in the next popup menu (0: the menu is closed
// without a choice, by Esc, which is also what happens when nothing is
// scripted; PopupMenu answers kDismissed then).
void ScriptPopupChoice(int item);
// The next popup menu closes without a choice as the user goes to another
// window (PopupMenu answers kLeft).
void ScriptPopupLeft();

// ---- The file-open dialog ---------------------------------------------------
struct DialogPropertySet {
  std::string property;  // "DialogTitle", "Filter", "FilterIndex", "Flags", "CancelError", "FileName"
  std::u16string value;  // numbers in decimal, booleans "True" / "False"
};
// Every property set on any CommonDialog, in order.
const std::vector<DialogPropertySet>& DialogPropertySets();

struct DialogShown {
  std::u16string dialogTitle;
  std::u16string filter;
  int filterIndex = 0;
  std::int32_t flags = 0;
  bool cancelError = false;
  std::u16string fileName;
};
// The properties at each ShowOpen.
const std::vector<DialogShown>& DialogsShown();

// Outcomes of the next ShowOpen calls, in order; with none left, the user
// cancels.
void ScriptDialogChoose(std::u16string path, int filterIndex = 0);  // 0: filter not switched
void ScriptDialogCancel();
void ScriptDialogFailure(std::int32_t number, std::u16string description);

}  // namespace standin
