// A second start in the same user session, on Windows (see
// platform/common/another_start.h for the rule): the marker is a mutex in the
// session's Local\ namespace named after the product and the user, held
// (owned) by the copy that made it for its whole run; the running copy's
// window answers a registered message. Not part of the seam.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/common/another_start.h"

namespace platform::win32 {

// The registered message a new start sends to the running copy's window,
// and the answer of a copy that takes the start over.
UINT AnotherStartMessage() noexcept;
inline constexpr LRESULT kAnotherStartTaken = 0x54414D42;  // "TAMB"

// The top-level windows of running copies of the program (class
// "TamberloForm") that belong to a process of this session and of this user,
// other than this process. A window of another session, of another user, or
// of a process whose user cannot be read is never taken.
std::vector<HWND> RunningCopyWindows();

// The session's marker that the program runs, for this process's lifetime:
// made and owned when no copy had made it, opened otherwise. Released and
// closed when it goes.
class StartMarker {
 public:
  StartMarker();
  ~StartMarker();
  StartMarker(const StartMarker&) = delete;
  StartMarker& operator=(const StartMarker&) = delete;

  // Another copy had made the marker before this process.
  bool OthersMarked() const noexcept { return othersMarked_; }
  // Waits up to `milliseconds` for the copy holding the marker to end; true
  // when it has and this process holds the marker now.
  bool WaitFreed(DWORD milliseconds) noexcept;

 private:
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
  bool othersMarked_ = false;
};

// Marks the session, or hands this start over to a running copy: the
// outcome of DecideStart with the bounds of platform/common/another_start.h.
StartOutcome HandOverToRunningCopy(StartMarker& marker);

}  // namespace platform::win32
