// Decoding of the icon's mouse messages from the X of a mouse-move event.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <string>

#include "tray/tray_module.h"

namespace {

struct DecodeCase {
  float x;
  int scaleMode;
  float twipsPerPixel;
  std::int16_t code;
};

std::string Name(const DecodeCase& c) {
  return "x=" + std::to_string(c.x) + " mode=" + std::to_string(c.scaleMode) +
         " tpp=" + std::to_string(c.twipsPerPixel);
}

constexpr int kPixels = platform::kScalePixels;
constexpr int kTwips = platform::kScaleTwips;

const DecodeCase kCases[] = {
    // A window in pixels passes X through; the ratio is not used.
    {515.0f, kPixels, 15.0f, 1},
    {516.0f, kPixels, 15.0f, 2},
    {512.0f, kPixels, 15.0f, 0},
    {513.0f, kPixels, 15.0f, 0},
    {514.0f, kPixels, 15.0f, 0},
    {517.0f, kPixels, 15.0f, 0},
    {0.0f, kPixels, 15.0f, 0},
    {-515.0f, kPixels, 15.0f, 0},
    {515.0f, kPixels, 0.0f, 1},  // no division in pixels, so no failure either
    // Rounding to nearest, ties to even.
    {515.4f, kPixels, 15.0f, 1},
    {515.5f, kPixels, 15.0f, 2},
    {516.5f, kPixels, 15.0f, 2},
    {514.5f, kPixels, 15.0f, 0},
    {514.51f, kPixels, 15.0f, 1},
    {516.49f, kPixels, 15.0f, 2},
    {516.51f, kPixels, 15.0f, 0},
    // A window in twips on a screen of 15 twips per pixel.
    {515.0f * 15.0f, kTwips, 15.0f, 1},
    {516.0f * 15.0f, kTwips, 15.0f, 2},
    {515.0f, kTwips, 15.0f, 0},
    {515.0f * 12.0f, kTwips, 12.0f, 1},
    {516.0f * 15.0f, 0, 15.0f, 2},  // any mode other than pixels divides
    {515.0f * 15.0f, kPixels, 15.0f, 0},
};

TEST(TrayDecodeTest, MouseMessageNumberGivesItsEventCode) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(Name(c));
    EXPECT_EQ(TrayModule::DecodeTrayMessage(c.x, c.scaleMode, c.twipsPerPixel), c.code);
    // No state between calls: the same input always gives the same code.
    EXPECT_EQ(TrayModule::DecodeTrayMessage(c.x, c.scaleMode, c.twipsPerPixel), c.code);
  }
}

TEST(TrayDecodeTest, TiesGoToEvenWhateverTheRoundingMode) {
  const int saved = std::fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(std::fesetround(mode), 0);
    EXPECT_EQ(TrayModule::DecodeTrayMessage(515.5f, kPixels, 1.0f), 2);
    EXPECT_EQ(TrayModule::DecodeTrayMessage(514.5f, kPixels, 1.0f), 0);
    EXPECT_EQ(TrayModule::DecodeTrayMessage(515.4f, kPixels, 1.0f), 1);
  }
  std::fesetround(saved);
}

struct FailCase {
  const char* name;
  float x;
  int scaleMode;
  float twipsPerPixel;
  std::int32_t number;
};

const FailCase kFailures[] = {
    {"TooLarge", 3.0e9f, kPixels, 15.0f, 6},
    {"TooSmall", -3.0e9f, kPixels, 15.0f, 6},
    {"JustAboveInt32", 2147483648.0f, kPixels, 15.0f, 6},
    {"TooLargeAfterDivision", 3.0e38f, kTwips, 0.5f, 6},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), kPixels, 15.0f, 6},
    {"Infinity", std::numeric_limits<float>::infinity(), kPixels, 15.0f, 6},
    {"NaNRatio", 515.0f, kTwips, std::numeric_limits<float>::quiet_NaN(), 6},
    {"ZeroRatio", 7725.0f, kTwips, 0.0f, 11},
    {"ZeroByZero", 0.0f, kTwips, 0.0f, 11},
};

TEST(TrayDecodeTest, MessageNumberOutOfRangeOrNoNumberRaises) {
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.name);
    try {
      TrayModule::DecodeTrayMessage(c.x, c.scaleMode, c.twipsPerPixel);
      ADD_FAILURE() << "no failure raised";
    } catch (const platform::Failure& failure) {
      EXPECT_EQ(failure.Number(), c.number);
      EXPECT_EQ(failure.Description(), c.number == 6 ? u"Overflow" : u"Division by zero");
    }
  }
}

TEST(TrayDecodeTest, ExtremesThatFitDoNotRaise) {
  EXPECT_EQ(TrayModule::DecodeTrayMessage(-2147483648.0f, kPixels, 1.0f), 0);
  EXPECT_EQ(TrayModule::DecodeTrayMessage(2147483520.0f, kPixels, 1.0f), 0);  // largest float < 2^31
}

}  // namespace
