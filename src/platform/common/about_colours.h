// The About window's colours, written once for both layers: each gives the
// system's side (ContrastSystem), this decides what the labels are drawn in.
//
// Outside high contrast the labels keep their designed colours (resources/
// ui.h: the title black, the link blue) on the window's background, the
// system's button face. While high contrast is on (SPI_GETHIGHCONTRAST
// answers HCF_HIGHCONTRASTON) every colour is the system's, as a program is
// to draw then: the title in the button text's colour on that background,
// the link in the colour of hot-tracked links (COLOR_HOTLIGHT); the designed
// black and blue would be black on black and blue on black (2.4:1) in the
// high-contrast black scheme, an accessibility fault.
//
// A switch of high contrast, or of the system's colours, while the window
// runs reaches it as WM_SYSCOLORCHANGE and as WM_SETTINGCHANGE with
// SPI_SETHIGHCONTRAST; the state is read anew and the window drawn again at
// once. No event of the program runs for it, so nothing waits for a busy
// window.
#pragma once

#include <cstdint>

namespace platform {

// GetSysColor's numbers of the colours used here.
enum class SystemColour : int {
  kWindowText = 8,
  kButtonFace = 15,
  kButtonText = 18,
  kHotLight = 26,
};

// A colour as the window draws it: one of the system's, or a fixed one.
struct Colour {
  bool fromSystem = false;
  SystemColour system = SystemColour::kButtonFace;  // when fromSystem
  std::uint32_t rgb = 0;                            // 0x00BBGGRR, when not

  static constexpr Colour Fixed(std::uint32_t value) { return {false, SystemColour::kButtonFace, value}; }
  static constexpr Colour System(SystemColour which) { return {true, which, 0}; }
  bool operator==(const Colour&) const = default;
};

// WM_SETTINGCHANGE's wParam when high contrast was switched on or off.
inline constexpr std::uintptr_t kHighContrastSetting = 0x0043;  // SPI_SETHIGHCONTRAST

// True when a WM_SETTINGCHANGE for `setting` (its wParam) may have switched
// high contrast.
bool IsHighContrastChange(std::uintptr_t setting) noexcept;

// What the system offers the colours. None of it fails.
class ContrastSystem {
 public:
  // SPI_GETHIGHCONTRAST answers HCF_HIGHCONTRASTON; false when it cannot be
  // read.
  virtual bool HighContrastOn() noexcept = 0;
  // The window, when shown, is drawn again now with the colours below.
  virtual void Redraw() noexcept = 0;

 protected:
  ~ContrastSystem() = default;
};

class AboutColours {
 public:
  explicit AboutColours(ContrastSystem& system) noexcept : system_(system) {}
  AboutColours(const AboutColours&) = delete;
  AboutColours& operator=(const AboutColours&) = delete;

  // Reads the state: before the window is shown.
  void Read() noexcept { highContrast_ = system_.HighContrastOn(); }
  // High contrast or the system's colours changed: read anew, drawn again.
  void Changed() noexcept;
  bool HighContrast() const noexcept { return highContrast_; }

  // The background of the window and of its labels.
  Colour Background() const noexcept { return Colour::System(SystemColour::kButtonFace); }
  // The text of a label with the designed colour `designed` (0x00BBGGRR);
  // `link`: the label is the link.
  Colour Text(std::uint32_t designed, bool link) const noexcept;

 private:
  ContrastSystem& system_;
  bool highContrast_ = false;
};

}  // namespace platform
