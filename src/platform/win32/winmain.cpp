// The program's entry point: harden the process, make the window's thread
// ready for COM, then run the start-up window until it is unloaded.
#include <windows.h>
#include <objbase.h>

#include "platform/platform.h"
#include "platform/win32/dyn_calls.h"
#include "platform/win32/form_runtime.h"

namespace {

// COM on the window's thread, for the Active Desktop object.
class ComApartment {
 public:
  ComApartment() : ready_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (ready_) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool ready_;
};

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
  ComApartment com;
  return platform::win32::RunForm([] { return platform::CreateStartupForm(); });
}
