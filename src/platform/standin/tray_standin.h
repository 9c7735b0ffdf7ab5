// The stand-in's notification area, for tests: every Shell_NotifyIconA call
// is recorded with its block, and a model of the notification area keeps the
// icons that are present and the balloon notices that were shown.
//
// Shell_NotifyIconA answers like the shell:
//  * NIM_ADD adds an icon unless one with the same window and number is
//    present; NIM_MODIFY changes a present icon; NIM_DELETE removes one.
//    NIM_SETFOCUS gives the focus to a present icon and changes nothing.
//    A request for an icon in the wrong state answers false.
//  * A block whose cbSize is not 488, or whose text fields are not
//    NUL-terminated within their width, is refused (false), as it would not be
//    read correctly by the shell.
//  * Fields are taken by uFlags: NIF_MESSAGE the callback message, NIF_ICON
//    the icon, NIF_TIP the tooltip; NIF_INFO shows a balloon notice with the
//    block's title, text, icon kind and time-out (on an add or a modify that
//    succeeds).
//  * standin::FailWithStatus("Shell_NotifyIconA", s) makes the next call
//    answer s != 0 without changing the model; standin::Raise makes it raise.
// Every call is recorded, refused or not, unless it raised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace standin {

// The fields of a 488-byte block. Texts are the bytes before the first NUL
// (the whole field when it has none); the *Terminated flags say whether the
// field has a NUL within its width.
struct NotifyBlockFields {
  std::uint32_t cbSize = 0;
  std::int32_t hWnd = 0;
  std::uint32_t uID = 0;
  std::uint32_t uFlags = 0;
  std::uint32_t uCallbackMessage = 0;
  std::int32_t hIcon = 0;
  std::string szTip;
  std::uint32_t dwState = 0;
  std::uint32_t dwStateMask = 0;
  std::string szInfo;
  std::uint32_t uTimeout = 0;
  std::string szInfoTitle;
  std::uint32_t dwInfoFlags = 0;
  bool tipTerminated = false;
  bool infoTerminated = false;
  bool infoTitleTerminated = false;
};
NotifyBlockFields DecodeNotifyBlock(const platform::NotifyIconBlock& block);
// The little-endian 32-bit integer at `offset` of a block.
std::uint32_t BlockInteger(const platform::NotifyIconBlock& block, std::size_t offset);

struct NotifyCall {
  std::uint32_t message = 0;  // kNimAdd, kNimModify, kNimDelete, kNimSetFocus
  platform::NotifyIconBlock block{};
  bool answer = false;
  NotifyBlockFields Fields() const { return DecodeNotifyBlock(block); }
};
// Every Shell_NotifyIconA call since Reset, in order.
const std::vector<NotifyCall>& NotifyCalls();

// An icon in the notification area.
struct TrayIcon {
  std::int32_t hWnd = 0;
  std::uint32_t uID = 0;
  std::uint32_t callbackMessage = 0;
  std::int32_t hIcon = 0;
  std::u16string tooltip;  // decoded from the ANSI code page
};
// The taskbar was re-created (Explorer restarted): every icon is gone, and the
// program must add its icon again. Recorded calls and balloons stay.
void RecreateTaskbar();
bool IconPresent(std::int32_t hWnd, std::uint32_t uID = 1);
std::optional<TrayIcon> FindIcon(std::int32_t hWnd, std::uint32_t uID = 1);
std::size_t IconCount();

// A balloon notice as the shell was asked to show it.
struct Balloon {
  std::int32_t hWnd = 0;
  std::uint32_t uID = 0;
  std::u16string title;  // decoded from the ANSI code page
  std::u16string text;
  std::uint32_t kind = 0;
  std::uint32_t timeout = 0;
};
// Every balloon notice shown since Reset, in order, and the last one.
std::vector<Balloon> Balloons();
std::optional<Balloon> LastBalloon();

}  // namespace standin
