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

  // Creates the labels as children of `window`. The fonts are kept here:
  // an AboutLabels must outlive the window it made labels for.
  void Create(HWND window);
  // The label whose control is `window`; null for any other window.
  const Label* Find(HWND window) const noexcept;

 private:
  FontHandle titleFont_;
  FontHandle messageFont_;
  std::vector<Label> labels_;
};

}  // namespace platform::win32
