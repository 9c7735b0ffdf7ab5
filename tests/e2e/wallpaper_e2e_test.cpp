// End-to-end test of the daily wallpaper: the real tamberlo.exe runs in its
// own process (under Wine here) in a Wine prefix of this test's own, once
// against a recording Active Desktop object registered for CLSID_ActiveDesktop
// (recording_desktop.cpp), once against the system's own.
//
// What the program asks of the shell is seen from outside:
//  * the Active Desktop calls, with their arguments and the references, in
//    the recording object's record;
//  * the notices, through a notification area of this test's own: a window
//    of the shell's tray class, found by the program before Wine's, that
//    takes the icon requests Shell_NotifyIcon sends it (WM_COPYDATA with
//    Wine's record of the icon data, read field by field below);
//  * the shell's own wallpaper setting, asked of the shell and read from
//    HKCU\Control Panel\Desktop after the program set it.
// Every wait is bounded; a program left running is ended.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef TAMBERLO_EXE_PATH
#error "TAMBERLO_EXE_PATH must name the tamberlo.exe under test"
#endif
#ifndef TAMBERLO_SHELL_WALLPAPER_QUERY
#error "TAMBERLO_SHELL_WALLPAPER_QUERY must name the program that asks the shell for its wallpaper"
#endif
#ifndef TAMBERLO_RECORDING_DESKTOP_DLL
#error "TAMBERLO_RECORDING_DESKTOP_DLL must name the recording Active Desktop DLL"
#endif

namespace {

using namespace std::chrono_literals;

using namespace tamberlo_e2e;

constexpr wchar_t kDir[] = L"C:\\tamberlo-wallpaper";
// {75048700-EF1F-11D0-9888-006097DEACF9}, {F490EB00-1240-11D1-9888-006097DEACF9}
constexpr GUID kClsidActiveDesktop = {
    0x75048700, 0xEF1F, 0x11D0, {0x98, 0x88, 0x00, 0x60, 0x97, 0xDE, 0xAC, 0xF9}};
constexpr GUID kIidActiveDesktop = {
    0xF490EB00, 0x1240, 0x11D1, {0x98, 0x88, 0x00, 0x60, 0x97, 0xDE, 0xAC, 0xF9}};
constexpr wchar_t kClassKey[] =
    L"Software\\Classes\\CLSID\\{75048700-EF1F-11D0-9888-006097DEACF9}";
constexpr wchar_t kSettingsKey[] = L"Software\\Ferrowind\\Settings";
constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
constexpr const wchar_t* kDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                    L"Thursday", L"Friday", L"Saturday"};

constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kUnspecified = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);


// The path as the recording object writes it: its UTF-16 code units.
std::string Units(const std::wstring& text) {
  std::string out = "u16:";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "%s%04X", i == 0 ? "" : ",", static_cast<unsigned>(text[i]));
    out += unit;
  }
  return out;
}

// The program's description of a failure: the system's text without the
// line break, as the program's platform layer makes it.
std::wstring Describe(HRESULT hr) {
  for (const DWORD language : {DWORD{0}, DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}}) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr), language,
                                   reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", n);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
      text.pop_back();
    }
    if (!text.empty()) return text;
  }
  wchar_t fallback[48];
  wsprintfW(fallback, L"Error 0x%08X", static_cast<unsigned>(hr));
  return fallback;
}

std::optional<std::wstring> ReadText(HKEY root, const wchar_t* key, const wchar_t* name) {
  wchar_t buf[2048] = L"";
  DWORD bytes = sizeof buf;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, buf, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buf);
}

bool WriteText(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  return RegSetKeyValueW(root, key, name, REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
         ERROR_SUCCESS;
}

// A 2 x 2 pixel, 24-bit picture; `bytes` = 0 makes an empty file.
bool WriteBitmap(const std::wstring& path, bool empty = false) {
  const std::uint8_t bmp[] = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
      0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0,
      0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0,
      0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0, 0,
  };
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const DWORD size = empty ? 0 : sizeof bmp;
  const BOOL ok = size == 0 || WriteFile(f, bmp, size, &written, nullptr);
  CloseHandle(f);
  return ok && written == size;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return lines;
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
  CloseHandle(f);
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// Names parameterised cases after their `name` field.
struct ByName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    return param.param.name;
  }
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n  " + line;
  return out.empty() ? "\n  (nothing)" : out;
}

// ---------------------------------------------------------------------------
// A notification area of the test's own
// ---------------------------------------------------------------------------

// One request as Wine's Shell_NotifyIconW hands it to the tray window: the
// icon message in COPYDATASTRUCT.dwData, the icon data in Wine's own record
// (see RecordLayout).
struct TrayRequest {
  DWORD message = 0;
  DWORD owner = 0;  // the window handle's 32 bits
  UINT id = 0;
  UINT flags = 0;
  std::wstring tip, info, infoTitle;
  UINT timeout = 0;
  DWORD infoFlags = 0;
  UINT iconWidth = 0, iconHeight = 0;  // of the icon's bitmap, with NIF_ICON
  const char* layout = "";
};

// Wine's record is private to Wine and its layout changed between releases.
// Both begin with the window handle's 32 bits, uID, uFlags and
// uCallbackMessage (16 bytes); then
//   Wine 8:  szTip[128], dwState, dwStateMask, szInfo[256], uTimeout,
//            szInfoTitle[64], dwInfoFlags, guidItem, and last the icon
//            bitmap's width, height, planes and bit count;
//   Wine 10: the icon bitmap's width, height, planes and bit count first,
//            then szTip and the rest as in Wine 8 (and a balloon icon's four
//            numbers after guidItem).
// The texts are UTF-16; the icon's bits follow the record. Which layout a
// record has is told by what it holds, not by a version number: a bitmap
// has one plane, so with NIF_ICON the planes field holds 1 at the place of
// one layout only (in Wine 8's, offset 24 is the tip's fifth character);
// without NIF_ICON Wine zeroes the icon's numbers, so in Wine 10's the 16
// bytes after the header are zero, where Wine 8's hold the tip's first
// characters (every request of our program has a tip).
struct RecordLayout {
  const char* name;
  std::size_t tip, info, timeout, infoTitle, infoFlags, icon, end;
};
constexpr RecordLayout kWine8Record{"Wine 8", 16, 280, 792, 796, 924, 944, 960};
constexpr RecordLayout kWine10Record{"Wine 10", 32, 296, 808, 812, 940, 16, 960};

std::string Shown(const std::vector<TrayRequest>& requests, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < requests.size(); ++i) {
    const TrayRequest& r = requests[i];
    out += "\n  message " + std::to_string(r.message) + " id " + std::to_string(r.id) + " flags " +
           std::to_string(r.flags) + " tip \"" + Narrow(r.tip) + "\" title \"" +
           Narrow(r.infoTitle) + "\" text \"" + Narrow(r.info) + "\" kind " +
           std::to_string(r.infoFlags) + " timeout " + std::to_string(r.timeout) + " icon " +
           std::to_string(r.iconWidth) + "x" + std::to_string(r.iconHeight) + " (" + r.layout +
           " record)";
  }
  return out;
}

class TestTray {
 public:
  // The tray's window must be the one Shell_NotifyIcon finds: it is created
  // after Wine's own and placed above it.
  TestTray() {
    GetDesktopWindow();  // starts Wine's desktop and its tray when not yet there
    WaitUntil([] { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }, 10s);
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, Scaled(kDeadline), [this] { return started_; });
  }
  ~TestTray() {
    if (thread_.joinable()) {
      PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
      thread_.join();
    }
  }
  TestTray(const TestTray&) = delete;
  TestTray& operator=(const TestTray&) = delete;

  // Shell_NotifyIcon of any process now reaches this tray.
  bool Found() const {
    return window_ != nullptr && FindWindowExW(nullptr, nullptr, L"Shell_TrayWnd", nullptr) == window_;
  }

  std::vector<TrayRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string Problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
  }

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_COPYDATA && self != nullptr) {
      return self->Take(*reinterpret_cast<const COPYDATASTRUCT*>(lParam)) ? TRUE : FALSE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  static std::wstring Field(const std::uint8_t* at, std::size_t chars) {
    std::wstring text(chars, L'\0');
    std::memcpy(text.data(), at, chars * sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
  }
  template <typename T>
  static T Word(const std::uint8_t* at) {
    T value{};
    std::memcpy(&value, at, sizeof value);
    return value;
  }

  // The layout of a record of `size` bytes, or null when it is neither.
  static const RecordLayout* LayoutOf(const std::uint8_t* p, std::size_t size) {
    const auto fits = [size](const RecordLayout& l) { return size >= l.end; };
    const UINT flags = Word<UINT>(p + 8);
    if (flags & NIF_ICON) {
      const bool wine10 = fits(kWine10Record) && Word<UINT>(p + kWine10Record.icon + 8) == 1;
      const bool wine8 = fits(kWine8Record) && Word<UINT>(p + kWine8Record.icon + 8) == 1;
      if (wine10 != wine8) return wine10 ? &kWine10Record : &kWine8Record;
      return nullptr;
    }
    if (!fits(kWine10Record)) return nullptr;
    for (std::size_t i = 16; i < 32; ++i) {
      if (p[i] != 0) return &kWine8Record;
    }
    return &kWine10Record;
  }

  bool Take(const COPYDATASTRUCT& data) {
    std::lock_guard lock(mutex_);
    const auto* p = static_cast<const std::uint8_t*>(data.lpData);
    if (data.cbData < 16 || p == nullptr) {
      problem_ = "a tray request of " + std::to_string(data.cbData) + " bytes";
      return false;
    }
    const RecordLayout* layout = LayoutOf(p, data.cbData);
    if (layout == nullptr) {
      problem_ = "a tray request of " + std::to_string(data.cbData) +
                 " bytes in neither of Wine's layouts (flags " + std::to_string(Word<UINT>(p + 8)) + ")";
      return false;
    }
    TrayRequest r;
    r.message = static_cast<DWORD>(data.dwData);
    r.owner = Word<DWORD>(p);
    r.id = Word<UINT>(p + 4);
    r.flags = Word<UINT>(p + 8);
    r.tip = Field(p + layout->tip, 128);
    r.info = Field(p + layout->info, 256);
    r.timeout = Word<UINT>(p + layout->timeout);
    r.infoTitle = Field(p + layout->infoTitle, 64);
    r.infoFlags = Word<DWORD>(p + layout->infoFlags);
    if (r.flags & NIF_ICON) {
      r.iconWidth = Word<UINT>(p + layout->icon);
      r.iconHeight = Word<UINT>(p + layout->icon + 4);
    }
    r.layout = layout->name;
    requests_.push_back(r);
    return true;
  }

  void Run() {
    threadId_ = GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = Procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Shell_TrayWnd";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0,
                              0, 1, 1, nullptr, nullptr, wc.hInstance, this);
    if (window_) {
      SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (window_) DestroyWindow(window_);
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::vector<TrayRequest> requests_;
  std::string problem_;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// The program, one start at a time
// ---------------------------------------------------------------------------

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Sets an environment variable of this process for the lifetime of the
// object; the program started meanwhile inherits it.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
};

class Program {
 public:
  ~Program() { End(); }

  // `folder`: the program's current folder (nullptr: this process's).
  bool Start(std::string& why, const wchar_t* folder = nullptr) {
    const std::wstring exe = ProgramPath();
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!StartProcess(exe, cmd, folder, si, pi)) {
      why = "CreateProcessW(" + Narrow(exe) + ") failed with " + std::to_string(GetLastError());
      return false;
    }
    CloseHandle(pi.hThread);
    process_.reset(pi.hProcess);
    return true;
  }

  void End() {
    if (process_ && WaitForSingleObject(process_.get(), ScaledMs(0)) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), ScaledMs(10000));
    }
  }

  bool Running() const { return process_ && WaitForSingleObject(process_.get(), ScaledMs(0)) == WAIT_TIMEOUT; }

 private:
  UniqueHandle process_;
};

// How the Active Desktop class is registered for a test.
enum class Registration { Recording, System, None };

class WallpaperProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tray_ = std::make_unique<TestTray>();
    systemServer_ = ReadText(HKEY_LOCAL_MACHINE, (std::wstring(kClassKey) + L"\\InprocServer32").c_str(),
                             nullptr);
  }
  static void TearDownTestSuite() {
    RestoreSystemRegistration();
    tray_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(tray_->Found()) << "Shell_NotifyIcon would not reach the test's tray";
    ASSERT_TRUE(CreateDirectoryW(kDir, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    record_ = std::wstring(kDir) + L"\\record.txt";
    DeleteFileW(record_.c_str());
    for (const LSTATUS st : {RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey),
                             RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey)}) {
      ASSERT_TRUE(st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND) << st;
    }
    // The shell's values before: another picture, centred and tiled.
    ASSERT_TRUE(WriteText(HKEY_CURRENT_USER, kDesktopKey, L"WallpaperStyle", L"0"));
    ASSERT_TRUE(WriteText(HKEY_CURRENT_USER, kDesktopKey, L"TileWallpaper", L"1"));
    ASSERT_TRUE(WriteText(HKEY_CURRENT_USER, kDesktopKey, L"Wallpaper", L"C:\\old.bmp"));
  }

  void TearDown() override {
    program_.End();
    RestoreSystemRegistration();
  }

  static void RestoreSystemRegistration() {
    if (!systemServer_) return;
    const std::wstring server = std::wstring(kClassKey) + L"\\InprocServer32";
    WriteText(HKEY_LOCAL_MACHINE, server.c_str(), nullptr, *systemServer_);
    WriteText(HKEY_LOCAL_MACHINE, server.c_str(), L"ThreadingModel", L"Apartment");
  }

  // Puts the class in place as the test needs it.
  ::testing::AssertionResult Register(Registration how) {
    const std::wstring server = std::wstring(kClassKey) + L"\\InprocServer32";
    switch (how) {
      case Registration::System:
        RestoreSystemRegistration();
        break;
      case Registration::None:
        if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey) != ERROR_SUCCESS) {
          return ::testing::AssertionFailure() << "the class key could not be removed";
        }
        break;
      case Registration::Recording: {
        const std::wstring dll = std::wstring(kDir) + L"\\recording_desktop.dll";
        if (!CopyFileW(WindowsPath(TAMBERLO_RECORDING_DESKTOP_DLL).c_str(), dll.c_str(), FALSE)) {
          return ::testing::AssertionFailure() << "the recording DLL could not be copied";
        }
        if (!WriteText(HKEY_LOCAL_MACHINE, server.c_str(), nullptr, dll) ||
            !WriteText(HKEY_LOCAL_MACHINE, server.c_str(), L"ThreadingModel", L"Apartment")) {
          return ::testing::AssertionFailure() << "the recording object could not be registered";
        }
        break;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Every weekday holds `setting`, so the day of the run does not matter.
  static ::testing::AssertionResult StoreForEveryDay(const std::wstring& setting) {
    for (const wchar_t* day : kDays) {
      if (!WriteText(HKEY_CURRENT_USER, kSettingsKey, day, setting)) {
        return ::testing::AssertionFailure() << "could not store " << Narrow(day);
      }
    }
    return ::testing::AssertionSuccess();
  }

  static std::wstring Today() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return kDays[now.wDayOfWeek];
  }

  // Starts the program with the recording object's script and waits for the
  // notice of its start-up application.
  ::testing::AssertionResult RunOnce(const std::wstring& script, TrayRequest& notice,
                                     const wchar_t* folder = nullptr) {
    const std::size_t before = tray_->Requests().size();
    {
      ScopedVariable recordVariable(L"TAMBERLO_DESKTOP_RECORD", record_);
      ScopedVariable scriptVariable(L"TAMBERLO_DESKTOP_SCRIPT", script);
      std::string why;
      if (!program_.Start(why, folder)) return ::testing::AssertionFailure() << why;
    }
    std::optional<TrayRequest> found;
    std::size_t requests = 0;
    WaitUntil([&] {
      const auto all = tray_->Requests();
      requests = all.size() - before;
      for (std::size_t i = before; i < all.size(); ++i) {
        if (all[i].message == NIM_MODIFY && (all[i].flags & NIF_INFO)) found = all[i];
      }
      return found.has_value() || !program_.Running();
    });
    if (!found) {
      return ::testing::AssertionFailure()
             << "no notice within the bound (" << requests << " tray requests; "
             << tray_->Problem() << ")" << (program_.Running() ? "" : "; the program ended");
    }
    notice = *found;
    // One add, then exactly the one notice.
    const auto all = tray_->Requests();
    if (all.size() - before != 2 || all[before].message != NIM_ADD || all[before].id != 1 ||
        all[before].tip != L"Tamberlo") {
      return ::testing::AssertionFailure()
             << (all.size() - before) << " tray requests, not an add with the tooltip and a notice:"
             << Shown(all, before);
    }
    program_.End();
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> Record() const { return ReadLines(record_); }

  // `day`: the weekday read before the run. Every day holds the picture, so
  // across midnight the notice may name the day after it, read now.
  static void ExpectSuccessNotice(const TrayRequest& notice, const std::wstring& day) {
    EXPECT_EQ(Narrow(notice.infoTitle), "Wallpaper set");
    const auto text = [](const std::wstring& d) {
      return L"Your wallpaper has been changed to your " + d + L" preference";
    };
    const std::wstring now = Today();
    if (now != day && notice.info == text(now)) {
      std::printf("the run went across midnight: the notice names %s\n", Narrow(now).c_str());
    } else {
      EXPECT_EQ(notice.info, text(day));
    }
    EXPECT_EQ(notice.infoFlags, 1u);
    EXPECT_EQ(notice.timeout, 2000u);
  }

  static void ExpectSettingErrorNotice(const TrayRequest& notice, HRESULT hr,
                                       const std::wstring& path) {
    EXPECT_EQ(Narrow(notice.infoTitle), "Error setting wallpaper");
    EXPECT_EQ(notice.info, (Describe(hr) + L" while setting " + path).substr(0, 255));
    EXPECT_EQ(notice.infoFlags, 3u);
    EXPECT_EQ(notice.timeout, 5000u);
  }

  // The shell's own wallpaper setting after the program: the path held and
  // the stretch style.
  static void ExpectShellSetting(const std::wstring& path) {
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kDesktopKey, L"WallpaperStyle"), L"2");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kDesktopKey, L"TileWallpaper"), L"0");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kDesktopKey, L"Wallpaper"), path);
    EXPECT_EQ(ShellWallpaper(), Units(path)) << "what SPI_GETDESKWALLPAPER answers";
  }

  // SPI_GETDESKWALLPAPER, asked in a process of its own (this one would
  // answer what it read first); its code units, or why there are none.
  static std::string ShellWallpaper() {
    const std::wstring exe = WindowsPath(TAMBERLO_SHELL_WALLPAPER_QUERY);
    const std::wstring out = std::wstring(kDir) + L"\\held.txt";
    DeleteFileW(out.c_str());
    std::wstring cmd = L"\"" + exe + L"\" \"" + out + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
      return "(the query did not start)";
    }
    CloseHandle(pi.hThread);
    const UniqueHandle process(pi.hProcess);
    if (WaitForSingleObject(process.get(), ScaledMs(30000)) != WAIT_OBJECT_0) {
      TerminateProcess(process.get(), 1);
      return "(the query did not end)";
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    if (code != 0) return "(the query failed with " + std::to_string(code) + ")";
    const auto lines = ReadLines(out);
    return lines.empty() ? "(nothing)" : lines.front();
  }

  static void ExpectShellSettingUntouched() {
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kDesktopKey, L"WallpaperStyle"), L"0");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kDesktopKey, L"TileWallpaper"), L"1");
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kDesktopKey, L"Wallpaper"), L"C:\\old.bmp");
  }

  std::wstring Picture(const wchar_t* name, bool empty = false) {
    const std::wstring path = std::wstring(kDir) + L"\\" + name;
    EXPECT_TRUE(WriteBitmap(path, empty)) << Narrow(path);
    return path;
  }

  static inline std::unique_ptr<TestTray> tray_;
  static inline std::optional<std::wstring> systemServer_;
  Program program_;
  std::wstring record_;
};

// The lines of the record for object #1's methods (not its references).
std::vector<std::string> MethodCalls(const std::vector<std::string>& record) {
  std::vector<std::string> out;
  for (const auto& line : record) {
    if (line.rfind("#1 ", 0) != 0) continue;
    if (line.find(" AddRef ") != std::string::npos || line.find(" Release ") != std::string::npos ||
        line.find(" QueryInterface ") != std::string::npos) {
      continue;
    }
    out.push_back(line);
  }
  return out;
}

// The object was made once, and its references came back to 0 exactly at
// its last call.
::testing::AssertionResult MadeOnceAndReleased(const std::vector<std::string>& record) {
  int made = 0;
  std::size_t lastOfObject = record.size();
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (record[i].rfind("CreateInstance {F490EB00-1240-11D1-9888-006097DEACF9} -> 0x00000000", 0) == 0) {
      ++made;
    }
    if (record[i].rfind("#", 0) == 0) lastOfObject = i;
    if (record[i].rfind("#2 ", 0) == 0) {
      return ::testing::AssertionFailure() << "a second object was made:" << Joined(record);
    }
  }
  if (made != 1) return ::testing::AssertionFailure() << made << " objects made:" << Joined(record);
  if (lastOfObject == record.size() || record[lastOfObject] != "#1 Release refs=0") {
    return ::testing::AssertionFailure() << "the last call is not the release to 0:" << Joined(record);
  }
  for (std::size_t i = 0; i < lastOfObject; ++i) {
    if (record[i].find("refs=0") != std::string::npos) {
      return ::testing::AssertionFailure() << "released before its last call:" << Joined(record);
    }
  }
  return ::testing::AssertionSuccess();
}

std::string Answered(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The four calls of a wallpaper setting, as the recording object writes
// them, up to the one that answers `hr`.
std::vector<std::string> ExpectedCalls(const std::wstring& path, std::size_t count, HRESULT hr) {
  const std::vector<std::string> calls = {
      "#1 GetDesktopItemOptions dwSize=12 fEnableComponents=0 fActiveDesktop=0 reserved=0",
      "#1 SetWallpaperOptions dwSize=8 dwStyle=2 reserved=0",
      "#1 SetWallpaper reserved=0 path=" + Units(path),
      "#1 ApplyChanges flags=7",
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(calls[i] + " -> " + Answered(i + 1 == count ? hr : S_OK));
  }
  return out;
}

// ---------------------------------------------------------------------------
// With the recording object
// ---------------------------------------------------------------------------

struct PictureCase {
  const char* name;
  const wchar_t* file;
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class RecordedSuccessTest : public WallpaperProgram,
                            public ::testing::WithParamInterface<PictureCase> {};

TEST_P(RecordedSuccessTest, MakesTheFourCallsInOrderReleasesAndSaysSo) {
  ASSERT_TRUE(Register(Registration::Recording));
  const std::wstring path = Picture(GetParam().file);
  ASSERT_TRUE(StoreForEveryDay(L"  " + path + L"  "));  // spaces around: trimmed
  const std::wstring day = Today();
  TrayRequest notice;
  ASSERT_TRUE(RunOnce(L"", notice));

  const auto record = Record();
  EXPECT_EQ(MethodCalls(record), ExpectedCalls(path, 4, S_OK)) << Joined(record);
  EXPECT_TRUE(MadeOnceAndReleased(record));
  ExpectSuccessNotice(notice, day);
  ExpectShellSettingUntouched();  // Active Desktop works: the only way taken
  std::printf("recorded:%s\n", Joined(record).c_str());
}

INSTANTIATE_TEST_SUITE_P(Pictures, RecordedSuccessTest,
                         ::testing::Values(PictureCase{"Ascii", L"pic.bmp"},
                                           PictureCase{"Chinese", L"墙纸.bmp"}),
    ByName());

struct RefusalCase {
  const char* name;
  const char* method;
  HRESULT hr;
  std::size_t calls;  // the failing one included
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.method << " " << Answered(c.hr); }

class RecordedRefusalTest : public WallpaperProgram,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RecordedRefusalTest, StopsAtTheRefusalReleasesAndReportsIt) {
  const RefusalCase& c = GetParam();
  ASSERT_TRUE(Register(Registration::Recording));
  const std::wstring path = Picture(L"pic.bmp");
  ASSERT_TRUE(StoreForEveryDay(path));
  TrayRequest notice;
  ASSERT_TRUE(RunOnce(Widen(std::string(c.method) + "=" + Answered(c.hr)), notice));

  const auto record = Record();
  EXPECT_EQ(MethodCalls(record), ExpectedCalls(path, c.calls, c.hr)) << Joined(record);
  EXPECT_TRUE(MadeOnceAndReleased(record));
  ExpectSettingErrorNotice(notice, c.hr, path);
  ExpectShellSettingUntouched();  // a real refusal is not gone around
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RecordedRefusalTest,
    ::testing::Values(
        RefusalCase{"GetDesktopItemOptionsFails", "GetDesktopItemOptions", kUnspecified, 1},
        RefusalCase{"SetWallpaperOptionsFails", "SetWallpaperOptions", kUnspecified, 2},
        RefusalCase{"SetWallpaperFails", "SetWallpaper", kUnspecified, 3},
        RefusalCase{"ApplyChangesFails", "ApplyChanges", kUnspecified, 4},
        RefusalCase{"GetDesktopItemOptionsDenied", "GetDesktopItemOptions", kAccessDenied, 1},
        RefusalCase{"SetWallpaperOptionsDenied", "SetWallpaperOptions", kAccessDenied, 2},
        RefusalCase{"SetWallpaperDenied", "SetWallpaper", kAccessDenied, 3},
        RefusalCase{"ApplyChangesDenied", "ApplyChanges", kAccessDenied, 4}),
    ByName());

// Active Desktop that is there but says it cannot do this: the shell's own
// setting takes the picture.
TEST_F(WallpaperProgram, AMethodNotImplementedHandsThePictureToTheShellsSetting) {
  ASSERT_TRUE(Register(Registration::Recording));
  const std::wstring path = Picture(L"pic.bmp");
  ASSERT_TRUE(StoreForEveryDay(path));
  const std::wstring day = Today();
  TrayRequest notice;
  ASSERT_TRUE(RunOnce(L"SetWallpaperOptions=0x80004001", notice));

  const auto record = Record();
  EXPECT_EQ(MethodCalls(record), ExpectedCalls(path, 2, kNotImplemented)) << Joined(record);
  EXPECT_TRUE(MadeOnceAndReleased(record));
  ExpectSuccessNotice(notice, day);
  ExpectShellSetting(path);
}

TEST_F(WallpaperProgram, NoSuchInterfaceHandsThePictureToTheShellsSetting) {
  ASSERT_TRUE(Register(Registration::Recording));
  const std::wstring path = Picture(L"pic.bmp");
  ASSERT_TRUE(StoreForEveryDay(path));
  const std::wstring day = Today();
  TrayRequest notice;
  ASSERT_TRUE(RunOnce(Widen("CreateInstance=" + Answered(kNoInterface)), notice));

  const auto record = Record();
  ASSERT_FALSE(record.empty()) << "the recording object was never asked for";
  EXPECT_TRUE(MethodCalls(record).empty()) << Joined(record);
  ExpectSuccessNotice(notice, day);
  ExpectShellSetting(path);
}

// A setting that is refused before the wallpaper: no object is made at all.
struct RefusedSettingCase {
  const char* name;
  const wchar_t* file;  // nullptr: nothing stored
  bool empty;
  const char* title;  // the read notice's title
};
void PrintTo(const RefusedSettingCase& c, std::ostream* os) { *os << c.name; }

class RecordedRefusedSettingTest : public WallpaperProgram,
                                   public ::testing::WithParamInterface<RefusedSettingCase> {};

TEST_P(RecordedRefusedSettingTest, NeverMakesTheObject) {
  const RefusedSettingCase& c = GetParam();
  ASSERT_TRUE(Register(Registration::Recording));
  std::wstring path;
  if (c.file) {
    path = std::wstring(kDir) + L"\\" + c.file;
    DeleteFileW(path.c_str());
    if (c.empty) {
      ASSERT_TRUE(WriteBitmap(path, true));
    }
    ASSERT_TRUE(StoreForEveryDay(path));
  }
  TrayRequest notice;
  ASSERT_TRUE(RunOnce(L"", notice));

  EXPECT_EQ(Record(), std::vector<std::string>{}) << "the record must stay empty";
  if (c.empty) {
    EXPECT_EQ(notice.infoTitle, L" while reading " + path);
    EXPECT_EQ(notice.info, path);
  } else if (c.file) {
    // The description of "not found" first; the title field cuts the rest.
    EXPECT_EQ(notice.infoTitle.substr(0, 4), Describe(ERROR_FILE_NOT_FOUND).substr(0, 4))
        << Narrow(notice.infoTitle);
    EXPECT_EQ(notice.info, path);
  } else {
    EXPECT_EQ(Narrow(notice.infoTitle), c.title);
  }
  EXPECT_EQ(notice.infoFlags, 3u);
  EXPECT_EQ(notice.timeout, 5000u);
  ExpectShellSettingUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RecordedRefusedSettingTest,
    ::testing::Values(RefusedSettingCase{"NoSetting", nullptr, false, "Error reading from registry"},
                      RefusedSettingCase{"MissingFile", L"gone.bmp", false, ""},
                      RefusedSettingCase{"EmptyFile", L"empty.bmp", true, ""}),
    ByName());

// ---------------------------------------------------------------------------
// Without the recording object
// ---------------------------------------------------------------------------

struct SystemCase {
  const char* name;
  Registration registration;
  const wchar_t* file;
};
void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }

class ShellSettingTest : public WallpaperProgram,
                         public ::testing::WithParamInterface<SystemCase> {};

// What the system's class answers when asked as the program asks it.
HRESULT CreationAnswer() {
  HRESULT hr = E_UNEXPECTED;
  std::thread([&] {
    const HRESULT ready = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IUnknown* object = nullptr;
    hr = CoCreateInstance(kClsidActiveDesktop, nullptr, CLSCTX_INPROC_SERVER, kIidActiveDesktop,
                          reinterpret_cast<void**>(&object));
    if (object != nullptr) object->Release();
    if (SUCCEEDED(ready)) CoUninitialize();
  }).join();
  return hr;
}

TEST_P(ShellSettingTest, SetsThePictureStretchedAndTheShellHoldsIt) {
  const SystemCase& c = GetParam();
  ASSERT_TRUE(Register(c.registration));
  // Wine's object is made (its methods are not implemented); without the
  // class the creation says so.
  EXPECT_EQ(Answered(CreationAnswer()),
            Answered(c.registration == Registration::None ? REGDB_E_CLASSNOTREG : S_OK));
  const std::wstring path = Picture(c.file);
  ASSERT_TRUE(StoreForEveryDay(path));
  const std::wstring day = Today();
  TrayRequest notice;
  ASSERT_TRUE(RunOnce(L"", notice));

  EXPECT_TRUE(Record().empty());
  ExpectSuccessNotice(notice, day);
  ExpectShellSetting(path);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, ShellSettingTest,
    ::testing::Values(SystemCase{"WinesOwnObject", Registration::System, L"pic.bmp"},
                      SystemCase{"WinesOwnObjectChinesePath", Registration::System, L"墙纸.bmp"},
                      SystemCase{"ClassNotRegistered", Registration::None, L"墙纸.bmp"}),
    ByName());

// With Wine's own object (its methods not implemented), the shell's setting is
// never left pointing nowhere: a good picture first, then one whose full path
// is longer than the shell can hold (322 characters). The shell is given the
// short form of that path, which names the same file, or it keeps the good
// picture and the notice gives the shell's reason.
TEST_F(WallpaperProgram, APathTooLongForTheShellIsNeverCutShort) {
  ASSERT_TRUE(Register(Registration::System));
  const std::wstring good = Picture(L"pic.bmp");
  ASSERT_TRUE(StoreForEveryDay(good));
  const std::wstring day = Today();
  TrayRequest notice;
  ASSERT_TRUE(RunOnce(L"", notice));
  ExpectSuccessNotice(notice, day);
  ExpectShellSetting(good);

  std::wstring folder = std::wstring(kDir) + L"\\" + std::wstring(150, L'a');
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  folder += L"\\" + std::wstring(140, L'b');
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::wstring longPath = folder + L"\\long.bmp";
  ASSERT_EQ(longPath.size(), 322u);
  ASSERT_TRUE(WriteBitmap(longPath)) << "the long picture could not be made";
  ASSERT_TRUE(StoreForEveryDay(longPath));
  ASSERT_TRUE(RunOnce(L"", notice));

  const std::optional<std::wstring> held = ReadText(HKEY_CURRENT_USER, kDesktopKey, L"Wallpaper");
  ASSERT_TRUE(held.has_value());
  std::cout << "the notice: " << Narrow(notice.infoTitle) << "; the shell holds " << Narrow(*held)
            << "\n";
  EXPECT_EQ(ShellWallpaper(), Units(*held)) << "the shell answers what it saved";
  if (Narrow(notice.infoTitle) == "Wallpaper set") {
    ExpectSuccessNotice(notice, day);
    EXPECT_LT(held->size(), static_cast<std::size_t>(MAX_PATH)) << Narrow(*held);
    EXPECT_NE(*held, longPath.substr(0, held->size())) << "a cut-short path: " << Narrow(*held);
    wchar_t full[1024] = L"";
    const DWORD n = GetLongPathNameW(held->c_str(), full, 1024);
    EXPECT_EQ(std::wstring(full, n), longPath) << "the shell's path names another file";
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, kDesktopKey, L"WallpaperStyle"), L"2");
  } else {
    // The good picture kept; the reason is the shell's, not "not implemented".
    ExpectShellSetting(good);
    EXPECT_EQ(Narrow(notice.infoTitle), "Error setting wallpaper");
    EXPECT_EQ(notice.info.substr(0, Describe(ERROR_FILENAME_EXCED_RANGE).size()),
              Describe(ERROR_FILENAME_EXCED_RANGE));
  }
  DeleteFileW(longPath.c_str());
  RemoveDirectoryW(folder.c_str());
  RemoveDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str());
}

// A relative setting is checked from the program's current folder, and the
// shell is given the full path of that file, so that it finds it again from
// anywhere (at the next sign-in, say).
TEST_F(WallpaperProgram, ARelativeSettingReachesTheShellInFull) {
  ASSERT_TRUE(Register(Registration::System));
  const std::wstring full = Picture(L"rel.bmp");
  ASSERT_TRUE(StoreForEveryDay(L"rel.bmp"));
  const std::wstring day = Today();
  TrayRequest notice;
  ASSERT_TRUE(RunOnce(L"", notice, kDir));
  ExpectSuccessNotice(notice, day);
  ExpectShellSetting(full);
}

// ---------------------------------------------------------------------------
// The notification icon at the screen's scale
// ---------------------------------------------------------------------------

// The program declares no awareness of the display scale, and Windows (and
// Wine 10) answer such a program with the sizes of 96 DPI at every scale; the
// notification area draws its icon at the scale's small-icon size all the
// same, so the program must hand it an icon of that size, or it is blurry.
// The scale is the user's LogPixels as the session started with it: Wine
// reads it when its server and desktop start, so tests/e2e/icon_scale_test.sh
// sets it and restarts them before it runs this case at each scale (in the
// plain run of this program it is the prefix's, 96 DPI).
TEST_F(WallpaperProgram, TheNotificationIconComesAtTheScreensSmallIconSize) {
  DWORD dpi = 96;
  DWORD size = sizeof dpi;
  if (RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &dpi,
                   &size) != ERROR_SUCCESS) {
    dpi = 96;
  }
  struct Scale {
    DWORD dpi;
    UINT iconSize;
  };
  constexpr Scale kScales[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}};
  UINT expected = 0;
  for (const Scale& scale : kScales) {
    if (scale.dpi == dpi) expected = scale.iconSize;
  }
  ASSERT_NE(expected, 0u) << "no icon size known for LogPixels " << dpi;
  std::printf("LogPixels %lu: the notification icon expected at %u pixels\n",
              static_cast<unsigned long>(dpi), expected);

  ASSERT_TRUE(Register(Registration::Recording));
  const std::size_t before = tray_->Requests().size();
  TrayRequest notice;
  ASSERT_TRUE(RunOnce(L"", notice));
  const auto all = tray_->Requests();
  const TrayRequest& add = all[before];
  ASSERT_TRUE(add.flags & NIF_ICON) << Shown(all, before);
  EXPECT_EQ(add.iconWidth, expected) << "the icon added at " << dpi << " DPI:" << Shown(all, before);
  EXPECT_EQ(add.iconHeight, expected);
  if (notice.flags & NIF_ICON) {
    EXPECT_EQ(notice.iconWidth, expected) << "the icon of the notice at " << dpi << " DPI";
  }
}

}  // namespace
