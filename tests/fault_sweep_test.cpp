// Every platform call of a start-up, a Refresh, a Refresh on a system whose
// Active Desktop is not implemented (as under Wine: the shell's own wallpaper
// setting takes the picture) and a weekday assignment made to fail in turn: once answering with an error status, once as a call that
// cannot be carried out at all. Whatever fails, the program does not crash,
// ends each operation in the one notice the failure calls for (or, for a
// failure no handler guards, in the runtime's error box), touches the
// settings only when their store went through, keeps its icon, and leaves no
// key handle open and no Active Desktop object alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/standin/registry_standin.h"
#include "support/frm_main_fixture.h"

namespace standin {
// Stored values in failure messages: type and bytes.
inline void PrintTo(const RegValue& value, std::ostream* os) {
  *os << "type " << value.type << " \"";
  for (const char c : value.data) {
    if (c >= 0x20 && c < 0x7F) {
      *os << c;
    } else {
      *os << "\\x" << std::hex << static_cast<int>(static_cast<unsigned char>(c)) << std::dec;
    }
  }
  *os << '"';
}
}  // namespace standin

namespace tamberlo_test {
namespace {

enum class Phase { Load, Refresh, Fallback, Assign };
enum class Variant { Status, Raise };

// How the operation that met the failure ends.
enum class Outcome {
  WallpaperSet,   // "Wallpaper set"
  ReadError,      // "Error reading from registry"
  FileError,      // "<description> while reading <path>"
  SetError,       // "Error setting wallpaper"
  Changed,        // "Tuesday's wallpaper changed"
  NotChanged,     // "Tuesday's wallpaper not changed"
  WriteError,     // "Error writing to registry"
  NoNotice,       // the notice itself could not be made: nothing is shown
  RuntimeError,   // unguarded: the runtime's error box, then the program ends
};

enum class Settings { Untouched, Written };

constexpr int kBoth = 3;  // both variants
constexpr int kRaiseOnly = 2;
constexpr int kStatusOnly = 1;

struct Expectation {
  Phase phase;
  const char* call;
  std::vector<int> nth;  // which calls of that name within the phase, from 1
  int variants;
  Outcome outcome;
  Settings settings = Settings::Untouched;
  bool warning = false;   // the assignment warns that the stored value reads as a failure
  bool iconGone = false;  // the icon's own add failed
};

constexpr Settings W = Settings::Written;

// Applying Monday's picture, the same in the start-up and in Refresh; the
// numbers say which conversions and shell calls of the phase belong to the
// read and to the notice.
std::vector<Expectation> DailyApplication(Phase phase, int readToAnsi, int noticeToAnsi,
                                          int noticeShell) {
  return {
      {phase, "Today", {1}, kRaiseOnly, Outcome::RuntimeError},
      {phase, "ToAnsi", {readToAnsi, readToAnsi + 1}, kRaiseOnly, Outcome::ReadError},
      {phase, "RegOpenKeyExA", {1}, kBoth, Outcome::ReadError},
      {phase, "RegQueryValueExA", {1, 2}, kBoth, Outcome::ReadError},
      {phase, "FromAnsi", {1}, kRaiseOnly, Outcome::ReadError},
      {phase, "RegCloseKey", {1}, kBoth, Outcome::WallpaperSet},
      {phase, "FileLength", {1}, kRaiseOnly, Outcome::FileError},
      {phase, "FullPathName", {1}, kRaiseOnly, Outcome::FileError},
      {phase, "CreateActiveDesktop", {1}, kBoth, Outcome::SetError},
      {phase, "GetDesktopItemOptions", {1}, kBoth, Outcome::SetError},
      {phase, "SetWallpaperOptions", {1}, kBoth, Outcome::SetError},
      {phase, "SetWallpaper", {1}, kBoth, Outcome::SetError},
      {phase, "ApplyChanges", {1}, kBoth, Outcome::SetError},
      {phase, "ReleaseActiveDesktop", {1}, kRaiseOnly, Outcome::WallpaperSet},
      {phase, "ToAnsi", {noticeToAnsi, noticeToAnsi + 1, noticeToAnsi + 2}, kRaiseOnly,
       Outcome::NoNotice},
      // A refused notice was still asked for; one that raised never was.
      {phase, "Shell_NotifyIconA", {noticeShell}, kStatusOnly, Outcome::WallpaperSet},
      {phase, "Shell_NotifyIconA", {noticeShell}, kRaiseOnly, Outcome::NoNotice},
  };
}

std::vector<Expectation> Table() {
  std::vector<Expectation> table = {
      // Start-up: the registration for a restart after an update first; its
      // failure changes nothing. Then the icon, before anything else.
      {Phase::Load, "RegisterApplicationRestart", {1}, kBoth, Outcome::WallpaperSet},
      {Phase::Load, "ToAnsi", {1, 2, 3}, kRaiseOnly, Outcome::RuntimeError},
      {Phase::Load, "Shell_NotifyIconA", {1}, kRaiseOnly, Outcome::RuntimeError},
      {Phase::Load, "Shell_NotifyIconA", {1}, kStatusOnly, Outcome::WallpaperSet, Settings::Untouched,
       false, true},

      // Assigning Tuesday's picture (nothing stored for Tuesday yet). Reading
      // the current value: a failure report is shown in the warning, an empty
      // result pre-sets nothing; the assignment goes on either way.
      {Phase::Assign, "ToAnsi", {1, 2}, kRaiseOnly, Outcome::Changed, W, true},
      {Phase::Assign, "RegOpenKeyExA", {1}, kStatusOnly, Outcome::Changed, W},
      {Phase::Assign, "RegOpenKeyExA", {1}, kRaiseOnly, Outcome::Changed, W, true},
      {Phase::Assign, "RegQueryValueExA", {1}, kStatusOnly, Outcome::Changed, W},
      {Phase::Assign, "RegQueryValueExA", {1}, kRaiseOnly, Outcome::Changed, W, true},
      {Phase::Assign, "RegCloseKey", {1}, kBoth, Outcome::Changed, W},
      // The dialog.
      {Phase::Assign, "ShowOpen", {1}, kRaiseOnly, Outcome::NotChanged},
      // Whether the path survives the code page: unknown, so it is not stored.
      {Phase::Assign, "ToAnsi", {3}, kRaiseOnly, Outcome::WriteError},
      {Phase::Assign, "FromAnsi", {1}, kRaiseOnly, Outcome::WriteError},
      // Creating the key, which exists already.
      {Phase::Assign, "ToAnsi", {4}, kRaiseOnly, Outcome::Changed, W},
      {Phase::Assign, "RegCreateKeyExA", {1}, kBoth, Outcome::Changed, W},
      {Phase::Assign, "RegCloseKey", {2}, kBoth, Outcome::Changed, W},
      // The store.
      {Phase::Assign, "ToAnsi", {5, 6, 7}, kRaiseOnly, Outcome::WriteError},
      {Phase::Assign, "RegOpenKeyExA", {2}, kBoth, Outcome::WriteError},
      {Phase::Assign, "RegSetValueExA", {1}, kBoth, Outcome::WriteError},
      {Phase::Assign, "RegCloseKey", {3}, kBoth, Outcome::Changed, W},
      // Reading the stored path back: when it cannot be confirmed, the notice
      // says so, although the store itself went through.
      {Phase::Assign, "ToAnsi", {8, 9}, kRaiseOnly, Outcome::WriteError, W},
      {Phase::Assign, "RegOpenKeyExA", {3}, kBoth, Outcome::WriteError, W},
      {Phase::Assign, "RegQueryValueExA", {2, 3}, kBoth, Outcome::WriteError, W},
      {Phase::Assign, "FromAnsi", {2}, kRaiseOnly, Outcome::WriteError, W},
      {Phase::Assign, "RegCloseKey", {4}, kBoth, Outcome::Changed, W},
      // The notice.
      {Phase::Assign, "ToAnsi", {10, 11, 12}, kRaiseOnly, Outcome::NoNotice, W},
      {Phase::Assign, "Shell_NotifyIconA", {1}, kStatusOnly, Outcome::Changed, W},
      {Phase::Assign, "Shell_NotifyIconA", {1}, kRaiseOnly, Outcome::NoNotice, W},
  };
  for (auto rows : {DailyApplication(Phase::Load, 4, 6, 2), DailyApplication(Phase::Refresh, 1, 3, 1)}) {
    table.insert(table.end(), rows.begin(), rows.end());
  }
  // Refresh where Active Desktop's first method is not implemented. Every
  // failure on the way there, or of the shell's own setting, leaves the
  // picture unset; a real error of Active Desktop is never gone around.
  const std::vector<Expectation> fallback = {
      {Phase::Fallback, "Today", {1}, kRaiseOnly, Outcome::RuntimeError},
      {Phase::Fallback, "ToAnsi", {1, 2}, kRaiseOnly, Outcome::ReadError},
      {Phase::Fallback, "RegOpenKeyExA", {1}, kBoth, Outcome::ReadError},
      {Phase::Fallback, "RegQueryValueExA", {1, 2}, kBoth, Outcome::ReadError},
      {Phase::Fallback, "FromAnsi", {1}, kRaiseOnly, Outcome::ReadError},
      {Phase::Fallback, "RegCloseKey", {1}, kBoth, Outcome::WallpaperSet},
      {Phase::Fallback, "FileLength", {1}, kRaiseOnly, Outcome::FileError},
      {Phase::Fallback, "FullPathName", {1}, kRaiseOnly, Outcome::FileError},
      {Phase::Fallback, "CreateActiveDesktop", {1}, kBoth, Outcome::SetError},
      {Phase::Fallback, "GetDesktopItemOptions", {1}, kBoth, Outcome::SetError},
      {Phase::Fallback, "ReleaseActiveDesktop", {1}, kRaiseOnly, Outcome::WallpaperSet},
      {Phase::Fallback, "SetShellWallpaperStyle", {1}, kBoth, Outcome::SetError},
      {Phase::Fallback, "SetShellWallpaper", {1}, kBoth, Outcome::SetError},
      // The previous setting read, the new one made and read back.
      {Phase::Fallback, "ShellWallpaper", {1, 2}, kBoth, Outcome::SetError},
      {Phase::Fallback, "ShellWallpaperStyle", {1}, kBoth, Outcome::SetError},
      {Phase::Fallback, "ToAnsi", {3, 4, 5}, kRaiseOnly, Outcome::NoNotice},
      {Phase::Fallback, "Shell_NotifyIconA", {1}, kStatusOnly, Outcome::WallpaperSet},
      {Phase::Fallback, "Shell_NotifyIconA", {1}, kRaiseOnly, Outcome::NoNotice},
  };
  table.insert(table.end(), fallback.begin(), fallback.end());
  return table;
}

const char* Name(Phase phase) {
  switch (phase) {
    case Phase::Load: return "start-up";
    case Phase::Refresh: return "Refresh";
    case Phase::Fallback: return "Refresh without Active Desktop";
    case Phase::Assign: return "assignment";
  }
  return "";
}

// A status each kind of call can answer with.
std::int32_t FailingStatus(const std::string& call) {
  if (call == "Shell_NotifyIconA") return 0;  // the shell answers "not done"
  if (call.rfind("Reg", 0) == 0) return platform::kErrorAccessDenied;
  return static_cast<std::int32_t>(0x80004005u);  // E_FAIL, for Active Desktop
}

// Calls that report trouble only by raising, or not at all, have no status.
bool HasStatus(const std::string& call) {
  static const std::set<std::string> kWithStatus = {
      "RegOpenKeyExA",       "RegCreateKeyExA",       "RegQueryValueExA",    "RegSetValueExA",
      "RegCloseKey",         "Shell_NotifyIconA",     "CreateActiveDesktop", "GetDesktopItemOptions",
      "SetWallpaperOptions", "SetWallpaper",          "ApplyChanges",        "SetShellWallpaperStyle",
      "SetShellWallpaper",   "ShellWallpaper",        "ShellWallpaperStyle", "RegisterApplicationRestart"};
  return kWithStatus.count(call) != 0;
}

constexpr char16_t kTuesdayPicture[] = u"C:\\Pictures\\tuesday.jpg";
constexpr std::string_view kKeyPath = "Software\\Ferrowind\\Settings";
constexpr std::int32_t kLastError = 127;

using Snapshot = std::map<std::string, std::optional<standin::RegValue>>;

Snapshot SettingsNow() {
  Snapshot out;
  for (const char* day : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}) {
    out[day] = standin::GetRegValue(kKeyPath, day);
  }
  return out;
}

class FaultSweepTest : public FrmMainTest {
 protected:
  // A fresh machine: Monday's picture stored and present, Tuesday's picture
  // present, and the dialog scripted to choose it.
  static void Prepare() {
    standin::Reset();
    TrayModule::ResetTrayIconData();
    standin::PutRegValue(kKeyPath, "Monday", platform::kRegSz,
                         std::string("C:\\Pictures\\monday.jpg") + '\0');
    standin::AddFile(kMondayPicture, 120'000);
    standin::AddFile(kTuesdayPicture, 80'000);
    standin::ScriptDialogChoose(kTuesdayPicture);
  }

  static void Run(FrmMain& window, Phase phase) {
    switch (phase) {
      case Phase::Load: standin::FireLoad(window); break;
      case Phase::Refresh: standin::FireMenuClick(window, ui::kMnuRefresh); break;
      case Phase::Fallback:
        // Programmed after the fault under test, which therefore answers first.
        standin::FailWithStatus("GetDesktopItemOptions", static_cast<std::int32_t>(0x80004001u));
        standin::FireMenuClick(window, ui::kMnuRefresh);
        break;
      case Phase::Assign: standin::FireMenuClick(window, ui::kMnuDayBase + 3); break;
    }
  }
};

TEST_F(FaultSweepTest, EveryCallFailingInTurnEndsInTheNoticeItCallsFor) {
  // The clean run, phase by phase.
  constexpr std::array<Phase, 4> kPhases = {Phase::Load, Phase::Refresh, Phase::Fallback,
                                            Phase::Assign};
  std::map<Phase, std::vector<std::string>> clean;
  {
    Prepare();
    FrmMain window;
    for (const Phase phase : kPhases) {
      const std::size_t from = standin::CallLog().size();
      Run(window, phase);
      clean[phase].assign(standin::CallLog().begin() + static_cast<std::ptrdiff_t>(from),
                          standin::CallLog().end());
      if (phase == Phase::Fallback) {
        ASSERT_EQ(standin::ShellWallpaperSets().size(), 1u) << "the clean run did not fall back";
        ASSERT_EQ(LastNotice().title, u"Wallpaper set");
      }
    }
    ASSERT_EQ(LastNotice().title, u"Tuesday's wallpaper changed");
    ASSERT_TRUE(standin::MessageBoxes().empty());
  }

  const std::vector<Expectation> table = Table();
  std::vector<const Expectation*> used;
  for (const Phase phase : kPhases) {
    std::map<std::string, int> seen;
    for (const std::string& call : clean[phase]) {
      const int nth = ++seen[call];
      for (const Variant variant : {Variant::Status, Variant::Raise}) {
        if (variant == Variant::Status && !HasStatus(call)) continue;
        const int bit = variant == Variant::Status ? kStatusOnly : kRaiseOnly;
        const auto row = std::find_if(table.begin(), table.end(), [&](const Expectation& e) {
          return e.phase == phase && call == e.call && (e.variants & bit) != 0 &&
                 std::find(e.nth.begin(), e.nth.end(), nth) != e.nth.end();
        });
        const std::string label = std::string(Name(phase)) + ": " + call + " #" + std::to_string(nth) +
                                  (variant == Variant::Status ? " answers an error status"
                                                              : " cannot be carried out");
        SCOPED_TRACE(label);
        if (row == table.end()) {
          ADD_FAILURE() << "no expectation for " << label;
          continue;
        }
        used.push_back(&*row);

        // Up to the phase, a clean run; then the fault.
        Prepare();
        FrmMain window;
        for (const Phase before : kPhases) {
          if (before == phase) break;
          Run(window, before);
        }
        const Snapshot settingsBefore = SettingsNow();
        const std::size_t callsBefore = standin::NotifyCalls().size();
        const std::size_t boxesBefore = standin::MessageBoxes().size();
        if (variant == Variant::Status) {
          standin::FailWithStatus(call, FailingStatus(call), nth);
        } else {
          standin::Raise(call, kLastError, nth);
        }
        Run(window, phase);

        // The notices the operation asked the shell for.
        std::vector<std::u16string> titles;
        for (std::size_t i = callsBefore; i < standin::NotifyCalls().size(); ++i) {
          const standin::NotifyCall& sent = standin::NotifyCalls()[i];
          if (sent.message == platform::kNimModify) {
            titles.push_back(platform::FromAnsi(sent.Fields().szInfoTitle));
          }
        }
        const std::vector<standin::MessageBoxShown> boxes(
            standin::MessageBoxes().begin() + static_cast<std::ptrdiff_t>(boxesBefore),
            standin::MessageBoxes().end());

        std::u16string title;
        switch (row->outcome) {
          case Outcome::WallpaperSet: title = u"Wallpaper set"; break;
          case Outcome::ReadError: title = u"Error reading from registry"; break;
          case Outcome::FileError:
            title = (u"The call " + U16(call) + u" could not be carried out. while reading " +
                     std::u16string(kMondayPicture)).substr(0, 63);
            break;
          case Outcome::SetError: title = u"Error setting wallpaper"; break;
          case Outcome::Changed: title = u"Tuesday's wallpaper changed"; break;
          case Outcome::NotChanged: title = u"Tuesday's wallpaper not changed"; break;
          case Outcome::WriteError: title = u"Error writing to registry"; break;
          case Outcome::NoNotice:
          case Outcome::RuntimeError: break;
        }
        if (title.empty()) {
          EXPECT_TRUE(titles.empty()) << "a notice was shown";
        } else {
          ASSERT_EQ(titles.size(), 1u) << "exactly one notice";
          EXPECT_EQ(titles[0], title);
        }

        if (row->outcome == Outcome::RuntimeError) {
          ASSERT_EQ(boxes.size(), 1u);
          EXPECT_EQ(boxes[0].prompt.substr(0, 16), u"Run-time error '");
          EXPECT_EQ(boxes[0].style, platform::kMbIconError);
          EXPECT_TRUE(standin::ProgramEnded());
          // The ending program takes its icon away: none is left behind.
          EXPECT_EQ(standin::IconCount(), 0u);
        } else {
          EXPECT_FALSE(standin::ProgramEnded());
          EXPECT_EQ(standin::IconPresent(standin::kFormHwnd), !row->iconGone);
          if (row->warning) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].prompt, u"Error: " + U16(std::to_string(kLastError)));
            EXPECT_EQ(boxes[0].style, platform::kMbIconExclamation);
          } else {
            EXPECT_TRUE(boxes.empty());
          }
        }

        Snapshot expected = settingsBefore;
        if (row->settings == Settings::Written) {
          expected["Tuesday"] = standin::RegValue{
              platform::kRegSz, std::string("C:\\Pictures\\tuesday.jpg") + '\0'};
        }
        EXPECT_EQ(SettingsNow(), expected);

        // A close that was not carried out leaves its one handle; nothing else
        // may stay open.
        EXPECT_EQ(standin::OpenRegHandleCount(), call == "RegCloseKey" ? 1u : 0u);
        EXPECT_EQ(standin::DesktopObjectsAlive(), 0);
      }
    }
  }
  for (const Expectation& e : table) {
    EXPECT_NE(std::find(used.begin(), used.end(), &e), used.end())
        << "expectation for " << Name(e.phase) << ": " << e.call << " matched no call";
  }
}

}  // namespace
}  // namespace tamberlo_test
