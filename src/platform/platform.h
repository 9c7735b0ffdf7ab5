// The seam between Tamberlo's logic and the system it runs on.
//
// Everything the window, the tray module and the settings store need of
// Windows is declared here and nowhere else. Two implementations exist:
// win32/ (the real calls) and standin/ (an in-memory platform for the
// native test build). Exactly one of them is linked into a program.
//
// Conventions:
//  * Texts are UTF-16 (std::u16string). Registry and notification-area
//    calls take bytes in the system's ANSI code page: convert with
//    ToAnsi/FromAnsi at that boundary.
//  * A status (std::int32_t) is what a Windows function returns; 0 is
//    success. A call that cannot be carried out at all (the function cannot
//    be reached, memory runs out while converting a text) raises
//    platform::Failure instead. The form runtime also reports its failures
//    (a cancelled dialog, a missing file) as platform::Failure.
//  * Window and icon handles travel as 32-bit integers, as Windows
//    guarantees their significant bits fit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

class Failure : public std::exception {
 public:
  Failure(std::int32_t number, std::u16string description);
  std::int32_t Number() const noexcept { return number_; }
  const std::u16string& Description() const noexcept { return description_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::int32_t number_;
  std::u16string description_;
  std::string what_;
};

// Failure numbers of the form runtime that the logic tests for.
inline constexpr std::int32_t kErrCancel = 32755;          // dialog cancelled
inline constexpr std::int32_t kErrFileNotFound = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr std::int32_t kErrPathNotFound = 3;        // ERROR_PATH_NOT_FOUND
inline constexpr std::int32_t kErrDirectoryNotSupported = 336;

// The platform's description of a system error or HRESULT, without a
// trailing line break; in the user's language, or English when the platform
// has no text in it. Empty for 0.
std::u16string DescribeError(std::int32_t number);

// Converts the thread's last error into a Failure (number + description).
[[noreturn]] void RaiseLastError();

// ---------------------------------------------------------------------------
// Texts at the ANSI boundary
// ---------------------------------------------------------------------------

// The system's ANSI code page (936, 1252, ...).
std::uint32_t AnsiCodePage();
// UTF-16 -> ANSI bytes. Characters the code page cannot hold become the
// platform's substitute. Raises Failure when the conversion cannot be made.
std::string ToAnsi(std::u16string_view text);
// ANSI bytes -> UTF-16.
std::u16string FromAnsi(std::string_view bytes);

// ---------------------------------------------------------------------------
// Registry (advapi32, ANSI forms). Handles are opaque; 0 is null.
// ---------------------------------------------------------------------------

using RegKey = std::uintptr_t;
inline constexpr RegKey kHkeyCurrentUser = 0x80000001u;

inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyNotify = 0x0010;
inline constexpr std::uint32_t kKeyCreateLink = 0x0020;
inline constexpr std::uint32_t kRegOptionNonVolatile = 0;

inline constexpr std::int32_t kErrorSuccess = 0;
inline constexpr std::int32_t kErrorAccessDenied = 5;
inline constexpr std::int32_t kErrorInvalidHandle = 6;
inline constexpr std::int32_t kErrorMoreData = 234;

std::int32_t RegCreateKeyExA(RegKey root, const std::string& subKey, std::uint32_t reserved,
                             const char* keyClass, std::uint32_t options, std::uint32_t samDesired,
                             const void* securityAttributes, RegKey* result,
                             std::uint32_t* disposition);
std::int32_t RegOpenKeyExA(RegKey root, const std::string& subKey, std::uint32_t options,
                           std::uint32_t samDesired, RegKey* result);
std::int32_t RegQueryValueExA(RegKey key, const std::string& valueName, std::uint32_t* reserved,
                              std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize);
std::int32_t RegSetValueExA(RegKey key, const std::string& valueName, std::uint32_t reserved,
                            std::uint32_t type, const std::uint8_t* data, std::uint32_t dataSize);
std::int32_t RegCloseKey(RegKey key);

// The calling thread's last system error code (GetLastError).
std::int32_t LastErrorCode();

// ---------------------------------------------------------------------------
// Notification area (shell32)
// ---------------------------------------------------------------------------

inline constexpr std::size_t kNotifyIconDataASize = 488;
// NOTIFYICONDATAA in its 32-bit 488-byte layout, little-endian.
using NotifyIconBlock = std::array<std::uint8_t, kNotifyIconDataASize>;

// Byte offsets of the fields in the block.
namespace notify_block {
inline constexpr std::size_t kOffCbSize = 0;
inline constexpr std::size_t kOffHWnd = 4;
inline constexpr std::size_t kOffUId = 8;
inline constexpr std::size_t kOffUFlags = 12;
inline constexpr std::size_t kOffCallback = 16;
inline constexpr std::size_t kOffHIcon = 20;
inline constexpr std::size_t kOffTip = 24;
inline constexpr std::size_t kOffState = 152;
inline constexpr std::size_t kOffStateMask = 156;
inline constexpr std::size_t kOffInfo = 160;
inline constexpr std::size_t kOffTimeout = 416;
inline constexpr std::size_t kOffInfoTitle = 420;
inline constexpr std::size_t kOffInfoFlags = 484;
}  // namespace notify_block

inline constexpr std::uint32_t kNimAdd = 0;
inline constexpr std::uint32_t kNimModify = 1;
inline constexpr std::uint32_t kNimDelete = 2;

// Hands the block to the shell. Returns the shell's answer (true = done).
bool Shell_NotifyIconA(std::uint32_t message, const NotifyIconBlock& block);

// ---------------------------------------------------------------------------
// Active Desktop (shell COM object)
// ---------------------------------------------------------------------------

struct ComponentsOpt {  // COMPONENTSOPT
  std::uint32_t dwSize = 12;
  std::uint32_t fEnableComponents = 0;
  std::uint32_t fActiveDesktop = 0;
};
struct WallpaperOpt {  // WALLPAPEROPT
  std::uint32_t dwSize = 8;
  std::uint32_t dwStyle = 0;
};
inline constexpr std::uint32_t kWpStyleStretch = 2;
inline constexpr std::uint32_t kAdApplyAll = 7;  // SAVE | HTMLGEN | REFRESH

// One IActiveDesktop instance. Destroying it releases the COM object.
class ActiveDesktop {
 public:
  virtual ~ActiveDesktop() = default;
  virtual std::int32_t GetDesktopItemOptions(ComponentsOpt& options, std::uint32_t reserved) = 0;
  virtual std::int32_t SetWallpaperOptions(const WallpaperOpt& options, std::uint32_t reserved) = 0;
  virtual std::int32_t SetWallpaper(std::u16string_view path, std::uint32_t reserved) = 0;
  virtual std::int32_t ApplyChanges(std::uint32_t flags) = 0;
};

// CoCreateInstance(CLSID_ActiveDesktop, ..., IID_IActiveDesktop). Returns the
// HRESULT; on success `object` holds the instance.
std::int32_t CreateActiveDesktop(std::unique_ptr<ActiveDesktop>& object);

// ---------------------------------------------------------------------------
// The shell's own wallpaper setting (user32), where Active Desktop is missing
// ---------------------------------------------------------------------------

// Stores the shell's wallpaper style values under
// HKEY_CURRENT_USER\Control Panel\Desktop: WallpaperStyle and TileWallpaper,
// both REG_SZ, as the shell reads them when it draws the wallpaper. Returns
// the registry status (0 when both were stored).
std::int32_t SetShellWallpaperStyle(std::u16string_view wallpaperStyle,
                                    std::u16string_view tileWallpaper);

inline constexpr std::uint32_t kSpifUpdateIniFile = 0x01;  // SPIF_UPDATEINIFILE
inline constexpr std::uint32_t kSpifSendChange = 0x02;     // SPIF_SENDCHANGE

// SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, path, winIni) with the path as
// UTF-16. Returns the shell's answer (true = taken).
bool SetShellWallpaper(std::u16string_view path, std::uint32_t winIni);
// SystemParametersInfoW(SPI_GETDESKWALLPAPER): the path the shell holds now
// ("" for none); nothing when the shell does not answer.
std::optional<std::u16string> ShellWallpaper();

// ---------------------------------------------------------------------------
// Date, files, paths, programs
// ---------------------------------------------------------------------------

struct LocalDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
};
LocalDate Today();
// Weekday of a date, Sunday = 1 ... Saturday = 7 (proleptic Gregorian).
int Weekday(const LocalDate& date);

// Length in bytes of the file named by `path`. Raises Failure when the path
// is empty or malformed, names a folder, or names no file that can be found.
std::int64_t FileLength(std::u16string_view path);

// The short (8.3) form of an existing path, if the file system has one.
std::optional<std::u16string> ShortPathName(std::u16string_view path);

// The Windows directory ("C:\Windows"), without a trailing backslash.
std::u16string WindowsDirectory();

// Starts `application` (a full path, never searched for) with the command
// line `commandLine` and the show-window value `show`; does not wait.
// Raises Failure when it cannot be started.
void StartProgram(std::u16string_view application, std::u16string_view commandLine, int show);
inline constexpr int kSwShowMinimized = 2;

// ProductName of the program's version information.
std::u16string ProductName();

// Modal message box owned by the program's window; returns the button id.
inline constexpr int kMbOk = 0;
inline constexpr int kMbIconExclamation = 48;
inline constexpr int kMbIconError = 16;
int MsgBox(std::u16string_view prompt, int style, std::u16string_view title);

// ---------------------------------------------------------------------------
// The form runtime: one top-level window with its controls and menu
// ---------------------------------------------------------------------------

// QueryUnload reasons.
inline constexpr int kUnloadFormControlMenu = 0;  // the user closes the window
inline constexpr int kUnloadFormCode = 1;         // the program unloads it
inline constexpr int kUnloadAppWindows = 2;       // shutdown or log-off
inline constexpr int kUnloadAppTaskManager = 3;   // ended from outside

inline constexpr int kScaleTwips = 1;
inline constexpr int kScalePixels = 3;

class FormRuntime;

// A top-level window built from the program's resources (resources/ui.h):
// caption, icon, labels and the hidden top-level menu. It is created hidden.
// The window class of the program derives from it and overrides the events.
class Form {
 public:
  Form();
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  std::int32_t hWnd() const;
  std::u16string Caption() const;
  std::int32_t IconHandle() const;
  int ScaleMode() const;
  bool Visible() const;

  void Show();    // modeless; showing a shown window leaves it shown
  void Hide();
  void Unload();  // QueryUnload(kUnloadFormCode), then Unload; ends the program

  // Shows the items of the top-level menu `menu` at the mouse pointer
  // (TPM_LEFTALIGN | TPM_LEFTBUTTON) with `defaultItem` drawn as default;
  // the chosen item's click is raised before this returns.
  void PopupMenu(int menu, int defaultItem);

  // Events, raised by the runtime.
  virtual void OnLoad() {}
  virtual void OnMouseMove(int /*button*/, int /*shift*/, float /*x*/, float /*y*/) {}
  virtual void OnQueryUnload(bool& /*cancel*/, int /*unloadMode*/) {}
  virtual void OnUnload() {}
  virtual void OnMenuClick(int /*item*/) {}
  virtual void OnControlClick(int /*control*/) {}
  // The taskbar was re-created (Explorer restarted): icons must be re-added.
  virtual void OnTaskbarCreated() {}

  FormRuntime& Runtime() const { return *runtime_; }

 private:
  std::unique_ptr<FormRuntime> runtime_;
};

// The screen's horizontal twips per pixel.
float TwipsPerPixelX();

// The common dialog control ("MSComDlg.CommonDialog"): the standard
// file-open dialog. It keeps its property values between uses.
class CommonDialog {
 public:
  explicit CommonDialog(Form& owner);
  ~CommonDialog();
  CommonDialog(const CommonDialog&) = delete;
  CommonDialog& operator=(const CommonDialog&) = delete;

  void SetDialogTitle(std::u16string_view value);
  void SetFilter(std::u16string_view value);  // "description|patterns|..."
  void SetFilterIndex(int value);
  void SetFlags(std::int32_t value);
  void SetCancelError(bool value);
  void SetFileName(std::u16string_view value);

  const std::u16string& DialogTitle() const { return dialogTitle_; }
  const std::u16string& Filter() const { return filter_; }
  int FilterIndex() const { return filterIndex_; }
  std::int32_t Flags() const { return flags_; }
  bool CancelError() const { return cancelError_; }
  const std::u16string& FileName() const { return fileName_; }

  // Shows the dialog modally. On OK, FileName holds the chosen full path and
  // FilterIndex the filter in use. On cancel, raises Failure(kErrCancel) when
  // CancelError is set. Any other failure of the dialog is raised too.
  void ShowOpen();

 private:
  Form& owner_;
  std::u16string dialogTitle_;
  std::u16string filter_;
  int filterIndex_ = 0;
  std::int32_t flags_ = 0;
  bool cancelError_ = false;
  std::u16string fileName_;
};

// Supplied by the program: its start-up window. The runtime creates it at
// start, raises its Load event and runs until it is unloaded.
std::unique_ptr<Form> CreateStartupForm();

}  // namespace platform
