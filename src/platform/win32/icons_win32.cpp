#include "platform/win32/icons_win32.h"

#include <utility>

#include "platform/win32/dyn_calls.h"
#include "platform/win32/form_runtime.h"
#include "ui.h"

namespace platform::win32 {
namespace {

// The DPI of the screen the taskbar is on, as the notification area draws
// at it; 0 when it cannot be read so.
UINT TaskbarScreenDpi() {
  const auto forMonitor = dyn::GetDpiForMonitor();
  if (forMonitor == nullptr) return 0;
  HWND taskbar = ::FindWindowW(L"Shell_TrayWnd", nullptr);
  HMONITOR monitor = taskbar != nullptr ? ::MonitorFromWindow(taskbar, MONITOR_DEFAULTTOPRIMARY)
                                        : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  UINT x = 0;
  UINT y = 0;
  if (monitor == nullptr || FAILED(forMonitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y))) return 0;
  return x;
}

}  // namespace

// The program declares no awareness of the scale, on purpose (its window
// keeps its logical size and its mouse coordinates stay below the tray
// callback's, GDI scaling draws its text sharp). Windows answers such a
// program with the sizes of 96 DPI at every scale (SM_CXSMICON is 16), and
// an icon handle holds the one image it was loaded at: the shell would
// stretch a 16-pixel icon to 20, 24 or 32 pixels and draw it blurred. So the
// sizes are read in a thread scope made per-monitor aware, for the DPI of
// the screen with the taskbar: that DPI follows a change of the scale while
// the program runs, where the system DPI (GetDpiForSystem) keeps the one of
// the sign-in. The window itself stays unaware.
IconSizes ProgramIconSizes() {
  const auto forDpi = dyn::GetSystemMetricsForDpi();
  if (forDpi != nullptr) {
    SharpDialogScope aware;
    UINT dpi = 0;
    if (aware.Active()) {
      dpi = TaskbarScreenDpi();
      const auto forSystem = dyn::GetDpiForSystem();
      if (dpi == 0 && forSystem != nullptr) dpi = forSystem();
    }
    if (dpi == 0) {
      // No per-thread awareness (Wine 8 refuses it, and answers the real
      // sizes to an unaware program): the screen's DPI as this thread sees it.
      HDC screen = ::GetDC(nullptr);
      dpi = screen != nullptr ? static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSX)) : 0;
      if (screen != nullptr) ::ReleaseDC(nullptr, screen);
    }
    const IconSizes sizes{forDpi(SM_CXICON, dpi), forDpi(SM_CXSMICON, dpi)};
    if (dpi != 0 && sizes.large > 0 && sizes.small > 0) return sizes;
  }
  // Before Windows 10 1607: the sizes as the system answers them.
  return IconSizes{::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CXSMICON)};
}

// The icon resource holds each size the shell draws the icon at.
IconHandle LoadProgramIcon(int size) {
  auto* icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                               MAKEINTRESOURCEW(TAMBERLO_IDI_MAIN), IMAGE_ICON,
                                               size, size, 0));
  if (icon == nullptr) {
    // A program built without its resources: the system's application icon.
    icon = static_cast<HICON>(::LoadImageW(nullptr, MAKEINTRESOURCEW(32512) /* IDI_APPLICATION */,
                                           IMAGE_ICON, size, size, LR_SHARED));
    return IconHandle(icon != nullptr ? ::CopyIcon(icon) : nullptr);
  }
  return IconHandle(icon);
}

ProgramIcons::ProgramIcons() : sizes_(ProgramIconSizes()) {
  large_ = LoadProgramIcon(sizes_.large);
  small_ = LoadProgramIcon(sizes_.small);
}

ProgramIcons::ProgramIcons(IconSizes sizes, IconHandle large, IconHandle small) noexcept
    : sizes_(sizes), large_(std::move(large)), small_(std::move(small)) {}

std::optional<ProgramIcons> ProgramIcons::Renew() {
  const IconSizes sizes = ProgramIconSizes();
  if (sizes == sizes_) return std::nullopt;
  ProgramIcons renewed(sizes, LoadProgramIcon(sizes.large), LoadProgramIcon(sizes.small));
  if (!renewed.large_ || !renewed.small_) return std::nullopt;
  std::swap(*this, renewed);
  return renewed;
}

}  // namespace platform::win32
