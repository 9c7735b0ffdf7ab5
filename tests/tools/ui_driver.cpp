// ui_driver.exe: drives a running tamberlo.exe of the same Wine session as
// its user and the shell would, one step per start, for
// scripts/docs/screenshots.sh. Each step waits (with a bound) until what it asked
// for is on the screen and prints that window's rectangle in screen pixels,
// "left top width height", for the picture to be cut from.
//
//   ui_driver desktop         the Wine desktop's shell with its notification area
//   ui_driver notice          the balloon notice of the start-up
//   ui_driver notice-gone     the notice has timed out (nothing else then
//                             moves the pictures that follow)
//   ui_driver menu            right-button press on the icon: the popup menu
//   ui_driver close-menu      Escape: the popup menu closes
//   ui_driver day KEY DAY     the weekday item with access key KEY: its file dialog
//   ui_driver cancel DAY      Cancel in that dialog
//   ui_driver about           double-click on the icon: the About window
//   ui_driver hide            the About window's close box
//   ui_driver exit            Exit from the popup menu; waits for the program to end
//   ui_driver metrics         the icon sizes the system gives a program that
//                             is unaware of the screen's scale and one that is
//                             aware of it, the system's DPI, and the icon
//                             windows of the shell's notification area
//
// Exit codes: 0 done, 1 what was asked for did not appear within the bound
// (the program's windows are listed), 2 wrong arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kBoundMs = 30000;
constexpr wchar_t kProgramClass[] = L"TamberloForm";

template <class Condition>
bool WaitUntil(Condition done, DWORD bound = kBoundMs) {
  const ULONGLONG end = ::GetTickCount64() + bound;
  for (;;) {
    if (done()) return true;
    if (::GetTickCount64() >= end) return false;
    ::Sleep(25);
  }
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = L"";
  const int n = ::GetClassNameW(window, name, 256);
  return std::wstring(name, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::wstring TitleOf(HWND window) {
  wchar_t title[512] = L"";
  ::GetWindowTextW(window, title, 512);
  return title;
}

struct Query {
  DWORD pid;  // 0: any process
  std::wstring className;
  const wchar_t* title;  // nullptr: any
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM param) {
  auto& q = *reinterpret_cast<Query*>(param);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if ((q.pid == 0 || pid == q.pid) && ::IsWindowVisible(window) && ClassOf(window) == q.className &&
      (q.title == nullptr || TitleOf(window) == q.title)) {
    q.found.push_back(window);
  }
  return TRUE;
}

HWND VisibleWindow(DWORD pid, const wchar_t* className, const wchar_t* title = nullptr) {
  Query q{pid, className, title, {}};
  ::EnumWindows(Collect, reinterpret_cast<LPARAM>(&q));
  return q.found.empty() ? nullptr : q.found.front();
}

void PrintRect(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
}

int Missing(const char* what, DWORD pid) {
  std::fprintf(stderr, "ui_driver: %s did not appear within %lu ms\n", what, kBoundMs);
  struct Lister {
    static BOOL CALLBACK Each(HWND window, LPARAM param) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(window, &pid);
      if (pid == static_cast<DWORD>(param)) {
        std::fwprintf(stderr, L"  [%ls] \"%ls\"%ls\n", ClassOf(window).c_str(), TitleOf(window).c_str(),
                      ::IsWindowVisible(window) ? L" visible" : L" hidden");
      }
      return TRUE;
    }
  };
  if (pid != 0) ::EnumWindows(Lister::Each, static_cast<LPARAM>(pid));
  return 1;
}

// The program's window (hidden or shown) and its process.
HWND Program(DWORD& pid) {
  HWND window = nullptr;
  WaitUntil([&] { return (window = ::FindWindowW(kProgramClass, nullptr)) != nullptr; });
  pid = 0;
  if (window != nullptr) ::GetWindowThreadProcessId(window, &pid);
  return window;
}

// The pointer goes where a user's would be: on the notification area, at
// the bottom right, so the popup opens above it as after a real click.
void PointerOnTray() {
  ::SetCursorPos(::GetSystemMetrics(SM_CXSCREEN) - 40, ::GetSystemMetrics(SM_CYSCREEN) - 12);
}

HWND OpenMenu(HWND program, DWORD pid) {
  PointerOnTray();
  ::PostMessageW(program, WM_MOUSEMOVE, 0, WM_RBUTTONDOWN);
  HWND menu = nullptr;
  WaitUntil([&] { return (menu = VisibleWindow(pid, L"#32768")) != nullptr; });
  return menu;
}

std::wstring DialogTitle(const wchar_t* day) {
  return std::wstring(L"Choose wallpaper to use for ") + day;
}

// The window's contents are drawn: everything sent to it before has been handled.
void Settled(HWND window) {
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  ::RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
}

void PrintMetrics(const char* who) {
  std::printf("%s: SM_CXSMICON %d SM_CYSMICON %d SM_CXICON %d SM_CYICON %d screen %dx%d\n", who,
              ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
              ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON),
              ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
}

BOOL CALLBACK PrintTrayIcon(HWND window, LPARAM) {
  std::wstring name = ClassOf(window);
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  if (::IsWindowVisible(window) && name.find(L"tray") != std::wstring::npos) {
    RECT r{};
    ::GetWindowRect(window, &r);
    std::wprintf(L"shell window [%ls] %ldx%ld\n", ClassOf(window).c_str(), r.right - r.left,
                 r.bottom - r.top);
  }
  return TRUE;
}

int Metrics() {
  using GetDpiForSystemFn = UINT(WINAPI*)();
  using SetThreadContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  const auto dpi = reinterpret_cast<GetDpiForSystemFn>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForSystem")));
  const auto setContext = reinterpret_cast<SetThreadContextFn>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "SetThreadDpiAwarenessContext")));
  HDC screen = ::GetDC(nullptr);
  std::printf("LOGPIXELSX %d\n", ::GetDeviceCaps(screen, LOGPIXELSX));
  ::ReleaseDC(nullptr, screen);
  if (setContext != nullptr) setContext(DPI_AWARENESS_CONTEXT_UNAWARE);
  if (dpi != nullptr) std::printf("unaware: GetDpiForSystem %u\n", dpi());
  PrintMetrics("unaware");
  if (setContext != nullptr) {
    setContext(DPI_AWARENESS_CONTEXT_SYSTEM_AWARE);
    if (dpi != nullptr) std::printf("aware: GetDpiForSystem %u\n", dpi());
    PrintMetrics("aware");
  }
  // Which of the program's icon images the system picks for a size, as
  // LoadImage does for the program: the group entry's width and bits.
  const auto pick = [](const char* who, int size) {
    HMODULE exe = ::LoadLibraryExW(L"C:\\Tamberlo\\tamberlo.exe", nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HRSRC group = exe ? ::FindResourceW(exe, MAKEINTRESOURCEW(1), RT_GROUP_ICON) : nullptr;
    auto* dir = group ? static_cast<BYTE*>(::LockResource(::LoadResource(exe, group))) : nullptr;
    const int id = dir ? ::LookupIconIdFromDirectoryEx(dir, TRUE, size, size, LR_DEFAULTCOLOR) : 0;
    const WORD count = dir ? *reinterpret_cast<WORD*>(dir + 4) : 0;
    for (WORD i = 0; i < count; ++i) {
      const BYTE* entry = dir + 6 + 14 * i;
      if (*reinterpret_cast<const WORD*>(entry + 12) == id) {
        std::printf("%s: asked for %d, the system picks the %dx%d image, %d bits\n", who, size,
                    entry[0] ? entry[0] : 256, entry[1] ? entry[1] : 256,
                    *reinterpret_cast<const WORD*>(entry + 6));
      }
    }
    // And that image loads, a PNG one too.
    if (auto* icon = exe ? static_cast<HICON>(::LoadImageW(exe, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                            size, size, 0))
                         : nullptr) {
      ICONINFO info{};
      BITMAP bitmap{};
      if (::GetIconInfo(icon, &info)) {
        ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        std::printf("%s: loaded %ldx%ld\n", who, bitmap.bmWidth, bitmap.bmWidth);
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
        if (info.hbmMask) ::DeleteObject(info.hbmMask);
      }
      ::DestroyIcon(icon);
    } else {
      std::printf("%s: no icon of %d loaded (error %lu)\n", who, size, ::GetLastError());
    }
    if (exe) ::FreeLibrary(exe);
  };
  if (setContext != nullptr) setContext(DPI_AWARENESS_CONTEXT_UNAWARE);
  pick("unaware", ::GetSystemMetrics(SM_CXSMICON));
  pick("unaware", ::GetSystemMetrics(SM_CXICON));
  if (setContext != nullptr) setContext(DPI_AWARENESS_CONTEXT_SYSTEM_AWARE);
  pick("aware", ::GetSystemMetrics(SM_CXSMICON));
  pick("aware", ::GetSystemMetrics(SM_CXICON));
  pick("any", 64);
  pick("any", 256);
  // The icons the program gave its window (the small one is also the
  // notification icon's), as large as it loaded them.
  if (HWND program = ::FindWindowW(kProgramClass, nullptr)) {
    for (const auto& [kind, name] : {std::pair{ICON_SMALL, "small"}, std::pair{ICON_BIG, "big"}}) {
      DWORD_PTR icon = 0;
      ::SendMessageTimeoutW(program, WM_GETICON, kind, 0, SMTO_ABORTIFHUNG, 5000, &icon);
      ICONINFO info{};
      BITMAP bitmap{};
      if (icon != 0 && ::GetIconInfo(reinterpret_cast<HICON>(icon), &info)) {
        ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        std::printf("program's %s icon %ldx%ld, %u bits\n", name, bitmap.bmWidth,
                    info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2, bitmap.bmBitsPixel);
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
        if (info.hbmMask) ::DeleteObject(info.hbmMask);
      } else {
        std::printf("program's %s icon: unreadable here\n", name);
      }
    }
  }
  // The shell's notification-area icons: Wine's explorer draws each in a
  // window of its own, as large as the icon it draws.
  ::EnumWindows(PrintTrayIcon, 0);
  if (HWND tray = ::FindWindowW(L"Shell_TrayWnd", nullptr)) ::EnumChildWindows(tray, PrintTrayIcon, 0);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: ui_driver desktop|notice|notice-gone|menu|close-menu|day KEY DAY|cancel DAY|about|hide|exit|metrics\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  const std::wstring step = argv[1];
  if (step == L"metrics") return Metrics();
  if (step == L"desktop") {
    if (!WaitUntil([] { return ::FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; })) {
      return Missing("the shell's taskbar", 0);
    }
    return 0;
  }
  // Rectangles in the screen's real pixels, whatever its scale.
  ::SetProcessDPIAware();

  DWORD pid = 0;
  HWND program = Program(pid);
  if (program == nullptr) return Missing("the Tamberlo window", 0);

  if (step == L"notice") {
    HWND balloon = nullptr;
    if (!WaitUntil([&] { return (balloon = VisibleWindow(0, L"tooltips_class32")) != nullptr; })) {
      return Missing("the balloon notice", pid);
    }
    PrintRect(balloon);
    return 0;
  }
  if (step == L"notice-gone") {
    if (!WaitUntil([&] { return VisibleWindow(0, L"tooltips_class32") == nullptr; })) {
      return Missing("the end of the balloon notice", pid);
    }
    return 0;
  }
  if (step == L"menu") {
    HWND menu = OpenMenu(program, pid);
    if (menu == nullptr) return Missing("the popup menu", pid);
    Settled(menu);
    PrintRect(menu);
    return 0;
  }
  if (step == L"close-menu" || step == L"exit") {
    HWND menu = VisibleWindow(pid, L"#32768");
    if (menu == nullptr && step == L"exit") menu = OpenMenu(program, pid);
    if (menu == nullptr) return Missing("the popup menu", pid);
    if (step == L"exit") {
      ::PostMessageW(menu, WM_CHAR, L'q', 0);
      HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
      const bool ended = process != nullptr && ::WaitForSingleObject(process, kBoundMs) == WAIT_OBJECT_0;
      if (process != nullptr) ::CloseHandle(process);
      if (!ended) return Missing("the end of the program", pid);
      return 0;
    }
    ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    if (!WaitUntil([&] { return VisibleWindow(pid, L"#32768") == nullptr; })) {
      return Missing("the closing of the menu", pid);
    }
    return 0;
  }
  if (step == L"day" && argc == 4) {
    HWND menu = VisibleWindow(pid, L"#32768");
    if (menu == nullptr) menu = OpenMenu(program, pid);
    if (menu == nullptr) return Missing("the popup menu", pid);
    ::PostMessageW(menu, WM_CHAR, argv[2][0], 0);
    const std::wstring title = DialogTitle(argv[3]);
    HWND dialog = nullptr;
    if (!WaitUntil([&] { return (dialog = VisibleWindow(pid, L"#32770", title.c_str())) != nullptr; })) {
      return Missing("the file dialog", pid);
    }
    // The dialog fills its folder view after it shows.
    WaitUntil([&] { return ::FindWindowExW(dialog, nullptr, L"SHELLDLL_DefView", nullptr) != nullptr; },
              5000);
    Settled(dialog);
    PrintRect(dialog);
    return 0;
  }
  if (step == L"cancel" && argc == 3) {
    const std::wstring title = DialogTitle(argv[2]);
    HWND dialog = VisibleWindow(pid, L"#32770", title.c_str());
    if (dialog == nullptr) return Missing("the file dialog", pid);
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDCANCEL)));
    if (!WaitUntil([&] { return !::IsWindow(dialog) || !::IsWindowVisible(dialog); })) {
      return Missing("the closing of the file dialog", pid);
    }
    return 0;
  }
  if (step == L"about") {
    ::PostMessageW(program, WM_MOUSEMOVE, 0, WM_LBUTTONDBLCLK);
    if (!WaitUntil([&] { return ::IsWindowVisible(program) != FALSE; })) {
      return Missing("the About window", pid);
    }
    ::SetForegroundWindow(program);
    Settled(program);
    PrintRect(program);
    return 0;
  }
  if (step == L"hide") {
    ::PostMessageW(program, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (!WaitUntil([&] { return !::IsWindowVisible(program); })) {
      return Missing("the hiding of the About window", pid);
    }
    return 0;
  }
  return Usage();
}
