// TrayModule: the program's single notification-area icon and its balloon
// notices, and the decoding of mouse activity on the icon.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace TrayModule {

inline constexpr std::uint32_t NIF_MESSAGE = 0x1;
inline constexpr std::uint32_t NIF_ICON = 0x2;
inline constexpr std::uint32_t NIF_TIP = 0x4;
inline constexpr std::uint32_t NIF_INFO = 0x10;
inline constexpr std::int32_t NIIF_NONE = 0;
inline constexpr std::int32_t NIIF_INFO = 1;
inline constexpr std::int32_t NIIF_ERROR = 3;
inline constexpr std::uint32_t kCallbackMessage = 512;  // WM_MOUSEMOVE

// The icon record (NOTIFYICONDATA), kept for the whole run.
struct NotifyIconData {
  std::uint32_t cbSize = 0;
  std::int32_t hWnd = 0;
  std::uint32_t uID = 0;
  std::uint32_t uFlags = 0;
  std::uint32_t uCallbackMessage = 0;
  std::int32_t hIcon = 0;
  std::u16string szTip = std::u16string(128, u'\0');
  std::uint32_t dwState = 0;
  std::uint32_t dwStateMask = 0;
  std::u16string szInfo = std::u16string(256, u'\0');
  std::uint32_t uTimeout = 0;
  std::u16string szInfoTitle = std::u16string(64, u'\0');
  std::uint32_t dwInfoFlags = 0;
};

// Read-only view of the record, for tests and diagnostics.
const NotifyIconData& TrayIconDataView();
// Back to the state at program start (all zero, NUL texts).
void ResetTrayIconData();

void TrayAdd(std::int32_t hWnd, std::int32_t hIcon, std::u16string_view tooltip,
             std::u16string_view balloonTitle, std::u16string_view balloonText,
             std::int32_t balloonIconKind, std::int32_t balloonTimeout);
void TrayModify(std::int32_t hWnd, std::int32_t hIcon, std::u16string_view tooltip,
                std::u16string_view balloonTitle, std::u16string_view balloonText,
                std::int32_t balloonIconKind, std::int32_t balloonTimeout);
void TrayRemove();
// Adds the icon again after the taskbar was re-created: window, icon,
// callback and tooltip from the record, no balloon; the record is unchanged.
void TrayRestore();
// The icon's picture alone changes (made anew at another size): NIM_MODIFY
// of the same icon with NIF_ICON only, so that no notice is shown again and
// the tooltip stays. The record keeps `hIcon`; its other fields stay.
void TraySetIcon(std::int32_t hIcon);

// Gives the keyboard focus back to the notification area, at the icon
// (NIM_SETFOCUS with only what names the icon: size, window, number), as
// the shell asks of an icon whose menu was closed without a choice. The
// record is unchanged.
void TrayFocus();

// The 488-byte ANSI block for the record as it stands.
platform::NotifyIconBlock BuildNotifyIconBlock(const NotifyIconData& record);

// Mouse message decoding. Event codes: 0 nothing, 1 left double-click,
// 2 right-button press.
inline constexpr std::int16_t kTrayNothing = 0;
inline constexpr std::int16_t kTrayLeftDoubleClick = 1;
inline constexpr std::int16_t kTrayRightButtonDown = 2;

std::int16_t DecodeTrayMessage(float x, const platform::Form& window);
// The arithmetic behind it: the window's scale mode and the screen's
// horizontal twips per pixel given explicitly.
std::int16_t DecodeTrayMessage(float x, int scaleMode, float twipsPerPixelX);

}  // namespace TrayModule
