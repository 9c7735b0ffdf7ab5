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
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

#include "support/contrast.h"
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
#include <sstream>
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

// The channels the program runs with: its shell requests, its calls of
// uxtheme's stubs, Wine's errors.
constexpr wchar_t kProgramChannels[] = L"-all,+pid,+systray,fixme+uxtheme,err+all";

// One run of the program. Ends it by force when the test did not.
class Program {
 public:
  bool Start(const std::wstring& exe, std::string& why,
             const wchar_t* channels = kProgramChannels) {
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
    SetEnvironmentVariableW(L"WINEDEBUG", channels);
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

  // Ends the program by force if it still runs; false when it still ran
  // 10 s after.
  bool End() {
    if (process_ && Running()) {
      TerminateProcess(process_.get(), 1);
      return WaitForSingleObject(process_.get(), ScaledMs(10000)) == WAIT_OBJECT_0;
    }
    return true;
  }

  // Waits until the program is idle (its start-up done, waiting for input):
  // in slices, so that a program that ends first is told at once, not after
  // the whole bound. WaitForInputIdle's result, or WAIT_ABANDONED when the
  // program ended first.
  DWORD WaitForIdle(DWORD bound) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
    for (;;) {
      const DWORD idle = WaitForInputIdle(process_.get(), 250);
      if (idle != WAIT_TIMEOUT) return idle;
      if (!Running()) return WAIT_ABANDONED;
      if (std::chrono::steady_clock::now() >= until) return WAIT_TIMEOUT;
    }
  }

  // The program's end, said: "runs" or its exit code.
  std::string State() const {
    if (Running()) return "it still runs";
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    std::ostringstream said;
    said << "it ended with code 0x" << std::hex << code;
    return said.str();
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

// Whether any tamberlo.exe runs in this prefix, waited for (bounded) to end.
bool NoCopyRuns() {
  return WaitUntil([] {
    HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (raw == INVALID_HANDLE_VALUE) return false;
    const UniqueHandle snapshot(raw);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(raw, &entry); more; more = Process32NextW(raw, &entry)) {
      if (_wcsicmp(entry.szExeFile, L"tamberlo.exe") == 0) return false;
    }
    return true;
  }, 10000ms);
}

long long MsSince(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               began)
      .count();
}

class TamberloProgram : public ::testing::Test {
 protected:
  std::string DescribeIdleWait(DWORD idle, DWORD error,
                               std::chrono::steady_clock::time_point began) const {
    std::ostringstream said;
    if (idle == WAIT_TIMEOUT) {
      said << "the bound ran out";
    } else if (idle == WAIT_ABANDONED) {
      said << "the program ended first";
    } else if (idle == WAIT_FAILED) {
      said << "the wait failed with error " << error;
    } else {
      said << "the wait returned " << idle;
    }
    said << " after " << MsSince(began) << " ms; " << program_.State() << "\n"
         << DescribeWindows(program_.Pid());
    return said.str();
  }

  void SetUp() override {
    // The shell first, started by this process with its channels: started by
    // the program (whose channels leave the balloons out), its log would show
    // none. On a slow machine the program could otherwise come first.
    // Wine starts its shell once per desktop, at the first window call of
    // the first process: when it never shows its taskbar (seen once under a
    // heavy load), no later call starts it again, so the cases after the
    // first fail at once instead of waiting in vain.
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

    // A copy left by an earlier case (one that failed, or whose end by force
    // took long) would take this start's hand-over, and this case would
    // fail for it: it is waited for, bounded, and named.
    ASSERT_TRUE(NoCopyRuns()) << "a copy of the program from an earlier case still runs";
    BeforeStart();
    if (HasFatalFailure()) return;
    std::string why;
    const std::wstring startDay = Today();
    programStarted_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(program_.Start(ProgramPath(), why, Channels())) << why;
    {
      // What "never idle" was: a bound run out, a failed wait (and why), or
      // a program that ended first (and with what).
      const auto began = std::chrono::steady_clock::now();
      const DWORD idle = program_.WaitForIdle(ScaledMs(30000));
      const DWORD error = GetLastError();
      ASSERT_EQ(idle, 0u) << "the program never went idle: " << DescribeIdleWait(idle, error, began);
    }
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

  // The program's Wine debug channels.
  virtual const wchar_t* Channels() const { return kProgramChannels; }
  // Sets up the prefix before the program starts.
  virtual void BeforeStart() {}

  void TearDown() override {
    // A failed step may have left it running.
    EXPECT_TRUE(program_.End()) << "the program still ran 10 s after it was ended by force";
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
    const auto began = std::chrono::steady_clock::now();
    if (!SendMessageTimeoutW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()),
                             kSendFlags, kSendTimeoutMs, &r)) {
      const DWORD error = GetLastError();
      return ::testing::AssertionFailure()
             << "the file-name box did not take the text: error " << error << " after "
             << MsSince(began) << " ms (bound " << kSendTimeoutMs << " ms); the box "
             << (IsWindow(box) ? "exists" : "is gone") << ", the dialog "
             << (IsWindow(dialog) ? "exists" : "is gone") << ", the program "
             << (program_.Running() ? "runs" : "ended") << "\n"
             << DescribeWindows(program_.Pid());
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

// What CoveredBy looks for: the first visible window in front of `own`
// whose rectangle meets `r`.
struct CoverSearch {
  HWND own;
  RECT r;
  HWND found;
};
BOOL CALLBACK FindCover(HWND w, LPARAM lp) {
  auto& s = *reinterpret_cast<CoverSearch*>(lp);
  if (w == s.own) return FALSE;
  RECT other{}, both{};
  if (IsWindowVisible(w) && GetWindowRect(w, &other) && IntersectRect(&both, &other, &s.r)) {
    s.found = w;
    return FALSE;
  }
  return TRUE;
}

// The About window for every user: by keyboard (Tab to the link, Enter and
// Space open the address as a click does, Esc hides the window), to a
// screen reader (the link is a link control, its target the address) and
// to the eye (title and link at a contrast of at least 4.5:1, measured on
// the screen). The address opens through Wine's explorer.exe, which hands it
// to winebrowser: that is told of no browser, so that nothing of the host
// is started; the program's own start of explorer.exe is what the test
// sees, in the program's Wine log (+process).
class AboutWindowProgram : public TamberloProgram {
 protected:
  static constexpr wchar_t kBrowserKey[] = L"Software\\Wine\\WineBrowser";

  const wchar_t* Channels() const override {
    return L"-all,+pid,+systray,fixme+uxtheme,err+all,trace+process";
  }
  void BeforeStart() override {
    constexpr wchar_t kNone[] = L"tamberlo-e2e-no-browser";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kBrowserKey, L"Browsers", REG_SZ, kNone,
                              sizeof kNone),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    EndStartedPrograms();
    TamberloProgram::TearDown();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kBrowserKey, L"Browsers");
  }

  // The command lines the program started (CreateProcessInternalW's trace).
  std::vector<std::wstring> Started() const {
    std::vector<std::wstring> lines;
    for (const std::string& line :
         shellLog_.Lines(program_.Pid(), {":trace:process:CreateProcessInternalW app "})) {
      const auto cmdline = WineDebugText(line, line.find("L\"", line.find(" cmdline ")));
      if (cmdline) lines.push_back(*cmdline);
    }
    return lines;
  }
  // What the program started is ended, and what that started in turn.
  void EndStartedPrograms() const {
    std::vector<DWORD> pids;
    for (const std::string& line :
         shellLog_.Lines(program_.Pid(), {":trace:process:CreateProcessInternalW started process pid "})) {
      const std::string_view rest = std::string_view(line).substr(line.find(" pid ") + 5);
      if (const auto pid = Hex(rest.substr(0, rest.find(' ')))) pids.push_back(*pid);
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
      HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
      if (raw == INVALID_HANDLE_VALUE) break;
      const UniqueHandle snapshot(raw);
      PROCESSENTRY32W entry{};
      entry.dwSize = sizeof entry;
      for (BOOL more = Process32FirstW(raw, &entry); more; more = Process32NextW(raw, &entry)) {
        if (entry.th32ParentProcessID == pids[i] &&
            std::find(pids.begin(), pids.end(), entry.th32ProcessID) == pids.end()) {
          pids.push_back(entry.th32ProcessID);
        }
      }
    }
    for (const DWORD pid : pids) {
      const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (!process) continue;
      if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), ScaledMs(10000));
      }
    }
  }

  // The window with the keyboard focus in the program's thread.
  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const DWORD thread = GetWindowThreadProcessId(main_, nullptr);
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
  }
  // The window in front, asked for again if another came before it (the
  // explorer.exe the link started, a notice's balloon).
  bool InFront() const {
    return WaitUntil([&] {
      if (GetForegroundWindow() == main_) return true;
      SetForegroundWindow(main_);
      return false;
    });
  }
  // A key pressed and let go, as the keyboard gives it to the window in front.
  static bool Press(WORD key) {
    INPUT input[2]{};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = key;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, input, sizeof(INPUT)) == 2;
  }

  // A window of another program in front of `control`, as the shell's
  // balloon of the start-up notice may be; null when none.
  HWND CoveredBy(HWND control) const {
    CoverSearch search{main_, {}, nullptr};
    GetWindowRect(control, &search.r);
    // Top-level windows come in their order from the front.
    EnumWindows(FindCover, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // The screen's pixels in `r` (screen coordinates), 0x00BBGGRR, by rows.
  static std::vector<std::uint32_t> Capture(const RECT& r) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    std::vector<std::uint32_t> pixels;
    if (w <= 0 || h <= 0) return pixels;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr && bits != nullptr) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      if (BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY)) {
        GdiFlush();
        const auto* p = static_cast<const std::uint32_t*>(bits);
        for (int i = 0; i < w * h; ++i) {
          const std::uint32_t v = p[i];  // 0x00RRGGBB in a DIB
          pixels.push_back(((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF));
        }
      }
      SelectObject(memory, old);
      DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
  }

  // A control's text as drawn: its background (the window's most common
  // colour), and the colour of its text, the one of at least 3 pixels of
  // its rectangle farthest from that background by contrast.
  struct Drawn {
    std::uint32_t background = 0, text = 0;
    double contrast = 0;
    std::size_t textPixels = 0;
    std::size_t backgroundPixels = 0, pixels = 0;  // of the control's rectangle
    bool operator==(const Drawn&) const = default;
  };
  Drawn Measure(HWND control) const {
    RECT client{};
    GetClientRect(main_, &client);
    MapWindowPoints(main_, nullptr, reinterpret_cast<POINT*>(&client), 2);
    Drawn d;
    std::vector<std::pair<std::uint32_t, std::size_t>> counts;
    const auto count = [](std::vector<std::pair<std::uint32_t, std::size_t>>& c, std::uint32_t v) {
      const auto at = std::find_if(c.begin(), c.end(), [&](const auto& e) { return e.first == v; });
      if (at == c.end()) c.push_back({v, 1}); else ++at->second;
    };
    for (const std::uint32_t v : Capture(client)) count(counts, v);
    if (counts.empty()) return d;
    d.background = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                     return a.second < b.second;
                   })->first;
    RECT r{};
    GetWindowRect(control, &r);
    counts.clear();
    for (const std::uint32_t v : Capture(r)) count(counts, v);
    for (const auto& [colour, n] : counts) {
      d.pixels += n;
      if (colour == d.background) d.backgroundPixels = n;
      if (n < 3 || colour == d.background) continue;
      const double c = testsupport::ContrastRatio(colour, d.background);
      if (c > d.contrast) {
        d.contrast = c;
        d.text = colour;
        d.textPixels = n;
      }
    }
    return d;
  }
};

TEST_F(AboutWindowProgram, ReachedByKeyboardReadAsALinkAndLegible) {
  PostMessageW(main_, WM_MOUSEMOVE, 0, kLeftDoubleClick);
  ASSERT_TRUE(WaitUntil([&] { return WindowShown(); })) << "the double-click showed nothing";
  ASSERT_TRUE(InFront()) << "the shown window never came to the front";
  {
    SCOPED_TRACE("the keyboard's focus lands in the shown window");
    EXPECT_TRUE(WaitUntil([&] {
      HWND focus = Focus();
      return focus == main_ || (focus != nullptr && IsChild(main_, focus));
    })) << "the focus is on " << Focus();
  }
  HWND title = GetDlgItem(main_, 201);
  HWND link = GetDlgItem(main_, 203);
  ASSERT_NE(title, nullptr);
  ASSERT_NE(link, nullptr);
  {
    SCOPED_TRACE("a link to the address, for a screen reader");
    EXPECT_EQ(ClassOf(link), L"SysLink");
    const std::wstring address = Widen(TAMBERLO_E2E_PUBLISHER_URL);
    EXPECT_EQ(WindowText(link),
              L"<a href=\"" + address + L"\">\u6B22\u8FCE\u8BBF\u95EE " + address + L"</a>");
    EXPECT_TRUE(GetWindowLongPtrW(link, GWL_STYLE) & WS_TABSTOP);
  }
  {
    SCOPED_TRACE("title and link legible: WCAG AA, 4.5:1 against the background");
    // Away from the corner where Wine's own taskbar may sit, as a user drags
    // the window; the start-up notice's balloon may still lie over it for
    // its time.
    ASSERT_TRUE(SetWindowPos(main_, nullptr, 200, 200, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    ASSERT_TRUE(Idle());
    HWND cover = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      cover = CoveredBy(title);
      if (cover == nullptr) cover = CoveredBy(link);
      return cover == nullptr;
    }, 60s)) << "a window of class " << Narrow(ClassOf(cover)) << " stays in front of the labels";
    Drawn drawn[2];
    // Drawn once the window has painted: waited for, not assumed.
    EXPECT_TRUE(WaitUntil([&] {
      // A part of the screen not drawn yet (black, or what lay there
      // before) is not taken: the labels stand on the window's background,
      // and two looks in a row see the same.
      const Drawn was[2] = {drawn[0], drawn[1]};
      drawn[0] = Measure(title);
      drawn[1] = Measure(link);
      const auto settled = [](const Drawn& d) {
        return d.textPixels > 0 && d.backgroundPixels * 2 > d.pixels;
      };
      return settled(drawn[0]) && settled(drawn[1]) && was[0] == drawn[0] && was[1] == drawn[1];
    }, 10s)) << "the labels were not seen drawn, settled, on the window's background";
    const char* names[] = {"title", "link"};
    for (int i = 0; i < 2; ++i) {
      std::printf("%s: text %06lx on %06lx (%zu pixels), contrast %.2f:1\n", names[i],
                  static_cast<unsigned long>(drawn[i].text),
                  static_cast<unsigned long>(drawn[i].background), drawn[i].textPixels,
                  drawn[i].contrast);
      EXPECT_GE(drawn[i].contrast, testsupport::kTextContrastAA) << names[i];
    }
    // Outside high contrast, as designed: the title black, the link blue.
    EXPECT_EQ(drawn[0].text, 0x000000u);
    EXPECT_EQ(drawn[1].text, 0xFF0000u);
    EXPECT_EQ(drawn[0].background, GetSysColor(COLOR_BTNFACE));
  }
  {
    SCOPED_TRACE("Tab reaches the link, with its focus rectangle");
    ASSERT_TRUE(InFront());
    RECT place{};
    GetWindowRect(link, &place);
    const std::vector<std::uint32_t> before = Capture(place);
    ASSERT_TRUE(Press(VK_TAB));
    ASSERT_TRUE(WaitUntil([&] { return Focus() == link; })) << "the focus is on " << Focus();
    DWORD_PTR cues = 0;
    ASSERT_TRUE(SendMessageTimeoutW(link, WM_QUERYUISTATE, 0, 0, kSendFlags, kSendTimeoutMs, &cues));
    EXPECT_EQ(cues & UISF_HIDEFOCUS, 0u) << "the focus rectangle is hidden";
    // The dotted rectangle around the text, on the screen.
    std::size_t changed = 0;
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<std::uint32_t> now = Capture(place);
      changed = 0;
      for (std::size_t i = 0; i < std::min(now.size(), before.size()); ++i) {
        changed += now[i] != before[i];
      }
      return changed >= 20;
    }, 10s)) << "no focus rectangle drawn (" << changed << " pixels changed)";
  }
  // The command line of a click on the link: explorer.exe of the Windows
  // folder with the address and a final "/".
  wchar_t windows[MAX_PATH] = L"";
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const std::wstring opened = L"\"" + std::wstring(windows) + L"\\explorer.exe\" \"" +
                              Widen(TAMBERLO_E2E_PUBLISHER_URL) + L"/\"";
  {
    SCOPED_TRACE("Enter, then Space, on the link: each opens the address once");
    ASSERT_EQ(Started(), std::vector<std::wstring>{});
    ASSERT_TRUE(Press(VK_RETURN));
    ASSERT_TRUE(WaitUntil([&] { return !Started().empty() || !program_.Running(); }))
        << "Enter started nothing";
    ASSERT_TRUE(InFront());
    ASSERT_TRUE(WaitUntil([&] { return Focus() == link; }));
    ASSERT_TRUE(Press(VK_SPACE));
    ASSERT_TRUE(WaitUntil([&] { return Started().size() >= 2 || !program_.Running(); }))
        << "Space started nothing";
    ASSERT_TRUE(Idle());
    std::vector<std::wstring> started = Started();
    EXPECT_EQ(started, (std::vector<std::wstring>{opened, opened}));
    EXPECT_TRUE(program_.Running());
    EXPECT_TRUE(WindowShown());
  }
  {
    SCOPED_TRACE("Esc hides the window as its close box does; the program runs on");
    ASSERT_TRUE(InFront());
    ASSERT_TRUE(Press(VK_ESCAPE));
    ASSERT_TRUE(WaitUntil([&] { return !WindowShown(); })) << "Esc did not hide the window";
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(program_.Running());
    EXPECT_TRUE(IconPresent(main_)) << "the icon must stay while the window is hidden";
    EXPECT_EQ(Started().size(), 2u);
  }
  {
    SCOPED_TRACE("shown again, the focus lands in it again");
    ASSERT_TRUE(ChooseFromPopup(L'u'));
    ASSERT_TRUE(WaitUntil([&] { return WindowShown(); })) << "About showed nothing";
    ASSERT_TRUE(InFront());
    EXPECT_TRUE(WaitUntil([&] {
      HWND focus = Focus();
      return focus == main_ || (focus != nullptr && IsChild(main_, focus));
    }));
  }
  EXPECT_TRUE(ExpectNoNotice());
  ASSERT_TRUE(ExitAndWaitForEnd());
}

// The menu in the user's app mode, and the keyboard's way back from it.
// Wine 10 has uxtheme's app-mode entries as stubs that log each call
// ("fixme:uxtheme:SetPreferredAppMode 1: stub", "fixme:uxtheme:Refresh-
// ImmersiveColorPolicyState stub", "fixme:uxtheme:FlushMenuThemes
// stub") and draws its menus light whatever the mode; Wine 8 has none of
// them and answers a program as Windows 7. So the calls are seen in the log,
// never on the screen.
class AppModeProgram : public TamberloProgram {
 protected:
  static constexpr const char* kOptIn = "SetPreferredAppMode 1: stub";
  static constexpr const char* kFlush = "FlushMenuThemes stub";
  static constexpr const char* kRefresh = "RefreshImmersiveColorPolicyState stub";

  // What the program asks to take the mode anew: RefreshImmersiveColor-
  // PolicyState where uxtheme has it (ordinal 104; Wine 10 does), then
  // FlushMenuThemes.
  static std::vector<std::string> TakeMode() {
    HMODULE uxtheme = LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const bool refresh = uxtheme != nullptr && GetProcAddress(uxtheme, MAKEINTRESOURCEA(104));
    if (uxtheme != nullptr) FreeLibrary(uxtheme);
    if (refresh) return {kRefresh, kFlush};
    return {kFlush};
  }
  static std::vector<std::string> OptIn() {
    std::vector<std::string> calls{kOptIn};
    for (const std::string& c : TakeMode()) calls.push_back(c);
    return calls;
  }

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
        EXPECT_EQ(before, OptIn());
        EXPECT_EQ(theme, OptIn());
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
        for (const std::string& c : TakeMode()) theme.push_back(c);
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
      if (expected) {
        for (const std::string& c : TakeMode()) theme.push_back(c);
      }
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
