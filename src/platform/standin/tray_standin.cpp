// The stand-in's notification area: records each request and keeps a model of
// the icons and the balloon notices shown (see tray_standin.h).
#include "platform/standin/tray_standin.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "platform/standin/standin.h"

namespace standin {
namespace {

// Bits of uFlags, which may be combined: 0x7 takes message, icon and tooltip, and 0x17 shows a
// balloon as well.
constexpr std::uint32_t kNifMessage = 0x1;
constexpr std::uint32_t kNifIcon = 0x2;
constexpr std::uint32_t kNifTip = 0x4;
constexpr std::uint32_t kNifInfo = 0x10;

struct StoredIcon {
  std::uint32_t callbackMessage = 0;
  std::int32_t hIcon = 0;
  std::string tooltip;  // ANSI bytes
};

struct StoredBalloon {
  std::int32_t hWnd = 0;
  std::uint32_t uID = 0;
  std::string title;  // ANSI bytes
  std::string text;
  std::uint32_t kind = 0;
  std::uint32_t timeout = 0;
};

std::vector<NotifyCall> gCalls;
// Keyed by window and number together, so two windows may use the same number.
std::map<std::pair<std::int32_t, std::uint32_t>, StoredIcon> gIcons;
std::vector<StoredBalloon> gBalloons;

// The search is not bounds-checked, so offset + width must lie within the block. The furthest
// field read ends at 420 + 64 = 484.
std::string FieldText(const platform::NotifyIconBlock& block, std::size_t offset,
                      std::size_t width, bool& terminated) {
  const auto* begin = reinterpret_cast<const char*>(block.data() + offset);
  const auto* end = std::find(begin, begin + width, '\0');
  // With no NUL, find returns the field's end: a tooltip filling its 128 bytes comes back whole
  // with terminated false.
  terminated = end != begin + width;
  return std::string(begin, end);
}

// Fields without their flag keep their old values on a modify, and their zero or empty defaults on
// an add.
void Take(StoredIcon& icon, const NotifyBlockFields& fields) {
  if (fields.uFlags & kNifMessage) icon.callbackMessage = fields.uCallbackMessage;
  if (fields.uFlags & kNifIcon) icon.hIcon = fields.hIcon;
  if (fields.uFlags & kNifTip) icon.tooltip = fields.szTip;
}

bool Answer(std::uint32_t message, const NotifyBlockFields& fields) {
  // Checked ahead of the message, so a malformed block is refused for a delete or a focus request
  // too, and the model stays unchanged.
  if (fields.cbSize != platform::kNotifyIconDataASize || !fields.tipTerminated ||
      !fields.infoTerminated || !fields.infoTitleTerminated) {
    return false;
  }
  const auto key = std::make_pair(fields.hWnd, fields.uID);
  const auto found = gIcons.find(key);
  switch (message) {
    case platform::kNimAdd:
      if (found != gIcons.end()) return false;
      // Indexing creates the entry with its defaults; the test above has made sure that none was
      // there.
      Take(gIcons[key], fields);
      break;
    case platform::kNimModify:
      if (found == gIcons.end()) return false;
      Take(found->second, fields);
      break;
    case platform::kNimDelete:
      if (found == gIcons.end()) return false;
      gIcons.erase(found);
      // Returns at once, so a delete that carries kNifInfo shows no balloon; only an add or a
      // modify goes on to the step below.
      return true;
    case platform::kNimSetFocus:
      // The focus goes to a present icon; nothing of it changes.
      return found != gIcons.end();
    default:
      return false;
  }
  if (fields.uFlags & kNifInfo) {
    gBalloons.push_back(StoredBalloon{fields.hWnd, fields.uID, fields.szInfoTitle, fields.szInfo,
                                      fields.dwInfoFlags, fields.uTimeout});
  }
  return true;
}

// Text is decoded when read, so the code page set at that moment counts, not the one in force when
// the balloon was shown. Each balloon read also adds two FromAnsi calls to the call log.
Balloon Decoded(const StoredBalloon& stored) {
  return Balloon{stored.hWnd,       stored.uID,  platform::FromAnsi(stored.title),
                 platform::FromAnsi(stored.text), stored.kind, stored.timeout};
}

}  // namespace

void ResetTray() {
  gCalls.clear();
  gIcons.clear();
  gBalloons.clear();
}

std::uint32_t BlockInteger(const platform::NotifyIconBlock& block, std::size_t offset) {
  std::uint32_t value = 0;
  // Builds the number from its lowest byte up: E8 01 00 00 gives 0xE8 + (0x01 << 8) = 232 + 256 =
  // 488. Reading past the block throws std::out_of_range.
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{block.at(offset + i)} << (8 * i);
  return value;
}

// The offsets leave no gaps: the tooltip at 24 takes 128 bytes up to 152, the text at 160 takes
// 256 up to 416, the title at 420 takes 64 up to 484, and the last integer ends at 488.
NotifyBlockFields DecodeNotifyBlock(const platform::NotifyIconBlock& block) {
  NotifyBlockFields f;
  f.cbSize = BlockInteger(block, 0);
  f.hWnd = static_cast<std::int32_t>(BlockInteger(block, 4));
  f.uID = BlockInteger(block, 8);
  f.uFlags = BlockInteger(block, 12);
  f.uCallbackMessage = BlockInteger(block, 16);
  f.hIcon = static_cast<std::int32_t>(BlockInteger(block, 20));
  f.szTip = FieldText(block, 24, 128, f.tipTerminated);
  f.dwState = BlockInteger(block, 152);
  f.dwStateMask = BlockInteger(block, 156);
  f.szInfo = FieldText(block, 160, 256, f.infoTerminated);
  f.uTimeout = BlockInteger(block, 416);
  f.szInfoTitle = FieldText(block, 420, 64, f.infoTitleTerminated);
  f.dwInfoFlags = BlockInteger(block, 484);
  return f;
}

const std::vector<NotifyCall>& NotifyCalls() { return gCalls; }

void RecreateTaskbar() { gIcons.clear(); }

bool IconPresent(std::int32_t hWnd, std::uint32_t uID) {
  return gIcons.count(std::make_pair(hWnd, uID)) != 0;
}

std::optional<TrayIcon> FindIcon(std::int32_t hWnd, std::uint32_t uID) {
  const auto found = gIcons.find(std::make_pair(hWnd, uID));
  if (found == gIcons.end()) return std::nullopt;
  return TrayIcon{hWnd, uID, found->second.callbackMessage, found->second.hIcon,
                  platform::FromAnsi(found->second.tooltip)};
}

std::size_t IconCount() { return gIcons.size(); }

std::vector<Balloon> Balloons() {
  std::vector<Balloon> out;
  out.reserve(gBalloons.size());
  for (const auto& stored : gBalloons) out.push_back(Decoded(stored));
  return out;
}

std::optional<Balloon> LastBalloon() {
  if (gBalloons.empty()) return std::nullopt;
  return Decoded(gBalloons.back());
}

}  // namespace standin

namespace platform {

bool Shell_NotifyIconA(std::uint32_t message, const NotifyIconBlock& block) {
  const std::optional<std::int32_t> injected = standin::Enter("Shell_NotifyIconA");
  const standin::NotifyBlockFields fields = standin::DecodeNotifyBlock(block);
  // Answer does not run when a status is injected, so gIcons and gBalloons stay as they were: 0
  // answers false, 5 answers true. A raise has already left at Enter, before the call is recorded.
  const bool answer = injected ? *injected != 0 : standin::Answer(message, fields);
  standin::gCalls.push_back(standin::NotifyCall{message, block, answer});
  return answer;
}

}  // namespace platform
