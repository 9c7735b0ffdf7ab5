// Tamberlo's user-interface texts, identifiers and layout. Shared by the
// resource script (windres, which sees only the #defines) and by both builds
// of the program.
#pragma once

#define TAMBERLO_IDI_MAIN 1
#define TAMBERLO_IDR_MANIFEST 1

#include "tamberlo_version.h"  // generated: TAMBERLO_VERSION_BINARY, TAMBERLO_VERSION_TEXT
#define TAMBERLO_PRODUCT_NAME "Quessaly"
#define TAMBERLO_COMPANY_NAME "Ferrowind"
#define TAMBERLO_FILE_DESCRIPTION "Tamberlo"
#define TAMBERLO_INTERNAL_NAME "tamberlo"
#define TAMBERLO_ORIGINAL_FILENAME "tamberlo.exe"
#define TAMBERLO_COPYRIGHT "Copyright (c) 2026 Ferrowind"

#ifndef RC_INVOKED
#include <cstdint>

#include "tamberlo_config.h"  // generated: kPublisherAddress

namespace ui {

// The window.
inline constexpr char16_t kCaption[] = u"Tamberlo";
inline constexpr int kClientWidth = 342;   // pixels (5130 twips)
inline constexpr int kClientHeight = 103;  // pixels (1545 twips)

// Controls.
inline constexpr int kLabel1 = 201;
inline constexpr int kLabel3 = 203;

struct LabelLayout {
  int id;
  const char16_t* caption;  // Label3's caption is completed with the address
  int left, top, width, height;  // pixels
  const char16_t* fontFace;      // nullptr: the window's font
  int fontTenthsOfPoint;         // 0: the window's font size
  bool bold, italic;
  bool autoSize;
  std::uint32_t textColor;  // 0x00BBGGRR
  bool link;                // hand cursor, Click raised
};
inline constexpr LabelLayout kLabels[] = {
    {kLabel1, u"Tamberlo", 48, 8, 207, 24, u"Arial", 158, true, true, true, 0x000000, false},
    {kLabel3, u"欢迎访问 ", 72, 48, 186, 17, nullptr, 0, false, false, false, 0xFF0000, true},
};

// Menu tree. The top-level menu is hidden and serves as the icon's popup.
inline constexpr int kMnuOptions = 100;
inline constexpr int kMnuRefresh = 101;
inline constexpr int kSep1 = 102;
inline constexpr int kMnuDayBase = 110;  // mnuday(i) = kMnuDayBase + i, i = 1..7
inline constexpr int kSep2 = 120;
inline constexpr int kMnuAbout = 121;
inline constexpr int kMnuExit = 122;

struct MenuItemLayout {
  int id;
  const char16_t* caption;  // "-" makes a separator
};
inline constexpr char16_t kOptionsCaption[] = u"Options";
inline constexpr MenuItemLayout kOptionsItems[] = {
    {kMnuRefresh, u"刷新墙纸(&R)"},
    {kSep1, u"-"},
    {kMnuDayBase + 1, u"星期日(&S)..."},
    {kMnuDayBase + 2, u"星期一(&M)..."},
    {kMnuDayBase + 3, u"星期二(&T)..."},
    {kMnuDayBase + 4, u"星期三(&W)"},  // no dots: the item has always read so, not a slip
    {kMnuDayBase + 5, u"星期四(&H)..."},
    {kMnuDayBase + 6, u"星期五(&F)..."},
    {kMnuDayBase + 7, u"星期六(&A)..."},
    {kSep2, u"-"},
    {kMnuAbout, u"关于(&U)"},
    {kMnuExit, u"退出(&Q)"},
};

}  // namespace ui

#endif  // RC_INVOKED
