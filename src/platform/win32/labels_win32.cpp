#include "platform/win32/labels_win32.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "platform/win32/dyn_calls.h"
#include "platform/win32/form_internal.h"
#include "ui.h"

namespace platform::win32 {
namespace {

constexpr wchar_t kLinkProperty[] = L"Tamberlo.LinkControl";

COLORREF Resolve(const Colour& colour) noexcept {
  return colour.fromSystem ? ::GetSysColor(static_cast<int>(colour.system))
                           : static_cast<COLORREF>(colour.rgb);
}

bool ActivationKey(WPARAM key) noexcept { return key == VK_RETURN || key == VK_SPACE; }
bool ActivationChar(WPARAM c) noexcept { return c == L'\r' || c == L'\n' || c == L' '; }

void PaintLink(HWND control, const AboutLabels::LinkControl& link, HDC given) {
  PAINTSTRUCT ps{};
  HDC dc = given != nullptr ? given : ::BeginPaint(control, &ps);
  if (dc == nullptr) return;
  RECT client{};
  ::GetClientRect(control, &client);
  // The parent's WM_CTLCOLORSTATIC sets the colours, as for the title.
  auto brush = reinterpret_cast<HBRUSH>(::SendMessageW(
      ::GetParent(control), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
      reinterpret_cast<LPARAM>(control)));
  if (brush == nullptr) brush = ::GetSysColorBrush(COLOR_BTNFACE);
  ::FillRect(dc, &client, brush);
  const int mode = ::SetBkMode(dc, TRANSPARENT);
  auto font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  HGDIOBJ old = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  constexpr UINT kFormat = DT_LEFT | DT_NOPREFIX | DT_WORDBREAK;
  RECT text = client;
  ::DrawTextW(dc, link.text.c_str(), -1, &text, kFormat);
  const auto cues = static_cast<UINT>(::SendMessageW(control, WM_QUERYUISTATE, 0, 0));
  if (::GetFocus() == control && (cues & UISF_HIDEFOCUS) == 0) {
    RECT around = client;
    ::DrawTextW(dc, link.text.c_str(), -1, &around, kFormat | DT_CALCRECT);
    around.right = std::min(around.right, client.right);
    around.bottom = std::min(around.bottom, client.bottom);
    ::DrawFocusRect(dc, &around);
  }
  if (old != nullptr) ::SelectObject(dc, old);
  ::SetBkMode(dc, mode);
  if (given == nullptr) ::EndPaint(control, &ps);
}

LRESULT CALLBACK LinkProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* link = static_cast<AboutLabels::LinkControl*>(::GetPropW(control, kLinkProperty));
  if (link == nullptr) return ::DefWindowProcW(control, message, wParam, lParam);
  const WNDPROC original = link->original;
  switch (message) {
    case WM_PAINT:
      PaintLink(control, *link, nullptr);
      return 0;
    case WM_PRINTCLIENT:
      PaintLink(control, *link, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills the whole control
    case WM_KEYDOWN:
      if (ActivationKey(wParam)) {
        // A key held down repeats: it opens the address once.
        if ((lParam & (1L << 30)) == 0) {
          ::SendMessageW(::GetParent(control), WM_COMMAND, MAKEWPARAM(link->id, STN_CLICKED),
                         reinterpret_cast<LPARAM>(control));
        }
        return 0;
      }
      break;
    case WM_KEYUP:
      if (ActivationKey(wParam)) return 0;
      break;
    case WM_CHAR:
      if (ActivationChar(wParam)) return 0;
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_UPDATEUISTATE: {
      const LRESULT result = ::CallWindowProcW(original, control, message, wParam, lParam);
      ::InvalidateRect(control, nullptr, FALSE);
      return result;
    }
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      ::RemovePropW(control, kLinkProperty);
      return ::CallWindowProcW(original, control, message, wParam, lParam);
    default:
      break;
  }
  return ::CallWindowProcW(original, control, message, wParam, lParam);
}

}  // namespace

std::wstring LinkMarkup(const std::wstring& caption, const std::wstring& address) {
  return L"<a href=\"" + address + L"\">" + caption + L"</a>";
}

bool AboutLabels::Contrast::HighContrastOn() noexcept {
  HIGHCONTRASTW state{};
  state.cbSize = sizeof state;
  return ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof state, &state, 0) != FALSE &&
         (state.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

void AboutLabels::Contrast::Redraw() noexcept {
  if (window != nullptr && ::IsWindowVisible(window)) {
    ::RedrawWindow(window, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
}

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
  contrast_.window = window;
  created_ = true;
}

HWND AboutLabels::MakeLink(HWND window, const std::wstring& caption, const RECT& place, int id) {
  if (const DWORD error = dyn::LinkControlClass(); error != 0) {
    throw Failure(static_cast<std::int32_t>(error), DescribeError(static_cast<std::int32_t>(error)));
  }
  const std::wstring markup = LinkMarkup(caption, Wide(ui::kPublisherAddress));
  HWND link = ::CreateWindowExW(0, WC_LINK, markup.c_str(),
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | LWS_NOPREFIX, place.left,
                                place.top, place.right - place.left, place.bottom - place.top,
                                window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                ::GetModuleHandleW(nullptr), nullptr);
  if (link == nullptr) RaiseLastError();
  // Its links take the colour of WM_CTLCOLORSTATIC where the control draws
  // them itself (Windows); drawn here anyway (labels_win32.h says why).
  LITEM item{};
  item.mask = LIF_ITEMINDEX | LIF_STATE;
  item.iLink = 0;
  item.state = LIS_ENABLED | LIS_DEFAULTCOLORS;
  item.stateMask = LIS_ENABLED | LIS_DEFAULTCOLORS;
  ::SendMessageW(link, LM_SETITEM, 0, reinterpret_cast<LPARAM>(&item));
  return link;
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
    HWND label = nullptr;
    std::unique_ptr<LinkControl> control;
    if (layout.link) {
      control = std::make_unique<LinkControl>();
      control->text = text;
      control->id = layout.id;
      const RECT place{layout.left, layout.top, layout.left + layout.width,
                       layout.top + layout.height};
      label = MakeLink(window, text, place, layout.id);
    } else {
      label = ::CreateWindowExW(0, L"STATIC", text.c_str(),
                                WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, layout.left,
                                layout.top, layout.width, layout.height, window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)),
                                ::GetModuleHandleW(nullptr), nullptr);
      if (label == nullptr) RaiseLastError();
    }
    labels_.push_back(Label{label, static_cast<COLORREF>(layout.textColor), layout.link,
                            layout.id, std::move(control)});
    if (LinkControl* link = labels_.back().control.get()) {
      if (!::SetPropW(label, kLinkProperty, link)) RaiseLastError();
      link->original = reinterpret_cast<WNDPROC>(
          ::SetWindowLongPtrW(label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LinkProc)));
      if (link->original == nullptr) RaiseLastError();
    }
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

std::optional<LRESULT> AboutLabels::ControlColour(HDC dc, HWND control) const noexcept {
  const Label* label = Find(control);
  if (label == nullptr) return std::nullopt;
  ::SetTextColor(dc, Resolve(colours_.Text(label->color, label->link)));
  const Colour background = colours_.Background();
  ::SetBkColor(dc, Resolve(background));
  return reinterpret_cast<LRESULT>(::GetSysColorBrush(static_cast<int>(background.system)));
}

}  // namespace platform::win32
