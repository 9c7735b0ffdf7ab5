// End-to-end test of tamberlo.exe: the program runs in its own process (under
// Wine here, in the same prefix as this test) and is driven from outside the
// way the user and the shell drive it: the icon's callback message posted to
// the hidden window, menu items chosen by their access keys, the file-open
// dialog filled in and confirmed or cancelled, the close box, Exit.
//
// What is checked is what can be seen from outside: the window's visibility,
// the icon, the settings in HKCU\Software\Ferrowind\Settings, the program's
// requests to the shell and the balloons the shell shows for them (title,
// text and kind, from Wine's log, see ShellRequestLog) and whether the
// process runs. Every wait is bounded; a window the test opened is closed
// when a step fails.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

#include "support/required.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef TAMBERLO_EXE_PATH
#error "TAMBERLO_EXE_PATH must name the tamberlo.exe under test"
#endif
#ifndef TAMBERLO_CLOSE_APP_PATH
#error "TAMBERLO_CLOSE_APP_PATH must name the close_app.exe of this build"
#endif

namespace {

using namespace std::chrono_literals;

using namespace tamberlo_e2e;
const UINT kSendTimeoutMs = ScaledMs(10000);
// The bound alone decides, not SMTO_ABORTIFHUNG: Windows (and Wine) count a
// window hung after a fixed 5 s without reading its messages, which a busy
// file dialog exceeds on a loaded or emulated machine.
const UINT kSendFlags = SMTO_NORMAL;

// The shell's callback: WM_MOUSEMOVE with the mouse message as X.
constexpr LPARAM kRightButtonDown = WM_RBUTTONDOWN;      // 516
constexpr LPARAM kLeftDoubleClick = WM_LBUTTONDBLCLK;    // 515

constexpr wchar_t kSettingsKey[] = L"Software\\Ferrowind\\Settings";
constexpr wchar_t kPictureDir[] = L"C:\\tamberlo-e2e";


// A balloon the shell showed: its title, text and icon (NIIF_INFO, ...).
struct Balloon {
  std::wstring title, text;
  unsigned long kind = 0;
};

// A number in hexadecimal digits; nothing when `digits` holds another character.
std::optional<unsigned long> Hex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  unsigned long value = 0;
  for (const char c : digits) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned long>(d);
  }
  return value;
}

// Decodes a text as Wine's debug channels print it: L"..." with \\, \", \n,
// \r, \t and \XXXX (four hex digits) for every other character outside
// printable ASCII. Nothing when `at` holds no such text.
std::optional<std::wstring> WineDebugText(std::string_view line, std::size_t at) {
  if (at == std::string_view::npos || line.substr(at, 2) != "L\"") return std::nullopt;
  std::wstring out;
  for (std::size_t i = at + 2; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += static_cast<wchar_t>(static_cast<unsigned char>(c));
      continue;
    }
    if (++i >= line.size()) break;
    switch (line[i]) {
      case 'n': out += L'\n'; break;
      case 'r': out += L'\r'; break;
      case 't': out += L'\t'; break;
      case '\\': out += L'\\'; break;
      case '"': out += L'"'; break;
      default: {
        if (i + 4 > line.size()) return std::nullopt;
        const auto code = Hex(line.substr(i, 4));
        if (!code) return std::nullopt;
        out += static_cast<wchar_t>(*code);
        i += 3;
      }
    }
  }
  return std::nullopt;
}

// Wine writes a program's debug channels to the Unix standard error that it
// inherits from this test; the test command sends that to the file named by
// TAMBERLO_E2E_TRACE. The program runs with the systray channel on, which
// logs each of its Shell_NotifyIcon requests with its process number. The
// shell (Wine's explorer, started by this test's process with the channels
// the test command gives it: +pid,+systray,+tooltips) logs the balloon it
// shows for a notice: the balloon's text as the tooltip's tool is added
// ("TOOLTIPS_AddToolT add text L\"...\"") and then its title and icon
// ("TOOLTIPS_SetTitleT ... title = L\"...\", icon = <kind>"); it shows the
// balloon about 2 s after the request, and a newer notice replaces it.
class ShellRequestLog {
 public:
  ShellRequestLog() {
    const char* file = std::getenv("TAMBERLO_E2E_TRACE");
    if (file && *file) path_ = WindowsPath(file);
    start_ = Size();
  }

  bool Available() const { return !path_.empty(); }
  const std::wstring& Path() const { return path_; }

  // How often process `pid` asked the shell for `request` (NIM_ADD, ...) since
  // this log was opened.
  int Count(DWORD pid, DWORD request) const {
    // "<process>:<thread>:trace:systray:Shell_NotifyIconW dwMessage = <request>, ..."
    char process[16];
    char call[80];
    std::snprintf(process, sizeof process, "%04lx:", static_cast<unsigned long>(pid));
    std::snprintf(call, sizeof call, ":trace:systray:Shell_NotifyIconW dwMessage = %lu,",
                  static_cast<unsigned long>(request));
    int n = 0;
    ForEachLine([&](std::string_view line) {
      if (line.starts_with(process) && line.find(call) != std::string_view::npos) ++n;
    });
    return n;
  }

  // What process `pid` wrote to the log since it was opened, in order: of
  // each line that holds one of `parts`, the text from that part on.
  std::vector<std::string> Lines(DWORD pid, std::initializer_list<std::string_view> parts) const {
    char process[16];
    std::snprintf(process, sizeof process, "%04lx:", static_cast<unsigned long>(pid));
    std::vector<std::string> found;
    ForEachLine([&](std::string_view line) {
      if (!line.starts_with(process)) return;
      for (const std::string_view part : parts) {
        if (const auto at = line.find(part); at != std::string_view::npos) {
          found.emplace_back(line.substr(at));
          return;
        }
      }
    });
    return found;
  }

  // The balloons the shell has shown since this log was opened, in order.
  std::vector<Balloon> Balloons() const {
    std::vector<Balloon> shown;
    std::optional<std::wstring> text;  // of the tool added last
    ForEachLine([&](std::string_view line) {
      if (const auto at = line.find(":trace:tooltips:TOOLTIPS_AddToolT add text ");
          at != std::string_view::npos) {
        text = WineDebugText(line, line.find("L\"", at));
        return;
      }
      if (line.find(":trace:tooltips:TOOLTIPS_SetTitleT ") == std::string_view::npos) return;
      const auto title = WineDebugText(line, line.find("L\"", line.find("title = ")));
      const auto at = line.find("\", icon = ");
      if (!title || !text || at == std::string_view::npos) return;
      std::string_view digits = line.substr(at + 10);
      digits = digits.substr(0, digits.find_first_not_of("0123456789abcdefABCDEF"));
      const auto kind = Hex(digits);
      if (kind) shown.push_back({*title, *text, *kind});
    });
    return shown;
  }

 private:
  template <class Visit>
  void ForEachLine(Visit visit) const {
    const std::string text = Read();
    for (std::size_t begin = 0; begin < text.size();) {
      const std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) break;  // a line still being written
      visit(std::string_view(text.data() + begin, end - begin));
      begin = end + 1;
    }
  }

  std::uint64_t Size() const {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (path_.empty() || !GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &a)) return 0;
    return (std::uint64_t{a.nFileSizeHigh} << 32) | a.nFileSizeLow;
  }

  std::string Read() const {
    std::string text;
    HANDLE f = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(start_);
    if (SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) {
      char buf[16384];
      DWORD got = 0;
      while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    }
    CloseHandle(f);
    return text;
  }

  std::wstring path_;
  std::uint64_t start_ = 0;
};

// A notice as the user should see it; `textEnd` only: the text must end so
// (what comes before is a system's description in the user's language).
struct Notice {
  std::wstring title, text;
  unsigned long kind;
  bool textEnd = false;
};

constexpr unsigned long kInfo = NIIF_INFO, kError = NIIF_ERROR;

std::string Describe(const Balloon& b) {
  return "\"" + Narrow(b.title) + "\" / \"" + Narrow(b.text) + "\" / kind " + std::to_string(b.kind);
}

std::string Describe(const Notice& n) {
  return "\"" + Narrow(n.title) + "\" / " + (n.textEnd ? "... " : "") + "\"" + Narrow(n.text) +
         "\" / kind " + std::to_string(n.kind);
}

bool Matches(const Balloon& b, const Notice& n) {
  if (b.title != n.title || b.kind != n.kind) return false;
  return n.textEnd ? b.text.size() >= n.text.size() && b.text.ends_with(n.text) : b.text == n.text;
}

// A notice's text reaches the shell in the ANSI code page: a character that
// the code page cannot hold is shown as its substitute.
std::wstring AsTheShellShowsIt(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, ansi.data(), bytes, nullptr, nullptr);
  const int chars = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring back(static_cast<std::size_t>(chars > 0 ? chars : 0), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, back.data(), chars);
  if (!back.empty()) back.pop_back();  // the NUL
  return back;
}

constexpr const wchar_t* kDayNames[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                        L"Thursday", L"Friday", L"Saturday"};

std::wstring Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return kDayNames[now.wDayOfWeek];
}

// The notice after the day's picture `stored` was handed to the desktop: the
// one place that says what setting the wallpaper answers here. Under Wine,
// Active Desktop answers E_NOTIMPL to its calls, so the program sets the
// picture through the shell's own wallpaper setting and reports success;
// WallpaperHeld shows which path the shell was given.
Notice WallpaperNotice(const std::wstring& day, const std::wstring& /*stored*/) {
  return {L"Wallpaper set", L"Your wallpaper has been changed to your " + day + L" preference",
          kInfo};
}

// The notice of a start-up or Refresh on a day with nothing assigned.
Notice UnassignedNotice(const std::wstring& day) {
  return {L"Error reading from registry", L"Error: No data entered for " + day, kError};
}

std::wstring WindowText(HWND hwnd) {
  wchar_t buf[512] = L"";
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, std::size(buf), reinterpret_cast<LPARAM>(buf),
                           kSendFlags, kSendTimeoutMs, &len)) {
    return {};
  }
  return std::wstring(buf, std::min<std::size_t>(len, std::size(buf) - 1));
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buf[256] = L"";
  const int n = GetClassNameW(hwnd, buf, static_cast<int>(std::size(buf)));
  return std::wstring(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

struct WindowQuery {
  DWORD pid;
  const wchar_t* className;  // nullptr: any
  const wchar_t* title;      // nullptr: any
  bool visibleOnly;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM lp) {
  auto& q = *reinterpret_cast<WindowQuery*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != q.pid) return TRUE;
  if (q.visibleOnly && !IsWindowVisible(hwnd)) return TRUE;
  if (q.className && ClassOf(hwnd) != q.className) return TRUE;
  if (q.title) {
    wchar_t buf[512] = L"";
    GetWindowTextW(hwnd, buf, static_cast<int>(std::size(buf)));
    if (std::wstring(buf) != q.title) return TRUE;
  }
  q.found.push_back(hwnd);
  return TRUE;
}

// Top-level windows of one process (never this test's own).
std::vector<HWND> TopLevelWindows(DWORD pid, const wchar_t* className, const wchar_t* title,
                                  bool visibleOnly) {
  WindowQuery q{pid, className, title, visibleOnly, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&q));
  return q.found;
}

// For failure messages: what the program shows right now.
std::string DescribeWindows(DWORD pid) {
  std::string out = "top-level windows of the program:";
  for (HWND h : TopLevelWindows(pid, nullptr, nullptr, false)) {
    wchar_t title[256] = L"";
    GetWindowTextW(h, title, static_cast<int>(std::size(title)));
    out += "\n  [" + Narrow(ClassOf(h)) + "] \"" + Narrow(title) + "\"" +
           (IsWindowVisible(h) ? " visible" : " hidden");
  }
  return out;
}

// The icon with number 1 of `owner`, asked of the shell without changing it:
// the shell answers a modify request only for an icon that it holds.
bool IconPresent(HWND owner) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = owner;
  nid.uID = 1;
  nid.uFlags = 0;
  return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

// The wallpaper the shell keeps for the user (what SPI_SETDESKWALLPAPER
// stored, read from the registry: another process's SPI_GETDESKWALLPAPER
// keeps the answer it first gave).
std::optional<std::wstring> WallpaperHeld() {
  wchar_t buf[1024] = L"";
  DWORD bytes = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"Wallpaper", RRF_RT_REG_SZ,
                   nullptr, buf, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

std::optional<std::wstring> ReadSetting(const wchar_t* valueName) {
  wchar_t buf[1024] = L"";
  DWORD bytes = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, valueName, RRF_RT_REG_SZ, nullptr, buf,
                   &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

// The notice of a Refresh on a day: that day's stored picture set.
std::function<Notice(const std::wstring&)> DayPictureNotice() {
  return [](const std::wstring& day) {
    return WallpaperNotice(day, ReadSetting(day.c_str()).value_or(L""));
  };
}

// A 2 x 2 pixel, 24-bit picture.
bool WriteBitmap(const std::wstring& path) {
  const std::uint8_t bmp[] = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,              // file header
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,            // info header
      0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0,
      0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0,                    // red, green
      0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0, 0,                    // blue, white
  };
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, bmp, sizeof bmp, &written, nullptr);
  CloseHandle(f);
  return ok && written == sizeof bmp;
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// One run of the program. Ends it by force when the test did not.
class Program {
 public:
  bool Start(const std::wstring& exe, std::string& why) {
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The program inherits this environment: its shell requests and its
    // calls of uxtheme's stubs (Wine 10's app mode) are logged with its
    // process number, and Wine's errors for it (this test's own channels
    // were set when it started and stay as they are).
    wchar_t saved[256] = L"";
    const DWORD had = GetEnvironmentVariableW(L"WINEDEBUG", saved, std::size(saved));
    SetEnvironmentVariableW(L"WINEDEBUG", L"-all,+pid,+systray,fixme+uxtheme,err+all");
    const BOOL started = StartProcess(exe, cmd, nullptr, si, pi);
    const DWORD error = GetLastError();
    SetEnvironmentVariableW(L"WINEDEBUG", had > 0 && had < std::size(saved) ? saved : nullptr);
    if (!started) {
      why = "CreateProcessW(" + Narrow(exe) + ") failed with " + std::to_string(error);
      return false;
    }
    CloseHandle(pi.hThread);
    process_.reset(pi.hProcess);
    pid_ = pi.dwProcessId;
    return true;
  }

  ~Program() { End(); }

  // Ends the program by force if it still runs.
  void End() {
    if (process_ && Running()) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), ScaledMs(10000));
    }
  }

  DWORD Pid() const { return pid_; }
  HANDLE Handle() const { return process_.get(); }
  bool Running() const { return WaitForSingleObject(process_.get(), ScaledMs(0)) == WAIT_TIMEOUT; }

  // A visible window of `className` titled `title`, waited for; null when
  // none came within the bound or the program ended.
  HWND WaitForWindow(const wchar_t* className, const wchar_t* title) const {
    HWND hwnd = nullptr;
    WaitUntil([&] {
      const auto found = TopLevelWindows(pid_, className, title, true);
      hwnd = found.empty() ? nullptr : found.front();
      return hwnd != nullptr || !Running();
    });
    return hwnd;
  }

 private:
  UniqueHandle process_;
  DWORD pid_ = 0;
};

// A weekday item of the popup: its access key and the day it assigns.
struct WeekdayItem {
  wchar_t key;
  const wchar_t* day;
};
constexpr WeekdayItem kWeekdayItems[] = {
    {L's', L"Sunday"},   {L'm', L"Monday"}, {L't', L"Tuesday"},  {L'w', L"Wednesday"},
    {L'h', L"Thursday"}, {L'f', L"Friday"}, {L'a', L"Saturday"},
};

class TamberloProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shell first, started by this process with its channels: started by
    // the program (whose channels leave the balloons out), its log would show
    // none. On a slow machine the program could otherwise come first.
    // Wine starts its shell once per desktop, at the first window call of
    // the first process: when it never shows its taskbar (seen once in the
    // 32-bit machine under a heavy load), no later call starts it again, so
    // the cases after the first fail at once instead of waiting in vain.
    // The message is what tests/vm32/guest_tests.sh looks for to run the
    // group once more in a new prefix.
    static bool shellMissing = false;
    ASSERT_FALSE(shellMissing) << "the shell's taskbar did not appear (not waited for again)";
    GetDesktopWindow();
    shellMissing = !WaitUntil([] { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; },
                              20000ms);
    ASSERT_FALSE(shellMissing) << "the shell's taskbar did not appear";
    ASSERT_TRUE(CreateDirectoryW(kPictureDir, nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    for (const auto* name : {L"pic.bmp", L"pic2.bmp", L"墙纸.bmp"}) {
      const std::wstring path = std::wstring(kPictureDir) + L"\\" + name;
      ASSERT_TRUE(WriteBitmap(path)) << Narrow(path);
      pictures_.push_back(path);
    }
    // The test starts from a user who has assigned nothing.
    for (const LSTATUS st : {RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey),
                             RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey)}) {
      ASSERT_TRUE(st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND) << st;
    }

    BeforeStart();
    if (HasFatalFailure()) return;
    std::string why;
    const std::wstring startDay = Today();
    programStarted_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(program_.Start(ProgramPath(), why)) << why;
    ASSERT_EQ(WaitForInputIdle(program_.Handle(), ScaledMs(30000)), 0u) << "the program never went idle";
    ASSERT_TRUE(WaitUntil([&] {
      const auto found = TopLevelWindows(program_.Pid(), nullptr, L"Tamberlo", false);
      if (!found.empty()) main_ = found.front();
      return main_ != nullptr || !program_.Running();
    })) << "no window titled Tamberlo\n" << DescribeWindows(program_.Pid());
    ASSERT_NE(main_, nullptr) << "the program ended at start";
    ASSERT_TRUE(WaitUntil([&] { return IconPresent(main_) || !program_.Running(); }));
    ASSERT_TRUE(program_.Running());
    ASSERT_TRUE(IconPresent(main_)) << "no notification-area icon";
    if (!shellLog_.Available()) {
      TAMBERLO_SKIP_OR_FAIL("no log of the shell's requests (TAMBERLO_E2E_TRACE): notices unseen");
    }
    // Start-up shows one notice: today's picture, and nothing is assigned.
    ASSERT_TRUE(ExpectDayNotice(startDay, UnassignedNotice)) << "the start-up notice";
    startUpNoticeSeen_ = std::chrono::steady_clock::now();
  }

  // Sets up the prefix before the program starts.
  virtual void BeforeStart() {}

  void TearDown() override {
    program_.End();  // a failed step may have left it running
    for (const auto& p : pictures_) DeleteFileW(p.c_str());
    RemoveDirectoryW(kPictureDir);
  }

  // A message round trip through the program's window thread: everything
  // posted before it has been handled when it returns.
  bool Idle() const {
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(main_, WM_NULL, 0, 0, kSendFlags, kSendTimeoutMs, &r) != 0;
  }

  // The shell's right-button press on the icon; returns the open popup menu.
  HWND OpenPopup() const {
    PostMessageW(main_, WM_MOUSEMOVE, 0, kRightButtonDown);
    return program_.WaitForWindow(L"#32768", nullptr);
  }

  // Opens the popup and chooses the item with access key `key`.
  ::testing::AssertionResult ChooseFromPopup(wchar_t key) const {
    HWND menu = OpenPopup();
    if (!menu) {
      return ::testing::AssertionFailure()
             << "no popup menu after the right-button press\n" << DescribeWindows(program_.Pid());
    }
    PostMessageW(menu, WM_CHAR, key, 0);
    if (!WaitUntil([&] { return !IsWindow(menu) || !IsWindowVisible(menu); })) {
      return ::testing::AssertionFailure() << "the popup menu stayed open after '"
                                           << static_cast<char>(key) << "'";
    }
    return ::testing::AssertionSuccess();
  }

  HWND WaitForFileDialog(const wchar_t* day) const {
    const std::wstring title = std::wstring(L"Choose wallpaper to use for ") + day;
    return program_.WaitForWindow(L"#32770", title.c_str());
  }

  // The dialog's file-name box: an edit control, or the edit inside a combo box.
  static HWND FileNameBox(HWND dialog) {
    if (HWND edit = GetDlgItem(dialog, 0x480 /* edt1 */)) return edit;
    if (HWND combo = GetDlgItem(dialog, 0x47C /* cmb13 */)) {
      if (HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr)) return edit;
      return combo;
    }
    return nullptr;
  }

  // Types `path` into the dialog and presses OK (confirm) or Cancel.
  ::testing::AssertionResult AnswerFileDialog(HWND dialog, const std::wstring& path,
                                              bool confirm) const {
    HWND box = nullptr;
    if (!WaitUntil([&] { return (box = FileNameBox(dialog)) != nullptr || !IsWindow(dialog); }) ||
        !box) {
      return ::testing::AssertionFailure() << "the file dialog has no file-name box";
    }
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()),
                             kSendFlags, kSendTimeoutMs, &r)) {
      return ::testing::AssertionFailure() << "the file-name box did not take the text";
    }
    if (WindowText(box) != path) {
      return ::testing::AssertionFailure()
             << "the file-name box holds \"" << Narrow(WindowText(box)) << "\"";
    }
    const int button = confirm ? IDOK : IDCANCEL;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
    if (!WaitUntil([&] { return !IsWindow(dialog); })) {
      return ::testing::AssertionFailure()
             << "the file dialog stayed open after " << (confirm ? "OK" : "Cancel") << "\n"
             << DescribeWindows(program_.Pid());
    }
    return ::testing::AssertionSuccess();
  }

  // The icon changes (each notice is one) that the program has asked the
  // shell for so far.
  int IconChanges() const { return shellLog_.Count(program_.Pid(), NIM_MODIFY); }

  // The program's next notice: exactly one more icon change asked of the
  // shell, and the balloon the shell shows for it, checked against
  // `expected`. Waits for the balloon, so that the next step's notice cannot
  // replace it before it is shown.
  ::testing::AssertionResult ExpectNotice(const Notice& expected) {
    return ExpectNoticeOf([&] { return std::vector<Notice>{expected}; });
  }

  // The notice of a step that reads today's weekday (a start, a Refresh, a
  // second start), begun on `before`: `make` gives the notice for a day. The
  // day is read again once the notice has come; when midnight fell between,
  // the notice of either day holds. `matched`, when given, receives the day
  // whose notice it was.
  ::testing::AssertionResult ExpectDayNotice(const std::wstring& before,
                                             const std::function<Notice(const std::wstring&)>& make,
                                             std::wstring* matched = nullptr) {
    std::wstring after = before;
    auto result = ExpectNoticeOf([&] {
      after = Today();
      std::vector<Notice> accepted{make(before)};
      if (after != before) accepted.push_back(make(after));
      return accepted;
    });
    if (matched != nullptr) {
      *matched = before;
      if (after != before && lastBalloon_ && Matches(*lastBalloon_, make(after))) *matched = after;
    }
    return result;
  }

  // The next notice, one of those `accepted` gives once it has come.
  ::testing::AssertionResult ExpectNoticeOf(const std::function<std::vector<Notice>()>& accepted) {
    const int want = noticesSeen_ + 1;
    const std::vector<Notice> before = accepted();
    const Notice& expected = before.front();
    if (!WaitUntil([&] { return IconChanges() >= want || !program_.Running(); }, 10s) ||
        IconChanges() < want) {
      return ::testing::AssertionFailure() << "no notice (expected " << Describe(expected)
                                           << "); log: " << Narrow(shellLog_.Path());
    }
    if (!WaitUntil([&] { return shellLog_.Balloons().size() >= balloonsSeen_ + 1; }, 10s)) {
      return ::testing::AssertionFailure()
             << "the shell showed no balloon for the notice (expected " << Describe(expected)
             << "); the shell must run with the +tooltips channel, log: "
             << Narrow(shellLog_.Path());
    }
    if (!Idle()) return ::testing::AssertionFailure() << "the program stopped answering";
    const int changes = IconChanges();
    const std::vector<Balloon> shown = shellLog_.Balloons();
    noticesSeen_ = changes;
    balloonsSeen_ = shown.size();
    if (changes != want) {
      return ::testing::AssertionFailure()
             << changes - want + 1 << " notices where one was due (the last balloon: "
             << Describe(shown.back()) << ")";
    }
    lastBalloon_ = shown.back();
    const std::vector<Notice> due = accepted();
    if (std::none_of(due.begin(), due.end(), [&](const Notice& n) { return Matches(shown.back(), n); })) {
      auto failure = ::testing::AssertionFailure();
      failure << "the notice shown was " << Describe(shown.back()) << ", expected " << Describe(due.front());
      for (std::size_t i = 1; i < due.size(); ++i) failure << " or " << Describe(due[i]);
      return failure;
    }
    return ::testing::AssertionSuccess();
  }

  // No notice over a spell longer than the shell takes to show a balloon.
  ::testing::AssertionResult ExpectNoNotice() {
    if (!Idle()) return ::testing::AssertionFailure() << "the program stopped answering";
    const bool came = WaitUntil(
        [&] {
          return IconChanges() > noticesSeen_ || shellLog_.Balloons().size() > balloonsSeen_;
        },
        4s);
    if (came) {
      const std::vector<Balloon> shown = shellLog_.Balloons();
      return ::testing::AssertionFailure()
             << "an unexpected notice: " << IconChanges() - noticesSeen_ << " icon changes, "
             << (shown.size() > balloonsSeen_ ? "balloon " + Describe(shown.back()) : "no balloon");
    }
    return ::testing::AssertionSuccess();
  }

  // Assigns `picture` to `day` through its menu item and the file dialog,
  // confirmed; checks the notice that follows and what is stored.
  ::testing::AssertionResult AssignThroughDialog(const WeekdayItem& item, const std::wstring& picture,
                                                 const std::wstring& expectStored) {
    auto chosen = ChooseFromPopup(item.key);
    if (!chosen) return chosen;
    HWND dialog = WaitForFileDialog(item.day);
    if (!dialog) {
      return ::testing::AssertionFailure() << "no file dialog titled for " << Narrow(item.day)
                                           << "\n" << DescribeWindows(program_.Pid());
    }
    auto answered = AnswerFileDialog(dialog, picture, true);
    if (!answered) return answered;
    if (!WaitUntil([&] { return ReadSetting(item.day) == expectStored; })) {
      return ::testing::AssertionFailure()
             << "stored: " << Narrow(ReadSetting(item.day).value_or(L"(none)")) << ", expected "
             << Narrow(expectStored);
    }
    return ExpectNotice({std::wstring(item.day) + L"'s wallpaper changed",
                         AsTheShellShowsIt(L"Using " + picture), kInfo});
  }

  bool WindowShown() const { return IsWindowVisible(main_) != FALSE; }

  // Chooses Exit and checks that the program ends, having removed its icon.
  ::testing::AssertionResult ExitAndWaitForEnd() {
    auto chosen = ChooseFromPopup(L'q');
    if (!chosen) return chosen;
    return ExpectEndWithIconRemoved("Exit");
  }

  // The program ends (exit code 0) within the bound after `cause`, having
  // asked the shell once to delete its icon.
  ::testing::AssertionResult ExpectEndWithIconRemoved(const char* cause) {
    const HWND window = main_;
    if (WaitForSingleObject(program_.Handle(), ScaledMs(30000)) != WAIT_OBJECT_0) {
      return ::testing::AssertionFailure() << "the program still runs after " << cause << "\n"
                                           << DescribeWindows(program_.Pid());
    }
    DWORD code = 0;
    GetExitCodeProcess(program_.Handle(), &code);
    if (code != 0) {
      return ::testing::AssertionFailure() << "the program ended with code 0x" << std::hex
                                           << code;
    }
    // Wine's shell drops the icons of destroyed windows by itself, so the icon
    // being gone now does not show that the program removed it: its own
    // delete request does.
    if (IconPresent(window)) {
      return ::testing::AssertionFailure() << "the icon outlived the program";
    }
    if (shellLog_.Available() && shellLog_.Count(program_.Pid(), NIM_DELETE) != 1) {
      return ::testing::AssertionFailure()
             << "the program made " << shellLog_.Count(program_.Pid(), NIM_DELETE)
             << " icon delete requests before it ended, not 1 (log: "
             << Narrow(shellLog_.Path()) << ")";
    }
    return ::testing::AssertionSuccess();
  }

  // Starts the program again while this copy runs: the new process must hand
  // the start over and end (exit code 0) without an icon, a notice or a
  // window of its own, the running copy staying.
  ::testing::AssertionResult StartAgainAndExpectHandOver() {
    Program second;
    std::string why;
    if (!second.Start(ProgramPath(), why)) return ::testing::AssertionFailure() << why;
    const auto began = std::chrono::steady_clock::now();
    if (WaitForSingleObject(second.Handle(), ScaledMs(30000)) != WAIT_OBJECT_0) {
      return ::testing::AssertionFailure() << "the second start still runs after 30 s\n"
                                           << DescribeWindows(second.Pid());
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    std::printf("the second start ended %lld ms after it was started\n",
                static_cast<long long>(took.count()));
    DWORD code = 0;
    GetExitCodeProcess(second.Handle(), &code);
    if (code != 0) {
      return ::testing::AssertionFailure() << "the second start ended with code 0x" << std::hex
                                           << code;
    }
    for (const DWORD request : {NIM_ADD, NIM_MODIFY, NIM_DELETE}) {
      if (const int n = shellLog_.Count(second.Pid(), request); n != 0) {
        return ::testing::AssertionFailure()
               << "the second start made " << n << " shell requests " << request;
      }
    }
    if (!program_.Running()) return ::testing::AssertionFailure() << "the running copy ended";
    return ::testing::AssertionSuccess();
  }

  // A start handed over this soon after the program's start-up, on the same
  // day, shows no notice (kStartUpNoticeStands in src/main_window/frm_main.h).
  static constexpr std::chrono::milliseconds kStartUpNoticeStands{10'000};
  std::chrono::steady_clock::time_point startUpNoticeSeen_;
  // Before the program was started: its start-up ended later than this.
  std::chrono::steady_clock::time_point programStarted_;

  ShellRequestLog shellLog_;  // opened before the program starts
  int noticesSeen_ = 0;         // the program's notices checked so far
  std::size_t balloonsSeen_ = 0;
  std::optional<Balloon> lastBalloon_;  // the balloon of the last notice checked
  Program program_;
  HWND main_ = nullptr;
  std::vector<std::wstring> pictures_;  // pic.bmp, pic2.bmp, a Chinese name
};

// The road of a user from start to Exit.
TEST_F(TamberloProgram, AssignsPicturesHidesOnCloseAndEndsOnExit) {
  {
    SCOPED_TRACE("at start");
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(WindowShown()) << "the window must start hidden";
    EXPECT_EQ(ReadSetting(L"Monday"), std::nullopt) << "start-up must not write settings";
  }

  // Each weekday item assigns its own weekday and no other.
  for (std::size_t i = 0; i < std::size(kWeekdayItems); ++i) {
    const auto& item = kWeekdayItems[i];
    SCOPED_TRACE(Narrow(std::wstring(L"weekday item '") + item.key + L"' (" + item.day + L")"));
    // Saturday gets a file name in Chinese: ANSI code page 936 both ways.
    const std::wstring& picture = (i + 1 == std::size(kWeekdayItems)) ? pictures_[2] : pictures_[0];
    ASSERT_TRUE(AssignThroughDialog(item, picture, picture));
    for (std::size_t j = i + 1; j < std::size(kWeekdayItems); ++j) {
      EXPECT_EQ(ReadSetting(kWeekdayItems[j].day), std::nullopt)
          << Narrow(kWeekdayItems[j].day) << " written by another item";
    }
  }

  {
    SCOPED_TRACE("Refresh from the menu: today's picture");
    const std::wstring before = Today();
    ASSERT_TRUE(ChooseFromPopup(L'r'));
    std::wstring today;
    ASSERT_TRUE(ExpectDayNotice(before, DayPictureNotice(), &today));
    EXPECT_EQ(WallpaperHeld().value_or(L"(none)"), ReadSetting(today.c_str()).value_or(L""));
  }

  {
    SCOPED_TRACE("a cancelled Monday assignment");
    ASSERT_TRUE(ChooseFromPopup(L'm'));
    HWND dialog = WaitForFileDialog(L"Monday");
    ASSERT_NE(dialog, nullptr) << DescribeWindows(program_.Pid());
    // The stored path is pre-set: the box shows it whole or, with its folder
    // opened, the file's name.
    std::wstring preset;
    WaitUntil([&] {
      HWND box = FileNameBox(dialog);
      preset = box ? WindowText(box) : L"";
      return !preset.empty();
    });
    EXPECT_TRUE(preset == pictures_[0] || preset == L"pic.bmp") << "pre-set: " << Narrow(preset);
    ASSERT_TRUE(AnswerFileDialog(dialog, pictures_[1], false));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(ReadSetting(L"Monday"), pictures_[0]) << "a cancel must store nothing";
    EXPECT_TRUE(ExpectNoNotice()) << "a cancel must show no notice";
  }

  {
    SCOPED_TRACE("double-click on the icon, then the close box");
    PostMessageW(main_, WM_MOUSEMOVE, 0, kLeftDoubleClick);
    ASSERT_TRUE(WaitUntil([&] { return WindowShown(); })) << "the double-click showed nothing";
    PostMessageW(main_, WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(WaitUntil([&] { return !WindowShown(); })) << "the close box did not hide it";
    ASSERT_TRUE(Idle()) << "the window is gone after the close box";
    EXPECT_TRUE(program_.Running());
    EXPECT_TRUE(IconPresent(main_)) << "the icon must stay while the window is hidden";
  }

  {
    SCOPED_TRACE("Exit while hidden");
    ASSERT_TRUE(ExitAndWaitForEnd());
  }
}

// About from the menu; a double-click while shown keeps the one window; Exit
// while shown ends the program as well.
TEST_F(TamberloProgram, AboutShowsTheOneWindowAndExitEndsItWhileShown) {
  ASSERT_TRUE(ChooseFromPopup(L'u'));
  ASSERT_TRUE(WaitUntil([&] { return WindowShown(); })) << "About showed nothing";
  PostMessageW(main_, WM_MOUSEMOVE, 0, kLeftDoubleClick);
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(WindowShown());
  EXPECT_EQ(TopLevelWindows(program_.Pid(), nullptr, L"Tamberlo", false).size(), 1u)
      << DescribeWindows(program_.Pid());
  ASSERT_TRUE(ExitAndWaitForEnd());
}

// The menu in the user's app mode, and the keyboard's way back from it.
// Wine 10 has uxtheme's app-mode entries as stubs that log each call
// ("fixme:uxtheme:SetPreferredAppMode 1: stub", "fixme:uxtheme:FlushMenuThemes
// stub") and draws its menus light whatever the mode; Wine 8 has none of
// them and answers a program as Windows 7. So the calls are seen in the log,
// never on the screen.
class AppModeProgram : public TamberloProgram {
 protected:
  static constexpr const char* kOptIn = "SetPreferredAppMode 1: stub";
  static constexpr const char* kFlush = "FlushMenuThemes stub";

  // Whether the program meets the entries where their meaning is known:
  // Windows 10 build 18362 or later (as this process is answered, which is
  // how the program is answered unless `asWindows10`) and uxtheme with
  // ordinals 135 and 136.
  static bool EntriesExpected(bool asWindows10) {
    using GetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto getVersion = reinterpret_cast<GetVersionFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    const bool read = getVersion != nullptr && getVersion(&v) >= 0;
    const bool known = asWindows10 || (read && v.dwMajorVersion == 10 && v.dwMinorVersion == 0 &&
                                       v.dwBuildNumber >= 18362);
    HMODULE uxtheme = LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const bool entries = uxtheme != nullptr && GetProcAddress(uxtheme, MAKEINTRESOURCEA(135)) &&
                         GetProcAddress(uxtheme, MAKEINTRESOURCEA(136));
    if (uxtheme != nullptr) FreeLibrary(uxtheme);
    std::printf("Windows %lu.%lu.%lu%s, uxtheme's app-mode entries %s\n", v.dwMajorVersion,
                v.dwMinorVersion, v.dwBuildNumber, asWindows10 ? " (the program: Windows 10)" : "",
                entries ? "present" : "missing");
    return known && entries;
  }

  // The program's calls of uxtheme's stubs so far, and its shell requests
  // ("shell <request>"), in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const std::string& line : shellLog_.Lines(
             program_.Pid(), {":fixme:uxtheme:", ":trace:systray:Shell_NotifyIconW dwMessage = "})) {
      if (line.starts_with(":fixme:uxtheme:")) {
        calls.push_back(line.substr(std::string_view(":fixme:uxtheme:").size()));
      } else {
        const std::string request = line.substr(line.find("= ") + 2);
        calls.push_back("shell " + request.substr(0, request.find(',')));
      }
    }
    return calls;
  }
  std::vector<std::string> ThemeCalls() const {
    std::vector<std::string> theme = Calls();
    std::erase_if(theme, [](const std::string& c) { return c.starts_with("shell "); });
    return theme;
  }
  int FocusRequests() const { return shellLog_.Count(program_.Pid(), NIM_SETFOCUS); }

  // WM_SETTINGCHANGE for `area` sent to every top-level window, as Windows
  // does when the user switches the app mode ("ImmersiveColorSet"); returns
  // once every window has taken it.
  static bool Broadcast(const wchar_t* area) {
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area),
                               kSendFlags, kSendTimeoutMs, &r) != 0;
  }

  void FollowsTheAppModeAndHandsTheFocusBackAfterEsc(bool expected) {
    std::vector<std::string> theme;
    {
      SCOPED_TRACE("at start, before the icon and any menu");
      const std::vector<std::string> calls = Calls();
      const auto firstShell = std::find_if(calls.begin(), calls.end(),
                                           [](const std::string& c) { return c.starts_with("shell "); });
      ASSERT_NE(firstShell, calls.end()) << "no shell request logged: the log proves nothing";
      EXPECT_EQ(*firstShell, "shell 0") << "the icon's add";
      const std::vector<std::string> before(calls.begin(), firstShell);
      theme = ThemeCalls();
      if (expected) {
        EXPECT_EQ(before, (std::vector<std::string>{kOptIn, kFlush}));
        EXPECT_EQ(theme, (std::vector<std::string>{kOptIn, kFlush}));
      } else {
        EXPECT_EQ(theme, std::vector<std::string>{}) << "calls where their meaning is unknown";
      }
    }
    {
      SCOPED_TRACE("the mode switched while the menu is open, then Esc");
      HWND menu = OpenPopup();
      ASSERT_NE(menu, nullptr) << DescribeWindows(program_.Pid());
      ASSERT_TRUE(Broadcast(L"ImmersiveColorSet"));
      EXPECT_TRUE(IsWindow(menu) && IsWindowVisible(menu)) << "the change closed the menu";
      EXPECT_EQ(ThemeCalls(), theme) << "the menus were taken anew while one was open";
      EXPECT_EQ(FocusRequests(), 0);
      PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
      ASSERT_TRUE(WaitUntil([&] { return !IsWindow(menu) || !IsWindowVisible(menu); }))
          << "the menu stayed open after Escape";
      EXPECT_TRUE(WaitUntil([&] { return FocusRequests() > 0 || !program_.Running(); }, 10s))
          << "the focus was not handed back to the notification area";
      if (expected) {
        theme.push_back(kFlush);
        EXPECT_TRUE(WaitUntil([&] { return ThemeCalls().size() >= theme.size(); }, 10s))
            << "the held change was not taken after the menu closed";
      }
      ASSERT_TRUE(Idle());
      EXPECT_EQ(ThemeCalls(), theme);
      EXPECT_EQ(FocusRequests(), 1);
    }
    {
      SCOPED_TRACE("other settings change");
      ASSERT_TRUE(Broadcast(L"intl"));
      ASSERT_TRUE(Broadcast(L"Policy"));
      ASSERT_TRUE(Idle());
      EXPECT_EQ(ThemeCalls(), theme);
    }
    {
      SCOPED_TRACE("the mode switched while nothing is open");
      ASSERT_TRUE(Broadcast(L"ImmersiveColorSet"));
      ASSERT_TRUE(Idle());
      if (expected) theme.push_back(kFlush);
      EXPECT_EQ(ThemeCalls(), theme);
    }
    {
      SCOPED_TRACE("a choice: the focus goes where it leads");
      ASSERT_TRUE(ChooseFromPopup(L'u'));
      ASSERT_TRUE(WaitUntil([&] { return WindowShown(); })) << "About showed nothing";
      ASSERT_TRUE(Idle());
      EXPECT_EQ(FocusRequests(), 1) << "the focus was taken from the About window";
    }
    EXPECT_TRUE(shellLog_.Balloons().size() == balloonsSeen_) << "a notice came";
    ASSERT_TRUE(ExitAndWaitForEnd());
  }
};

TEST_F(AppModeProgram, TheMenuFollowsTheAppModeAndEscHandsTheFocusBack) {
  FollowsTheAppModeAndHandsTheFocusBackAfterEsc(EntriesExpected(false));
}

// Wine told to answer the program as Windows 10: under Wine 8 the program
// then looks for the entries, finds none and goes on as before.
class AppModeProgramAsWindows10 : public AppModeProgram {
 protected:
  void BeforeStart() override {
    const std::wstring path = ProgramPath();
    key_ = L"Software\\Wine\\AppDefaults\\" + path.substr(path.find_last_of(L"\\/") + 1);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"Version", REG_SZ, L"win10",
                              sizeof L"win10"),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    AppModeProgram::TearDown();
    if (!key_.empty()) RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    if (!key_.empty()) RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str());
  }

 private:
  std::wstring key_;
};

TEST_F(AppModeProgramAsWindows10, TheMenuFollowsTheAppModeWhereUxthemeHasTheEntries) {
  FollowsTheAppModeAndHandsTheFocusBackAfterEsc(EntriesExpected(true));
}

// The shell restarted: its icons are gone and it sends "TaskbarCreated". The
// program adds its icon again, with its tooltip and without a balloon.
TEST_F(TamberloProgram, TaskbarCreatedRestoresTheIconWithoutABalloon) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = main_;
  nid.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid)) << "the shell did not delete the icon";
  ASSERT_FALSE(IconPresent(main_));
  const int adds = shellLog_.Count(program_.Pid(), NIM_ADD);
  PostMessageW(main_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return IconPresent(main_) || !program_.Running(); }))
      << "the icon did not come back";
  ASSERT_TRUE(program_.Running());
  EXPECT_EQ(shellLog_.Count(program_.Pid(), NIM_ADD), adds + 1) << "one add request";
  EXPECT_TRUE(ExpectNoNotice()) << "the restored icon must come without a balloon";
  ASSERT_TRUE(ExitAndWaitForEnd());
}

// While the file dialog is open, a right-click on the icon does nothing: no
// second menu, no second dialog; afterwards the menu works again.
TEST_F(TamberloProgram, RightClickWhileTheFileDialogIsOpenDoesNothing) {
  ASSERT_TRUE(ChooseFromPopup(L'w'));
  HWND dialog = WaitForFileDialog(L"Wednesday");
  ASSERT_NE(dialog, nullptr) << DescribeWindows(program_.Pid());
  PostMessageW(main_, WM_MOUSEMOVE, 0, kRightButtonDown);
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(WaitUntil([&] { return !TopLevelWindows(program_.Pid(), L"#32768", nullptr, true).empty(); },
                         2s))
      << "a popup menu opened over the file dialog\n" << DescribeWindows(program_.Pid());
  EXPECT_EQ(TopLevelWindows(program_.Pid(), L"#32770", nullptr, true).size(), 1u)
      << DescribeWindows(program_.Pid());
  EXPECT_TRUE(IsWindow(dialog) && IsWindowVisible(dialog)) << "the dialog went away";
  ASSERT_TRUE(AnswerFileDialog(dialog, pictures_[0], false));
  // The click was dropped, not kept for later.
  EXPECT_FALSE(WaitUntil([&] { return !TopLevelWindows(program_.Pid(), L"#32768", nullptr, true).empty(); },
                         2s))
      << "a popup menu opened after the dialog closed";
  EXPECT_EQ(ReadSetting(L"Wednesday"), std::nullopt);
  EXPECT_TRUE(ExpectNoNotice());
  ASSERT_TRUE(ExitAndWaitForEnd());
}

// A picture whose name the ANSI code page 936 cannot hold (Thai, Hangul),
// chosen through the real dialog: its short form is stored, the notice names
// the file as chosen, and a Refresh applies the short form.
TEST_F(TamberloProgram, APictureNamedOutsideTheCodePageIsStoredAndAppliedByItsShortForm) {
  const std::wstring today = Today();
  const auto todayItem = std::find_if(std::begin(kWeekdayItems), std::end(kWeekdayItems),
                                      [&](const WeekdayItem& i) { return today == i.day; });
  ASSERT_NE(todayItem, std::end(kWeekdayItems));
  const WeekdayItem& otherItem = kWeekdayItems[(todayItem - std::begin(kWeekdayItems) + 1) % 7];
  struct Case {
    const char* what;
    const wchar_t* name;
    const WeekdayItem& item;
  };
  const Case cases[] = {
      {"Thai, for today", L"\u0E20\u0E32\u0E1E\u0E27\u0E31\u0E19.bmp", *todayItem},
      {"Hangul, for tomorrow", L"\uADF8\uB9BC.bmp", otherItem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring picture = std::wstring(kPictureDir) + L"\\" + c.name;
    ASSERT_TRUE(WriteBitmap(picture)) << "cannot create " << Narrow(picture);
    pictures_.push_back(picture);
    BOOL lost = FALSE;
    WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, picture.c_str(), -1, nullptr, 0, nullptr, &lost);
    ASSERT_TRUE(lost) << "the name survives code page 936: it proves nothing";
    wchar_t shortForm[MAX_PATH] = L"";
    ASSERT_GT(GetShortPathNameW(picture.c_str(), shortForm, MAX_PATH), 0u);
    ASSERT_NE(std::wstring(shortForm), picture);
    ASSERT_TRUE(AssignThroughDialog(c.item, picture, shortForm));
  }
  // Across midnight, tomorrow's (assigned too) is the one applied.
  SCOPED_TRACE("Refresh applies today's short form");
  const std::wstring before = Today();
  ASSERT_TRUE(ChooseFromPopup(L'r'));
  std::wstring day;
  ASSERT_TRUE(ExpectDayNotice(before, DayPictureNotice(), &day));
  const std::optional<std::wstring> stored = ReadSetting(day.c_str());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(WallpaperHeld().value_or(L"(none)"), *stored);
  ASSERT_TRUE(ExitAndWaitForEnd());
}

// Started again while it runs (a Run value, a Start menu shortcut, a start
// after install): the running copy applies today's picture as Refresh does,
// the second process ends, and one icon stays. With the running copy's menu
// or file dialog open, the second start still ends at once; the Refresh
// waits until the menu or dialog closes. Right after the start-up (an
// update's two starts), the start handed over shows nothing.
TEST_F(TamberloProgram, ASecondStartHandsOverToTheRunningCopy) {
  {
    SCOPED_TRACE("right after the start-up");
    const std::wstring day = Today();
    ASSERT_TRUE(StartAgainAndExpectHandOver());
    // The running copy took the hand-over before now, and ended its start-up
    // after the test started it: so less than `since` after its start-up.
    // (Counted from the start-up notice seen in the shell's log, it could
    // be seconds more: the log comes late on a slow machine.)
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - programStarted_);
    if (since < kStartUpNoticeStands - std::chrono::seconds(1) && Today() == day) {
      EXPECT_TRUE(ExpectNoNotice()) << "a second notice right after the start-up";
    } else {
      std::printf("not checked: the second start was handed over up to %lld ms after the start\n",
                  static_cast<long long>(since.count()));
      // Past the quiet time, or too near its end to tell (a slow machine):
      // the hand-over may have applied today's picture with its notice.
      // Whichever it did is let come (bounded) and taken as seen, so that
      // the next step counts its own notice only: its balloon too, which
      // the shell may show some seconds after the icon's change (the start-
      // up's balloon still stands), else the next step would take that late
      // balloon for its own.
      if (!ExpectNoNotice()) {
        (void)WaitUntil([&] { return shellLog_.Balloons().size() > balloonsSeen_; }, 10s);
      }
      noticesSeen_ = IconChanges();
      balloonsSeen_ = shellLog_.Balloons().size();
    }
  }
  const std::wstring today = Today();
  const auto todayItem = std::find_if(std::begin(kWeekdayItems), std::end(kWeekdayItems),
                                      [&](const WeekdayItem& i) { return today == i.day; });
  ASSERT_NE(todayItem, std::end(kWeekdayItems));
  ASSERT_TRUE(AssignThroughDialog(*todayItem, pictures_[0], pictures_[0]));
  // Tomorrow the same picture, so that a run across midnight finds it too.
  const WeekdayItem& tomorrow = kWeekdayItems[(todayItem - std::begin(kWeekdayItems) + 1) % 7];
  const std::wstring& picture = pictures_[0];
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kSettingsKey, tomorrow.day, REG_SZ, picture.c_str(),
                            static_cast<DWORD>((picture.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const auto notice = [&](const std::wstring& day) { return WallpaperNotice(day, picture); };
  // Today's picture as the shell holds it comes from the second start alone.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"Wallpaper", REG_SZ,
                            L"", sizeof(wchar_t)),
            ERROR_SUCCESS);
  ASSERT_EQ(WallpaperHeld().value_or(L"(none)"), L"");
  // The starts below come once the start-up's notice has stood its time.
  std::this_thread::sleep_until(startUpNoticeSeen_ + kStartUpNoticeStands + std::chrono::seconds(1));
  {
    SCOPED_TRACE("idle");
    const std::wstring before = Today();
    ASSERT_TRUE(StartAgainAndExpectHandOver());
    ASSERT_TRUE(ExpectDayNotice(before, notice));
    EXPECT_EQ(WallpaperHeld().value_or(L"(none)"), pictures_[0]);
  }
  {
    SCOPED_TRACE("with the menu open");
    HWND menu = OpenPopup();
    ASSERT_NE(menu, nullptr) << DescribeWindows(program_.Pid());
    const std::wstring before = Today();
    ASSERT_TRUE(StartAgainAndExpectHandOver());
    EXPECT_TRUE(IsWindow(menu) && IsWindowVisible(menu)) << "the menu closed";
    EXPECT_TRUE(ExpectNoNotice()) << "Refresh ran while the menu was open";
    PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(menu) || !IsWindowVisible(menu); }))
        << "the menu stayed open after Escape";
    ASSERT_TRUE(ExpectDayNotice(before, notice)) << "the held Refresh";
  }
  {
    SCOPED_TRACE("with the file dialog open");
    ASSERT_TRUE(ChooseFromPopup(L'w'));
    HWND dialog = WaitForFileDialog(L"Wednesday");
    ASSERT_NE(dialog, nullptr) << DescribeWindows(program_.Pid());
    const std::wstring before = Today();
    ASSERT_TRUE(StartAgainAndExpectHandOver());
    EXPECT_TRUE(IsWindow(dialog) && IsWindowVisible(dialog)) << "the dialog went away";
    EXPECT_TRUE(ExpectNoNotice()) << "Refresh ran while the dialog was open";
    ASSERT_TRUE(AnswerFileDialog(dialog, pictures_[1], false));
    ASSERT_TRUE(ExpectDayNotice(before, notice)) << "the held Refresh";
  }
  EXPECT_EQ(shellLog_.Count(program_.Pid(), NIM_ADD), 1) << "one icon, added at start";
  EXPECT_EQ(TopLevelWindows(program_.Pid(), nullptr, L"Tamberlo", false).size(), 1u);
  ASSERT_TRUE(ExitAndWaitForEnd());
}

// The running copy hangs (its thread stopped): a second start waits no longer
// than its bound and then starts as usual, with an icon of its own.
TEST_F(TamberloProgram, ASecondStartGoesOnWhenTheRunningCopyHangs) {
  const DWORD thread = GetWindowThreadProcessId(main_, nullptr);
  const UniqueHandle handle(OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread));
  ASSERT_TRUE(handle) << "cannot open the program's thread: " << GetLastError();
  ASSERT_NE(SuspendThread(handle.get()), static_cast<DWORD>(-1));
  struct Resume {
    HANDLE thread;
    ~Resume() { ResumeThread(thread); }
  } resume{handle.get()};

  Program second;
  std::string why;
  ASSERT_TRUE(second.Start(ProgramPath(), why)) << why;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return shellLog_.Count(second.Pid(), NIM_ADD) > 0 || !second.Running(); }))
      << "the second start added no icon\n" << DescribeWindows(second.Pid());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  std::printf("the second start added its icon %lld ms after it was started\n",
              static_cast<long long>(took.count()));
  ASSERT_TRUE(second.Running()) << "the second start ended although the first copy hangs";
  EXPECT_EQ(shellLog_.Count(second.Pid(), NIM_ADD), 1);
  EXPECT_GE(took, 4s) << "it did not wait for the running copy's answer";
  // Both end: the second through its Exit, the first once it runs again.
  const std::vector<HWND> found = TopLevelWindows(second.Pid(), nullptr, L"Tamberlo", false);
  ASSERT_EQ(found.size(), 1u) << DescribeWindows(second.Pid());
  PostMessageW(found.front(), WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(second.Handle(), ScaledMs(30000)), WAIT_OBJECT_0);
}

// Windows Installer's Restart Manager closes a running program before it
// replaces or removes its files: WM_QUERYENDSESSION and WM_ENDSESSION with
// ENDSESSION_CLOSEAPP. The program agrees, removes its icon and ends, as for
// a log-off, also with its menu or file dialog open; close_app.exe sends the
// same pair for the installer tests.
enum class OpenModal { kNone, kMenu, kFileDialog };
struct CloseAppCase {
  const char* name;
  OpenModal modal;
  bool throughTool;
};
void PrintTo(const CloseAppCase& c, std::ostream* os) { *os << c.name; }

// Runs close_app.exe; its exit code (nothing when it did not end within the
// bound) and what it printed.
std::optional<DWORD> RunCloseApp(std::string& output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  wchar_t dir[MAX_PATH] = L"";
  GetTempPathW(MAX_PATH, dir);
  const std::wstring file = std::wstring(dir) + L"tamberlo-close-app.txt";
  UniqueHandle out(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (out.get() == INVALID_HANDLE_VALUE) {
    out.release();
    output = "cannot create " + Narrow(file);
    return std::nullopt;
  }
  const std::wstring exe = WindowsPath(TAMBERLO_CLOSE_APP_PATH);
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = out.get();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    output = "cannot start " + Narrow(exe) + ": " + std::to_string(GetLastError());
    return std::nullopt;
  }
  CloseHandle(pi.hThread);
  UniqueHandle process(pi.hProcess);
  std::optional<DWORD> code;
  if (WaitForSingleObject(process.get(), ScaledMs(60000)) == WAIT_OBJECT_0) {
    DWORD c = 0;
    GetExitCodeProcess(process.get(), &c);
    code = c;
  } else {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), ScaledMs(10000));
  }
  SetFilePointer(out.get(), 0, nullptr, FILE_BEGIN);
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(out.get(), buf, sizeof buf, &got, nullptr) && got > 0) output.append(buf, got);
  return code;
}

class ClosedForTheInstaller : public TamberloProgram,
                              public ::testing::WithParamInterface<CloseAppCase> {};

TEST_P(ClosedForTheInstaller, AgreesRemovesItsIconAndEnds) {
  const CloseAppCase& c = GetParam();
  HWND modal = nullptr;
  if (c.modal == OpenModal::kMenu) {
    modal = OpenPopup();
  } else if (c.modal == OpenModal::kFileDialog) {
    ASSERT_TRUE(ChooseFromPopup(L'w'));
    modal = WaitForFileDialog(L"Wednesday");
  }
  if (c.modal != OpenModal::kNone) {
    ASSERT_NE(modal, nullptr) << DescribeWindows(program_.Pid());
  }

  if (c.throughTool) {
    std::string output;
    const std::optional<DWORD> code = RunCloseApp(output);
    ASSERT_TRUE(code.has_value()) << "close_app.exe did not end: " << output;
    EXPECT_EQ(*code, 0u) << output;
    EXPECT_NE(output.find("ended with exit code 0"), std::string::npos) << output;
  } else {
    DWORD_PTR agreed = 0;
    ASSERT_TRUE(SendMessageTimeoutW(main_, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                                    kSendFlags, kSendTimeoutMs, &agreed))
        << "no answer to WM_QUERYENDSESSION";
    EXPECT_EQ(agreed, static_cast<DWORD_PTR>(TRUE)) << "the program refused to close";
    ASSERT_TRUE(program_.Running()) << "it ended before WM_ENDSESSION";
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(main_, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, kSendFlags,
                        kSendTimeoutMs, &ignored);
  }
  ASSERT_TRUE(ExpectEndWithIconRemoved("WM_ENDSESSION with ENDSESSION_CLOSEAPP"));
  if (modal != nullptr) {
    EXPECT_FALSE(IsWindow(modal)) << "the menu or dialog outlived the program";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modals, ClosedForTheInstaller,
    ::testing::Values(CloseAppCase{"Idle", OpenModal::kNone, false},
                      CloseAppCase{"MenuOpen", OpenModal::kMenu, false},
                      CloseAppCase{"FileDialogOpen", OpenModal::kFileDialog, false},
                      CloseAppCase{"ToolIdle", OpenModal::kNone, true},
                      CloseAppCase{"ToolMenuOpen", OpenModal::kMenu, true},
                      CloseAppCase{"ToolFileDialogOpen", OpenModal::kFileDialog, true}),
    [](const ::testing::TestParamInfo<CloseAppCase>& param) { return std::string(param.param.name); });

// With no Tamberlo running, close_app.exe says so and fails.
TEST(CloseAppTool, FailsWhenNoProgramRuns) {
  std::string output;
  const std::optional<DWORD> code = RunCloseApp(output);
  ASSERT_TRUE(code.has_value()) << output;
  EXPECT_EQ(*code, 2u) << output;
  EXPECT_NE(output.find("no running Tamberlo"), std::string::npos) << output;
}

// The version information names the product; message boxes carry it as title.
TEST(TamberloExecutable, VersionInformationNamesTheProduct) {
  const std::wstring exe = ProgramPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version information in " << Narrow(exe);
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  struct Translation {
    WORD language, codePage;
  }* tr = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&tr), &len));
  ASSERT_GE(len, sizeof(Translation));
  wchar_t query[64];
  swprintf(query, std::size(query), L"\\StringFileInfo\\%04x%04x\\ProductName", tr->language,
           tr->codePage);
  wchar_t* name = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), query, reinterpret_cast<void**>(&name), &len));
  EXPECT_EQ(std::wstring(name), L"Quessaly");
}

// A check that cannot hold, run only when asked
// (--gtest_also_run_disabled_tests): tests/e2e/evidence_test.sh shows with
// it that a failing case keeps its evidence.
TEST_F(TamberloProgram, DISABLED_FailsOnPurpose) {
  EXPECT_FALSE(program_.Running()) << "on purpose: the program runs, as it should";
}

}  // namespace
