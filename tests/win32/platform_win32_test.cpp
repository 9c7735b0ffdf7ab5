// The Windows platform layer against the real system (run under Wine here,
// with the ANSI code page 936): files and paths, the date, the product name,
// starting a program, Active Desktop, and the form runtime (window, events,
// popup menu, message box, file-open dialog, unguarded failures).
//
// The window tests need a display; without one they are skipped (and fail
// under TAMBERLO_REQUIRE_ALL=1, as the test command runs them).
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/another_start_win32.h"
#include "platform/win32/dyn_calls.h"
#include "support/required.h"
#include "support/time_factor.h"
#include "platform/win32/form_runtime.h"
#include "ui.h"

namespace {

using namespace std::chrono_literals;

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string U16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

bool IsWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::u16string WindowText(HWND window) {
  wchar_t text[1024] = {};
  ::GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  return U16(text);
}

// A folder of its own under the temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH, base);
    path_ = U16(base) + u"tamberlo-test-" + U16(std::to_wstring(::GetCurrentProcessId())) + u"-" +
            U16(std::to_wstring(::GetTickCount()));
    ::CreateDirectoryW(Wide(path_).c_str(), nullptr);
  }
  ~TempFolder() {
    for (const std::u16string& file : files_) ::DeleteFileW(Wide(file).c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      ::RemoveDirectoryW(Wide(*it).c_str());
    }
    ::RemoveDirectoryW(Wide(path_).c_str());
  }
  const std::u16string& Path() const { return path_; }

  std::u16string File(std::u16string_view name, std::string_view bytes) {
    std::u16string file = path_ + u"\\" + std::u16string(name);
    HANDLE h = ::CreateFileW(Wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "cannot create a test file";
    if (h != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      if (!bytes.empty()) {
        ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      }
      ::CloseHandle(h);
    }
    files_.push_back(file);
    return file;
  }
  std::u16string Folder(std::u16string_view name) {
    std::u16string folder = path_ + u"\\" + std::u16string(name);
    ::CreateDirectoryW(Wide(folder).c_str(), nullptr);
    folders_.push_back(folder);
    return folder;
  }
  void Track(const std::u16string& file) { files_.push_back(file); }

 private:
  std::u16string path_;
  std::vector<std::u16string> files_;
  std::vector<std::u16string> folders_;
};

// Waits, with a bound, until `done` holds.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
  const auto until = std::chrono::steady_clock::now() + testsupport::Scaled(bound);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Files, paths, date, product name, programs
// ---------------------------------------------------------------------------

class FileLengthTest : public ::testing::Test {
 protected:
  TempFolder folder_;
};

TEST_F(FileLengthTest, MeasuresFilesAndRefusesWhatIsNoFile) {
  const std::u16string chinese = folder_.File(u"星期一墙纸.bmp", "BM123");
  const std::u16string empty = folder_.File(u"empty.bmp", "");
  const std::u16string some = folder_.File(u"some.jpg", std::string(70000, 'x'));
  const std::u16string sub = folder_.Folder(u"图片");
  struct Case {
    const char* what;
    std::u16string path;
    std::int64_t length;  // when no failure
    std::int32_t failure;  // 0: none
  };
  const Case cases[] = {
      {"file with a Chinese name", chinese, 5, 0},
      {"empty file", empty, 0, 0},
      {"file over 64 KiB", some, 70000, 0},
      {"missing file", folder_.Path() + u"\\missing.bmp", 0, platform::kErrFileNotFound},
      {"missing folder", folder_.Path() + u"\\nowhere\\a.bmp", 0, platform::kErrPathNotFound},
      {"folder", sub, 0, platform::kErrDirectoryNotSupported},
      {"empty path", u"", 0, platform::kErrFileNotFound},
      {"path with a NUL inside", chinese + std::u16string(1, u'\0') + u"x", 0, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failure == 0) {
      EXPECT_EQ(platform::FileLength(c.path), c.length);
      continue;
    }
    try {
      platform::FileLength(c.path);
      ADD_FAILURE() << "no failure raised";
    } catch (const platform::Failure& f) {
      EXPECT_EQ(f.Number(), c.failure);
      EXPECT_FALSE(f.Description().empty());
      EXPECT_NE(f.Description().back(), u'\n');
      EXPECT_NE(f.Description().back(), u'\r');
      EXPECT_EQ(f.Description(), platform::DescribeError(c.failure));
    }
  }
}

TEST_F(FileLengthTest, ShortFormOfAChinesePathIsAsciiAndNamesTheSameFile) {
  const std::u16string file = folder_.File(u"壁纸图片.jpg", "abc");
  const auto shortName = platform::ShortPathName(file);
  ASSERT_TRUE(shortName.has_value());
  for (char16_t c : *shortName) EXPECT_LT(c, 0x80) << "non-ASCII character in the short form";
  EXPECT_EQ(platform::FileLength(*shortName), 3);

  EXPECT_FALSE(platform::ShortPathName(folder_.Path() + u"\\missing.jpg").has_value());
  EXPECT_FALSE(platform::ShortPathName(u"").has_value());
}

// A path longer than MAX_PATH has a short form that fits, reached through
// the long form of the name.
TEST_F(FileLengthTest, ShortFormOfAPathLongerThanMaxPathFits) {
  const std::u16string first = folder_.Folder(std::u16string(150, u'a'));
  const std::u16string second = folder_.Folder(std::u16string(150, u'a') + u"\\" +
                                               std::u16string(150, u'b'));
  const std::u16string file = second + u"\\picture.bmp";
  ASSERT_GT(file.size(), static_cast<std::size_t>(MAX_PATH));
  {
    const HANDLE h = ::CreateFileW((L"\\\\?\\" + std::wstring(file.begin(), file.end())).c_str(),
                                   GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
    folder_.Track(file);
  }
  const auto shortName = platform::ShortPathName(file);
  ASSERT_TRUE(shortName.has_value());
  EXPECT_LE(shortName->size(), platform::kShellWallpaperMaxPath) << "short form too long";
  EXPECT_EQ(shortName->substr(0, 3), file.substr(0, 3)) << "not a plain drive path";
  EXPECT_EQ(platform::FullPathName(*shortName).size(), shortName->size());
  EXPECT_FALSE(first.empty());
}

// Full paths as the system makes them: relative ones from the current folder.
TEST_F(FileLengthTest, FullPathNameTakesARelativePathFromTheCurrentFolder) {
  wchar_t current[MAX_PATH + 1] = L"";
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH + 1, current), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(std::wstring(folder_.Path().begin(), folder_.Path().end()).c_str()));
  const std::u16string relative = platform::FullPathName(u"rel.bmp");
  const std::u16string dotted = platform::FullPathName(u".\\sub\\..\\rel.bmp");
  ::SetCurrentDirectoryW(current);
  EXPECT_EQ(relative, folder_.Path() + u"\\rel.bmp");
  EXPECT_EQ(dotted, folder_.Path() + u"\\rel.bmp");
  EXPECT_EQ(platform::FullPathName(u"C:\\a\\b.bmp"), u"C:\\a\\b.bmp");
  for (const std::u16string& bad : {std::u16string(), std::u16string(u"a\0b", 3)}) {
    try {
      platform::FullPathName(bad);
      ADD_FAILURE() << "no failure raised";
    } catch (const platform::Failure& f) {
      EXPECT_EQ(f.Number(), ERROR_INVALID_NAME);
    }
  }
}

TEST(PlatformWin32, WindowsDirectoryIsTheSystemsWithoutFinalBackslash) {
  const std::u16string directory = platform::WindowsDirectory();
  wchar_t expected[MAX_PATH + 1] = {};
  ::GetSystemWindowsDirectoryW(expected, MAX_PATH);
  EXPECT_EQ(directory, U16(expected));
  ASSERT_FALSE(directory.empty());
  EXPECT_NE(directory.back(), u'\\');
  const DWORD attributes = ::GetFileAttributesW(Wide(directory).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(PlatformWin32, TodayAndItsWeekdayAgreeWithTheLocalClock) {
  // Read the clock on both sides of the call; retry if midnight fell between.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME before{}, after{};
    ::GetLocalTime(&before);
    const platform::LocalDate today = platform::Today();
    ::GetLocalTime(&after);
    if (before.wDay != after.wDay) continue;
    EXPECT_EQ(today.year, before.wYear);
    EXPECT_EQ(today.month, before.wMonth);
    EXPECT_EQ(today.day, before.wDay);
    EXPECT_EQ(platform::Weekday(today), before.wDayOfWeek + 1);  // Sunday = 1
    return;
  }
  ADD_FAILURE() << "the date kept changing";
}

TEST(PlatformWin32, ProductNameComesFromTheVersionResource) {
  // This test program carries the program's own resources.
  EXPECT_EQ(platform::ProductName(), u"Quessaly");
}

TEST(PlatformWin32, StartProgramRunsAFullPathWithItsCommandLine) {
  TempFolder folder;
  const std::u16string marker = folder.Path() + u"\\started.txt";
  folder.Track(marker);
  const std::u16string cmd = platform::WindowsDirectory() + u"\\system32\\cmd.exe";
  platform::StartProgram(cmd, u"cmd.exe /c echo started> \"" + marker + u"\"",
                         platform::kSwShowMinimized);
  EXPECT_TRUE(WaitFor([&] {
    return ::GetFileAttributesW(Wide(marker).c_str()) != INVALID_FILE_ATTRIBUTES;
  })) << "the started program left no trace";
}

TEST(PlatformWin32, StartProgramRefusesWhatCannotBeStarted) {
  struct Case {
    const char* what;
    std::u16string application;
    std::int32_t failure;
  };
  const Case cases[] = {
      {"bare name, would be searched for", u"explorer.exe", ERROR_BAD_PATHNAME},
      {"relative path", u"sub\\explorer.exe", ERROR_BAD_PATHNAME},
      {"missing program", platform::WindowsDirectory() + u"\\no-such-program.exe",
       ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      platform::StartProgram(c.application, u"x", platform::kSwShowMinimized);
      ADD_FAILURE() << "no failure raised";
    } catch (const platform::Failure& f) {
      EXPECT_EQ(f.Number(), c.failure);
      EXPECT_FALSE(f.Description().empty());
    }
  }
}

// ---------------------------------------------------------------------------
// Active Desktop
// ---------------------------------------------------------------------------

class ComThread {
 public:
  ComThread() : ready_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComThread() {
    if (ready_) ::CoUninitialize();
  }

 private:
  bool ready_;
};

// The system takes the registration (Wine's kernel32 answers S_OK and notes
// it; Windows keeps it for its Restart Manager); a command line the system
// would cut at its NUL is refused before it is handed over.
TEST(PlatformWin32, RestartRegistrationIsHandedToTheSystem) {
  EXPECT_EQ(platform::RegisterApplicationRestart(
                u"", platform::kRestartNoCrash | platform::kRestartNoHang | platform::kRestartNoReboot),
            0);
  EXPECT_EQ(platform::RegisterApplicationRestart(std::u16string(u"a\0b", 3), 0),
            static_cast<std::int32_t>(0x80070057u));  // E_INVALIDARG
}

TEST(PlatformWin32, ActiveDesktopIsCreatedAndAnswersEveryCall) {
  ComThread com;
  std::unique_ptr<platform::ActiveDesktop> desktop;
  ASSERT_EQ(platform::CreateActiveDesktop(desktop), S_OK);
  ASSERT_NE(desktop, nullptr);

  platform::ComponentsOpt components;
  platform::WallpaperOpt wallpaper;
  wallpaper.dwStyle = platform::kWpStyleStretch;
  const std::int32_t answers[] = {
      desktop->GetDesktopItemOptions(components, 0),
      desktop->SetWallpaperOptions(wallpaper, 0),
      desktop->SetWallpaper(u"C:\\windows\\不存在.bmp", 0),
  };
  for (const std::int32_t hr : answers) {
    if (IsWine()) {
      // Wine creates the object, but each of its methods answers E_NOTIMPL:
      // it cannot change the wallpaper this way.
      EXPECT_EQ(static_cast<std::uint32_t>(hr), 0x80004001u);
    } else {
      EXPECT_GE(hr, 0);
    }
  }
  // A path with a NUL inside never reaches the shell cut short.
  EXPECT_EQ(desktop->SetWallpaper(std::u16string(u"C:\\a.bmp\0b", 10), 0), E_INVALIDARG);
  desktop.reset();  // releases the object
}

TEST(PlatformWin32, ActiveDesktopCreationMakesComReadyForTheObjectsLifeOnly) {
  // On a thread without COM the creation makes COM ready itself, for as long
  // as the object lives; once it is released the thread is as it was: a
  // thread left in the single-threaded apartment could not join the
  // multithreaded one.
  std::int32_t hr = 0;
  bool held = false;
  std::int32_t answer = 0;
  HRESULT after = E_FAIL;
  std::thread([&] {
    std::unique_ptr<platform::ActiveDesktop> desktop;
    hr = platform::CreateActiveDesktop(desktop);
    held = desktop != nullptr;
    if (desktop) {
      platform::ComponentsOpt components;
      answer = desktop->GetDesktopItemOptions(components, 0);
    }
    desktop.reset();
    after = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(after)) ::CoUninitialize();
  }).join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(held);
  if (IsWine()) {
    EXPECT_EQ(static_cast<std::uint32_t>(answer), 0x80004001u);
  } else {
    EXPECT_GE(answer, 0);
  }
  EXPECT_EQ(after, S_OK) << "the thread kept an apartment after the object was released";
}

// The DLLs loaded at first need come from the system folder, with what the
// program looks up in them; a name the system folder lacks is not found.
TEST(PlatformWin32, SystemModulesComeFromTheSystemFolderOnly) {
  wchar_t system[MAX_PATH + 1] = L"";
  const UINT n = ::GetSystemDirectoryW(system, MAX_PATH + 1);
  ASSERT_GT(n, 0u);
  struct Case {
    const wchar_t* name;
    std::vector<const char*> functions;
  };
  const Case cases[] = {
      {L"comdlg32.dll", {"GetOpenFileNameW", "CommDlgExtendedError"}},
      {L"ole32.dll", {"CoInitializeEx", "CoUninitialize", "CoCreateInstance"}},
  };
  for (const Case& c : cases) {
    const platform::win32::dyn::SystemModule module(c.name);
    ASSERT_TRUE(module) << "not loaded: error " << module.Error();
    EXPECT_EQ(module.Error(), 0u);
    wchar_t path[MAX_PATH + 1] = L"";
    ASSERT_GT(::GetModuleFileNameW(module.Get(), path, MAX_PATH + 1), 0u);
    EXPECT_EQ(::CompareStringOrdinal(path, static_cast<int>(n), system, static_cast<int>(n), TRUE),
              CSTR_EQUAL)
        << "loaded from elsewhere";
    for (const char* function : c.functions) {
      EXPECT_NE(module.Find<FARPROC>(function), nullptr) << function;
    }
    EXPECT_EQ(module.Find<FARPROC>("TamberloNoSuchFunction"), nullptr);
  }
  const platform::win32::dyn::SystemModule missing(L"tamberlo-no-such-module.dll");
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.Error(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(missing.Find<FARPROC>("CoInitializeEx"), nullptr);
}

// The shell's own wallpaper setting: the style values land where the shell
// reads them and are read back, a value given as nothing is deleted, the
// picture is held as given, Chinese characters included; a refusal raises.
TEST(PlatformWin32, ShellWallpaperSettingStoresTheStyleAndHoldsThePath) {
  platform::SetShellWallpaperStyle({u"2", u"0"});
  for (const auto& [name, expected] : {std::pair{L"WallpaperStyle", L"2"},
                                       std::pair{L"TileWallpaper", L"0"}}) {
    wchar_t value[16] = L"";
    DWORD bytes = sizeof value;
    DWORD type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", name, RRF_RT_ANY, &type,
                           value, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(value), expected);
  }
  EXPECT_EQ(platform::ShellWallpaperStyle(), (platform::ShellStyleValues{u"2", u"0"}));
  platform::SetShellWallpaperStyle({u"0", std::nullopt});
  EXPECT_EQ(platform::ShellWallpaperStyle(), (platform::ShellStyleValues{u"0", std::nullopt}));
  platform::SetShellWallpaperStyle({u"2", u"0"});

  const std::u16string path = u"C:\\windows\\墙纸.bmp";
  platform::SetShellWallpaper(path, platform::kSpifUpdateIniFile);
  EXPECT_EQ(platform::ShellWallpaper(), path);
  // A path with a NUL inside never reaches the shell cut short.
  const auto raises = [](const auto& call, std::int32_t number) {
    try {
      call();
      ADD_FAILURE() << "no failure raised";
    } catch (const platform::Failure& f) {
      EXPECT_EQ(f.Number(), number);
    }
  };
  raises([] { platform::SetShellWallpaper(std::u16string(u"C:\\a.bmp\0b", 10), 0); },
         ERROR_INVALID_PARAMETER);
  raises([] { platform::SetShellWallpaperStyle({std::u16string(u"2\0", 2), u"0"}); },
         ERROR_INVALID_PARAMETER);
  EXPECT_EQ(platform::ShellWallpaper(), path);
  EXPECT_EQ(platform::ShellWallpaperStyle(), (platform::ShellStyleValues{u"2", u"0"}));
}

// ---------------------------------------------------------------------------
// The form runtime
// ---------------------------------------------------------------------------

struct MouseEvent {
  int button, shift;
  float x, y;
};

// A window of the runtime that records its events and can be told to refuse
// a close or to fail in an event.
class TestForm : public platform::Form {
 public:
  std::vector<std::string> events;
  std::vector<MouseEvent> moves;
  std::vector<int> queryModes;
  std::vector<int> menuClicks;
  std::vector<int> controlClicks;
  bool refuseClose = false;
  std::function<void(TestForm&, const MouseEvent&)> onMouseMove;
  std::function<void(TestForm&)> onLoad;
  std::function<void()> onUnload;

  HWND Window() const { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(hWnd())); }

 private:
  void OnLoad() override {
    events.push_back("Load");
    if (onLoad) onLoad(*this);
  }
  void OnMouseMove(int button, int shift, float x, float y) override {
    events.push_back("MouseMove");
    moves.push_back({button, shift, x, y});
    if (onMouseMove) onMouseMove(*this, moves.back());
    events.push_back("MouseMove end");
  }
  void OnQueryUnload(bool& cancel, int mode) override {
    events.push_back("QueryUnload " + std::to_string(mode));
    queryModes.push_back(mode);
    cancel = refuseClose;
    if (refuseClose) Hide();
  }
  void OnUnload() override {
    events.push_back("Unload");
    if (onUnload) onUnload();
  }
  void OnMenuClick(int item) override { menuClicks.push_back(item); }
  void OnControlClick(int control) override { controlClicks.push_back(control); }
  void OnTaskbarCreated() override { events.push_back("TaskbarCreated"); }
  void OnDisplayScaleChanged() override { events.push_back("DisplayScaleChanged"); }
  void OnAnotherStart() override {
    ++anotherStarts;
    events.push_back("AnotherStart");
  }

 public:
  std::atomic<int> anotherStarts{0};
};

// Runs the thread's messages until `done` holds (bounded). Remembers the
// code of a WM_QUIT.
class MessagePump {
 public:
  bool Until(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + testsupport::Scaled(bound);
    for (;;) {
      MSG m;
      while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
          quitCode = static_cast<int>(m.wParam);
          continue;
        }
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
  }
  void Drain() {
    Until([] { return false; }, 100ms);
  }
  int quitCode = -1;
};

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

// The visible top-level windows of this process that `match` accepts.
std::vector<HWND> OwnWindows(const std::function<bool(HWND)>& match) {
  const DWORD self = ::GetCurrentProcessId();
  std::vector<HWND> found;
  for (HWND w = ::FindWindowExW(nullptr, nullptr, nullptr, nullptr); w != nullptr;
       w = ::FindWindowExW(nullptr, w, nullptr, nullptr)) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if (pid == self && ::IsWindowVisible(w) && match(w)) found.push_back(w);
  }
  return found;
}

// Closes, from another thread, what a modal loop of this process has open:
// popup menus (Escape, and the owner told to cancel its mode) and dialogs
// or message boxes (Cancel, then the close box; OK once those did nothing,
// as a box with only OK may ignore both). Answers whether anything was open.
bool CloseModalWindows(bool insist) {
  bool any = false;
  for (HWND menu : OwnWindows([](HWND w) { return ClassOf(w) == L"#32768"; })) {
    ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    if (HWND owner = ::GetWindow(menu, GW_OWNER)) ::PostMessageW(owner, WM_CANCELMODE, 0, 0);
    any = true;
  }
  for (HWND dialog : OwnWindows([](HWND w) { return ClassOf(w) == L"#32770"; })) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    if (insist) ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    any = true;
  }
  return any;
}

// Watches, from a thread of its own, for a window of this process that
// `match` accepts, and runs `act` on it there; the test meanwhile sits in
// the modal loop that shows the window. Bounded both ways: when the window
// does not come within the bound, or does not go within the bound after
// `act`, the watcher closes what the loop has open (so that the test goes
// on instead of hanging) and the test fails. Stopped by Seen(), which the
// test calls once the modal loop has returned.
class WindowWatcher {
 public:
  static constexpr auto kBound = 10s;

  WindowWatcher(std::function<bool(HWND)> match, std::function<void(HWND)> act)
      : thread_([this, match = std::move(match), act = std::move(act)] {
          HWND found = nullptr;
          WaitFor([&] {
            if (stop_) return true;
            const auto windows = OwnWindows(match);
            found = windows.empty() ? nullptr : windows.front();
            return found != nullptr;
          }, kBound);
          if (found != nullptr) {
            act(found);
            seen_ = true;
            if (!WaitFor([&] { return stop_ || !::IsWindow(found) || !::IsWindowVisible(found); },
                         kBound)) {
              problem_ = "the window stayed open after the watcher's answer";
            }
          } else if (!stop_) {
            problem_ = "the awaited window did not appear within the bound";
          }
          if (problem_.empty()) return;
          // Close what is open until the modal loop has returned (bounded:
          // past that the test program cannot go on, and ends at once).
          const auto began = std::chrono::steady_clock::now();
          while (!stop_) {
            const bool insist = std::chrono::steady_clock::now() - began > 3s;
            if (CloseModalWindows(insist)) closed_ = true;
            if (std::chrono::steady_clock::now() - began > testsupport::Scaled(30s)) {
              std::fprintf(stderr, "WindowWatcher: %s, and what is open could not be closed\n",
                           problem_.c_str());
              std::fflush(stderr);
              ::ExitProcess(3);
            }
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~WindowWatcher() { Join(); }
  WindowWatcher(const WindowWatcher&) = delete;
  WindowWatcher& operator=(const WindowWatcher&) = delete;

  // True when the window came and went as it should; otherwise the test has
  // failed with what went wrong.
  bool Seen() {
    Join();
    if (!problem_.empty()) {
      ADD_FAILURE() << "WindowWatcher: " << problem_
                    << (closed_ ? " (closed by the watcher)" : "");
      return false;
    }
    return seen_;
  }

 private:
  void Join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> stop_{false};
  std::atomic<bool> seen_{false};
  std::atomic<bool> closed_{false};
  std::string problem_;  // written by the thread, read after the join
  std::thread thread_;
};

// A dialog or message box (#32770) with the given title.
std::function<bool(HWND)> DialogTitled(std::u16string title) {
  return [title](HWND w) { return ClassOf(w) == L"#32770" && WindowText(w) == title; };
}

// The scale the screen is set to, as Wine reads it (LogPixels of the user,
// else of the machine's current hardware profile); 96 when neither is set.
int ScreenScaleSetting() {
  const std::pair<HKEY, const wchar_t*> places[] = {
      {HKEY_CURRENT_USER, L"Control Panel\\Desktop"},
      {HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts"}};
  for (const auto& [root, key] : places) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegGetValueW(root, key, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &value, &size) ==
            ERROR_SUCCESS &&
        value != 0) {
      return static_cast<int>(value);
    }
  }
  return 96;
}

// The width of an icon's image in pixels.
int IconWidth(HICON icon) {
  ICONINFO info{};
  if (!::GetIconInfo(icon, &info)) return 0;
  BITMAP mask{};
  ::GetObjectW(info.hbmMask, sizeof mask, &mask);
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  return mask.bmWidth;
}

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      form_ = std::make_unique<TestForm>();
    } catch (const platform::Failure& f) {
      TAMBERLO_SKIP_OR_FAIL("no display for windows: " << f.what());
    }
  }
  void TearDown() override {
    form_.reset();
    pump_.Drain();
  }
  HWND Window() const { return form_->Window(); }
  HWND Label(int id) const { return ::GetDlgItem(Window(), id); }

  std::unique_ptr<TestForm> form_;
  MessagePump pump_;
};

TEST_F(FormTest, IsCreatedHiddenWithTheProgramsLook) {
  HWND w = Window();
  ASSERT_TRUE(::IsWindow(w));
  EXPECT_FALSE(::IsWindowVisible(w));
  EXPECT_FALSE(form_->Visible());
  EXPECT_EQ(form_->Caption(), u"Tamberlo");
  EXPECT_EQ(WindowText(w), u"Tamberlo");
  EXPECT_EQ(form_->ScaleMode(), platform::kScalePixels);

  RECT client{};
  ::GetClientRect(w, &client);
  EXPECT_EQ(client.right - client.left, ui::kClientWidth);
  EXPECT_EQ(client.bottom - client.top, ui::kClientHeight);

  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(w, GWL_STYLE));
  EXPECT_TRUE(style & WS_SYSMENU) << "no close box";
  EXPECT_FALSE(style & WS_THICKFRAME) << "the frame can be resized";
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_EQ(::GetMenu(w), nullptr) << "a menu bar is shown";
  EXPECT_EQ(::GetParent(w), nullptr);

  // The tray shows the small icon; the window carries both, each at the
  // size of the screen's real scale (16 and 32 pixels at 96 DPI, in
  // proportion at others), whatever the system answers an unaware program.
  const auto small = reinterpret_cast<HICON>(::SendMessageW(w, WM_GETICON, ICON_SMALL, 0));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(form_->IconHandle(), static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(small)));
  const auto big = reinterpret_cast<HICON>(::SendMessageW(w, WM_GETICON, ICON_BIG, 0));
  ASSERT_NE(big, nullptr);
  const int dpi = ScreenScaleSetting();
  std::printf("the screen is set to %d DPI: icons of %d and %d pixels\n", dpi, IconWidth(small),
              IconWidth(big));
  EXPECT_EQ(IconWidth(small), ::MulDiv(16, dpi, 96)) << "at " << dpi << " DPI";
  EXPECT_EQ(IconWidth(big), ::MulDiv(32, dpi, 96)) << "at " << dpi << " DPI";
}

TEST_F(FormTest, ADisplayChangeAtTheSameScaleKeepsTheIcons) {
  HWND w = Window();
  const std::int32_t icon = form_->IconHandle();
  const LRESULT big = ::SendMessageW(w, WM_GETICON, ICON_BIG, 0);
  ::SendMessageW(w, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  ::SendMessageW(w, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
  ::SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(96, 96), 0);
  ::SendMessageW(w, WM_THEMECHANGED, 0, 0);
  ::PostMessageW(w, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(pump_.Until([&] { return !form_->events.empty(); }));
  pump_.Drain();
  EXPECT_EQ(form_->events, std::vector<std::string>{"TaskbarCreated"});
  EXPECT_EQ(form_->IconHandle(), icon);
  EXPECT_EQ(::SendMessageW(w, WM_GETICON, ICON_BIG, 0), big);
  EXPECT_EQ(::SendMessageW(w, WM_GETICON, ICON_SMALL, 0),
            static_cast<LRESULT>(static_cast<std::intptr_t>(icon)));
}

// The labels are made at the first showing; their look is checked there.
TEST_F(FormTest, ShowsTheTitleAndTheLinkLabels) {
  form_->Show();
  HWND title = Label(ui::kLabel1);
  HWND link = Label(ui::kLabel3);
  ASSERT_NE(title, nullptr);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(WindowText(title), u"Tamberlo");
  // The link is a link control: its whole caption one link to the address,
  // reached by Tab.
  EXPECT_EQ(ClassOf(link), WC_LINK);
  const std::u16string address = ui::kPublisherAddress;
  const std::u16string caption = u"欢迎访问 " + address;
  EXPECT_EQ(WindowText(link), u"<a href=\"" + address + u"\">" + caption + u"</a>");
  LITEM item{};
  item.mask = LIF_ITEMINDEX | LIF_URL;
  item.iLink = 0;
  ASSERT_TRUE(::SendMessageW(link, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(U16(item.szUrl), address);
  item.iLink = 1;
  EXPECT_FALSE(::SendMessageW(link, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)))
      << "more than one link";
  EXPECT_TRUE(::GetWindowLongPtrW(link, GWL_STYLE) & WS_TABSTOP);
  EXPECT_TRUE(::GetWindowLongPtrW(Window(), GWL_EXSTYLE) & WS_EX_CONTROLPARENT);

  RECT r{};
  ::GetWindowRect(title, &r);
  POINT at{r.left, r.top};
  ::ScreenToClient(Window(), &at);
  EXPECT_EQ(at.x, 48);
  EXPECT_EQ(at.y, 8);
  // Sized to its text (in 15.75 pt Arial: taller than the window's font).
  EXPECT_GT(r.bottom - r.top, 16);

  auto font = reinterpret_cast<HFONT>(::SendMessageW(title, WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  ASSERT_TRUE(::GetObjectW(font, sizeof lf, &lf));
  EXPECT_STREQ(lf.lfFaceName, L"Arial");
  EXPECT_TRUE(lf.lfItalic);
  EXPECT_GE(lf.lfWeight, FW_BOLD);

  // The link: blue text, hand cursor, clicks reported.
  HDC dc = ::GetDC(link);
  ::SendMessageW(Window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(link));
  EXPECT_EQ(::GetTextColor(dc), RGB(0, 0, 255));
  ::ReleaseDC(link, dc);
  ::SendMessageW(Window(), WM_SETCURSOR, reinterpret_cast<WPARAM>(link),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_HAND));
}

TEST_F(FormTest, AClickOnTheLinkIsRaisedAsItsClick) {
  form_->Show();
  HWND link = Label(ui::kLabel3);
  ::PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  ::PostMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  ASSERT_TRUE(pump_.Until([&] { return !form_->controlClicks.empty(); }));
  EXPECT_EQ(form_->controlClicks.front(), ui::kLabel3);
}

// Enter and Space on the link are its click, once a press (a key held down
// repeats); the characters they make and their release do nothing more.
TEST_F(FormTest, EnterAndSpaceOnTheLinkAreItsClickOnce) {
  form_->Show();
  HWND link = Label(ui::kLabel3);
  struct Key {
    UINT message;
    WPARAM key;
    LPARAM flags;
  };
  const Key keys[] = {
      {WM_KEYDOWN, VK_RETURN, 1},           {WM_CHAR, L'\r', 1},
      {WM_KEYDOWN, VK_RETURN, 1 | (1 << 30)}, {WM_KEYUP, VK_RETURN, 1 | (3 << 30)},
      {WM_KEYDOWN, VK_SPACE, 1},            {WM_CHAR, L' ', 1},
      {WM_KEYUP, VK_SPACE, 1 | (3 << 30)},  {WM_KEYDOWN, 'A', 1},
  };
  for (const Key& k : keys) ::PostMessageW(link, k.message, k.key, k.flags);
  ASSERT_TRUE(pump_.Until([&] { return form_->controlClicks.size() >= 2; }));
  pump_.Drain();
  EXPECT_EQ(form_->controlClicks, (std::vector<int>{ui::kLabel3, ui::kLabel3}));
}

// What the window's first WM_SHOWWINDOW found (WatchShow, a hook of the
// test's thread).
struct ShowWatch {
  HWND window = nullptr;
  bool sawShow = false;
  bool visibleWithout = false;
};
ShowWatch g_showWatch;

LRESULT CALLBACK WatchShow(int code, WPARAM wParam, LPARAM lParam) {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && message->hwnd == g_showWatch.window &&
      message->message == WM_SHOWWINDOW && message->wParam != FALSE) {
    g_showWatch.sawShow = true;
    if (::GetDlgItem(message->hwnd, ui::kLabel1) == nullptr) g_showWatch.visibleWithout = true;
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// The window exists hidden from the start without its labels; the first
// Show makes them before the window is visible, once: later showings keep
// the same ones.
TEST_F(FormTest, LabelsAreMadeOnceAtTheFirstShowBeforeTheWindowIsVisible) {
  const auto children = [&] {
    std::vector<HWND> found;
    for (HWND child = ::GetWindow(Window(), GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
      found.push_back(child);
    }
    return found;
  };
  EXPECT_TRUE(children().empty()) << "labels made before the window is shown";

  // Whether the labels were there when the window turned visible.
  g_showWatch = ShowWatch{Window()};
  HHOOK raw = ::SetWindowsHookExW(WH_CALLWNDPROC, &WatchShow, nullptr, ::GetCurrentThreadId());
  ASSERT_NE(raw, nullptr);
  const std::unique_ptr<std::remove_pointer_t<HHOOK>, decltype(&::UnhookWindowsHookEx)> held(
      raw, &::UnhookWindowsHookEx);
  ShowWatch& watch = g_showWatch;

  form_->Show();
  EXPECT_TRUE(watch.sawShow);
  EXPECT_FALSE(watch.visibleWithout) << "the window was shown before its labels were made";
  const std::vector<HWND> first = children();
  EXPECT_EQ(first.size(), std::size(ui::kLabels));
  form_->Hide();
  form_->Show();
  EXPECT_EQ(children(), first) << "a later showing made the labels again";
}

TEST_F(FormTest, MouseMessagesBecomeMouseMoveInPixels) {
  struct Case {
    WPARAM wParam;
    int x, y;
    MouseEvent expected;
  };
  const Case cases[] = {
      // The tray's callback: icon number 1 in wParam, the message as X.
      {1, 516, 0, {1, 0, 516.0f, 0.0f}},
      {1, 515, 0, {1, 0, 515.0f, 0.0f}},
      {MK_RBUTTON | MK_SHIFT, 10, 20, {2, 1, 10.0f, 20.0f}},
      {MK_MBUTTON | MK_CONTROL, -5, 7, {4, 2, -5.0f, 7.0f}},
      {0, 341, 102, {0, 0, 341.0f, 102.0f}},
  };
  for (const Case& c : cases) {
    ::PostMessageW(Window(), WM_MOUSEMOVE, c.wParam,
                   MAKELPARAM(static_cast<WORD>(c.x), static_cast<WORD>(c.y)));
  }
  ASSERT_TRUE(pump_.Until([&] { return form_->moves.size() == std::size(cases); }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const MouseEvent& got = form_->moves[i];
    EXPECT_EQ(got.button, cases[i].expected.button);
    EXPECT_EQ(got.shift, cases[i].expected.shift);
    EXPECT_EQ(got.x, cases[i].expected.x);
    EXPECT_EQ(got.y, cases[i].expected.y);
  }
}

TEST_F(FormTest, ShowAndHide) {
  form_->Show();
  EXPECT_TRUE(form_->Visible());
  form_->Show();  // shown stays shown
  EXPECT_TRUE(form_->Visible());
  form_->Hide();
  EXPECT_FALSE(form_->Visible());
  EXPECT_FALSE(::IsWindowVisible(Window()));
}

TEST_F(FormTest, CloseRequestsCarryTheirUnloadMode) {
  struct Case {
    const char* what;
    UINT message;
    WPARAM wParam;
    int mode;
  };
  const Case cases[] = {
      {"close box, system menu, Alt+F4", WM_SYSCOMMAND, SC_CLOSE, platform::kUnloadFormControlMenu},
      // What the dialog manager makes of Esc.
      {"Esc", WM_COMMAND, IDCANCEL, platform::kUnloadFormControlMenu},
      {"another program (Task Manager)", WM_CLOSE, 0, platform::kUnloadAppTaskManager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Refused: the window stays loaded (and hides).
    form_->refuseClose = true;
    form_->Show();
    form_->events.clear();
    ::PostMessageW(Window(), c.message, c.wParam, 0);
    ASSERT_TRUE(pump_.Until([&] { return !form_->queryModes.empty(); }));
    EXPECT_EQ(form_->queryModes.back(), c.mode);
    EXPECT_TRUE(::IsWindow(Window()));
    EXPECT_FALSE(form_->Visible());
    EXPECT_EQ(form_->events, std::vector<std::string>{"QueryUnload " + std::to_string(c.mode)});
    form_->queryModes.clear();
  }
  // Let go: Unload follows, the window is destroyed and the loop told to end.
  form_->refuseClose = false;
  form_->events.clear();
  HWND w = Window();
  ::PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(pump_.Until([&] { return pump_.quitCode != -1; }));
  EXPECT_EQ(pump_.quitCode, 0);
  EXPECT_EQ(form_->events, (std::vector<std::string>{"QueryUnload 0", "Unload"}));
  EXPECT_FALSE(::IsWindow(w));
}

TEST_F(FormTest, UnloadFromCodeIsMode1AndEndsTheLoop) {
  form_->refuseClose = true;
  form_->Unload();
  EXPECT_TRUE(::IsWindow(Window())) << "a refused unload destroyed the window";
  form_->refuseClose = false;
  HWND w = Window();
  form_->Unload();
  EXPECT_EQ(form_->events, (std::vector<std::string>{"QueryUnload 1", "QueryUnload 1", "Unload"}));
  EXPECT_FALSE(::IsWindow(w));
  EXPECT_FALSE(form_->Visible());
  ASSERT_TRUE(pump_.Until([&] { return pump_.quitCode != -1; }));
  EXPECT_EQ(pump_.quitCode, 0);
  form_->Unload();  // a second unload does nothing
  EXPECT_EQ(form_->events.size(), 3u);
}

TEST_F(FormTest, ShutdownAsksWithMode2AndUnloadsAtTheEnd) {
  form_->refuseClose = true;
  EXPECT_EQ(::SendMessageW(Window(), WM_QUERYENDSESSION, 0, 0), FALSE);
  form_->refuseClose = false;
  EXPECT_EQ(::SendMessageW(Window(), WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(form_->queryModes, (std::vector<int>{2, 2}));
  // The session did not end: nothing happens.
  ::SendMessageW(Window(), WM_ENDSESSION, FALSE, 0);
  EXPECT_TRUE(::IsWindow(Window()));
  HWND w = Window();
  ::SendMessageW(w, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(form_->events.back(), "Unload");
  EXPECT_FALSE(::IsWindow(w));
}

TEST_F(FormTest, TaskbarCreatedIsRaised) {
  ::PostMessageW(Window(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(pump_.Until([&] { return !form_->events.empty(); }));
  EXPECT_EQ(form_->events, std::vector<std::string>{"TaskbarCreated"});
}

// A new start of the program sends the registered message: the window
// answers that it takes the start over and raises AnotherStart; while an
// event is in progress (a message box open) the answer still comes at once
// and the event waits until the box has closed.
TEST_F(FormTest, AnotherStartIsAnsweredAtOnceAndRaisedWhenIdle) {
  HWND w = Window();
  const UINT message = platform::win32::AnotherStartMessage();
  ASSERT_NE(message, 0u);
  EXPECT_EQ(::SendMessageW(w, message, 0, 0), platform::win32::kAnotherStartTaken);
  EXPECT_EQ(form_->events, std::vector<std::string>{"AnotherStart"});
  EXPECT_TRUE(platform::win32::RunningCopyWindows().empty())
      << "a window of this process taken for another copy's";

  form_->events.clear();
  form_->onMouseMove = [](TestForm&, const MouseEvent& e) {
    if (e.x == 516.0f) platform::MsgBox(u"busy", platform::kMbOk, u"Quessaly");
  };
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> answered{false};
  std::atomic<int> raisedMeanwhile{-1};
  std::thread sender;
  WindowWatcher watcher(DialogTitled(u"Quessaly"), [&](HWND box) {
    sender = std::thread([&] {
      DWORD_PTR r = 0;
      if (::SendMessageTimeoutW(w, message, 0, 0, SMTO_BLOCK, testsupport::ScaledMs(5000), &r)) answer = static_cast<LRESULT>(r);
      answered = true;
    });
    WaitFor([&] { return answered.load(); }, 10s);
    raisedMeanwhile = form_->anotherStarts.load();
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  ::PostMessageW(w, WM_MOUSEMOVE, 1, 516);
  ASSERT_TRUE(pump_.Until([&] { return form_->anotherStarts.load() == 2; }));
  if (sender.joinable()) sender.join();
  EXPECT_TRUE(watcher.Seen());
  EXPECT_EQ(answer.load(), platform::win32::kAnotherStartTaken);
  EXPECT_EQ(raisedMeanwhile.load(), 1) << "raised while the message box was open";
  EXPECT_EQ(form_->events,
            (std::vector<std::string>{"MouseMove", "MouseMove end", "AnotherStart"}));
}

// How the menu closed comes back too: a choice, Esc with the window still
// in front (the focus then goes back to the notification area), or the user
// gone to another window.
TEST_F(FormTest, PopupMenuOffersTheOptionsItemsWithAboutAsDefault) {
  // Another window of the program's thread, for the user to go to.
  struct WindowCloser {
    void operator()(HWND w) const { ::DestroyWindow(w); }
  };
  const std::unique_ptr<std::remove_pointer_t<HWND>, WindowCloser> other(::CreateWindowExW(
      0, L"STATIC", L"another window", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 120, 60, nullptr,
      nullptr, ::GetModuleHandleW(nullptr), nullptr));
  ASSERT_NE(other.get(), nullptr);
  struct Case {
    const char* what;
    std::function<void(HWND)> press;
    std::vector<int> clicks;
    platform::PopupOutcome outcome;
  };
  const Case cases[] = {
      {"access key of About", [](HWND m) { ::PostMessageW(m, WM_CHAR, L'u', 0); }, {ui::kMnuAbout},
       platform::PopupOutcome::kChosen},
      {"access key of Wednesday", [](HWND m) { ::PostMessageW(m, WM_CHAR, L'w', 0); },
       {ui::kMnuDayBase + 4}, platform::PopupOutcome::kChosen},
      {"Escape", [](HWND m) { ::PostMessageW(m, WM_KEYDOWN, VK_ESCAPE, 0); }, {},
       platform::PopupOutcome::kDismissed},
      {"another window brought to the front",
       [&other](HWND m) {
         ::SetForegroundWindow(other.get());
         if (::IsWindow(m)) ::PostMessageW(m, WM_KEYDOWN, VK_ESCAPE, 0);
       },
       {}, platform::PopupOutcome::kLeft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form_->menuClicks.clear();
    UINT defaultItem = 0;
    std::vector<std::u16string> captions;
    WindowWatcher watcher([](HWND w) { return ClassOf(w) == L"#32768"; },
                          [&](HWND menuWindow) {
                            auto menu = reinterpret_cast<HMENU>(
                                ::SendMessageW(menuWindow, 0x01E1 /* MN_GETHMENU */, 0, 0));
                            defaultItem = ::GetMenuDefaultItem(menu, FALSE, 0);
                            for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
                              wchar_t text[64] = {};
                              ::GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
                              captions.push_back(U16(text));
                            }
                            c.press(menuWindow);
                          });
    const platform::PopupOutcome outcome = form_->PopupMenu(ui::kMnuOptions, ui::kMnuAbout);
    ASSERT_TRUE(watcher.Seen()) << "no popup menu appeared";
    EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(c.outcome));
    EXPECT_EQ(defaultItem, static_cast<UINT>(ui::kMnuAbout));
    ASSERT_EQ(captions.size(), std::size(ui::kOptionsItems));
    for (std::size_t i = 0; i < captions.size(); ++i) {
      const std::u16string_view expected = ui::kOptionsItems[i].caption;
      if (expected != u"-") {
        EXPECT_EQ(captions[i], expected);
      }
    }
    EXPECT_EQ(form_->menuClicks, c.clicks);
  }
  EXPECT_THROW(form_->PopupMenu(ui::kMnuAbout, 0), platform::Failure) << "not a top-level menu";
}

TEST_F(FormTest, MessageBoxIsOwnedByTheWindowAndReturnsTheButton) {
  std::u16string text;
  HWND owner = nullptr;
  WindowWatcher watcher(DialogTitled(u"Quessaly"), [&](HWND box) {
    wchar_t buffer[256] = {};
    ::GetDlgItemTextW(box, 0xFFFF, buffer, 256);
    text = U16(buffer);
    owner = ::GetWindow(box, GW_OWNER);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(platform::MsgBox(u"Error: 2 星期一", platform::kMbIconExclamation, u"Quessaly"), IDOK);
  ASSERT_TRUE(watcher.Seen());
  EXPECT_EQ(text, u"Error: 2 星期一");
  EXPECT_EQ(owner, Window());
}

TEST_F(FormTest, EventsWaitWhileAnotherEventRuns) {
  // An event that shows a message box: mouse input that arrives meanwhile is
  // dropped, a close request waits until the event has ended.
  form_->onMouseMove = [](TestForm&, const MouseEvent& e) {
    if (e.x == 516.0f) platform::MsgBox(u"busy", platform::kMbOk, u"Quessaly");
  };
  HWND w = Window();
  WindowWatcher watcher(DialogTitled(u"Quessaly"), [&](HWND box) {
    ::PostMessageW(w, WM_MOUSEMOVE, 1, 515);
    ::PostMessageW(w, WM_CLOSE, 0, 0);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  ::PostMessageW(w, WM_MOUSEMOVE, 1, 516);
  ASSERT_TRUE(pump_.Until([&] { return pump_.quitCode != -1; }));
  EXPECT_TRUE(watcher.Seen());
  EXPECT_EQ(form_->events, (std::vector<std::string>{"MouseMove", "MouseMove end",
                                                     "QueryUnload 3", "Unload"}));
}

// An unguarded failure: reported, Unload raised (the icon goes), window
// destroyed, program ended with exit code 1.
TEST_F(FormTest, AFailureLeavingAnEventIsReportedAndEndsTheProgram) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::u16string report;
  };
  const Case cases[] = {
      {"platform failure",
       [] { throw platform::Failure(5, u"Access is denied."); },
       u"Run-time error '5':\n\nAccess is denied."},
      {"standard exception", [] { throw std::runtime_error("bad state"); },
       u"Run-time error '-2147418113':\n\nbad state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form_ = std::make_unique<TestForm>();
    pump_.quitCode = -1;
    form_->onMouseMove = [&](TestForm&, const MouseEvent&) { c.fail(); };
    // A failure in Unload during the ending is ignored.
    form_->onUnload = [] { throw platform::Failure(6, u"The handle is invalid."); };
    std::u16string text;
    HWND owner = nullptr;
    HWND w = Window();
    WindowWatcher watcher(DialogTitled(u"Quessaly"), [&](HWND box) {
      wchar_t buffer[256] = {};
      ::GetDlgItemTextW(box, 0xFFFF, buffer, 256);
      text = U16(buffer);
      owner = ::GetWindow(box, GW_OWNER);
      ::PostMessageW(w, WM_MOUSEMOVE, 1, 516);  // no event runs any more
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    ::PostMessageW(w, WM_MOUSEMOVE, 1, 516);
    ASSERT_TRUE(pump_.Until([&] { return pump_.quitCode != -1; }));
    ASSERT_TRUE(watcher.Seen()) << "no message box";
    EXPECT_EQ(text, c.report);
    EXPECT_EQ(owner, w);
    EXPECT_EQ(pump_.quitCode, 1);
    EXPECT_EQ(form_->events, (std::vector<std::string>{"MouseMove", "Unload"}));
    EXPECT_FALSE(::IsWindow(w));
  }
}

// Out of memory leaving an event: reported, the event given up, the window
// and the program go on.
TEST_F(FormTest, OutOfMemoryLeavingAnEventIsReportedAndTheProgramGoesOn) {
  form_->onMouseMove = [](TestForm&, const MouseEvent&) { throw std::bad_alloc(); };
  std::u16string text;
  std::atomic<bool> answered{false};
  HWND w = Window();
  WindowWatcher watcher(DialogTitled(u"Quessaly"), [&](HWND box) {
    wchar_t buffer[256] = {};
    ::GetDlgItemTextW(box, 0xFFFF, buffer, 256);
    text = U16(buffer);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    answered = true;
  });
  ::PostMessageW(w, WM_MOUSEMOVE, 1, 516);
  ASSERT_TRUE(pump_.Until([&] { return answered.load(); })) << "no message box";
  pump_.Drain();
  ASSERT_TRUE(watcher.Seen());
  EXPECT_EQ(text, u"Run-time error '7':\n\nOut of memory");
  EXPECT_EQ(pump_.quitCode, -1);
  EXPECT_TRUE(::IsWindow(w));
  EXPECT_EQ(form_->events, (std::vector<std::string>{"MouseMove"}));
}

TEST(FormRun, RunsUntilUnloadedAndAnswersWithTheExitCode) {
  // The Load event unloads the window: exit code 0, Load before Unload.
  try {
    TestForm probe;
  } catch (const platform::Failure& f) {
    TAMBERLO_SKIP_OR_FAIL("no display for windows: " << f.what());
  }
  std::vector<std::string> events;
  int code = platform::win32::RunForm([&] {
    auto form = std::make_unique<TestForm>();
    form->onLoad = [](TestForm& f) { f.Unload(); };
    form->onUnload = [&events] { events.push_back("Unload"); };
    return std::unique_ptr<platform::Form>(std::move(form));
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(events, std::vector<std::string>{"Unload"});

  // Load fails: reported, Unload raised, exit code 1.
  events.clear();
  std::u16string text;
  WindowWatcher watcher(DialogTitled(u"Quessaly"), [&](HWND box) {
    wchar_t buffer[256] = {};
    ::GetDlgItemTextW(box, 0xFFFF, buffer, 256);
    text = U16(buffer);
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  code = platform::win32::RunForm([&] {
    auto form = std::make_unique<TestForm>();
    form->onLoad = [](TestForm&) { throw platform::Failure(2, u"not found"); };
    form->onUnload = [&events] { events.push_back("Unload"); };
    return std::unique_ptr<platform::Form>(std::move(form));
  });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(watcher.Seen());
  EXPECT_EQ(text, u"Run-time error '2':\n\nnot found");
  EXPECT_EQ(events, std::vector<std::string>{"Unload"});
}

// ---------------------------------------------------------------------------
// The file-open dialog
// ---------------------------------------------------------------------------

constexpr char16_t kFilter[] =
    u"Image files (*.jpg; *.gif; *.bmp; *.tga; *.*htm*; *.png)|*.jpg; *.gif; *.bmp; *.tga; "
    u"*.*htm*; *.png|All Files (*.*)|*.*";
constexpr std::int32_t kFlags = 2627588;

class FileDialogTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    if (!form_) return;
    dialog_ = std::make_unique<platform::CommonDialog>(*form_);
    dialog_->SetDialogTitle(u"Choose wallpaper to use for Monday");
    dialog_->SetFilter(kFilter);
    dialog_->SetFilterIndex(1);
    dialog_->SetFlags(kFlags);
    dialog_->SetCancelError(true);
  }
  void TearDown() override {
    dialog_.reset();
    FormTest::TearDown();
  }

  // Shows the dialog; `answer` runs on the dialog from another thread.
  void ShowAnswering(const std::function<void(HWND)>& answer) {
    WindowWatcher watcher(DialogTitled(u"Choose wallpaper to use for Monday"), answer);
    try {
      dialog_->ShowOpen();
    } catch (const platform::Failure& f) {
      failure_ = f.Number();
    }
    seen_ = watcher.Seen();
  }

  std::unique_ptr<platform::CommonDialog> dialog_;
  TempFolder folder_;
  std::int32_t failure_ = 0;
  bool seen_ = false;
};

void SetFileNameBox(HWND dialog, const std::u16string& path) {
  HWND box = ::GetDlgItem(dialog, 0x047c /* cmb13 */);
  if (box == nullptr) box = ::GetDlgItem(dialog, 0x0480 /* edt1 */);
  ASSERT_NE(box, nullptr);
  ::SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(path).c_str()));
}

TEST_F(FileDialogTest, ReturnsTheChosenFullPath) {
  const std::u16string picture = folder_.File(u"星期一.bmp", "BM");
  HWND owner = nullptr;
  int filters = 0;
  std::u16string firstFilter;
  ShowAnswering([&](HWND d) {
    owner = ::GetWindow(d, GW_OWNER);
    HWND types = ::GetDlgItem(d, 0x0470 /* cmb1 */);
    filters = static_cast<int>(::SendMessageW(types, CB_GETCOUNT, 0, 0));
    wchar_t text[128] = {};
    ::SendMessageW(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
    firstFilter = U16(text);
    SetFileNameBox(d, picture);
    ::PostMessageW(d, WM_COMMAND, IDOK, 0);
  });
  ASSERT_TRUE(seen_);
  EXPECT_EQ(failure_, 0);
  EXPECT_EQ(owner, Window());
  EXPECT_EQ(filters, 2);
  EXPECT_EQ(firstFilter, u"Image files (*.jpg; *.gif; *.bmp; *.tga; *.*htm*; *.png)");
  EXPECT_EQ(dialog_->FileName(), picture);
  EXPECT_EQ(dialog_->FilterIndex(), 1);
}

TEST_F(FileDialogTest, OpensWithThePresetFileName) {
  const std::u16string picture = folder_.File(u"preset.jpg", "x");
  dialog_->SetFileName(picture);
  ShowAnswering([](HWND d) { ::PostMessageW(d, WM_COMMAND, IDOK, 0); });
  ASSERT_TRUE(seen_);
  EXPECT_EQ(failure_, 0);
  EXPECT_EQ(dialog_->FileName(), picture);
}

TEST_F(FileDialogTest, CancelIsFailure32755OnlyWithCancelError) {
  const std::u16string kept = folder_.Path() + u"\\kept.jpg";
  for (const bool cancelError : {true, false}) {
    SCOPED_TRACE(cancelError);
    dialog_->SetCancelError(cancelError);
    dialog_->SetFileName(kept);
    failure_ = 0;
    ShowAnswering([](HWND d) { ::PostMessageW(d, WM_COMMAND, IDCANCEL, 0); });
    ASSERT_TRUE(seen_);
    EXPECT_EQ(failure_, cancelError ? platform::kErrCancel : 0);
    EXPECT_EQ(dialog_->FileName(), kept) << "a cancel changed the file name";
  }
}

TEST_F(FileDialogTest, OpensEvenWhenThePresetTextIsNoFileName) {
  // A stored failure report is pre-set as the file name; the dialog must
  // still open so that the user can choose a picture.
  dialog_->SetFileName(u"Error: 2 <\"|>");
  ShowAnswering([](HWND d) { ::PostMessageW(d, WM_COMMAND, IDCANCEL, 0); });
  EXPECT_TRUE(seen_);
  EXPECT_EQ(failure_, platform::kErrCancel);
}

TEST(PlatformWin32, TwipsPerPixelFollowTheScreen) {
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) TAMBERLO_SKIP_OR_FAIL("no screen");
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  EXPECT_FLOAT_EQ(platform::TwipsPerPixelX(), 1440.0f / static_cast<float>(dpi));
}

}  // namespace
