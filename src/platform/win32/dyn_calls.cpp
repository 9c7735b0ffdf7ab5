#include "platform/win32/dyn_calls.h"

#include <iterator>
#include <string>
#include <utility>

namespace platform::win32::dyn {
namespace {

// `name` in the already loaded system DLL `module`, as the type `Fn`.
template <class Fn>
Fn Lookup(const wchar_t* module, const char* name) noexcept {
  HMODULE loaded = ::GetModuleHandleW(module);
  FARPROC proc = loaded != nullptr ? ::GetProcAddress(loaded, name) : nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// `name` loaded from the system folder by its full path: for a Windows 7
// without update KB2533623, whose loader does not know
// LOAD_LIBRARY_SEARCH_SYSTEM32 and refuses it as an invalid parameter.
HMODULE LoadByFullPath(const wchar_t* name) noexcept {
  wchar_t folder[MAX_PATH + 1] = L"";
  const UINT n = ::GetSystemDirectoryW(folder, static_cast<UINT>(std::size(folder)));
  if (n == 0 || n >= std::size(folder)) return nullptr;
  try {
    std::wstring path(folder, n);
    if (path.back() != L'\\') path += L'\\';
    path += name;
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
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

GetDpiForSystemFn GetDpiForSystem() noexcept {
  static const auto fn = Lookup<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem");
  return fn;
}

GetSystemMetricsForDpiFn GetSystemMetricsForDpi() noexcept {
  static const auto fn =
      Lookup<GetSystemMetricsForDpiFn>(L"user32.dll", "GetSystemMetricsForDpi");
  return fn;
}

RtlGetVersionFn RtlGetVersion() noexcept {
  static const auto fn = Lookup<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
  return fn;
}

// ---------------------------------------------------------------------------
// SystemModule
// ---------------------------------------------------------------------------

SystemModule::SystemModule(const wchar_t* name) noexcept {
  module_ = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module_ == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    module_ = LoadByFullPath(name);
  }
  if (module_ == nullptr) {
    error_ = ::GetLastError();
    if (error_ == 0) error_ = ERROR_MOD_NOT_FOUND;
  }
}

SystemModule::~SystemModule() {
  if (module_ != nullptr) ::FreeLibrary(module_);
}

SystemModule::SystemModule(SystemModule&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), error_(std::exchange(other.error_, 0)) {}

SystemModule& SystemModule::operator=(SystemModule&& other) noexcept {
  if (this != &other) {
    if (module_ != nullptr) ::FreeLibrary(module_);
    module_ = std::exchange(other.module_, nullptr);
    error_ = std::exchange(other.error_, 0);
  }
  return *this;
}

// ---------------------------------------------------------------------------
// comdlg32, shcore, uxtheme, comctl32 and ole32
// ---------------------------------------------------------------------------

std::optional<FileDialogCalls> FileDialog(DWORD& error) noexcept {
  static SystemModule comdlg32;
  static FileDialogCalls calls;
  if (!comdlg32) {
    SystemModule loaded(L"comdlg32.dll");
    if (!loaded) {
      error = loaded.Error();
      return std::nullopt;
    }
    FileDialogCalls found;
    found.getOpenFileName = loaded.Find<GetOpenFileNameWFn>("GetOpenFileNameW");
    found.extendedError = loaded.Find<CommDlgExtendedErrorFn>("CommDlgExtendedError");
    if (found.getOpenFileName == nullptr || found.extendedError == nullptr) {
      error = ERROR_PROC_NOT_FOUND;
      return std::nullopt;
    }
    comdlg32 = std::move(loaded);
    calls = found;
  }
  error = 0;
  return calls;
}

GetDpiForMonitorFn GetDpiForMonitor() noexcept {
  static SystemModule shcore;
  static GetDpiForMonitorFn fn = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    shcore = SystemModule(L"shcore.dll");
    fn = shcore.Find<GetDpiForMonitorFn>("GetDpiForMonitor");
  }
  return fn;
}

std::optional<AppModeCalls> AppMode() noexcept {
  static SystemModule uxtheme;
  static AppModeCalls calls;
  static bool tried = false;
  if (!tried) {
    tried = true;
    SystemModule loaded(L"uxtheme.dll");
    AppModeCalls found;
    found.setPreferredAppMode = loaded.Find<SetPreferredAppModeFn>(MAKEINTRESOURCEA(135));
    found.flushMenuThemes = loaded.Find<FlushMenuThemesFn>(MAKEINTRESOURCEA(136));
    found.refreshPolicy =
        loaded.Find<RefreshImmersiveColorPolicyStateFn>(MAKEINTRESOURCEA(104));
    if (found.setPreferredAppMode != nullptr && found.flushMenuThemes != nullptr) {
      uxtheme = std::move(loaded);
      calls = found;
    }
  }
  if (!uxtheme) return std::nullopt;
  return calls;
}

DWORD LinkControlClass() noexcept {
  static SystemModule comctl32;
  if (comctl32) return 0;
  SystemModule loaded(L"comctl32.dll");
  if (!loaded) return loaded.Error();
  using InitCommonControlsExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  const auto init = loaded.Find<InitCommonControlsExFn>("InitCommonControlsEx");
  if (init == nullptr) return ERROR_PROC_NOT_FOUND;
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LINK_CLASS};
  if (!init(&classes)) return ERROR_CLASS_DOES_NOT_EXIST;
  comctl32 = std::move(loaded);
  return 0;
}

std::optional<ComCalls> Com(const SystemModule& ole32) noexcept {
  ComCalls calls;
  calls.initialize = ole32.Find<CoInitializeExFn>("CoInitializeEx");
  calls.uninitialize = ole32.Find<CoUninitializeFn>("CoUninitialize");
  calls.createInstance = ole32.Find<CoCreateInstanceFn>("CoCreateInstance");
  if (calls.initialize == nullptr || calls.uninitialize == nullptr ||
      calls.createInstance == nullptr) {
    return std::nullopt;
  }
  return calls;
}

}  // namespace platform::win32::dyn
