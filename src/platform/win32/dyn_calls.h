// System functions the program uses where the system has them, looked up at
// run time: a missing import would keep the program from starting at all on
// a system that lacks one. Each is taken from a system DLL that every
// process has loaded already (kernel32, user32), by GetModuleHandleW, never
// loaded by name; each answer is null where the system has no such function.
#pragma once

#include <windows.h>

namespace platform::win32::dyn {

// kernel32: Windows 8, and Windows 7 with update KB2533623.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
SetDefaultDllDirectoriesFn SetDefaultDllDirectories() noexcept;

// user32: Windows 10 1607 and later. Takes and returns a
// DPI_AWARENESS_CONTEXT (a handle-sized value).
using SetThreadDpiAwarenessContextFn = void*(WINAPI*)(void*);
SetThreadDpiAwarenessContextFn SetThreadDpiAwarenessContext() noexcept;

}  // namespace platform::win32::dyn
