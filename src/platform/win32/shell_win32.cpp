// Shell, file and process services on Windows: the Active Desktop object,
// the date, file lengths, paths, starting a program and the product name.
#include <windows.h>
// shlobj.h declares IActiveDesktop only after wininet.h.
#include <wininet.h>
#include <shlobj.h>
#include <winver.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/common/version_info.h"
#include "platform/platform.h"
#include "platform/win32/com_win32.h"

namespace platform {
namespace {

static_assert(sizeof(COMPONENTSOPT) == 12);
static_assert(sizeof(WALLPAPEROPT) == 8);

// A text handed on to a wide-character function that reads up to the first
// NUL: one inside it would silently cut it short.
bool HasNul(std::u16string_view text) { return text.find(u'\0') != std::u16string_view::npos; }

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

[[noreturn]] void Raise(std::int32_t number) { throw Failure(number, DescribeError(number)); }

struct ComRelease {
  void operator()(IUnknown* object) const noexcept { object->Release(); }
};

class ShellActiveDesktop final : public ActiveDesktop {
 public:
  ShellActiveDesktop(std::unique_ptr<win32::ComScope> com,
                     std::unique_ptr<IActiveDesktop, ComRelease> object)
      : com_(std::move(com)), object_(std::move(object)) {}

  std::int32_t GetDesktopItemOptions(ComponentsOpt& options, std::uint32_t reserved) override {
    COMPONENTSOPT native{};
    native.dwSize = options.dwSize;
    native.fEnableComponents = static_cast<BOOL>(options.fEnableComponents);
    native.fActiveDesktop = static_cast<BOOL>(options.fActiveDesktop);
    const HRESULT hr = object_->GetDesktopItemOptions(&native, reserved);
    if (SUCCEEDED(hr)) {
      options.fEnableComponents = static_cast<std::uint32_t>(native.fEnableComponents);
      options.fActiveDesktop = static_cast<std::uint32_t>(native.fActiveDesktop);
    }
    return hr;
  }

  std::int32_t SetWallpaperOptions(const WallpaperOpt& options, std::uint32_t reserved) override {
    WALLPAPEROPT native{};
    native.dwSize = options.dwSize;
    native.dwStyle = options.dwStyle;
    return object_->SetWallpaperOptions(&native, reserved);
  }

  std::int32_t SetWallpaper(std::u16string_view path, std::uint32_t reserved) override {
    if (HasNul(path)) return E_INVALIDARG;
    const std::wstring text = Wide(path);
    return object_->SetWallpaper(text.c_str(), reserved);
  }

  std::int32_t ApplyChanges(std::uint32_t flags) override { return object_->ApplyChanges(flags); }

 private:
  // COM stays ready while the object lives; declared first, left last.
  std::unique_ptr<win32::ComScope> com_;
  std::unique_ptr<IActiveDesktop, ComRelease> object_;
};

}  // namespace

std::int32_t CreateActiveDesktop(std::unique_ptr<ActiveDesktop>& object) {
  object.reset();
  // COM is made ready here, not at start: a start that finds nothing to set
  // never loads ole32. When it cannot be made ready, that is the creation's
  // answer, and the caller's rules for a failed creation apply.
  auto com = std::make_unique<win32::ComScope>();
  if (FAILED(com->Result())) return com->Result();
  IActiveDesktop* raw = nullptr;
  const HRESULT hr = com->Calls().createInstance(CLSID_ActiveDesktop, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IActiveDesktop, reinterpret_cast<void**>(&raw));
  if (FAILED(hr)) return hr;
  if (raw == nullptr) return E_POINTER;
  std::unique_ptr<IActiveDesktop, ComRelease> held(raw);
  object = std::make_unique<ShellActiveDesktop>(std::move(com), std::move(held));
  return S_OK;
}

// The shell's own wallpaper setting, for a system without Active Desktop.

namespace {

constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";
constexpr wchar_t kWallpaperStyleName[] = L"WallpaperStyle";
constexpr wchar_t kTileWallpaperName[] = L"TileWallpaper";

using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&::RegCloseKey)>;

// The thread's last error as the shell's reason; a refusal that gives none
// is an unspecified one.
[[noreturn]] void RaiseShellRefusal() {
  const DWORD code = ::GetLastError();
  Raise(code != ERROR_SUCCESS ? static_cast<std::int32_t>(code) : E_FAIL);
}

std::optional<std::u16string> ReadText(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) Raise(status);
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
  status = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                              &size);
  if (status != ERROR_SUCCESS) Raise(status);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::u16string();
  return std::u16string(data.data(), data.data() + ::wcslen(data.data()));
}

}  // namespace

ShellStyleValues ShellWallpaperStyle() {
  HKEY raw = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_QUERY_VALUE, &raw);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS) Raise(status);
  const KeyHandle key(raw, &::RegCloseKey);
  return {ReadText(key.get(), kWallpaperStyleName), ReadText(key.get(), kTileWallpaperName)};
}

void SetShellWallpaperStyle(const ShellStyleValues& values) {
  for (const auto& value : {values.wallpaperStyle, values.tileWallpaper}) {
    if (value && HasNul(*value)) Raise(ERROR_INVALID_PARAMETER);
  }
  HKEY raw = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &raw,
                                     nullptr);
  if (status != ERROR_SUCCESS) Raise(status);
  const KeyHandle key(raw, &::RegCloseKey);
  for (const auto& [name, value] : {std::pair{kWallpaperStyleName, &values.wallpaperStyle},
                                    std::pair{kTileWallpaperName, &values.tileWallpaper}}) {
    if (*value) {
      const std::wstring text = Wide(**value);
      status = ::RegSetValueExW(key.get(), name, 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else {
      status = ::RegDeleteValueW(key.get(), name);
      if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) Raise(status);
  }
}

void SetShellWallpaper(std::u16string_view path, std::uint32_t winIni) {
  if (HasNul(path)) Raise(ERROR_INVALID_PARAMETER);
  std::wstring text = Wide(path);  // the shell takes a writable pointer
  ::SetLastError(ERROR_SUCCESS);
  if (!::SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, text.data(), winIni)) RaiseShellRefusal();
}

std::u16string ShellWallpaper() {
  // The shell copies at most the buffer's length; one longer than any path
  // it can hold leaves room to see that the copy was whole.
  std::vector<wchar_t> buffer(32768, L'\0');
  ::SetLastError(ERROR_SUCCESS);
  if (!::SystemParametersInfoW(SPI_GETDESKWALLPAPER, static_cast<UINT>(buffer.size()),
                               buffer.data(), 0)) {
    RaiseShellRefusal();
  }
  buffer.back() = L'\0';
  return std::u16string(buffer.data(), buffer.data() + ::wcslen(buffer.data()));
}

LocalDate Today() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return LocalDate{now.wYear, now.wMonth, now.wDay};
}

std::chrono::milliseconds SteadyTime() {
  return std::chrono::milliseconds(static_cast<std::int64_t>(::GetTickCount64()));
}

std::int64_t FileLength(std::u16string_view path) {
  if (path.empty()) Raise(ERROR_FILE_NOT_FOUND);
  if (HasNul(path)) Raise(ERROR_INVALID_NAME);
  const std::wstring name = Wide(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) RaiseLastError();
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Raise(kErrDirectoryNotSupported);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

std::u16string FullPathName(std::u16string_view path) {
  if (path.empty()) Raise(ERROR_INVALID_NAME);
  if (HasNul(path)) Raise(ERROR_INVALID_NAME);
  const std::wstring name = Wide(path);
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(buffer.size()),
                                       buffer.data(), nullptr);
    if (n == 0) RaiseLastError();
    if (n < buffer.size()) return std::u16string(buffer.data(), buffer.data() + n);
    buffer.resize(n + 1);  // n counts the terminator when the buffer was short
  }
  Raise(ERROR_FILENAME_EXCED_RANGE);
}

std::optional<std::u16string> ShortPathName(std::u16string_view path) {
  if (path.empty() || HasNul(path)) return std::nullopt;
  // A full path longer than MAX_PATH is reached only through the "\\?\"
  // form; the answer then comes in that form too.
  constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
  const bool drivePath = path.size() > 2 && path[1] == u':' && path[2] == u'\\';
  const bool longForm = drivePath && path.size() >= MAX_PATH;
  const std::wstring name = longForm ? std::wstring(kLongPrefix) + Wide(path) : Wide(path);
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n =
        ::GetShortPathNameW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      std::wstring_view answer(buffer.data(), n);
      if (longForm && answer.starts_with(kLongPrefix)) answer.remove_prefix(kLongPrefix.size());
      return std::u16string(answer.begin(), answer.end());
    }
    buffer.resize(n + 1);  // n counts the terminator when the buffer was short
  }
  return std::nullopt;
}

std::u16string WindowsDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD n = ::GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = ::GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  }
  if (n == 0 || n >= buffer.size()) RaiseLastError();
  std::u16string directory(buffer.data(), buffer.data() + n);
  if (directory.size() > 3 && directory.back() == u'\\') directory.pop_back();
  return directory;
}

void StartProgram(std::u16string_view application, std::u16string_view commandLine, int show) {
  // Only a full path: "C:\..." or "\\server\...". A bare or relative name
  // would be looked for in the current folder.
  const bool full =
      (application.size() > 3 && application[1] == u':' && application[2] == u'\\') ||
      (application.size() > 2 && application[0] == u'\\' && application[1] == u'\\');
  if (!full) Raise(ERROR_BAD_PATHNAME);
  if (HasNul(application) || HasNul(commandLine)) Raise(ERROR_INVALID_PARAMETER);

  const std::wstring program = Wide(application);
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());  // writable, as required
  line.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(show);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    RaiseLastError();
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

std::int32_t RegisterApplicationRestart(std::u16string_view commandLine, std::uint32_t flags) {
  if (HasNul(commandLine)) return E_INVALIDARG;
  const std::wstring arguments = Wide(commandLine);
  return ::RegisterApplicationRestart(arguments.c_str(), flags);
}

std::u16string ProductName() {
  // From the program's own resource, not through VERSION.dll: that DLL is not
  // one of the system's known DLLs, so the loader would take a version.dll
  // lying beside the program before any code of ours runs.
  const HMODULE self = ::GetModuleHandleW(nullptr);
  const HRSRC found = ::FindResourceW(self, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  if (found == nullptr) return {};
  const DWORD size = ::SizeofResource(self, found);
  const HGLOBAL loaded = ::LoadResource(self, found);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return {};
  return VersionInfoString({static_cast<const unsigned char*>(data), size}, u"ProductName");
}

}  // namespace platform
