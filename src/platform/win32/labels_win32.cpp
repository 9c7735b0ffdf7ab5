#include "platform/win32/labels_win32.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "platform/win32/form_internal.h"
#include "ui.h"

namespace platform::win32 {

void AboutLabels::Create(HWND window) {
  if (created_) return;
  try {
    Make(window);
  } catch (...) {
    for (const Label& label : labels_) ::DestroyWindow(label.window);
    labels_.clear();
    titleFont_.reset();
    messageFont_.reset();
    throw;
  }
  created_ = true;
}

void AboutLabels::Make(HWND window) {
  HDC screen = ::GetDC(window);
  const int dpiY = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ::ReleaseDC(window, screen);

  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    messageFont_.reset(::CreateFontIndirectW(&metrics.lfMessageFont));
  }
  HFONT windowFont = messageFont_ ? messageFont_.get()
                                  : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));

  labels_.reserve(std::size(ui::kLabels));  // a label made is always one held
  for (const ui::LabelLayout& layout : ui::kLabels) {
    std::u16string caption = layout.caption;
    if (layout.id == ui::kLabel3) caption += ui::kPublisherAddress;

    HFONT font = windowFont;
    if (layout.fontFace != nullptr) {
      LOGFONTW lf{};
      lf.lfHeight = -::MulDiv(layout.fontTenthsOfPoint, dpiY, 720);
      lf.lfWeight = layout.bold ? FW_BOLD : FW_NORMAL;
      lf.lfItalic = layout.italic ? TRUE : FALSE;
      // A Latin caption asks for the Latin character set: with the default
      // one, a Chinese system may pick a face without Latin letters.
      const bool latin = std::all_of(caption.begin(), caption.end(),
                                     [](char16_t c) { return c < 0x80; });
      lf.lfCharSet = latin ? ANSI_CHARSET : DEFAULT_CHARSET;
      lf.lfOutPrecision = OUT_TT_PRECIS;
      lf.lfQuality = DEFAULT_QUALITY;
      const std::wstring face = Wide(layout.fontFace);
      face.copy(lf.lfFaceName, LF_FACESIZE - 1);
      titleFont_.reset(::CreateFontIndirectW(&lf));
      if (titleFont_) font = titleFont_.get();
    }

    const std::wstring text = Wide(caption);
    DWORD style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    if (layout.link) style |= SS_NOTIFY;
    HWND label = ::CreateWindowExW(0, L"STATIC", text.c_str(), style, layout.left, layout.top,
                                   layout.width, layout.height, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)),
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (label == nullptr) RaiseLastError();
    labels_.push_back(Label{label, static_cast<COLORREF>(layout.textColor), layout.link, layout.id});
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    // Measure the text in its font: an auto-sized label takes its size; a
    // fixed one grows to the right edge of the window, then wraps, rather
    // than cutting off the address.
    HDC dc = ::GetDC(label);
    if (dc != nullptr) {
      HGDIOBJ old = ::SelectObject(dc, font);
      RECT r{0, 0, 0, 0};
      if (layout.autoSize) {
        ::DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        ::SetWindowPos(label, nullptr, 0, 0, r.right, r.bottom,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      } else {
        // 4: the margin kept between the text and the window's right edge.
        const int room = std::max(layout.width, ui::kClientWidth - layout.left - 4);
        ::DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        if (r.right > layout.width) {
          RECT wrapped{0, 0, room, 0};
          ::DrawTextW(dc, text.c_str(), -1, &wrapped, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
          ::SetWindowPos(label, nullptr, 0, 0, std::min<int>(room, r.right),
                         std::max<int>(layout.height, wrapped.bottom),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
      }
      ::SelectObject(dc, old);
      ::ReleaseDC(label, dc);
    }
  }
}

const AboutLabels::Label* AboutLabels::Find(HWND window) const noexcept {
  for (const Label& label : labels_) {
    if (label.window == window) return &label;
  }
  return nullptr;
}

}  // namespace platform::win32
