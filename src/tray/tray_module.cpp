// TrayModule: the program's one notification-area icon.
//
// Every operation first brings TrayIconData up to date from its arguments,
// then builds a fresh 488-byte ANSI block from the record and hands it to the
// shell. The record keeps its texts in UTF-16; they are converted to the ANSI
// code page only while the block is built.
#include "tray/tray_module.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace TrayModule {
namespace {

constexpr std::uint32_t kBlockSize = static_cast<std::uint32_t>(platform::kNotifyIconDataASize);
constexpr std::uint32_t kIconId = 1;
constexpr std::uint32_t kFlagsTip = NIF_MESSAGE | NIF_ICON | NIF_TIP;    // 7
constexpr std::uint32_t kFlagsInfo = NIF_MESSAGE | NIF_ICON | NIF_INFO;  // 19

using namespace platform::notify_block;  // field offsets in the block

constexpr std::size_t kTipWidth = 128;
constexpr std::size_t kInfoWidth = 256;
constexpr std::size_t kInfoTitleWidth = 64;

NotifyIconData TrayIconData;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A cut after `count` units that does not separate a surrogate pair.
std::size_t CharacterBoundary(std::u16string_view text, std::size_t count) {
  if (count > 0 && count < text.size() && IsHighSurrogate(text[count - 1]) &&
      IsLowSurrogate(text[count])) {
    --count;
  }
  return count;
}

// Writes `text` at the start of a fixed field, followed by one NUL, and fills
// the rest of the field with spaces. A text that leaves no room for its NUL is
// cut to width - 1 units, never inside a surrogate pair.
void PlaceText(std::u16string& field, std::u16string_view text) {
  const std::size_t width = field.size();
  const std::size_t length = CharacterBoundary(text, std::min(text.size(), width - 1));
  field.assign(width, u' ');
  std::copy_n(text.begin(), length, field.begin());
  field[length] = u'\0';
}

// The ANSI form of the longest leading part of `text` that takes at most
// `room` bytes, cut between whole characters: never inside a surrogate pair
// and never between the two bytes of a double-byte character.
std::string ToAnsiFitting(std::u16string_view text, std::size_t room) {
  std::string whole = platform::ToAnsi(text);
  if (whole.size() <= room) return whole;
  // Places where the text may be cut: between any two units that are not the
  // halves of one surrogate pair.
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (CharacterBoundary(text, i) == i) cuts.push_back(i);
  }
  // The byte count grows with the number of characters converted: search for
  // the longest prefix that fits. cuts[low] fits (the empty prefix to begin
  // with); the whole text, one past the last cut, does not.
  std::size_t low = 0;
  std::size_t high = cuts.size();
  std::string best;
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    std::string bytes = platform::ToAnsi(text.substr(0, cuts[middle]));
    if (bytes.size() <= room) {
      low = middle;
      best = std::move(bytes);
    } else {
      high = middle;
    }
  }
  return best;
}

void PutInteger(platform::NotifyIconBlock& block, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Converts one text field of the record into the block. The text before the
// record's NUL is converted and cut so that it keeps at most width - 1 bytes;
// the zero byte after it ends the text for the shell. The record's padding
// after its NUL follows as it stands (spaces once a text was placed, NULs
// before; both are the same single byte in every ANSI code page) until the
// field is full, so a short tooltip reaches the shell as text, NUL and spaces,
// just as the record holds it. Padding that no longer fits is dropped.
void PutText(platform::NotifyIconBlock& block, std::size_t offset, std::size_t width,
             std::u16string_view field) {
  const std::size_t nul = std::min(field.find(u'\0'), field.size());
  const std::string text = ToAnsiFitting(field.substr(0, nul), width - 1);
  std::memcpy(block.data() + offset, text.data(), text.size());
  std::size_t at = text.size() + 1;  // block[offset + text.size()] stays 0
  for (std::size_t i = nul + 1; i < field.size() && at < width; ++i, ++at) {
    block[offset + at] = field[i] == u' ' ? std::uint8_t{' '} : std::uint8_t{0};
  }
}

// The steps that TrayAdd and TrayModify share; `adding` selects the rules of
// TrayAdd where the two differ.
void Fill(bool adding, std::int32_t hWnd, std::int32_t hIcon, std::u16string_view tooltip,
          std::u16string_view balloonTitle, std::u16string_view balloonText,
          std::int32_t balloonIconKind, std::int32_t balloonTimeout) {
  NotifyIconData& data = TrayIconData;
  data.cbSize = kBlockSize;
  if (hWnd != 0) data.hWnd = hWnd;
  data.uID = kIconId;
  if (!balloonTitle.empty()) {
    data.uFlags = kFlagsInfo;
  } else if (adding) {
    data.uFlags = kFlagsTip;
  }
  data.uCallbackMessage = kCallbackMessage;
  if (!adding || hIcon != 0) data.hIcon = hIcon;
  if (!tooltip.empty()) PlaceText(data.szTip, tooltip);
  data.dwState = 0;
  data.dwStateMask = 0;
  if (!balloonText.empty() || !balloonTitle.empty() || balloonIconKind != 0) {
    if (!balloonText.empty()) PlaceText(data.szInfo, balloonText);
    if (!balloonTitle.empty()) PlaceText(data.szInfoTitle, balloonTitle);
    if (balloonIconKind != 0) data.dwInfoFlags = static_cast<std::uint32_t>(balloonIconKind);
    if (balloonTimeout > 0) data.uTimeout = static_cast<std::uint32_t>(balloonTimeout);
  }
}

// Hands the record to the shell. The shell only reads the block, and the
// block is built anew from the record for every call, so the record needs no
// refresh afterwards. The shell's answer is not looked at: a refused request
// goes unnoticed, as the callers expect.
void Send(std::uint32_t message, const NotifyIconData& record) {
  const platform::NotifyIconBlock block = BuildNotifyIconBlock(record);
  static_cast<void>(platform::Shell_NotifyIconA(message, block));
}

}  // namespace

const NotifyIconData& TrayIconDataView() { return TrayIconData; }

void ResetTrayIconData() { TrayIconData = NotifyIconData{}; }

platform::NotifyIconBlock BuildNotifyIconBlock(const NotifyIconData& record) {
  platform::NotifyIconBlock block{};
  PutInteger(block, kOffCbSize, record.cbSize);
  PutInteger(block, kOffHWnd, static_cast<std::uint32_t>(record.hWnd));
  PutInteger(block, kOffUId, record.uID);
  PutInteger(block, kOffUFlags, record.uFlags);
  PutInteger(block, kOffCallback, record.uCallbackMessage);
  PutInteger(block, kOffHIcon, static_cast<std::uint32_t>(record.hIcon));
  PutText(block, kOffTip, kTipWidth, record.szTip);
  PutInteger(block, kOffState, record.dwState);
  PutInteger(block, kOffStateMask, record.dwStateMask);
  PutText(block, kOffInfo, kInfoWidth, record.szInfo);
  PutInteger(block, kOffTimeout, record.uTimeout);
  PutText(block, kOffInfoTitle, kInfoTitleWidth, record.szInfoTitle);
  PutInteger(block, kOffInfoFlags, record.dwInfoFlags);
  return block;
}

void TrayAdd(std::int32_t hWnd, std::int32_t hIcon, std::u16string_view tooltip,
             std::u16string_view balloonTitle, std::u16string_view balloonText,
             std::int32_t balloonIconKind, std::int32_t balloonTimeout) {
  Fill(true, hWnd, hIcon, tooltip, balloonTitle, balloonText, balloonIconKind, balloonTimeout);
  Send(platform::kNimAdd, TrayIconData);
}

void TrayModify(std::int32_t hWnd, std::int32_t hIcon, std::u16string_view tooltip,
                std::u16string_view balloonTitle, std::u16string_view balloonText,
                std::int32_t balloonIconKind, std::int32_t balloonTimeout) {
  Fill(false, hWnd, hIcon, tooltip, balloonTitle, balloonText, balloonIconKind, balloonTimeout);
  Send(platform::kNimModify, TrayIconData);
}

void TrayRemove() { Send(platform::kNimDelete, TrayIconData); }

void TrayFocus() {
  // Only what names the icon (size, window, number): the shell reads no
  // other field for NIM_SETFOCUS, and the last notice's texts are not sent
  // along.
  NotifyIconData focus;
  focus.cbSize = kBlockSize;
  focus.hWnd = TrayIconData.hWnd;
  focus.uID = kIconId;
  focus.uFlags = 0;
  Send(platform::kNimSetFocus, focus);
}

void TrayRestore() {
  // A copy of the record as the shell should see a freshly added icon: window,
  // icon, callback and tooltip, and no balloon, so that a notice shown before
  // the taskbar went away does not pop up again.
  NotifyIconData restored = TrayIconData;
  restored.cbSize = kBlockSize;
  restored.uID = kIconId;
  restored.uFlags = kFlagsTip;
  restored.uCallbackMessage = kCallbackMessage;
  restored.szInfo.assign(kInfoWidth, u'\0');
  restored.uTimeout = 0;
  restored.szInfoTitle.assign(kInfoTitleWidth, u'\0');
  restored.dwInfoFlags = 0;
  Send(platform::kNimAdd, restored);
}

void TraySetIcon(std::int32_t hIcon) {
  TrayIconData.hIcon = hIcon;
  // The block names the icon and its picture only: the shell reads no other
  // field, and a notice of the record is not shown again.
  NotifyIconData changed;
  changed.cbSize = kBlockSize;
  changed.hWnd = TrayIconData.hWnd;
  changed.uID = kIconId;
  changed.uFlags = NIF_ICON;
  changed.hIcon = hIcon;
  Send(platform::kNimModify, changed);
}

}  // namespace TrayModule
