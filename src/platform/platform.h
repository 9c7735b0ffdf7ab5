// The seam between Tamberlo's logic and the system it runs on.
//
// Everything the window, the tray module and the settings store need of
// Windows is declared here and in form.h (the form runtime the window class
// derives from), which this header includes, and nowhere else. Two implementations exist:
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
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The form runtime (Form, CommonDialog, MsgBox), the other half of the seam.
#include "platform/form.h"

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

// A Failure's number is one of three kinds, told apart by where it comes
// from, not by its value (6 is both "Overflow" and "The handle is invalid"):

// The numbers of the language runtime the program's logic follows: its own
// failures of arithmetic and conversion, and a cancelled common dialog.
namespace runtime_error {
inline constexpr std::int32_t kOverflow = 6;
inline constexpr std::int32_t kOutOfMemory = 7;
inline constexpr std::int32_t kDivisionByZero = 11;
inline constexpr std::int32_t kTypeMismatch = 13;
inline constexpr std::int32_t kCancel = 32755;  // "Cancel was selected."
}  // namespace runtime_error

// Windows system error codes (GetLastError, the registry's statuses),
// positive. The file-open dialog's own extended errors (CommDlgExtendedError,
// 0x0001..0x3FFF) travel as such numbers too.
namespace win_error {
inline constexpr std::int32_t kSuccess = 0;                   // ERROR_SUCCESS
inline constexpr std::int32_t kFileNotFound = 2;              // ERROR_FILE_NOT_FOUND
inline constexpr std::int32_t kPathNotFound = 3;              // ERROR_PATH_NOT_FOUND
inline constexpr std::int32_t kAccessDenied = 5;              // ERROR_ACCESS_DENIED
inline constexpr std::int32_t kInvalidHandle = 6;             // ERROR_INVALID_HANDLE
inline constexpr std::int32_t kNotEnoughMemory = 8;           // ERROR_NOT_ENOUGH_MEMORY
inline constexpr std::int32_t kInvalidParameter = 87;         // ERROR_INVALID_PARAMETER
inline constexpr std::int32_t kInvalidName = 123;             // ERROR_INVALID_NAME
inline constexpr std::int32_t kProcNotFound = 127;            // ERROR_PROC_NOT_FOUND
inline constexpr std::int32_t kFilenameExcedRange = 206;      // ERROR_FILENAME_EXCED_RANGE
inline constexpr std::int32_t kMoreData = 234;                // ERROR_MORE_DATA
inline constexpr std::int32_t kDirectoryNotSupported = 336;   // ERROR_DIRECTORY_NOT_SUPPORTED
}  // namespace win_error

// COM results (HRESULT): a failure is negative.
namespace hresult {
inline constexpr std::int32_t kNotImpl = static_cast<std::int32_t>(0x80004001u);    // E_NOTIMPL
inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u); // E_NOINTERFACE
inline constexpr std::int32_t kPointer = static_cast<std::int32_t>(0x80004003u);     // E_POINTER
inline constexpr std::int32_t kClassNotRegistered =
    static_cast<std::int32_t>(0x80040154u);  // REGDB_E_CLASSNOTREG
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);       // E_FAIL
inline constexpr std::int32_t kUnexpected = static_cast<std::int32_t>(0x8000FFFFu); // E_UNEXPECTED
}  // namespace hresult

// The failures the logic tests for.
inline constexpr std::int32_t kErrCancel = runtime_error::kCancel;
inline constexpr std::int32_t kErrFileNotFound = win_error::kFileNotFound;
inline constexpr std::int32_t kErrPathNotFound = win_error::kPathNotFound;
inline constexpr std::int32_t kErrDirectoryNotSupported = win_error::kDirectoryNotSupported;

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

// Registry statuses the logic tests for (Windows error codes).
inline constexpr std::int32_t kErrorSuccess = win_error::kSuccess;
inline constexpr std::int32_t kErrorAccessDenied = win_error::kAccessDenied;
inline constexpr std::int32_t kErrorInvalidHandle = win_error::kInvalidHandle;
inline constexpr std::int32_t kErrorMoreData = win_error::kMoreData;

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
inline constexpr std::uint32_t kNimSetFocus = 3;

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

// The shell's wallpaper style values under HKEY_CURRENT_USER\Control Panel\Desktop,
// WallpaperStyle and TileWallpaper (both REG_SZ), as the shell reads them when
// it draws the wallpaper; nothing for a value that is not there.
struct ShellStyleValues {
  std::optional<std::u16string> wallpaperStyle;
  std::optional<std::u16string> tileWallpaper;
  bool operator==(const ShellStyleValues&) const = default;
};

// Reads the two values. Raises Failure with the registry's reason when they
// cannot be read (a value that is not there is no failure).
ShellStyleValues ShellWallpaperStyle();
// Stores the two values; one given as nothing is deleted. Raises Failure with
// the registry's reason for the first that cannot be stored.
void SetShellWallpaperStyle(const ShellStyleValues& values);

inline constexpr std::uint32_t kSpifUpdateIniFile = 0x01;  // SPIF_UPDATEINIFILE
inline constexpr std::uint32_t kSpifSendChange = 0x02;     // SPIF_SENDCHANGE

// The longest path the shell's wallpaper setting holds (MAX_PATH, less its NUL).
inline constexpr std::size_t kShellWallpaperMaxPath = 259;

// SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, path, winIni) with the path as
// UTF-16 ("" takes the picture away). Raises Failure with the shell's reason
// when the shell does not take it.
void SetShellWallpaper(std::u16string_view path, std::uint32_t winIni);
// SystemParametersInfoW(SPI_GETDESKWALLPAPER): the path the shell holds now
// ("" for none). Raises Failure with the shell's reason when it does not answer.
std::u16string ShellWallpaper();

// ---------------------------------------------------------------------------
// Date, files, paths, programs
// ---------------------------------------------------------------------------

struct LocalDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  bool operator==(const LocalDate&) const = default;
};
LocalDate Today();
// The time on the system's steady clock (GetTickCount64): it only moves
// forward, whatever the user does to the date and time. For intervals only;
// it cannot fail.
std::chrono::milliseconds SteadyTime();
// Weekday of a date, Sunday = 1 ... Saturday = 7 (proleptic Gregorian).
int Weekday(const LocalDate& date);

// Length in bytes of the file named by `path`. Raises Failure when the path
// is empty or malformed, names a folder, or names no file that can be found.
std::int64_t FileLength(std::u16string_view path);

// The full path of `path` (GetFullPathNameW): a relative path is taken from
// the current folder, "." and ".." are resolved. The file need not exist.
// Raises Failure when the path cannot be made full (empty, malformed).
std::u16string FullPathName(std::u16string_view path);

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

// ---------------------------------------------------------------------------
// Restart Manager (kernel32)
// ---------------------------------------------------------------------------

// RegisterApplicationRestart's flags: the cases in which the program is NOT
// started again.
inline constexpr std::uint32_t kRestartNoCrash = 1;   // RESTART_NO_CRASH
inline constexpr std::uint32_t kRestartNoHang = 2;    // RESTART_NO_HANG
inline constexpr std::uint32_t kRestartNoPatch = 4;   // RESTART_NO_PATCH
inline constexpr std::uint32_t kRestartNoReboot = 8;  // RESTART_NO_REBOOT

// RegisterApplicationRestart(commandLine, flags): an installer that closes
// the running program through the Restart Manager (to replace its files)
// may start it again afterwards, with `commandLine` as its arguments.
// Returns the HRESULT.
std::int32_t RegisterApplicationRestart(std::u16string_view commandLine, std::uint32_t flags);

}  // namespace platform
