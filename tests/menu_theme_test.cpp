// The popup menu in the user's app mode: what the window asks of the system
// at start, before its first menu, and when the user switches the mode, on
// each kind of system; and that the change waits while something is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "support/frm_main_fixture.h"

namespace tamberlo_test {
namespace {

using Log = std::vector<std::string>;

// The mode read anew, then the menus made to show it: at the opt-in and at
// each change of the mode.
const std::string kRefresh = "RefreshImmersiveColorPolicyState";
const std::string kFlush = "FlushMenuThemes";
const Log kTakeMode = {kRefresh, kFlush};
const Log kOptIn = {"FindEntries", "SetPreferredAppMode 1", "RefreshImmersiveColorPolicyState",
                    "FlushMenuThemes"};
// Where uxtheme lacks ordinal 104: the other two still.
const Log kOptInWithoutRefresh = {"FindEntries", "SetPreferredAppMode 1", "FlushMenuThemes"};

struct SystemCase {
  const char* name;
  std::uint32_t major, minor, build;
  bool entries;   // uxtheme has ordinals 135 and 136
  bool refresh;   // and 104
  Log atStart;    // what the window asks before its first menu
  Log onChange;   // what a change of the mode makes it ask
};
void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.name; }

class MenuThemeTest : public FrmMainTest, public ::testing::WithParamInterface<SystemCase> {
 protected:
  void BeforeWindow() override {
    standin::SetSystemVersion(GetParam().major, GetParam().minor, GetParam().build);
    standin::SetAppModeEntries(GetParam().entries);
    standin::SetRefreshPolicyEntry(GetParam().refresh);
  }
};

TEST_P(MenuThemeTest, TheMenuFollowsTheAppModeOnlyWhereTheSystemsEntriesAreKnown) {
  // Made with the window, before its start-up and any menu.
  EXPECT_EQ(standin::MenuThemeLog(), GetParam().atStart);
  StartWithMondayPicture();
  standin::FireMouseMove(Form(), 516);
  Log expected = GetParam().atStart;
  expected.push_back("PopupMenu");
  EXPECT_EQ(standin::MenuThemeLog(), expected);

  // The user switches to dark mode (or back): the next menu takes it.
  standin::FireSettingChange(Form(), u"ImmersiveColorSet");
  expected.insert(expected.end(), GetParam().onChange.begin(), GetParam().onChange.end());
  standin::FireMouseMove(Form(), 516);
  expected.push_back("PopupMenu");
  EXPECT_EQ(standin::MenuThemeLog(), expected);

  // Whatever the system, the program runs as it always did.
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
  EXPECT_TRUE(standin::MessageBoxes().empty());
  EXPECT_FALSE(standin::ProgramEnded());
  EXPECT_EQ(standin::Popups().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, MenuThemeTest,
    ::testing::Values(
        SystemCase{"Windows10_1903", 10, 0, 18362, true, true, kOptIn, kTakeMode},
        SystemCase{"Windows10_22H2", 10, 0, 19045, true, true, kOptIn, kTakeMode},
        SystemCase{"Windows11_24H2", 10, 0, 26100, true, true, kOptIn, kTakeMode},
        // Ordinal 135 is AllowDarkModeForApp(BOOL) there (104 is already
        // RefreshImmersiveColorPolicyState): not even looked up.
        SystemCase{"Windows10_1809", 10, 0, 17763, true, true, {}, {}},
        SystemCase{"Windows10_1803", 10, 0, 17134, true, true, {}, {}},
        SystemCase{"Windows8_1", 6, 3, 9600, true, true, {}, {}},
        SystemCase{"Windows7", 6, 1, 7601, false, false, {}, {}},
        // Wine 8 answers as Windows 7, and with Windows 10 set in its
        // configuration, has no such entries.
        SystemCase{"EntriesMissing", 10, 0, 19045, false, false, {"FindEntries"}, {}},
        // 135 and 136 without 104.
        SystemCase{"RefreshEntryMissing", 10, 0, 19045, true, false, kOptInWithoutRefresh,
                   {"FlushMenuThemes"}},
        SystemCase{"VersionUnknown", 0, 0, 0, true, true, {}, {}}),
    ByName());

class MenuThemeChangeTest : public FrmMainTest {
 protected:
  void SetUp() override {
    FrmMainTest::SetUp();
    StartWithMondayPicture();
  }
  // The log after the start's opt-in.
  static Log Since() {
    const Log& log = standin::MenuThemeLog();
    if (log.size() < kOptIn.size() || !std::equal(kOptIn.begin(), kOptIn.end(), log.begin())) {
      return {"(no opt-in at start)"};
    }
    return Log(log.begin() + static_cast<std::ptrdiff_t>(kOptIn.size()), log.end());
  }
};

TEST_F(MenuThemeChangeTest, OnlyTheAppModesSettingTakesTheMenusAnew) {
  ASSERT_EQ(Since(), Log{});
  for (const char16_t* area : {u"intl", u"Environment", u"Policy", u"WindowsThemeElement", u""}) {
    standin::FireSettingChange(Form(), area);
  }
  EXPECT_EQ(Since(), Log{});
  standin::FireSettingChange(Form(), u"ImmersiveColorSet");
  standin::FireSettingChange(Form(), u"ImmersiveColorSet");
  EXPECT_EQ(Since(), (Log{kRefresh, kFlush, kRefresh, kFlush}));
}

// A change of the mode while the menu, the file dialog or a message box is
// open is held, and taken once, after it closed.
TEST_F(MenuThemeChangeTest, AChangeWhileSomethingIsOpenWaitsForIt) {
  Log meanwhile;
  const auto changeTwice = [&] {
    standin::FireSettingChange(Form(), u"ImmersiveColorSet");
    standin::FireSettingChange(Form(), u"ImmersiveColorSet");
    meanwhile = Since();
  };

  standin::WhileModal(changeTwice);
  standin::FireMouseMove(Form(), 516);
  EXPECT_EQ(meanwhile, Log{"PopupMenu"}) << "the menus were taken anew while one was open";
  EXPECT_EQ(Since(), (Log{"PopupMenu", kRefresh, kFlush}));

  standin::WhileModal(changeTwice);
  standin::FireMenuClick(Form(), ui::kMnuDayBase + 3);  // the dialog, cancelled
  ASSERT_EQ(standin::DialogsShown().size(), 1u);
  EXPECT_EQ(meanwhile, (Log{"PopupMenu", kRefresh, kFlush}));
  EXPECT_EQ(Since(), (Log{"PopupMenu", kRefresh, kFlush, kRefresh, kFlush}));
}

// The start's opt-in is made once, however many menus follow.
TEST_F(MenuThemeChangeTest, TheOptInIsMadeOnceAtStart) {
  for (int i = 0; i < 3; ++i) standin::FireMouseMove(Form(), 516);
  standin::FireTaskbarCreated(Form());
  standin::FireDisplayChange(Form());
  EXPECT_EQ(Since(), (Log{"PopupMenu", "PopupMenu", "PopupMenu"}));
}

}  // namespace
}  // namespace tamberlo_test
