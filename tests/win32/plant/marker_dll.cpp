// A DLL that leaves a mark when a process loads it: on attach it creates
// "<its own path>.loaded" beside itself. The plant test copies it beside a
// program under the name of a DLL that the program must never take from its
// own folder. It also offers the version.dll function the probe program
// imports, so that the probe starts with it in place (Wine's own 32-bit
// user32.dll calls it too while a program starts, and stops at its answer:
// no version information). The export carries its plain name in the 32-bit
// build too (linked with --kill-at), as version.dll's does.
#include <windows.h>

#include <string>

namespace {

void LeaveMark(HINSTANCE self) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return;
    path.resize(path.size() * 2);
  }
  path += L".loaded";
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveMark(self);
  return TRUE;
}

extern "C" __declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return 0;
}
