// The baseline of the benchmarks: the least a tray program does to show one
// notice. It registers a hidden window, adds an icon and shows one balloon,
// then waits for messages until it is closed (WM_CLOSE), removing its icon.
// For the soak's baseline it also shows the same file-open dialog as
// tamberlo.exe when asked with WM_APP (wParam: the weekday, 0 = Sunday);
// the dialog's library (and COM, which tamberlo.exe's thread has) is loaded
// only then, so that it weighs nothing on the start-up figures.
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

namespace {

constexpr UINT kIconId = 1;

void ShowOpenDialog(HWND owner, WPARAM day) {
  using GetOpenFileNameFn = BOOL(WINAPI*)(OPENFILENAMEW*);
  static const auto getOpenFileName = reinterpret_cast<GetOpenFileNameFn>(reinterpret_cast<void (*)()>(
      GetProcAddress(LoadLibraryW(L"comdlg32.dll"), "GetOpenFileNameW")));
  if (!getOpenFileName) return;
  // tamberlo.exe's window thread is a COM apartment for its whole run; the
  // dialog is shown from one here too.
  using CoInitializeExFn = HRESULT(WINAPI*)(void*, DWORD);
  static const bool apartment = [] {
    const auto coInitializeEx = reinterpret_cast<CoInitializeExFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(LoadLibraryW(L"ole32.dll"), "CoInitializeEx")));
    return coInitializeEx != nullptr && SUCCEEDED(coInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  }();
  static_cast<void>(apartment);
  static const wchar_t* const kDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                         L"Thursday", L"Friday", L"Saturday"};
  const std::wstring title = std::wstring(L"Choose wallpaper to use for ") + kDays[day % 7];
  static const wchar_t kFilter[] =
      L"Image files (*.jpg; *.gif; *.bmp; *.tga; *.*htm*; *.png)\0"
      L"*.jpg; *.gif; *.bmp; *.tga; *.*htm*; *.png\0All Files (*.*)\0*.*\0";
  static wchar_t file[32768];
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = kFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 32768;
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_LONGNAMES;
  getOpenFileName(&ofn);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    ShowOpenDialog(hwnd, wParam);
    return 0;
  }
  if (message == WM_DESTROY) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &nid);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"MinimalTray";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Minimal tray", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                              100, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 1;

  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = WM_MOUSEMOVE;
  nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  lstrcpynW(nid.szTip, L"Minimal tray", ARRAYSIZE(nid.szTip));
  Shell_NotifyIconW(NIM_ADD, &nid);

  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_INFO;
  lstrcpynW(nid.szInfoTitle, L"Minimal tray", ARRAYSIZE(nid.szInfoTitle));
  lstrcpynW(nid.szInfo, L"One notice", ARRAYSIZE(nid.szInfo));
  nid.dwInfoFlags = NIIF_INFO;
  nid.uTimeout = 2000;
  Shell_NotifyIconW(NIM_MODIFY, &nid);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
