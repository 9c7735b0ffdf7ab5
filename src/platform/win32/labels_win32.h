// The About window's labels: static controls made from the layout of
// resources/ui.h, each in its font and colour, measured so that its text
// shows whole; a link label shows the hand cursor and reports its clicks.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace platform::win32 {

struct FontDeleter {
  void operator()(HFONT font) const noexcept { ::DeleteObject(font); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

class AboutLabels {
 public:
  struct Label {
    HWND window;
    COLORREF color;
    bool link;
    int id;
  };

  // Creates the labels as children of `window`, unless they were made
  // already. The fonts are kept here: an AboutLabels must outlive the window
  // it made labels for. Made at the window's first showing, not with the
  // window: the fonts (a Chinese system's face among them) and the
  // measuring are a large part of what a start would cost otherwise, and
  // most runs never show the window. A failure leaves no label behind, so
  // that a later call starts afresh.
  void Create(HWND window);
  bool Created() const noexcept { return created_; }
  // The label whose control is `window`; null for any other window.
  const Label* Find(HWND window) const noexcept;

 private:
  void Make(HWND window);

  FontHandle titleFont_;
  FontHandle messageFont_;
  std::vector<Label> labels_;
  bool created_ = false;
};

}  // namespace platform::win32
