// The registry functions of advapi32, ANSI forms.
#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

// Predefined roots are 32-bit values with the top bit set; a 64-bit HKEY
// holds them sign-extended (HKEY_CURRENT_USER is 0xFFFFFFFF80000001 there).
HKEY ToHkey(RegKey key) {
  if (key >= 0x80000000u && key <= 0x800000FFu) {
    const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
    return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(value));
  }
  return reinterpret_cast<HKEY>(key);
}

RegKey FromHkey(HKEY key) { return reinterpret_cast<RegKey>(key); }

}  // namespace

std::int32_t RegCreateKeyExA(RegKey root, const std::string& subKey, std::uint32_t reserved,
                             const char* keyClass, std::uint32_t options, std::uint32_t samDesired,
                             const void* securityAttributes, RegKey* result,
                             std::uint32_t* disposition) {
  HKEY key = nullptr;
  DWORD how = 0;
  const LONG status = ::RegCreateKeyExA(
      ToHkey(root), subKey.c_str(), reserved, const_cast<LPSTR>(keyClass), options, samDesired,
      static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void*>(securityAttributes)),
      result != nullptr ? &key : nullptr, disposition != nullptr ? &how : nullptr);
  if (result != nullptr) *result = status == ERROR_SUCCESS ? FromHkey(key) : 0;
  if (disposition != nullptr && status == ERROR_SUCCESS) *disposition = how;
  return static_cast<std::int32_t>(status);
}

std::int32_t RegOpenKeyExA(RegKey root, const std::string& subKey, std::uint32_t options,
                           std::uint32_t samDesired, RegKey* result) {
  HKEY key = nullptr;
  const LONG status = ::RegOpenKeyExA(ToHkey(root), subKey.c_str(), options, samDesired,
                                      result != nullptr ? &key : nullptr);
  if (result != nullptr) *result = status == ERROR_SUCCESS ? FromHkey(key) : 0;
  return static_cast<std::int32_t>(status);
}

std::int32_t RegQueryValueExA(RegKey key, const std::string& valueName, std::uint32_t* reserved,
                              std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) {
  DWORD reservedWord = reserved != nullptr ? *reserved : 0;
  DWORD typeWord = type != nullptr ? *type : 0;
  DWORD sizeWord = dataSize != nullptr ? *dataSize : 0;
  const LONG status = ::RegQueryValueExA(
      ToHkey(key), valueName.c_str(), reserved != nullptr ? &reservedWord : nullptr,
      type != nullptr ? &typeWord : nullptr, data, dataSize != nullptr ? &sizeWord : nullptr);
  if (type != nullptr) *type = typeWord;
  if (dataSize != nullptr) *dataSize = sizeWord;
  return static_cast<std::int32_t>(status);
}

std::int32_t RegSetValueExA(RegKey key, const std::string& valueName, std::uint32_t reserved,
                            std::uint32_t type, const std::uint8_t* data, std::uint32_t dataSize) {
  return static_cast<std::int32_t>(
      ::RegSetValueExA(ToHkey(key), valueName.c_str(), reserved, type, data, dataSize));
}

std::int32_t RegCloseKey(RegKey key) { return static_cast<std::int32_t>(::RegCloseKey(ToHkey(key))); }

std::int32_t LastErrorCode() { return static_cast<std::int32_t>(::GetLastError()); }

}  // namespace platform
