// COM on the windows' thread, made ready only where it is needed: the
// Active Desktop object and the file dialog (whose shell parts expect a
// single-threaded apartment on the thread that shows it). A program whose
// start needs neither never loads ole32 and what it brings along.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/win32/dyn_calls.h"

namespace platform::win32 {

// COM ready on the calling thread for the lifetime of this object: ole32
// loaded from the system folder, the thread in a single-threaded apartment
// (or in the apartment it was in already). Scopes nest.
class ComScope {
 public:
  ComScope() noexcept;
  ~ComScope();
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  // S_OK when COM is ready; else why not, as an HRESULT.
  HRESULT Result() const noexcept { return result_; }
  // COM's functions; only while Result() succeeds.
  const dyn::ComCalls& Calls() const noexcept { return calls_; }

 private:
  dyn::SystemModule ole32_;
  dyn::ComCalls calls_;
  HRESULT result_ = E_UNEXPECTED;
  bool entered_ = false;  // CoInitializeEx to be undone
};

// Where the windows' thread runs (RunForm), the file dialog's apartment is
// kept from the first dialog on until the thread's run ends: the shell
// objects the dialog makes may be cached by the shell beyond the dialog, and
// leaving the apartment would unload their code under them. The Active
// Desktop object leaves no such thing behind; its scope alone closes the
// apartment again when the object is released, which hands back what COM
// took (about 800 KiB of working set under Wine, bench/README.md).
class ComKeeper {
 public:
  ComKeeper() noexcept;
  ~ComKeeper();
  ComKeeper(const ComKeeper&) = delete;
  ComKeeper& operator=(const ComKeeper&) = delete;

  // Keeps COM ready on the calling thread until its keeper ends; nothing
  // on a thread without a keeper.
  static void Keep() noexcept;

 private:
  std::optional<ComScope> kept_;
  ComKeeper* outer_;
};

}  // namespace platform::win32
