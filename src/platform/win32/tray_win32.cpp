// Shell_NotifyIconA of shell32 for the logic's 488-byte block.
#include "platform/win32/tray_win32.h"

#include <cstddef>
#include <cstring>

namespace platform::win32 {
namespace {

using namespace platform::notify_block;  // field offsets in the block

#if !defined(_WIN64)
// The 32-bit record is the block's layout: it is handed over as it is.
static_assert(NOTIFYICONDATAA_V2_SIZE == kNotifyIconDataASize);
static_assert(offsetof(NOTIFYICONDATAA, cbSize) == kOffCbSize);
static_assert(offsetof(NOTIFYICONDATAA, hWnd) == kOffHWnd);
static_assert(offsetof(NOTIFYICONDATAA, uID) == kOffUId);
static_assert(offsetof(NOTIFYICONDATAA, uFlags) == kOffUFlags);
static_assert(offsetof(NOTIFYICONDATAA, uCallbackMessage) == kOffCallback);
static_assert(offsetof(NOTIFYICONDATAA, hIcon) == kOffHIcon);
static_assert(offsetof(NOTIFYICONDATAA, szTip) == kOffTip);
static_assert(offsetof(NOTIFYICONDATAA, dwState) == kOffState);
static_assert(offsetof(NOTIFYICONDATAA, dwStateMask) == kOffStateMask);
static_assert(offsetof(NOTIFYICONDATAA, szInfo) == kOffInfo);
static_assert(offsetof(NOTIFYICONDATAA, uTimeout) == kOffTimeout);
static_assert(offsetof(NOTIFYICONDATAA, szInfoTitle) == kOffInfoTitle);
static_assert(offsetof(NOTIFYICONDATAA, dwInfoFlags) == kOffInfoFlags);
static_assert(sizeof(NOTIFYICONDATAA) >= kNotifyIconDataASize);
#else
std::uint32_t Integer(const NotifyIconBlock& block, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{block[offset + i]} << (8 * i);
  return value;
}

// A handle from its 32 significant bits, sign-extended.
template <typename Handle>
Handle HandleFrom(std::uint32_t bits) {
  return reinterpret_cast<Handle>(static_cast<INT_PTR>(static_cast<std::int32_t>(bits)));
}

template <std::size_t N>
void CopyText(CHAR (&field)[N], const NotifyIconBlock& block, std::size_t offset) {
  std::memcpy(field, block.data() + offset, N);
}
#endif

}  // namespace

NOTIFYICONDATAA NativeNotifyIconData(const NotifyIconBlock& block) {
  NOTIFYICONDATAA data;
  std::memset(&data, 0, sizeof data);
#if !defined(_WIN64)
  std::memcpy(&data, block.data(), block.size());
#else
  const std::uint32_t cbSize = Integer(block, kOffCbSize);
  data.cbSize = cbSize == kNotifyIconDataASize ? NOTIFYICONDATAA_V2_SIZE : cbSize;
  data.hWnd = HandleFrom<HWND>(Integer(block, kOffHWnd));
  data.uID = Integer(block, kOffUId);
  data.uFlags = Integer(block, kOffUFlags);
  data.uCallbackMessage = Integer(block, kOffCallback);
  data.hIcon = HandleFrom<HICON>(Integer(block, kOffHIcon));
  CopyText(data.szTip, block, kOffTip);
  data.dwState = Integer(block, kOffState);
  data.dwStateMask = Integer(block, kOffStateMask);
  CopyText(data.szInfo, block, kOffInfo);
  data.uTimeout = Integer(block, kOffTimeout);
  CopyText(data.szInfoTitle, block, kOffInfoTitle);
  data.dwInfoFlags = Integer(block, kOffInfoFlags);
#endif
  return data;
}

}  // namespace platform::win32

namespace platform {

bool Shell_NotifyIconA(std::uint32_t message, const NotifyIconBlock& block) {
  NOTIFYICONDATAA data = win32::NativeNotifyIconData(block);
  return ::Shell_NotifyIconA(message, &data) != FALSE;
}

}  // namespace platform
