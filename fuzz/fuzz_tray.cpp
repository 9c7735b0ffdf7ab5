// Any sequence of TrayAdd, TrayModify, TrayRemove and TrayRestore with any
// texts, handles, icon kinds and time-outs, under code page 936 or 1252.
// After every call the record and the block the shell received are checked
// against a small model of the fill rules kept here:
//  * the block is 488 bytes with cbSize 488, uID 1 and callback 512 (for a
//    removal: what the record held), and its integers are the model's;
//  * every text field is NUL-terminated within its width and holds the
//    longest whole-character leading part of the model's text that fits;
//    under 936 it never ends in the first half of a double-byte character;
//  * what follows the NUL is padding (spaces, or zeros where nothing was
//    placed yet), all spaces when the text fitted whole;
//  * the stand-in shell accepted the block whenever the icon's state allowed.
// A fault can make the ANSI conversion of one call raise: the failure must
// reach the caller, and no block is sent.
//
// Input: byte 0 bit 0 code page 936 (else 1252); then calls, each an
// operation byte (bits 0-1: add, modify, remove, restore; bit 2: the
// conversion raises) and, for add and modify, window handle, icon handle,
// kind and time-out (4 bytes each) and tooltip, title and text (fuzz::Input
// texts).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "platform/standin/standin.h"
#include "platform/standin/tray_standin.h"
#include "tray/tray_module.h"

namespace {

constexpr std::size_t kMaxCalls = 64;

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One fixed text field of the model: the last text placed into it.
struct Field {
  explicit Field(std::size_t fieldWidth) : width(fieldWidth) {}
  std::size_t width;
  bool placed = false;
  std::u16string text;

  void Place(const std::u16string& value) {
    placed = true;
    text = value;
  }
  // The units the record keeps before its NUL: the text, cut to width - 1
  // units when longer, never between the halves of a surrogate pair.
  std::u16string Kept() const {
    std::size_t n = std::min(text.size(), width - 1);
    if (n > 0 && n < text.size() && IsHigh(text[n - 1]) && IsLow(text[n])) --n;
    return text.substr(0, n);
  }
  // The record's field: NULs before anything was placed; else the kept text,
  // one NUL and spaces.
  std::u16string Record() const {
    if (!placed) return std::u16string(width, u'\0');
    std::u16string out = Kept();
    out.push_back(u'\0');
    out.resize(width, u' ');
    return out;
  }
};

struct Model {
  std::uint32_t cbSize = 0;
  std::int32_t hWnd = 0;
  std::uint32_t uID = 0;
  std::uint32_t uFlags = 0;
  std::uint32_t callback = 0;
  std::int32_t hIcon = 0;
  Field tip = Field(128);
  Field info = Field(256);
  std::uint32_t timeout = 0;
  Field title = Field(64);
  std::uint32_t infoFlags = 0;
};

struct Args {
  std::int32_t hWnd = 0, hIcon = 0, kind = 0, timeout = 0;
  std::u16string tip, title, text;
};

void Fill(Model& m, bool adding, const Args& a) {
  m.cbSize = 488;
  if (a.hWnd != 0) m.hWnd = a.hWnd;
  m.uID = 1;
  if (!a.title.empty()) {
    m.uFlags = 19;
  } else if (adding) {
    m.uFlags = 7;
  }
  m.callback = 512;
  if (!adding || a.hIcon != 0) m.hIcon = a.hIcon;
  if (!a.tip.empty()) m.tip.Place(a.tip);
  if (!a.text.empty() || !a.title.empty() || a.kind != 0) {
    if (!a.text.empty()) m.info.Place(a.text);
    if (!a.title.empty()) m.title.Place(a.title);
    if (a.kind != 0) m.infoFlags = static_cast<std::uint32_t>(a.kind);
    if (a.timeout > 0) m.timeout = static_cast<std::uint32_t>(a.timeout);
  }
}

// What a freshly restored icon is sent: the record without its balloon.
Model Restored(const Model& m) {
  Model r = m;
  r.cbSize = 488;
  r.uID = 1;
  r.uFlags = 7;
  r.callback = 512;
  r.info = Field(256);
  r.timeout = 0;
  r.title = Field(64);
  r.infoFlags = 0;
  return r;
}

std::uint32_t Integer(const platform::NotifyIconBlock& b, std::size_t at) {
  return standin::BlockInteger(b, at);
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[4];
  for (const char c : bytes) {
    std::snprintf(two, sizeof two, "%02X ", static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += two;
  }
  return out;
}

// The ANSI form of one character, remembered per code page: converting is
// the slow part of a run.
const std::string& Converted(const std::u16string& character, std::uint32_t codePage) {
  static std::map<std::pair<std::uint32_t, std::u16string>, std::string> known;
  auto found = known.find({codePage, character});
  if (found == known.end()) {
    found = known.emplace(std::make_pair(codePage, character), platform::ToAnsi(character)).first;
  }
  return found->second;
}

void CheckText(const platform::NotifyIconBlock& block, std::size_t offset, const Field& field,
               std::uint32_t codePage, const char* name) {
  const std::string bytes(reinterpret_cast<const char*>(block.data() + offset), field.width);
  const std::size_t nul = bytes.find('\0');
  if (nul == std::string::npos) fuzz::Broken("text field not NUL-terminated", name);
  const std::string text = bytes.substr(0, nul);

  // The model's text up to its own first NUL, converted character by
  // character; as many whole characters as fit before the terminating NUL.
  const std::u16string kept = field.Kept();
  const std::u16string shown = kept.substr(0, kept.find(u'\0'));
  std::string fitting;
  bool cut = false;
  for (std::size_t i = 0; i < shown.size();) {
    const std::size_t units = (IsHigh(shown[i]) && i + 1 < shown.size() && IsLow(shown[i + 1])) ? 2 : 1;
    const std::string& one = Converted(shown.substr(i, units), codePage);
    if (fitting.size() + one.size() > field.width - 1) {
      cut = true;
      break;
    }
    fitting += one;
    i += units;
  }
  if (text != fitting) {
    fuzz::Broken("text field differs from the model",
                 std::string(name) + "\nblock " + Hex(text) + "\nmodel " + Hex(fitting) + "\ntext  " +
                     fuzz::Show(field.text).substr(0, 600));
  }

  if (codePage == 936) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x81 && c <= 0xFE) {
        if (i + 1 >= text.size()) fuzz::Broken("half of a double-byte character before the NUL", name);
        ++i;
      }
    }
  }

  const bool whole = field.placed && kept == field.text && shown == kept && !cut;
  for (std::size_t i = nul + 1; i < field.width; ++i) {
    const char c = bytes[i];
    if (!field.placed && c != '\0') fuzz::Broken("a never-placed field is not all zeros", name);
    if (whole && c != ' ') fuzz::Broken("a text that fitted is not followed by spaces", name);
    if (c != ' ' && c != '\0') fuzz::Broken("padding other than spaces and zeros", name);
  }
}

void CheckBlock(const platform::NotifyIconBlock& block, const Model& m, std::uint32_t codePage) {
  const struct {
    std::size_t offset;
    std::uint32_t expected;
    const char* name;
  } integers[] = {
      {0, m.cbSize, "cbSize"},
      {4, static_cast<std::uint32_t>(m.hWnd), "hWnd"},
      {8, m.uID, "uID"},
      {12, m.uFlags, "uFlags"},
      {16, m.callback, "uCallbackMessage"},
      {20, static_cast<std::uint32_t>(m.hIcon), "hIcon"},
      {152, 0, "dwState"},
      {156, 0, "dwStateMask"},
      {416, m.timeout, "uTimeout"},
      {484, m.infoFlags, "dwInfoFlags"},
  };
  for (const auto& i : integers) {
    if (Integer(block, i.offset) != i.expected) {
      fuzz::Broken("integer field differs from the model",
                   std::string(i.name) + ": " + std::to_string(Integer(block, i.offset)) + " vs " +
                       std::to_string(i.expected));
    }
  }
  CheckText(block, 24, m.tip, codePage, "szTip");
  CheckText(block, 160, m.info, codePage, "szInfo");
  CheckText(block, 420, m.title, codePage, "szInfoTitle");
}

void CheckRecord(const Model& m) {
  const TrayModule::NotifyIconData& r = TrayModule::TrayIconDataView();
  if (r.cbSize != m.cbSize || r.hWnd != m.hWnd || r.uID != m.uID || r.uFlags != m.uFlags ||
      r.uCallbackMessage != m.callback || r.hIcon != m.hIcon || r.dwState != 0 ||
      r.dwStateMask != 0 || r.uTimeout != m.timeout || r.dwInfoFlags != m.infoFlags) {
    fuzz::Broken("record integers differ from the model");
  }
  if (r.szTip != m.tip.Record()) fuzz::Broken("record szTip differs from the model", fuzz::Show(r.szTip));
  if (r.szInfo != m.info.Record()) fuzz::Broken("record szInfo differs from the model", fuzz::Show(r.szInfo));
  if (r.szInfoTitle != m.title.Record()) {
    fuzz::Broken("record szInfoTitle differs from the model", fuzz::Show(r.szInfoTitle));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint32_t codePage = (in.Byte() & 1) ? 936 : 1252;
  standin::Reset();
  standin::SetCodePage(codePage);
  TrayModule::ResetTrayIconData();

  Model model;
  CheckRecord(model);
  std::set<std::pair<std::int32_t, std::uint32_t>> icons;  // the shell's, as the stand-in keeps them

  for (std::size_t n = 0; n < kMaxCalls && !in.Done(); ++n) {
    const std::uint8_t op = in.Byte();
    const int kind = op & 3;
    const bool raises = op & 4;
    Args a;
    if (kind <= 1) {
      a.hWnd = in.I32();
      a.hIcon = in.I32();
      a.kind = in.I32();
      a.timeout = in.I32();
      a.tip = in.Text();
      a.title = in.Text();
      a.text = in.Text();
    }

    const std::size_t before = standin::NotifyCalls().size();
    if (raises) standin::Raise("ToAnsi", 8);
    bool failed = false;
    try {
      switch (kind) {
        case 0: TrayModule::TrayAdd(a.hWnd, a.hIcon, a.tip, a.title, a.text, a.kind, a.timeout); break;
        case 1: TrayModule::TrayModify(a.hWnd, a.hIcon, a.tip, a.title, a.text, a.kind, a.timeout); break;
        case 2: TrayModule::TrayRemove(); break;
        default: TrayModule::TrayRestore(); break;
      }
    } catch (const platform::Failure&) {
      failed = true;
    }
    // A conversion fault either fired (some text was converted) or is left
    // over; clear it so the checks below convert freely.
    const bool fired = raises && standin::CallCount("ToAnsi") > 0 && failed;
    standin::ResetFaults();

    if (kind == 0) Fill(model, true, a);
    if (kind == 1) Fill(model, false, a);
    CheckRecord(model);

    const Model sent = kind == 3 ? Restored(model) : model;
    const std::uint32_t message = kind == 1 ? platform::kNimModify : kind == 2 ? platform::kNimDelete
                                                                            : platform::kNimAdd;
    // Every block has three text fields, so a conversion is always made.
    if (raises != fired) fuzz::Broken("a raised conversion failure did not reach the caller");
    if (failed && !raises) fuzz::Broken("a call failed without a fault");
    if (failed) {
      if (standin::NotifyCalls().size() != before) fuzz::Broken("a block was sent after a failure");
      continue;
    }
    if (standin::NotifyCalls().size() != before + 1) fuzz::Broken("not exactly one block sent");
    const standin::NotifyCall& call = standin::NotifyCalls().back();
    if (call.message != message) fuzz::Broken("wrong request");
    if (call.block.size() != 488) fuzz::Broken("block not 488 bytes");
    if (kind != 2 && (Integer(call.block, 0) != 488 || Integer(call.block, 8) != 1 ||
                      Integer(call.block, 16) != 512)) {
      fuzz::Broken("cbSize, uID or callback not 488, 1, 512");
    }
    CheckBlock(call.block, sent, codePage);

    // The shell's answer follows the icon's state alone: every block is one
    // it can read.
    const auto key = std::make_pair(sent.hWnd, sent.uID);
    bool answer = sent.cbSize == 488;
    if (answer) {
      const bool present = icons.count(key) != 0;
      if (message == platform::kNimAdd) {
        answer = !present;
        if (answer) icons.insert(key);
      } else if (message == platform::kNimModify) {
        answer = present;
      } else {
        answer = present;
        if (answer) icons.erase(key);
      }
    }
    if (call.answer != answer) fuzz::Broken("the shell refused a block it should take, or the reverse");
  }
  return 0;
}
