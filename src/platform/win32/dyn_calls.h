// System functions the program uses where the system has them, or only once
// it needs them, looked up at run time.
//
// Some are missing on older systems: a missing import would keep the program
// from starting at all. Those are taken from a system DLL that every process
// has loaded already (kernel32, user32), by GetModuleHandleW; each answer is
// null where the system has no such function.
//
// Others live in DLLs that cost the start-up dearly (comdlg32 brings comctl32
// and the printing DLLs along, ole32 brings combase and rpcrt4) and that only
// the file dialog and the wallpaper need. Those DLLs are loaded at first need,
// from the system folder only (a DLL of that name beside the program or in
// the current folder is never taken), by SystemModule.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <commdlg.h>
#include <commctrl.h>

#include <optional>

namespace platform::win32::dyn {

// kernel32: Windows 8, and Windows 7 with update KB2533623.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
SetDefaultDllDirectoriesFn SetDefaultDllDirectories() noexcept;

// user32: Windows 10 1607 and later. Takes and returns a
// DPI_AWARENESS_CONTEXT (a handle-sized value).
using SetThreadDpiAwarenessContextFn = void*(WINAPI*)(void*);
SetThreadDpiAwarenessContextFn SetThreadDpiAwarenessContext() noexcept;
// user32: Windows 10 1607 and later.
using GetDpiForSystemFn = UINT(WINAPI*)();
GetDpiForSystemFn GetDpiForSystem() noexcept;
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
GetSystemMetricsForDpiFn GetSystemMetricsForDpi() noexcept;

// ntdll: the system's real version, which no manifest changes (GetVersionEx
// answers a program by the versions its manifest names). An NTSTATUS.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
RtlGetVersionFn RtlGetVersion() noexcept;

// shcore: Windows 8.1 and later. GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI
// = 0, &x, &y), an HRESULT. shcore is loaded at the first call and stays
// loaded; null where it or the function is missing. Only the windows'
// thread calls it.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
GetDpiForMonitorFn GetDpiForMonitor() noexcept;

// A DLL of the system folder, loaded by this object and freed with it.
class SystemModule {
 public:
  SystemModule() noexcept = default;
  // Loads `name` (a bare file name, "comdlg32.dll") from the system folder.
  // On failure the object holds nothing and Error() says why.
  explicit SystemModule(const wchar_t* name) noexcept;
  ~SystemModule();
  SystemModule(SystemModule&& other) noexcept;
  SystemModule& operator=(SystemModule&& other) noexcept;
  SystemModule(const SystemModule&) = delete;
  SystemModule& operator=(const SystemModule&) = delete;

  explicit operator bool() const noexcept { return module_ != nullptr; }
  HMODULE Get() const noexcept { return module_; }
  // The system error code of the failed load; 0 when loaded.
  DWORD Error() const noexcept { return error_; }

  // `name` in the module as the type `Fn`; null when the module was not
  // loaded or has no such function.
  template <class Fn>
  Fn Find(const char* name) const noexcept {
    FARPROC proc = module_ != nullptr ? ::GetProcAddress(module_, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
  }

 private:
  HMODULE module_ = nullptr;
  DWORD error_ = 0;
};

// comdlg32: the file-open dialog.
using GetOpenFileNameWFn = BOOL(WINAPI*)(OPENFILENAMEW*);
using CommDlgExtendedErrorFn = DWORD(WINAPI*)();
struct FileDialogCalls {
  GetOpenFileNameWFn getOpenFileName = nullptr;
  CommDlgExtendedErrorFn extendedError = nullptr;
};
// The dialog's functions. comdlg32 is loaded at the first call that finds
// it and stays loaded from then on: the dialog leaves state behind in the
// process (its list of folders last visited, hooks of comctl32) that must
// not outlive its code. Nothing, with the system error code in `error`,
// when the DLL cannot be loaded or lacks a function; a later call tries
// again. Only the windows' thread calls it.
std::optional<FileDialogCalls> FileDialog(DWORD& error) noexcept;

// uxtheme: the menus' app mode, exported by ordinal alone (their meaning is
// in platform/common/menu_theme.h). SetPreferredAppMode (135) returns the
// mode before; FlushMenuThemes (136); RefreshImmersiveColorPolicyState (104).
using SetPreferredAppModeFn = int(WINAPI*)(int);
using FlushMenuThemesFn = void(WINAPI*)();
using RefreshImmersiveColorPolicyStateFn = void(WINAPI*)();
struct AppModeCalls {
  SetPreferredAppModeFn setPreferredAppMode = nullptr;
  FlushMenuThemesFn flushMenuThemes = nullptr;
  RefreshImmersiveColorPolicyStateFn refreshPolicy = nullptr;  // null where missing
};
// The entries. uxtheme is loaded from the system folder at the first call
// and stays loaded when 135 and 136 are found (the mode set lives in it);
// nothing when it cannot be loaded or lacks one of those two (then it is
// freed again, and later calls answer the same); 104 is taken where it is
// there. Only the windows' thread calls it.
std::optional<AppModeCalls> AppMode() noexcept;

// comctl32: the link control of the About window (the class "SysLink"). It
// is no known DLL: imported, a comctl32.dll beside the program would be
// loaded before its first instruction. Loaded from the system folder at the
// first call, by its bare name, so that the manifest's dependency on the
// common controls' version 6 (which alone has the link control) takes it
// from the side-by-side store; it stays loaded, as the control's window
// procedure lives in it. Returns 0 once InitCommonControlsEx has made the
// class ready, else the system error code (a later call tries again). Only
// the windows' thread calls it.
DWORD LinkControlClass() noexcept;

// ole32: COM on a thread.
using CoInitializeExFn = HRESULT(WINAPI*)(void*, DWORD);
using CoUninitializeFn = void(WINAPI*)();
using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**);
struct ComCalls {
  CoInitializeExFn initialize = nullptr;
  CoUninitializeFn uninitialize = nullptr;
  CoCreateInstanceFn createInstance = nullptr;
};
// COM's functions in `ole32` (loaded by the caller); nothing when one is
// missing.
std::optional<ComCalls> Com(const SystemModule& ole32) noexcept;

}  // namespace platform::win32::dyn
