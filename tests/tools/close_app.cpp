// close_app.exe: closes the running Tamberlo of this session as Windows
// Installer's Restart Manager does before it replaces or removes the
// program's files: WM_QUERYENDSESSION and then WM_ENDSESSION, both with
// ENDSESSION_CLOSEAPP, to each Tamberlo window of this session and user, and
// a bounded wait for its process to end. Wine's msiexec has no Restart
// Manager; the installer tests run this tool before an upgrade or uninstall.
//
// Exit codes: 0 every copy found agreed and ended (its exit code is shown);
// 1 a copy did not answer, refused or did not end within the bound;
// 2 no Tamberlo window was found in this session.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/win32/another_start_win32.h"
#include "support/time_factor.h"

namespace {

// Bounds of a Windows desktop; a slower test machine scales them.
const UINT kAnswerBoundMs = testsupport::ScaledMs(10000);
const DWORD kEndBoundMs = testsupport::ScaledMs(15000);

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept {
    if (handle != nullptr) ::CloseHandle(handle);
  }
};

// Milliseconds since `began`, for the steps' lines.
long long MsSince(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               began)
      .count();
}

// Closes the copy behind `window`; true when it agreed and ended. Each step
// is said as it is done, with its time, so that a failure shows how far it
// came.
bool CloseCopy(HWND window) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  const auto began = std::chrono::steady_clock::now();
  const std::unique_ptr<void, HandleCloser> process(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    std::printf("close_app: cannot open process %lu (error %lu)\n", pid, ::GetLastError());
    return false;
  }
  DWORD_PTR agreed = 0;
  if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP,
                             SMTO_BLOCK | SMTO_ABORTIFHUNG, kAnswerBoundMs, &agreed)) {
    std::printf("close_app: process %lu did not answer WM_QUERYENDSESSION within %u ms\n", pid,
                kAnswerBoundMs);
    return false;
  }
  if (agreed == FALSE) {
    std::printf("close_app: process %lu refused to close\n", pid);
    // The session does not end for it after all, as Restart Manager tells.
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP,
                          SMTO_BLOCK | SMTO_ABORTIFHUNG, kAnswerBoundMs, &ignored);
    return false;
  }
  std::printf("close_app: process %lu agreed to close after %lld ms\n", pid, MsSince(began));
  DWORD_PTR ignored = 0;
  if (!::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP,
                             SMTO_BLOCK | SMTO_ABORTIFHUNG, kAnswerBoundMs, &ignored) &&
      ::IsWindow(window)) {
    std::printf("close_app: process %lu did not answer WM_ENDSESSION within %u ms\n", pid,
                kAnswerBoundMs);
    return false;
  }
  std::printf("close_app: process %lu had WM_ENDSESSION after %lld ms; its window %s\n", pid,
              MsSince(began), ::IsWindow(window) ? "is still there" : "is gone");
  if (::WaitForSingleObject(process.get(), kEndBoundMs) != WAIT_OBJECT_0) {
    std::printf("close_app: process %lu still runs %lu ms after WM_ENDSESSION\n", pid,
                kEndBoundMs);
    return false;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  std::printf("close_app: process %lu ended with exit code %lu\n", pid, code);
  return true;
}

}  // namespace

int main() {
  // Unbuffered: what was said reaches the caller even if this process is
  // ended before its own end.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::vector<HWND> windows = platform::win32::RunningCopyWindows();
  if (windows.empty()) {
    std::printf("close_app: no running Tamberlo in this session\n");
    return 2;
  }
  bool all = true;
  for (HWND window : windows) all = CloseCopy(window) && all;
  std::fflush(stdout);
  return all ? 0 : 1;
}
