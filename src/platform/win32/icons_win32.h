// The program's icons at the screen's real scale: the window's large icon
// (Alt+Tab) and its small one (title bar, taskbar button), which is also the
// notification icon, each loaded at the size the system draws it at.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <type_traits>

namespace platform::win32 {

struct IconDeleter {
  void operator()(HICON icon) const noexcept { ::DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// The sizes of the window's icons: SM_CXICON for the large one, SM_CXSMICON
// for the small one (LoadIconMetric's LIM_SMALL is that size, as the shell
// asks of a notification icon).
struct IconSizes {
  int large = 0;
  int small = 0;
  bool operator==(const IconSizes&) const = default;
};

// The sizes at the real scale of the screen the taskbar is on.
IconSizes ProgramIconSizes();

// The program's icon, square, `size` pixels wide: the image of that size from
// the icon resource, else the system's application icon at that size.
IconHandle LoadProgramIcon(int size);

class ProgramIcons {
 public:
  // Made at the screen's scale now. An icon that cannot be made is null.
  ProgramIcons();
  ProgramIcons(ProgramIcons&&) noexcept = default;
  ProgramIcons& operator=(ProgramIcons&&) noexcept = default;

  HICON Large() const noexcept { return large_.get(); }
  HICON Small() const noexcept { return small_.get(); }

  // Made anew when the screen's scale asks for other sizes. Returns the old
  // icons, for the caller to keep until the window and the notification area
  // hold the new ones; nothing when the sizes stayed the same or the new
  // icons could not be made (the old ones stay, and the next change tries
  // again).
  std::optional<ProgramIcons> Renew();

 private:
  ProgramIcons(IconSizes sizes, IconHandle large, IconHandle small) noexcept;

  IconSizes sizes_;
  IconHandle large_;
  IconHandle small_;
};

}  // namespace platform::win32
