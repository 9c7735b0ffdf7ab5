// Registry: the per-user settings store.
//
// Statuses and raised failures are kept apart. A status is what a registry
// function returns; a raised failure (platform::Failure, or memory running
// out) means a step could not be carried out at all. The caller-facing
// operations pass over raised failures step by step, so that every key they
// open or create is closed again and nothing raised reaches their caller.
#include "settings/registry.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace Registry {
namespace {

using platform::RegKey;

// Access rights asked for when the settings key is created or opened to be
// created: the six specific key rights, without the standard rights.
constexpr std::uint32_t kCreateAccess = 0x3F;

// Status of GetRegistryValue (and PutRegistryValue) for a value type this
// store does not handle.
constexpr std::int32_t kUnsupportedType = -1;

// Failure number of a text that spells no 32-bit number.
constexpr std::int32_t kTypeMismatch = platform::runtime_error::kTypeMismatch;

// Runs one step; returns false when the step raised a failure.
template <typename Step>
bool Attempt(Step&& step) {
  try {
    step();
    return true;
  } catch (const platform::Failure&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// A key handle owned by one operation. It starts null and is closed when the
// operation ends, also when it is still null (the close then fails with a
// status, which nobody looks at).
class KeyHandle {
 public:
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() {
    Attempt([this] { platform::RegCloseKey(key_); });
  }

  RegKey Get() const { return key_; }
  RegKey* Out() { return &key_; }

 private:
  RegKey key_ = 0;
};

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// "Error: " followed by a system error code in decimal.
std::u16string FailureText(std::int32_t code) { return u"Error: " + Ascii(std::to_string(code)); }

struct FetchOutcome {
  std::int32_t status = 0;  // the last status received
  bool raised = false;      // a step raised a failure
  std::int32_t lastError = 0;  // the thread's last error when it did
};

// GetRegistryValue, also telling whether a step raised a failure.
FetchOutcome Fetch(RegKey key, std::u16string_view valueName, SettingValue& value) {
  FetchOutcome outcome;
  try {
    const std::string name = platform::ToAnsi(valueName);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    outcome.status = platform::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (outcome.status != platform::kErrorSuccess) return outcome;

    if (type == platform::kRegSz) {
      // Exactly the reported size is passed; one spare byte keeps the data
      // pointer non-null when that size is 0, so the second query never
      // turns into a size query.
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size) + 1, 0);
      std::uint32_t received = size;
      outcome.status = platform::RegQueryValueExA(key, name, nullptr, &type, buffer.data(), &received);
      if (outcome.status != platform::kErrorSuccess) {
        value = SettingValue();
        return outcome;
      }
      if (received == 0) return outcome;
      // The text ends at the first NUL byte, or with the data when a writer
      // left the NUL out.
      const auto first = buffer.begin();
      const auto last = first + std::min(received, size);
      const auto end = std::find(first, last, std::uint8_t{0});
      value = SettingValue(platform::FromAnsi(
          std::string_view(reinterpret_cast<const char*>(buffer.data()),
                           static_cast<std::size_t>(end - first))));
      return outcome;
    }

    if (type == platform::kRegDword) {
      std::array<std::uint8_t, 4> bytes{};
      std::uint32_t received = static_cast<std::uint32_t>(bytes.size());
      outcome.status = platform::RegQueryValueExA(key, name, nullptr, &type, bytes.data(), &received);
      if (outcome.status == platform::kErrorSuccess) {
        // Bytes not written stay 0: short data gives the number it forms.
        const std::uint32_t number = static_cast<std::uint32_t>(bytes[0]) |
                                     (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                     (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                     (static_cast<std::uint32_t>(bytes[3]) << 24);
        value = SettingValue(static_cast<std::int32_t>(number));
      }
      return outcome;
    }

    outcome.status = kUnsupportedType;
    return outcome;
  } catch (const platform::Failure&) {
    outcome.raised = true;
    outcome.lastError = platform::LastErrorCode();
  } catch (const std::bad_alloc&) {
    outcome.raised = true;
    outcome.lastError = platform::LastErrorCode();
  }
  return outcome;
}

// Reads a text as a 32-bit signed number: an optional sign and one or more
// decimal digits, nothing else.
std::optional<std::int32_t> ParseNumber(std::u16string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    magnitude = magnitude * 10 + (c - u'0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

std::u16string SettingValue::TextForm() const {
  if (const auto* text = std::get_if<std::u16string>(&value_)) return *text;
  if (const auto* number = std::get_if<std::int32_t>(&value_)) return Ascii(std::to_string(*number));
  return {};
}

std::int32_t SettingValue::NumberForm() const {
  if (const auto* number = std::get_if<std::int32_t>(&value_)) return *number;
  if (const auto* text = std::get_if<std::u16string>(&value_)) {
    if (const auto parsed = ParseNumber(*text)) return *parsed;
    throw platform::Failure(kTypeMismatch, u"The text \"" + *text + u"\" is not a number from "
                                           u"-2147483648 to 2147483647.");
  }
  return 0;
}

void EnsureSettingsKey(std::u16string_view keyPath, platform::RegKey rootKey) {
  KeyHandle key;
  Attempt([&] {
    std::uint32_t disposition = 0;
    platform::RegCreateKeyExA(rootKey, platform::ToAnsi(keyPath), 0, nullptr,
                              platform::kRegOptionNonVolatile, kCreateAccess, nullptr, key.Out(),
                              &disposition);
  });
}

void WriteSetting(platform::RegKey rootKey, std::u16string_view keyPath,
                  std::u16string_view valueName, const SettingValue& value,
                  std::uint32_t valueType) {
  KeyHandle key;
  Attempt([&] {
    platform::RegOpenKeyExA(rootKey, platform::ToAnsi(keyPath), 0, platform::kKeySetValue, key.Out());
  });
  Attempt([&] { PutRegistryValue(key.Get(), valueName, valueType, value); });
}

std::u16string ReadSetting(platform::RegKey rootKey, std::u16string_view keyPath,
                           std::u16string_view valueName) {
  KeyHandle key;
  SettingValue fetched;
  std::u16string result;
  bool failed = false;

  const bool opened = Attempt([&] {
    platform::RegOpenKeyExA(rootKey, platform::ToAnsi(keyPath), 0, platform::kKeyQueryValue,
                            key.Out());
  });
  if (!opened) {
    result = FailureText(platform::LastErrorCode());
    failed = true;
  }

  const FetchOutcome outcome = Fetch(key.Get(), valueName, fetched);
  if (outcome.raised) {
    result = FailureText(outcome.lastError);
    failed = true;
  }

  if (!failed) result = fetched.TextForm();
  return result;
}

std::int32_t PutRegistryValue(platform::RegKey key, std::u16string_view valueName,
                              std::uint32_t valueType, const SettingValue& value) {
  if (valueType == platform::kRegSz) {
    std::u16string text = value.TextForm();
    text.push_back(u'\0');
    const std::string data = platform::ToAnsi(text);
    return platform::RegSetValueExA(key, platform::ToAnsi(valueName), 0, platform::kRegSz,
                                    reinterpret_cast<const std::uint8_t*>(data.data()),
                                    static_cast<std::uint32_t>(data.size()));
  }
  if (valueType == platform::kRegDword) {
    const auto number = static_cast<std::uint32_t>(value.NumberForm());
    const std::array<std::uint8_t, 4> data{
        static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
        static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
    return platform::RegSetValueExA(key, platform::ToAnsi(valueName), 0, platform::kRegDword,
                                    data.data(), static_cast<std::uint32_t>(data.size()));
  }
  return kUnsupportedType;
}

std::int32_t GetRegistryValue(platform::RegKey key, std::u16string_view valueName,
                              SettingValue& value) {
  return Fetch(key, valueName, value).status;
}

}  // namespace Registry
