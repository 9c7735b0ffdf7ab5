// The About window's colours: the designed ones outside high contrast, the
// system's while it is on, and a switch taken at once while the window is
// shown (high contrast cannot be switched on under Wine: this is where the
// rule is tried).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "support/contrast.h"
#include "support/frm_main_fixture.h"

namespace standin {
// For gtest's messages (found by the type's namespace).
void PrintTo(const AboutDrawing& d, std::ostream* os) {
  *os << std::hex << "{background " << d.background << ", title " << d.title << ", link "
      << d.link << "}" << std::dec;
}
}  // namespace standin

namespace tamberlo_test {
namespace {

using platform::SystemColour;
using standin::AboutDrawing;
using testsupport::ContrastRatio;

// The system's colours of one scheme, 0x00BBGGRR.
struct Scheme {
  std::uint32_t face, buttonText, windowText, hotLight;
};
constexpr Scheme kWindowsDefault{0xF0F0F0, 0x000000, 0x000000, 0xCC6600};
constexpr Scheme kHighContrastBlack{0x000000, 0xFFFFFF, 0xFFFFFF, 0x00FFFF};
constexpr Scheme kHighContrastWhite{0xFFFFFF, 0x000000, 0x000000, 0x9F0000};
// A dark scheme of the user's own, without high contrast.
constexpr Scheme kDarkCustom{0x202020, 0xE0E0E0, 0xE0E0E0, 0xFFB060};

void Apply(const Scheme& s) {
  standin::SetSystemColour(SystemColour::kButtonFace, s.face);
  standin::SetSystemColour(SystemColour::kButtonText, s.buttonText);
  standin::SetSystemColour(SystemColour::kWindowText, s.windowText);
  standin::SetSystemColour(SystemColour::kHotLight, s.hotLight);
}

// The designed colours (resources/ui.h) on the scheme's face.
AboutDrawing Designed(const Scheme& s) { return {s.face, 0x000000, 0xFF0000}; }
// The system's colours of the scheme.
AboutDrawing Systems(const Scheme& s) { return {s.face, s.buttonText, s.hotLight}; }

struct ColourCase {
  const char* name;
  bool highContrast;
  Scheme scheme;
  AboutDrawing expected;
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class AboutColoursTest : public FrmMainTest, public ::testing::WithParamInterface<ColourCase> {
 protected:
  void SetUp() override {
    FrmMainTest::SetUp();
    StartWithMondayPicture();
  }
  static std::size_t Drawings() { return standin::AboutDrawings().size(); }
  static AboutDrawing Last() {
    return standin::AboutDrawings().empty() ? AboutDrawing{0x123456, 0x123456, 0x123456}
                                            : standin::AboutDrawings().back();
  }
  void ShowAbout() { standin::FireMenuClick(Form(), ui::kMnuAbout); }
};

TEST_P(AboutColoursTest, TheWindowIsDrawnInTheColoursOfItsState) {
  const ColourCase& c = GetParam();
  standin::SetHighContrast(c.highContrast);
  Apply(c.scheme);
  ShowAbout();
  ASSERT_TRUE(Form().Visible());
  ASSERT_EQ(Drawings(), 1u) << "the window was not drawn as it was shown";
  EXPECT_EQ(Last(), c.expected);
  if (c.highContrast) {
    // The scheme's own colours read, whatever they are.
    EXPECT_GE(ContrastRatio(Last().title, Last().background), testsupport::kTextContrastAA);
    EXPECT_GE(ContrastRatio(Last().link, Last().background), testsupport::kTextContrastAA);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, AboutColoursTest,
    ::testing::Values(
        ColourCase{"Off", false, kWindowsDefault, Designed(kWindowsDefault)},
        // The user's own colours change only the background outside high
        // contrast: the title and the link keep their look.
        ColourCase{"OffWithTheUsersOwnScheme", false, kDarkCustom, Designed(kDarkCustom)},
        ColourCase{"OnBlack", true, kHighContrastBlack, Systems(kHighContrastBlack)},
        ColourCase{"OnWhite", true, kHighContrastWhite, Systems(kHighContrastWhite)}),
    ByName());

// The designed black title would be black on black in the black scheme.
TEST(AboutColoursRule, TheDesignedColoursFailInTheHighContrastBlackScheme) {
  EXPECT_LT(ContrastRatio(0x000000, kHighContrastBlack.face), 1.5);
  EXPECT_LT(ContrastRatio(0xFF0000, kHighContrastBlack.face), testsupport::kTextContrastAA);
}

TEST_F(AboutColoursTest, ASwitchWhileShownIsDrawnAtOnce) {
  ShowAbout();
  ASSERT_EQ(Last(), Designed(kWindowsDefault));

  // On: Windows sends WM_SETTINGCHANGE(SPI_SETHIGHCONTRAST) and
  // WM_SYSCOLORCHANGE; either alone is enough.
  standin::SetHighContrast(true);
  Apply(kHighContrastBlack);
  std::size_t before = Drawings();
  standin::FireSystemSettingChange(Form(), platform::kHighContrastSetting);
  EXPECT_EQ(Drawings(), before + 1) << "not drawn again at once";
  EXPECT_EQ(Last(), Systems(kHighContrastBlack));

  // Another high-contrast scheme, chosen while on: only the colours change.
  Apply(kHighContrastWhite);
  before = Drawings();
  standin::FireSysColorChange(Form());
  EXPECT_EQ(Drawings(), before + 1);
  EXPECT_EQ(Last(), Systems(kHighContrastWhite));

  // Off again, told by WM_SYSCOLORCHANGE alone.
  standin::SetHighContrast(false);
  Apply(kWindowsDefault);
  before = Drawings();
  standin::FireSysColorChange(Form());
  EXPECT_EQ(Drawings(), before + 1);
  EXPECT_EQ(Last(), Designed(kWindowsDefault));

  // Other settings do not make the window read high contrast again.
  standin::SetHighContrast(true);
  before = Drawings();
  standin::FireSystemSettingChange(Form(), 0x002F /* SPI_SETWORKAREA */);
  standin::FireSettingChange(Form(), u"ImmersiveColorSet");
  EXPECT_EQ(Drawings(), before);
  EXPECT_TRUE(Form().Visible());
  EXPECT_TRUE(standin::MessageBoxes().empty());
}

TEST_F(AboutColoursTest, ASwitchWhileHiddenIsTakenAtTheNextShow) {
  ShowAbout();
  ASSERT_TRUE(standin::FireQueryUnload(Form(), platform::kUnloadFormControlMenu) == false);
  ASSERT_FALSE(Form().Visible());
  const std::size_t before = Drawings();

  standin::SetHighContrast(true);
  Apply(kHighContrastBlack);
  standin::FireSystemSettingChange(Form(), platform::kHighContrastSetting);
  EXPECT_EQ(Drawings(), before) << "a hidden window drew";
  ShowAbout();
  EXPECT_EQ(Drawings(), before + 1);
  EXPECT_EQ(Last(), Systems(kHighContrastBlack));

  // Switched off while hidden with no word of it (a message lost): the next
  // showing reads the state itself.
  ASSERT_FALSE(standin::FireQueryUnload(Form(), platform::kUnloadFormControlMenu));
  standin::SetHighContrast(false);
  Apply(kWindowsDefault);
  ShowAbout();
  EXPECT_EQ(Last(), Designed(kWindowsDefault));
}

}  // namespace
}  // namespace tamberlo_test
