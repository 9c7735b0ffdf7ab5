// The program's entry point: harden the process, hand the start over to a
// copy that runs already in this session (another_start_win32.h), or else
// run the start-up window until it is unloaded. COM is made ready where it is used
// (com_win32.h), not here: most starts never need it.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/another_start_win32.h"
#include "platform/win32/dyn_calls.h"
#include "platform/win32/form_runtime.h"

namespace {

void HardenProcess() {
  // DLLs come from the system folder only: one planted beside the program or
  // in the current folder is never loaded.
  // Looked up at run time: Windows 7 has it only with update KB2533623, and
  // a missing import would keep the program from starting at all.
  if (const auto setDefault = platform::win32::dyn::SetDefaultDllDirectories()) {
    setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  ::SetDllDirectoryW(L"");
  ::HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  HardenProcess();
  // Held for the whole run: a later start in this session finds this copy.
  platform::win32::StartMarker marker;
  if (platform::win32::HandOverToRunningCopy(marker) == platform::StartOutcome::kHandedOver) {
    return 0;
  }
  return platform::win32::RunForm([] { return platform::CreateStartupForm(); });
}
