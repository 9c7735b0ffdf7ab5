// The About window's labels, made from the layout of resources/ui.h, each in
// its font and colour, measured so that its text shows whole. The title is a
// static control; the link is a link control (SysLink of comctl32), which
// Windows' accessibility reports as a link named by its text, with the
// address as its target, and which the dialog manager's Tab reaches.
//
// The link control is drawn here, not by comctl32: Wine's draws its links in
// the selection's colour whatever the window asks (a light blue, 2.8:1 on
// the button face under Wine 8), and Windows' draws them in COLOR_HOTLIGHT
// unless told otherwise. Drawn here it looks as the static label did: the
// same text, place, font and colour (platform/common/about_colours.h), with
// a focus rectangle while it has the keyboard focus and the window shows
// focus cues. Enter and Space on it are taken here too and reported as its
// click, the same single path as the mouse's (NM_CLICK), so that no key
// reaches the control's own handling and a press opens the address once.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/common/about_colours.h"

namespace platform::win32 {

struct FontDeleter {
  void operator()(HFONT font) const noexcept { ::DeleteObject(font); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The link control's markup: the whole caption one link to `address`.
std::wstring LinkMarkup(const std::wstring& caption, const std::wstring& address);

class AboutLabels {
 public:
  // A link control's own part, kept where its window procedure finds it.
  struct LinkControl {
    WNDPROC original = nullptr;
    std::wstring text;  // as shown, without the markup
    int id = 0;
  };
  struct Label {
    HWND window;
    COLORREF color;
    bool link;
    int id;
    std::unique_ptr<LinkControl> control;  // the link's, else null
  };

  AboutLabels() noexcept = default;
  AboutLabels(const AboutLabels&) = delete;
  AboutLabels& operator=(const AboutLabels&) = delete;

  // Creates the labels as children of `window`, unless they were made
  // already. The fonts are kept here: an AboutLabels must outlive the window
  // it made labels for. Made at the window's first showing, not with the
  // window: the fonts (a Chinese system's face among them), comctl32 and the
  // measuring are a large part of what a start would cost otherwise, and
  // most runs never show the window. A failure leaves no label behind, so
  // that a later call starts afresh.
  void Create(HWND window);
  bool Created() const noexcept { return created_; }
  // The label whose control is `window`; null for any other window.
  const Label* Find(HWND window) const noexcept;

  // Before the window is shown: high contrast read anew.
  void ReadColours() noexcept { colours_.Read(); }
  // WM_SYSCOLORCHANGE, or WM_SETTINGCHANGE with SPI_SETHIGHCONTRAST: read
  // anew and the shown window drawn again at once.
  void ColoursChanged() noexcept { colours_.Changed(); }
  // WM_CTLCOLORSTATIC for `control`: the label's colours set on `dc`, the
  // background's brush answered; nothing for another control.
  std::optional<LRESULT> ControlColour(HDC dc, HWND control) const noexcept;

 private:
  class Contrast final : public ContrastSystem {
   public:
    bool HighContrastOn() noexcept override;
    void Redraw() noexcept override;
    HWND window = nullptr;
  };

  void Make(HWND window);
  HWND MakeLink(HWND window, const std::wstring& caption, const RECT& place, int id);

  FontHandle titleFont_;
  FontHandle messageFont_;
  std::vector<Label> labels_;
  bool created_ = false;
  Contrast contrast_;
  AboutColours colours_{contrast_};
};

}  // namespace platform::win32
