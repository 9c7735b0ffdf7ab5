// FrmMain: the program's only window and its start-up object. Hidden, it is
// the target of the tray icon's messages and owns the icon's popup menu;
// shown, it is the About window.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

// A start handed over less than this after the window's own start-up ended,
// on the same day, applies nothing and shows nothing: the start-up's notice
// stands. An update started through the package's interface starts the
// program twice at its end (the Restart Manager starts again the copy it
// closed, and the package's launch starts it too); the later of the two
// hands over within the new start's bound of 5 s (another_start.h) of the
// earlier one's start-up, or is held until that start-up is done. Twice that
// bound leaves room for a slow machine after an update and is still shorter
// than anyone asks for the same picture again on purpose.
inline constexpr std::chrono::milliseconds kStartUpNoticeStands{10'000};

class FrmMain final : public platform::Form {
 public:
  FrmMain();
  ~FrmMain() override;

  // Events of the window.
  void Form_Load();
  void Form_MouseMove(int button, int shift, float x, float y);
  void Form_QueryUnload(bool& cancel, int unloadMode);
  void Form_Unload();
  void Form_TaskbarCreated();
  void Form_DisplayScaleChanged();
  void Form_AnotherStart();
  void Label3_Click();
  void mnurefresh_Click();
  void mnuday_Click(std::int16_t index);
  void mnuabout_Click();
  void mnuexit_Click();

  // The weekday names, indexed 1 (Sunday) to 7 (Saturday); entry 0 unused.
  const std::array<std::u16string, 8>& DayNamesView() const { return DayNames; }
  platform::CommonDialog& FileChooser() { return CMDlg1; }

 private:
  // platform::Form events, routed to the handlers above.
  void OnLoad() override;
  void OnMouseMove(int button, int shift, float x, float y) override;
  void OnQueryUnload(bool& cancel, int unloadMode) override;
  void OnUnload() override;
  void OnMenuClick(int item) override;
  void OnControlClick(int control) override;
  void OnTaskbarCreated() override;
  void OnAnotherStart() override;
  void OnDisplayScaleChanged() override;

  void ApplyDayWallpaper(int weekday);
  // `fullPath` is the full path of the file checked, for the shell's own
  // setting where Active Desktop is missing.
  void SetDesktopWallpaper(std::u16string_view path, std::int32_t style,
                           const std::u16string& fullPath);

  std::array<std::u16string, 8> DayNames;
  platform::CommonDialog CMDlg1;
  // When the start-up ended (steady clock) and the day it applied.
  std::optional<std::chrono::milliseconds> startUpEnded_;
  platform::LocalDate startUpDay_;
};

// The command line that opens the publisher's web site: explorer.exe from the
// Windows directory, the address with a final "/" as one quoted argument.
// Empty when the address is not a plain http or https address.
std::u16string PublisherLinkCommandLine(std::u16string_view windowsDirectory,
                                        std::u16string_view address);
