// The contrast of two colours by WCAG 2's formula: (L1 + 0.05) / (L2 + 0.05)
// of their relative luminances, the lighter first; 1 to 21. Text is to have
// at least 4.5:1 against its background (level AA). Colours as Windows
// keeps them, 0x00BBGGRR.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace testsupport {

inline double RelativeLuminance(std::uint32_t colour) {
  const auto channel = [](std::uint32_t value) {
    const double c = static_cast<double>(value & 0xFF) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour) + 0.7152 * channel(colour >> 8) + 0.0722 * channel(colour >> 16);
}

inline double ContrastRatio(std::uint32_t a, std::uint32_t b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline constexpr double kTextContrastAA = 4.5;

}  // namespace testsupport
