#include "platform/win32/dyn_calls.h"

namespace platform::win32::dyn {
namespace {

// `name` in the already loaded system DLL `module`, as the type `Fn`.
template <class Fn>
Fn Lookup(const wchar_t* module, const char* name) noexcept {
  HMODULE loaded = ::GetModuleHandleW(module);
  FARPROC proc = loaded != nullptr ? ::GetProcAddress(loaded, name) : nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

SetDefaultDllDirectoriesFn SetDefaultDllDirectories() noexcept {
  static const auto fn =
      Lookup<SetDefaultDllDirectoriesFn>(L"kernel32.dll", "SetDefaultDllDirectories");
  return fn;
}

SetThreadDpiAwarenessContextFn SetThreadDpiAwarenessContext() noexcept {
  static const auto fn =
      Lookup<SetThreadDpiAwarenessContextFn>(L"user32.dll", "SetThreadDpiAwarenessContext");
  return fn;
}

}  // namespace platform::win32::dyn
