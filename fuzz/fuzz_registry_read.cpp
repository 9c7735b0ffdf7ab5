// Registry data of any type, size and bytes, read back through ReadSetting
// under code page 936 or 1252, with or without a fault in one of the calls
// the read makes. The read never crashes, closes every key it opens, never
// creates the key, and gives exactly the text the stored data stands for.
//
// Input, 13 bytes of header and then the data:
//   [0]     bit 0 code page 936 (else 1252); bit 1 the key is missing;
//           bit 2 the value is missing; bit 3 the data is the payload
//           repeated to the size in [5..7]; bit 4 a fault is injected
//   [1..4]  value type
//   [5..7]  size (24 bits, taken modulo 1 MiB + 1) when bit 3 is set
//   [8]     fault: bits 0-2 the call, bit 3 raise (else a status),
//           bits 4-5 which call of that name (1 to 4)
//   [9..12] the status returned, or the last error set by the raise
//   [13..]  payload
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/standin.h"
#include "settings/registry.h"

namespace {

constexpr std::string_view kKeyPath = "Software\\Ferrowind\\Settings";
constexpr std::string_view kValueName = "Monday";
constexpr std::size_t kMaxData = std::size_t{1} << 20;

constexpr const char* kFaultCalls[] = {"RegOpenKeyExA", "RegQueryValueExA", "RegCloseKey",
                                       "ToAnsi",        "FromAnsi",         "RegOpenKeyExA",
                                       "RegQueryValueExA", "ToAnsi"};

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The text a stored value reads as, worked out from its type and bytes.
std::u16string ExpectedText(bool keyMissing, bool valueMissing, std::uint32_t type,
                            const std::string& data) {
  if (keyMissing || valueMissing) return {};
  if (type == platform::kRegSz) {
    return platform::FromAnsi(std::string_view(data).substr(0, data.find('\0')));
  }
  if (type == platform::kRegDword) {
    if (data.size() > 4) return {};  // does not fit the 4-byte number: nothing fetched
    std::uint32_t number = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
      number |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i])) << (8 * i);
    }
    return Ascii(std::to_string(static_cast<std::int32_t>(number)));
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Input in(bytes, size);
  const std::uint8_t flags = in.Byte();
  const std::uint32_t type = in.U32();
  const std::uint32_t stretch = in.Byte() | (in.Byte() << 8) | (in.Byte() << 16);
  const std::uint8_t fault = in.Byte();
  // A programmed status of 0 would be a call that "succeeds" without doing its
  // work, which no registry function does; it stands for ERROR_ACCESS_DENIED.
  std::int32_t faultValue = in.I32();
  if (faultValue == 0 && !(fault & 8)) faultValue = platform::kErrorAccessDenied;
  const std::string payload = in.Rest();

  const bool cp936 = flags & 1;
  const bool keyMissing = flags & 2;
  const bool valueMissing = flags & 4;
  std::string data = payload;
  if (flags & 8) {
    const std::size_t wanted = stretch % (kMaxData + 1);
    data.clear();
    data.reserve(wanted);
    if (payload.empty()) {
      data.assign(wanted, '\0');
    } else {
      while (data.size() < wanted) data.append(payload, 0, wanted - data.size());
    }
  }
  if (data.size() > kMaxData) data.resize(kMaxData);

  standin::Reset();
  standin::SetCodePage(cp936 ? 936 : 1252);
  if (!keyMissing) {
    standin::CreateRegKey(kKeyPath);
    if (!valueMissing) standin::PutRegValue(kKeyPath, kValueName, type, data);
  }

  const char* faultCall = kFaultCalls[fault & 7];
  const bool faultRaises = fault & 8;
  const int nth = 1 + ((fault >> 4) & 3);
  const bool faulty = flags & 16;
  if (faulty) {
    if (faultRaises) {
      standin::Raise(faultCall, faultValue, nth);
    } else {
      standin::FailWithStatus(faultCall, faultValue, nth);
    }
  }

  const std::u16string got =
      Registry::ReadSetting(platform::kHkeyCurrentUser, Registry::SettingsKeyPath, u"Monday");

  const bool fired = faulty && standin::CallCount(faultCall) >= static_cast<std::size_t>(nth);
  const std::string faultName = std::string(faultCall);
  // A close that is not carried out leaves its handle open; any other fault
  // must not.
  if (standin::OpenRegHandleCount() != 0 && !(fired && faultName == "RegCloseKey")) {
    fuzz::Broken("a key handle was left open");
  }
  if (keyMissing && standin::RegKeyExists(kKeyPath)) fuzz::Broken("the read created the key");
  if (!standin::RegCallsTo("RegSetValueExA").empty() || !standin::RegCallsTo("RegCreateKeyExA").empty()) {
    fuzz::Broken("the read wrote to the registry");
  }

  // The reference conversions must not meet the programmed faults.
  standin::ResetFaults();
  std::u16string expected;
  if (fired && faultRaises && faultName != "RegCloseKey") {
    expected = u"Error: " + Ascii(std::to_string(faultValue));
  } else if (fired && !faultRaises && (faultName == "RegOpenKeyExA" || faultName == "RegQueryValueExA")) {
    expected = {};
  } else {
    expected = ExpectedText(keyMissing, valueMissing, type, data);
  }
  if (got != expected) {
    fuzz::Broken("ReadSetting gave another text",
                 "got      \"" + fuzz::Show(got).substr(0, 400) + "\"\nexpected \"" +
                     fuzz::Show(expected).substr(0, 400) + "\"\ntype " + std::to_string(type) +
                     " size " + std::to_string(data.size()) + " fault " +
                     (faulty ? faultName + (faultRaises ? " raise" : " status") : "none"));
  }
  return 0;
}
