// Registry data of any type, size and bytes, read back through ReadSetting
// under code page 936 or 1252, with or without a fault in one of the calls
// the read makes. The read never crashes, closes every key it opens, never
// creates the key, and gives exactly the text the stored data stands for.
// Then the window starts on a Monday and is refreshed with that setting
// (faults off, the picture present or not): each run ends in exactly one
// notice, the one the setting calls for, with every key closed and every
// Active Desktop object released.
//
// Input, 13 bytes of header and then the data:
//   [0]     bit 0 code page 936 (else 1252); bit 1 the key is missing;
//           bit 2 the value is missing; bit 3 the data is the payload
//           repeated to the size in [5..7]; bit 4 a fault is injected
//   [1..4]  value type
//   [5..7]  size when bit 3 is set: with bit 23 set, the low 23 bits modulo
//           1 MiB + 1; else the 24 bits modulo 4097
//   [8]     fault: bits 0-2 the call, bit 3 raise (else a status),
//           bits 4-5 which call of that name (1 to 4); bit 6 the picture
//           the setting names exists, bit 7 it is empty
//   [9..12] the status returned, or the last error set by the raise
//   [13..]  payload
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "main_window/frm_main.h"
#include "platform/standin/form_standin.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/shell_standin.h"
#include "platform/standin/standin.h"
#include "platform/standin/tray_standin.h"
#include "settings/registry.h"
#include "tray/tray_module.h"
#include "ui.h"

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

std::u16string TrimSpaces(const std::u16string& text) {
  const auto first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

std::u16string FieldText(const std::u16string& field) { return field.substr(0, field.find(u'\0')); }

// `shown` is what a text field of `width` units keeps of `full`: all of it,
// or a leading part cut at most one unit short of the width (a surrogate
// pair is not split).
bool Keeps(const std::u16string& shown, const std::u16string& full, std::size_t width) {
  const std::u16string whole = full.substr(0, full.find(u'\0'));
  if (whole.size() < width) return shown == whole;
  return shown.size() >= width - 2 && shown.size() <= width - 1 && whole.compare(0, shown.size(), shown) == 0;
}

// Starts the window with the setting in place, refreshes it, and checks that
// each run ended in the one notice the setting calls for.
void StartAndRefresh(const std::u16string& setting, bool pictureExists, bool pictureEmpty) {
  TrayModule::ResetTrayIconData();
  std::u16string path = TrimSpaces(setting);
  if (path.empty()) path = u"Error: No data entered for Monday";
  const bool readFailure = path.compare(0, 5, u"Error") == 0;
  const bool invalidName = path.find_first_of(std::u16string_view(u"<>\"|?*\0", 7)) != std::u16string::npos;
  if (pictureExists && !readFailure) standin::AddFile(path, pictureEmpty ? 0 : 4096);

  std::u16string title;
  std::u16string text = path;
  if (readFailure) {
    title = u"Error reading from registry";
  } else if (pictureExists && !pictureEmpty && !invalidName) {
    title = u"Wallpaper set";
    text = u"Your wallpaper has been changed to your Monday preference";
  } else {
    // The stand-in's file check: a name with characters no file name has, no
    // such file, or an empty one (no failure, so no description).
    const std::int32_t failure = invalidName ? 123 : pictureExists ? 0 : platform::kErrFileNotFound;
    title = platform::DescribeError(failure) + u" while reading " + path;
  }

  const auto window = std::make_unique<FrmMain>();
  for (int run = 1; run <= 2; ++run) {
    if (run == 1) {
      standin::FireLoad(*window);
    } else {
      standin::FireMenuClick(*window, ui::kMnuRefresh);
    }
    if (standin::ProgramEnded()) fuzz::Broken("the program ended", fuzz::Show(setting).substr(0, 300));
    if (standin::NotifyCalls().size() != static_cast<std::size_t>(run + 1)) {
      fuzz::Broken("not exactly one notice per run", fuzz::Show(setting).substr(0, 300));
    }
    if (!standin::IconPresent(standin::kFormHwnd)) fuzz::Broken("the icon is gone");
    if (standin::Balloons().size() != static_cast<std::size_t>(run)) {
      fuzz::Broken("the shell showed no balloon or more than one");
    }
    const auto& record = TrayModule::TrayIconDataView();
    const std::u16string shownTitle = FieldText(record.szInfoTitle);
    const std::u16string shownText = FieldText(record.szInfo);
    const bool titleMatches = Keeps(shownTitle, title, 64);
    if (!titleMatches || !Keeps(shownText, text, 256)) {
      fuzz::Broken("the notice is not the one the setting calls for",
                   "title \"" + fuzz::Show(shownTitle) + "\"\ntext \"" + fuzz::Show(shownText).substr(0, 300) +
                       "\"\nsetting \"" + fuzz::Show(setting).substr(0, 300) + "\"");
    }
    if (standin::OpenRegHandleCount() != 0) fuzz::Broken("a key handle was left open by the window");
    if (standin::DesktopObjectsAlive() != 0) fuzz::Broken("an Active Desktop object was not released");
  }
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
    // Large sizes are slow to go through; most inputs stay small.
    const std::size_t wanted = (stretch & 0x800000) ? (stretch & 0x7FFFFF) % (kMaxData + 1)
                                                    : stretch % 4097;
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

  // The same setting, as read without faults, through the window.
  standin::ResetRegistry();
  if (!keyMissing) {
    standin::CreateRegKey(kKeyPath);
    if (!valueMissing) standin::PutRegValue(kKeyPath, kValueName, type, data);
  }
  standin::ResetTray();
  StartAndRefresh(ExpectedText(keyMissing, valueMissing, type, data), fault & 64, fault & 128);
  return 0;
}
