// FrmMain: the program's only window and its start-up object. Hidden, it is
// the target of the tray icon's messages and owns the icon's popup menu;
// shown, it is the About window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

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

  void ApplyDayWallpaper(int weekday);
  // `fullPath` is the full path of the file checked, for the shell's own
  // setting where Active Desktop is missing.
  void SetDesktopWallpaper(std::u16string_view path, std::int32_t style,
                           const std::u16string& fullPath);

  std::array<std::u16string, 8> DayNames;
  platform::CommonDialog CMDlg1;
};

// The command line that opens the publisher's web site: explorer.exe from the
// Windows directory, the address with a final "/" as one quoted argument.
// Empty when the address is not a plain http or https address.
std::u16string PublisherLinkCommandLine(std::u16string_view windowsDirectory,
                                        std::u16string_view address);
