// Registry: the per-user settings store. One REG_SZ value per weekday under
// HKEY_CURRENT_USER\Software\Ferrowind\Settings.
//
// EnsureSettingsKey, WriteSetting and ReadSetting open (or create) the key,
// do their work and close it before they return; no raised failure leaves
// them. PutRegistryValue and GetRegistryValue work on a key already open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/platform.h"

namespace Registry {

inline constexpr char16_t SettingsKeyPath[] = u"Software\\Ferrowind\\Settings";

// The value stored or fetched: empty, a text or a 32-bit signed number.
class SettingValue {
 public:
  SettingValue() = default;
  SettingValue(std::u16string text) : value_(std::move(text)) {}  // NOLINT: implicit by design
  SettingValue(const char16_t* text) : value_(std::u16string(text)) {}  // NOLINT
  SettingValue(std::int32_t number) : value_(number) {}  // NOLINT

  bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }
  bool IsText() const { return std::holds_alternative<std::u16string>(value_); }
  bool IsNumber() const { return std::holds_alternative<std::int32_t>(value_); }

  // Text form: the text, the decimal digits of a number ("-" when negative),
  // or the empty text.
  std::u16string TextForm() const;
  // Number form for a REG_DWORD store; raises platform::Failure when a text
  // spells no number within the 32-bit signed range.
  std::int32_t NumberForm() const;

  bool operator==(const SettingValue&) const = default;

 private:
  std::variant<std::monostate, std::u16string, std::int32_t> value_;
};

void EnsureSettingsKey(std::u16string_view keyPath, platform::RegKey rootKey);
void WriteSetting(platform::RegKey rootKey, std::u16string_view keyPath,
                  std::u16string_view valueName, const SettingValue& value,
                  std::uint32_t valueType);
std::u16string ReadSetting(platform::RegKey rootKey, std::u16string_view keyPath,
                           std::u16string_view valueName);

std::int32_t PutRegistryValue(platform::RegKey key, std::u16string_view valueName,
                              std::uint32_t valueType, const SettingValue& value);
std::int32_t GetRegistryValue(platform::RegKey key, std::u16string_view valueName,
                              SettingValue& value);

}  // namespace Registry
