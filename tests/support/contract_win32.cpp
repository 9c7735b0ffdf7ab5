// The registry cases against the real registry (advapi32). Each sandbox key
// is removed afterwards, and so are the parents the tests made, when empty.
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "support/contract.h"

namespace contract {
namespace {

int gSandboxes = 0;
constexpr wchar_t kTestsKey[] = L"Software\\Ferrowind\\TamberloTests";
constexpr wchar_t kMakerKey[] = L"Software\\Ferrowind";

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Removes a key that holds neither values nor subkeys.
void RemoveIfEmpty(const wchar_t* path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  DWORD subKeys = 0;
  DWORD values = 0;
  const LONG status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                         &values, nullptr, nullptr, nullptr, nullptr);
  ::RegCloseKey(key);
  if (status == ERROR_SUCCESS && subKeys == 0 && values == 0) {
    ::RegDeleteKeyW(HKEY_CURRENT_USER, path);
  }
}

void RemoveTree(const std::wstring& path) {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  ::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

}  // namespace

RegistrySandbox::RegistrySandbox() {
  const std::string n = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++gSandboxes);
  keyPath_ = u"Software\\Ferrowind\\TamberloTests\\" + std::u16string(n.begin(), n.end());
  RemoveTree(Wide(keyPath_));  // left over from an earlier run
}

RegistrySandbox::~RegistrySandbox() {
  RemoveTree(Wide(keyPath_));
  RemoveIfEmpty(kTestsKey);
  RemoveIfEmpty(kMakerKey);
}

std::uint32_t RegistrySandbox::CodePage() { return ::GetACP(); }

void RegistrySandbox::PutRaw(std::u16string_view keyPath, std::u16string_view valueName,
                             std::uint32_t type, std::string_view data) {
  HKEY key = nullptr;
  if (::RegCreateKeyExA(HKEY_CURRENT_USER, platform::ToAnsi(keyPath).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  const std::string bytes(data);
  ::RegSetValueExA(key, platform::ToAnsi(valueName).c_str(), 0, type,
                   reinterpret_cast<const BYTE*>(bytes.c_str()), static_cast<DWORD>(bytes.size()));
  ::RegCloseKey(key);
}

std::optional<RawValue> RegistrySandbox::GetRaw(std::u16string_view keyPath,
                                                std::u16string_view valueName) {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, platform::ToAnsi(keyPath).c_str(), 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::string name = platform::ToAnsi(valueName);
  std::optional<RawValue> raw;
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<BYTE> buffer(size + 1u, 0);
    DWORD received = size;
    if (::RegQueryValueExA(key, name.c_str(), nullptr, &type, buffer.data(), &received) ==
        ERROR_SUCCESS) {
      raw = RawValue{type, std::string(reinterpret_cast<const char*>(buffer.data()), received)};
    }
  }
  ::RegCloseKey(key);
  return raw;
}

bool RegistrySandbox::KeyExists(std::u16string_view keyPath) {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, platform::ToAnsi(keyPath).c_str(), 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(key);
  return true;
}

}  // namespace contract
