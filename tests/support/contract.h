// What the registry cases need of the registry they run against: the
// stand-in (native and Windows stand-in builds) or the real one (Windows
// build, under Wine). One definition per side: contract_standin.cpp and
// contract_win32.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace contract {

// A value as the registry holds it: its type and its bytes, as many as the
// ANSI query functions report (strings in the ANSI code page).
struct RawValue {
  std::uint32_t type = 0;
  std::string data;
  bool operator==(const RawValue&) const = default;
};

// A key of its own under HKEY_CURRENT_USER for one test,
// "Software\Ferrowind\TamberloTests\<n>". It does not exist when the sandbox
// is made; whatever the test leaves below it is removed afterwards.
// All paths below are relative to HKEY_CURRENT_USER.
class RegistrySandbox {
 public:
  RegistrySandbox();
  ~RegistrySandbox();
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  const std::u16string& KeyPath() const { return keyPath_; }

  // The ANSI code page the program converts with (the stand-in is set to
  // 936, the real one is whatever the system uses).
  static std::uint32_t CodePage();

  // Stores a value of any type and bytes, creating the key when missing.
  void PutRaw(std::u16string_view keyPath, std::u16string_view valueName, std::uint32_t type,
              std::string_view data);
  std::optional<RawValue> GetRaw(std::u16string_view keyPath, std::u16string_view valueName);
  bool KeyExists(std::u16string_view keyPath);

 private:
  std::u16string keyPath_;
};

}  // namespace contract
