// What the installer test (tests/installer/installer_test.sh) asks of
// Windows itself, under Wine in the test's prefix:
//
//   installer_probe.exe shortcut <.lnk file>
//     prints the shortcut's target, working folder and icon file, one a line,
//     as the shell reads them (IShellLinkW). Exit status 0, or 4.
//   installer_probe.exe run <command line>
//     starts the command line as the shell starts a Run entry
//     (CreateProcessW without an application name) and prints the new
//     process's id. Exit status 0, or 5.
//   installer_probe.exe message <seconds>
//     waits at most that long for a message box (a visible top-level dialog,
//     class #32770) of this session, prints its title and its texts, one a
//     line, and closes it with its default button. Exit status 0, or 6 when
//     none came.
// Exit status 1: bad use.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct ComReleaser {
  void operator()(IUnknown* p) const { p->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComReleaser>;

struct ComScope {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

int Shortcut(const wchar_t* file) {
  const ComScope com;
  IShellLinkW* rawLink = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&rawLink));
  if (FAILED(hr)) {
    std::fprintf(stderr, "shortcut: no ShellLink object (0x%08lx)\n", static_cast<unsigned long>(hr));
    return 4;
  }
  const ComPtr<IShellLinkW> link{rawLink};
  IPersistFile* rawFile = nullptr;
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile));
  if (FAILED(hr)) return 4;
  const ComPtr<IPersistFile> persist{rawFile};
  hr = persist->Load(file, STGM_READ);
  if (FAILED(hr)) {
    std::fprintf(stderr, "shortcut: cannot load %ls (0x%08lx)\n", file, static_cast<unsigned long>(hr));
    return 4;
  }
  wchar_t target[MAX_PATH * 2] = L"";
  wchar_t folder[MAX_PATH * 2] = L"";
  wchar_t icon[MAX_PATH * 2] = L"";
  int iconIndex = 0;
  link->GetPath(target, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  link->GetWorkingDirectory(folder, MAX_PATH * 2);
  link->GetIconLocation(icon, MAX_PATH * 2, &iconIndex);
  std::printf("target=%ls\nfolder=%ls\nicon=%ls,%d\n", target, folder, icon, iconIndex);
  return 0;
}

int Run(const wchar_t* commandLine) {
  std::wstring line = commandLine;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "run: CreateProcessW(%ls) failed with %lu\n", commandLine,
                 static_cast<unsigned long>(GetLastError()));
    return 5;
  }
  const Handle process{pi.hProcess};
  const Handle thread{pi.hThread};
  std::printf("run: process %lu\n", static_cast<unsigned long>(pi.dwProcessId));
  return 0;
}

}  // namespace

namespace {

BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
  wchar_t name[16] = L"";
  GetClassNameW(window, name, 16);
  if (IsWindowVisible(window) && std::wstring(name) == L"#32770") {
    *reinterpret_cast<HWND*>(data) = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK PrintText(HWND child, LPARAM) {
  wchar_t text[1024] = L"";
  if (GetWindowTextW(child, text, 1024) > 0) std::printf("text=%ls\n", text);
  return TRUE;
}

int Message(const wchar_t* seconds) {
  const DWORD bound = static_cast<DWORD>(_wtoi(seconds)) * 1000;
  const DWORD start = GetTickCount();
  HWND dialog = nullptr;
  while (!dialog) {
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&dialog));
    if (dialog) break;
    if (GetTickCount() - start >= bound) {
      std::fprintf(stderr, "message: no message box within %ls s\n", seconds);
      return 6;
    }
    Sleep(100);
  }
  Sleep(300);  // its texts are set right after it shows
  wchar_t title[512] = L"";
  GetWindowTextW(dialog, title, 512);
  std::printf("title=%ls\n", title);
  EnumChildWindows(dialog, PrintText, 0);
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3) {
    if (std::wstring(argv[1]) == L"message") return Message(argv[2]);
    const std::wstring command = argv[1];
    if (command == L"shortcut") return Shortcut(argv[2]);
    if (command == L"run") return Run(argv[2]);
  }
  std::fprintf(stderr, "usage: installer_probe.exe shortcut LNK | run COMMANDLINE | message SECONDS\n");
  return 1;
}
