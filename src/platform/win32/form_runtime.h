// The Windows form runtime's entry for the program's start-up code and for
// the Windows tests. Not part of the seam: the logic never includes it.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"

namespace platform::win32 {

// Creates the start-up window with `createForm`, raises its Load event and
// runs the message loop until the window is unloaded. Returns the program's
// exit code: 0 after a normal unload, 1 after an unguarded failure (already
// reported to the user in a message box).
int RunForm(const std::function<std::unique_ptr<Form>()>& createForm);

// Makes the calling thread per-monitor DPI aware for its lifetime, so that a
// dialog opened meanwhile is drawn sharp on a scaled screen (and the screen's
// real scale can be read), and restores the previous awareness afterwards.
// Does nothing where the system has no per-thread awareness (before
// Windows 10 1607) or refuses it.
class SharpDialogScope {
 public:
  SharpDialogScope();
  ~SharpDialogScope();
  SharpDialogScope(const SharpDialogScope&) = delete;
  SharpDialogScope& operator=(const SharpDialogScope&) = delete;

  // The thread is per-monitor aware now.
  bool Active() const noexcept { return previous_ != nullptr; }

 private:
  void* previous_ = nullptr;
};

}  // namespace platform::win32
