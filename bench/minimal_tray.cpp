// The baseline of the start-up and working-set figures: the least a tray
// program does to show one notice. It registers a hidden window, adds an
// icon and shows one balloon, then waits for messages until it is closed
// (WM_CLOSE), removing its icon.
#include <windows.h>
#include <shellapi.h>

namespace {

constexpr UINT kIconId = 1;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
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
