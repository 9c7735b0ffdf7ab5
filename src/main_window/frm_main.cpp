// FrmMain: start-up, the daily wallpaper, the weekday pictures, the tray
// menu and the About window.
#include "main_window/frm_main.h"

#include <new>
#include <optional>
#include <utility>

#include "settings/registry.h"
#include "tray/tray_module.h"
#include "ui.h"

namespace {

constexpr char16_t kImageFilter[] =
    u"Image files (*.jpg; *.gif; *.bmp; *.tga; *.*htm*; *.png)|"
    u"*.jpg; *.gif; *.bmp; *.tga; *.*htm*; *.png|All Files (*.*)|*.*";
// OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_LONGNAMES
constexpr std::int32_t kOpenFlags = 4 + 2048 + 4096 + 524288 + 2097152;
static_assert(kOpenFlags == 2627588);

constexpr std::int32_t kErrSubscriptOutOfRange = 9;
constexpr std::int32_t kErrOutOfMemory = platform::runtime_error::kOutOfMemory;
constexpr std::int32_t kNoticeTimeout = 5000;
constexpr std::int32_t kSuccessTimeout = 2000;

// A text whose first five characters are "Error" is a failure report.
bool IsFailureText(std::u16string_view text) { return text.substr(0, 5) == u"Error"; }

std::u16string TrimSpaces(std::u16string_view text) {
  const auto first = text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  const auto last = text.find_last_not_of(u' ');
  return std::u16string(text.substr(first, last - first + 1));
}

// Runs one step in continue-on-failure mode: a failing step stores nothing
// and its failure becomes `lastFailure`. Returns false when the step failed.
// Running out of memory inside a step is that step's failure.
template <typename Step>
bool RunStep(std::optional<platform::Failure>& lastFailure, Step&& step) {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (const platform::Failure& failure) {
    try {
      lastFailure = failure;
    } catch (const std::bad_alloc&) {
      // The earlier failure, if any, stays the last one; the step failed all the same.
    }
    return false;
  } catch (const std::bad_alloc&) {
    try {
      lastFailure = platform::Failure(kErrOutOfMemory, u"Out of memory");
    } catch (const std::bad_alloc&) {
    }
    return false;
  }
}

// The title and text of a notice, composed inside the notice's own step.
struct NoticeTexts {
  std::u16string title;
  std::u16string text;
};

// Active Desktop answers with HRESULTs; a negative one is a failure.
void CheckResult(std::int32_t hr) {
  if (hr < 0) throw platform::Failure(hr, platform::DescribeError(hr));
}

// The reason given when the shell says it took the picture but holds another.
constexpr char16_t kShellKeptAnother[] = u"The shell did not keep the picture";

// The shell's own values for a wallpaper style: WallpaperStyle, TileWallpaper.
std::optional<std::pair<std::u16string_view, std::u16string_view>> StyleValuesOf(
    std::int32_t style) {
  switch (style) {
    case 0: return std::pair{u"0", u"0"};  // WPSTYLE_CENTER
    case 1: return std::pair{u"0", u"1"};  // WPSTYLE_TILE
    case 2: return std::pair{u"2", u"0"};  // WPSTYLE_STRETCH
    default: return std::nullopt;
  }
}

// The form of `fullPath` the shell's wallpaper setting can hold: the path
// itself, or its short form when only that fits. Raises the system's reason
// for a name too long when neither fits: a longer path would be cut short
// and saved as a path to nowhere.
std::u16string ShellHeldPath(const std::u16string& fullPath) {
  if (fullPath.size() <= platform::kShellWallpaperMaxPath) return fullPath;
  const std::optional<std::u16string> shortPath = platform::ShortPathName(fullPath);
  if (shortPath && !shortPath->empty() && shortPath->size() <= platform::kShellWallpaperMaxPath) {
    return *shortPath;
  }
  throw platform::Failure(platform::win_error::kFilenameExcedRange,
                          platform::DescribeError(platform::win_error::kFilenameExcedRange));
}

// The picture set through the shell's own wallpaper setting: its style
// values first (the shell reads them when it draws the new picture), then
// the picture, saved and announced to the other programs. It holds only when
// the shell then holds this picture; otherwise the shell's previous setting
// is put back, so that the desktop never points nowhere, and the shell's
// reason goes to the caller.
void SetShellWallpaperSetting(const std::u16string& fullPath, std::int32_t style) {
  const auto values = StyleValuesOf(style);
  if (!values) {
    throw platform::Failure(platform::win_error::kInvalidParameter,
                            platform::DescribeError(platform::win_error::kInvalidParameter));
  }
  const std::u16string path = ShellHeldPath(fullPath);
  const std::u16string previousPath = platform::ShellWallpaper();
  const platform::ShellStyleValues previousStyle = platform::ShellWallpaperStyle();
  bool pathTouched = false;
  try {
    platform::SetShellWallpaperStyle({std::u16string(values->first),
                                      std::u16string(values->second)});
    pathTouched = true;
    platform::SetShellWallpaper(path, platform::kSpifUpdateIniFile | platform::kSpifSendChange);
    if (platform::ShellWallpaper() != path) {
      throw platform::Failure(platform::hresult::kFail, kShellKeptAnother);
    }
  } catch (...) {
    // Put back what was touched; what cannot be put back is passed over, and
    // the reason of the first failure goes on.
    try {
      platform::SetShellWallpaperStyle(previousStyle);
    } catch (const platform::Failure&) {
    } catch (const std::bad_alloc&) {
    }
    try {
      if (pathTouched) {
        platform::SetShellWallpaper(previousPath,
                                    platform::kSpifUpdateIniFile | platform::kSpifSendChange);
      }
    } catch (const platform::Failure&) {
    } catch (const std::bad_alloc&) {
    }
    throw;
  }
}

// True when `text` comes back unchanged from the ANSI code page, so that it
// can be stored in the registry and found again.
bool SurvivesAnsi(std::u16string_view text) {
  try {
    return platform::FromAnsi(platform::ToAnsi(text)) == text;
  } catch (const platform::Failure&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Scheme compared without regard to ASCII case, as browsers do.
bool StartsWithScheme(std::u16string_view text, std::u16string_view scheme) {
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

}  // namespace

std::u16string PublisherLinkCommandLine(std::u16string_view windowsDirectory,
                                        std::u16string_view address) {
  std::size_t schemeLength = 0;
  if (StartsWithScheme(address, u"http://")) {
    schemeLength = 7;
  } else if (StartsWithScheme(address, u"https://")) {
    schemeLength = 8;
  } else {
    return {};
  }
  if (address.size() == schemeLength || address[schemeLength] == u'/') return {};
  for (const char16_t c : address) {
    // Quotes, spaces and control characters could break out of the argument.
    if (c <= u' ' || c == u'"' || c == 0x7F) return {};
  }
  if (windowsDirectory.empty() || windowsDirectory.find(u'"') != std::u16string_view::npos) {
    return {};
  }
  std::u16string commandLine = u"\"";
  commandLine += windowsDirectory;
  commandLine += u"\\explorer.exe\" \"";
  commandLine += address;
  commandLine += u"/\"";
  return commandLine;
}

FrmMain::FrmMain() : CMDlg1(*this) {}
FrmMain::~FrmMain() = default;

// ---------------------------------------------------------------------------
// Start-up and the daily wallpaper
// ---------------------------------------------------------------------------

void FrmMain::Form_Load() {
  // An installer that closes Tamberlo to replace its files (through the
  // Restart Manager) may start it again afterwards. Not after a crash, a hang
  // or a reboot: the Run value starts it at sign-in, and a second copy there
  // would mean a second notice. Whether the system takes it changes nothing.
  try {
    platform::RegisterApplicationRestart(
        u"", platform::kRestartNoCrash | platform::kRestartNoHang | platform::kRestartNoReboot);
  } catch (const platform::Failure&) {
  }
  DayNames = {u"", u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday",
              u"Saturday"};
  TrayModule::TrayAdd(hWnd(), IconHandle(), Caption(), u"", u"", TrayModule::NIIF_NONE, 3000);
  const platform::LocalDate today = platform::Today();
  ApplyDayWallpaper(platform::Weekday(today));
  startUpDay_ = today;
  startUpEnded_ = platform::SteadyTime();
}

void FrmMain::mnurefresh_Click() { ApplyDayWallpaper(platform::Weekday(platform::Today())); }

void FrmMain::ApplyDayWallpaper(int weekday) {
  std::optional<platform::Failure> lastFailure;
  // Every notice reads the window's handle, icon and caption afresh; a notice
  // that cannot be shown (or whose texts cannot be composed) is passed over.
  const auto notice = [&](const auto& compose, std::int32_t kind, std::int32_t timeout) {
    RunStep(lastFailure, [&] {
      const NoticeTexts texts = compose();
      TrayModule::TrayModify(hWnd(), IconHandle(), Caption(), texts.title, texts.text, kind,
                             timeout);
    });
  };

  std::u16string dayName;
  RunStep(lastFailure, [&] {
    if (weekday < 1 || weekday > 7) {
      throw platform::Failure(kErrSubscriptOutOfRange, u"Subscript out of range");
    }
    dayName = DayNames[static_cast<std::size_t>(weekday)];
  });

  std::u16string setting;
  RunStep(lastFailure, [&] {
    setting = Registry::ReadSetting(platform::kHkeyCurrentUser, Registry::SettingsKeyPath, dayName);
  });
  RunStep(lastFailure, [&] {
    setting = TrimSpaces(setting);
    if (setting.empty()) setting = u"Error: No data entered for " + dayName;
  });
  if (IsFailureText(setting)) {
    notice([&] { return NoticeTexts{u"Error reading from registry", setting}; },
           TrayModule::NIIF_ERROR, kNoticeTimeout);
    return;
  }

  const std::u16string& path = setting;
  std::int64_t length = 0;
  // The full path of the file checked, for a shell that keeps it beyond this
  // run and this program's current folder.
  std::u16string fullPath;
  RunStep(lastFailure, [&] {
    length = platform::FileLength(path);
    fullPath = platform::FullPathName(path);
  });
  if (lastFailure || length == 0) {
    notice(
        [&] {
          const std::u16string description = lastFailure ? lastFailure->Description() : u"";
          return NoticeTexts{description + u" while reading " + path, path};
        },
        TrayModule::NIIF_ERROR, kNoticeTimeout);
    return;
  }

  if (!RunStep(lastFailure,
               [&] { SetDesktopWallpaper(path, platform::kWpStyleStretch, fullPath); })) {
    notice(
        [&] {
          return NoticeTexts{u"Error setting wallpaper",
                             lastFailure->Description() + u" while setting " + path};
        },
        TrayModule::NIIF_ERROR, kNoticeTimeout);
    return;
  }
  notice(
      [&] {
        return NoticeTexts{u"Wallpaper set",
                           u"Your wallpaper has been changed to your " + dayName + u" preference"};
      },
      TrayModule::NIIF_INFO, kSuccessTimeout);
}

void FrmMain::SetDesktopWallpaper(std::u16string_view path, std::int32_t style,
                                  const std::u16string& fullPath) {
  // Active Desktop is the way wherever it is there, given the path as it is;
  // only where it is missing does the shell's own setting take the picture,
  // by the full path of the file checked. A failure of that one too goes to
  // the caller with the shell's reason: Active Desktop's would only say that
  // it is missing.
  // Answers that say Active Desktop is not there, as opposed to an object
  // that is there and refuses: the class is not registered or does not offer
  // the interface (a system without the desktop shell), or a method is not
  // implemented at all (Wine).
  std::int32_t missing = 0;  // the answer that said Active Desktop is not there
  try {
    std::unique_ptr<platform::ActiveDesktop> desktop;  // released on every way out
    const std::int32_t created = platform::CreateActiveDesktop(desktop);
    if (created == platform::hresult::kClassNotRegistered ||
        created == platform::hresult::kNoInterface) {
      missing = created;
    }
    CheckResult(created);
    if (!desktop) CheckResult(platform::hresult::kPointer);

    const auto method = [&](std::int32_t hr) {
      if (hr == platform::hresult::kNotImpl) missing = hr;
      CheckResult(hr);
    };
    platform::ComponentsOpt components{12, 0, 0};
    method(desktop->GetDesktopItemOptions(components, 0));
    const platform::WallpaperOpt wallpaper{8, static_cast<std::uint32_t>(style)};
    method(desktop->SetWallpaperOptions(wallpaper, 0));
    method(desktop->SetWallpaper(path, 0));
    method(desktop->ApplyChanges(platform::kAdApplyAll));
  } catch (const platform::Failure& failure) {
    // The object is released by now.
    if (missing == 0 || failure.Number() != missing) throw;
    SetShellWallpaperSetting(fullPath, style);
  }
}

// ---------------------------------------------------------------------------
// Weekday pictures
// ---------------------------------------------------------------------------

void FrmMain::mnuday_Click(std::int16_t index) {
  // Unguarded: a failure here leaves the event before anything is stored.
  if (index < 1 || index > 7) {
    throw platform::Failure(kErrSubscriptOutOfRange, u"Subscript out of range");
  }
  const std::u16string dayName = DayNames[static_cast<std::size_t>(index)];
  const std::u16string currentValue =
      Registry::ReadSetting(platform::kHkeyCurrentUser, Registry::SettingsKeyPath, dayName);
  if (IsFailureText(currentValue)) {
    platform::MsgBox(currentValue, platform::kMbIconExclamation, platform::ProductName());
  }
  CMDlg1.SetDialogTitle(u"Choose wallpaper to use for " + dayName);
  CMDlg1.SetFilter(kImageFilter);
  CMDlg1.SetFilterIndex(1);
  CMDlg1.SetFlags(kOpenFlags);
  CMDlg1.SetCancelError(true);

  // From here on, continue-on-failure.
  std::optional<platform::Failure> lastFailure;
  const auto notice = [&](const auto& compose, std::int32_t kind, std::int32_t timeout) {
    RunStep(lastFailure, [&] {
      const NoticeTexts texts = compose();
      TrayModule::TrayModify(hWnd(), IconHandle(), Caption(), texts.title, texts.text, kind,
                             timeout);
    });
  };

  if (!currentValue.empty()) RunStep(lastFailure, [&] { CMDlg1.SetFileName(currentValue); });
  RunStep(lastFailure, [&] { CMDlg1.ShowOpen(); });
  if (lastFailure && lastFailure->Number() == platform::kErrCancel) return;
  if (lastFailure) {
    // The chooser still holds an earlier name: storing it would be wrong.
    notice(
        [&] {
          return NoticeTexts{dayName + u"'s wallpaper not changed", lastFailure->Description()};
        },
        TrayModule::NIIF_ERROR, kNoticeTimeout);
    return;
  }

  std::u16string chosen;
  const auto storeFailed = [&] {
    notice([&] { return NoticeTexts{u"Error writing to registry", u"Could not store " + chosen}; },
           TrayModule::NIIF_ERROR, kNoticeTimeout);
  };
  std::u16string toStore;
  if (!RunStep(lastFailure, [&] {
        chosen = CMDlg1.FileName();
        toStore = chosen;
      })) {
    storeFailed();
    return;
  }

  // A path the ANSI code page cannot hold would come back with substitutes:
  // store its short form when that one survives, else nothing.
  if (!SurvivesAnsi(chosen)) {
    std::optional<std::u16string> shortPath;
    RunStep(lastFailure, [&] { shortPath = platform::ShortPathName(chosen); });
    if (!shortPath || shortPath->empty() || !SurvivesAnsi(*shortPath)) {
      storeFailed();
      return;
    }
    if (!RunStep(lastFailure, [&] { toStore = *shortPath; })) {
      storeFailed();
      return;
    }
  }

  RunStep(lastFailure,
          [&] { Registry::EnsureSettingsKey(Registry::SettingsKeyPath, platform::kHkeyCurrentUser); });
  RunStep(lastFailure, [&] {
    Registry::WriteSetting(platform::kHkeyCurrentUser, Registry::SettingsKeyPath, dayName,
                           Registry::SettingValue(toStore), platform::kRegSz);
  });
  std::optional<std::u16string> stored;
  RunStep(lastFailure, [&] {
    stored = Registry::ReadSetting(platform::kHkeyCurrentUser, Registry::SettingsKeyPath, dayName);
  });
  if (stored != toStore) {
    storeFailed();
    return;
  }
  notice([&] { return NoticeTexts{dayName + u"'s wallpaper changed", u"Using " + chosen}; },
         TrayModule::NIIF_INFO, 0);
}

// ---------------------------------------------------------------------------
// The window, its menu and the link
// ---------------------------------------------------------------------------

void FrmMain::Form_MouseMove(int /*button*/, int /*shift*/, float x, float /*y*/) {
  switch (TrayModule::DecodeTrayMessage(x, *this)) {
    case TrayModule::kTrayLeftDoubleClick:
      mnuabout_Click();
      break;
    case TrayModule::kTrayRightButtonDown:
      // Closed by Esc, the menu hands the keyboard back to the notification
      // area, so that a keyboard user goes on from the icon; after a choice
      // the focus goes where the choice leads (the file dialog, the About
      // window), and after a click on another window it stays there. Focus
      // that cannot be handed back is passed over: nothing is lost by it.
      if (PopupMenu(ui::kMnuOptions, ui::kMnuAbout) == platform::PopupOutcome::kDismissed) {
        try {
          TrayModule::TrayFocus();
        } catch (const platform::Failure&) {
        }
      }
      break;
    default:
      break;
  }
}

void FrmMain::Form_QueryUnload(bool& cancel, int unloadMode) {
  if (unloadMode == platform::kUnloadFormControlMenu) {
    cancel = true;
    Hide();
  }
}

void FrmMain::Form_Unload() { TrayModule::TrayRemove(); }

void FrmMain::Form_TaskbarCreated() { TrayModule::TrayRestore(); }

// The runtime made the icon anew for the screen's new scale: the
// notification icon takes it, without a notice.
void FrmMain::Form_DisplayScaleChanged() { TrayModule::TraySetIcon(IconHandle()); }

// A second start hands over to this copy: today's picture, as Refresh; but
// not right after this copy's own start-up on the same day (an update's two
// starts, see kStartUpNoticeStands), whose notice stands.
void FrmMain::Form_AnotherStart() {
  const platform::LocalDate today = platform::Today();
  if (startUpEnded_ && today == startUpDay_ &&
      platform::SteadyTime() - *startUpEnded_ < kStartUpNoticeStands) {
    return;
  }
  ApplyDayWallpaper(platform::Weekday(today));
}

void FrmMain::mnuabout_Click() { Show(); }

void FrmMain::mnuexit_Click() { Unload(); }

void FrmMain::Label3_Click() {
  const std::u16string windowsDirectory = platform::WindowsDirectory();
  const std::u16string commandLine =
      PublisherLinkCommandLine(windowsDirectory, ui::kPublisherAddress);
  if (commandLine.empty()) {
    TrayModule::TrayModify(hWnd(), IconHandle(), Caption(), u"Error opening web site",
                           u"Not a web address: " + std::u16string(ui::kPublisherAddress),
                           TrayModule::NIIF_ERROR, kNoticeTimeout);
    return;
  }
  platform::StartProgram(windowsDirectory + u"\\explorer.exe", commandLine,
                         platform::kSwShowMinimized);
}

void FrmMain::OnLoad() { Form_Load(); }
void FrmMain::OnMouseMove(int button, int shift, float x, float y) {
  Form_MouseMove(button, shift, x, y);
}
void FrmMain::OnQueryUnload(bool& cancel, int unloadMode) { Form_QueryUnload(cancel, unloadMode); }
void FrmMain::OnUnload() { Form_Unload(); }
void FrmMain::OnTaskbarCreated() { Form_TaskbarCreated(); }
void FrmMain::OnAnotherStart() { Form_AnotherStart(); }
void FrmMain::OnDisplayScaleChanged() { Form_DisplayScaleChanged(); }

void FrmMain::OnMenuClick(int item) {
  if (item == ui::kMnuRefresh) {
    mnurefresh_Click();
  } else if (item > ui::kMnuDayBase && item <= ui::kMnuDayBase + 7) {
    mnuday_Click(static_cast<std::int16_t>(item - ui::kMnuDayBase));
  } else if (item == ui::kMnuAbout) {
    mnuabout_Click();
  } else if (item == ui::kMnuExit) {
    mnuexit_Click();
  }
}

void FrmMain::OnControlClick(int control) {
  if (control == ui::kLabel3) Label3_Click();
}
