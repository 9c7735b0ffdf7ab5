// Choosing a weekday's picture: the file-open dialog as the window sets it
// up, the store of the chosen path, and the notice that announces it.
#include <gtest/gtest.h>

#include <ostream>

#include "support/frm_main_fixture.h"

namespace tamberlo_test {
namespace {

constexpr char16_t kFilter[] =
    u"Image files (*.jpg; *.gif; *.bmp; *.tga; *.*htm*; *.png)|*.jpg; *.gif; *.bmp; *.tga; "
    u"*.*htm*; *.png|All Files (*.*)|*.*";

// Weekdays are numbered from Sunday = 1 to Saturday = 7 throughout, so Click(2) is Monday and
// Click(6) is Friday.
class WeekdayAssignmentTest : public FrmMainTest {
 protected:
  void Click(int weekday) { standin::FireMenuClick(Form(), ui::kMnuDayBase + weekday); }

  // Size in bytes of a stored value's data, as the registry reports it.
  static std::uint32_t StoredByteCount(const std::string& valueName) {
    // Passing no data buffer makes the query report just the size, which counts the terminating
    // NUL as well. The checks are EXPECT and not ASSERT because the function returns a value,
    // which ASSERT does not allow.
    platform::RegKey key = 0;
    EXPECT_EQ(platform::RegOpenKeyExA(platform::kHkeyCurrentUser, "Software\\Ferrowind\\Settings",
                                      0, platform::kKeyQueryValue, &key),
              0);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(platform::RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size), 0);
    platform::RegCloseKey(key);
    EXPECT_EQ(type, platform::kRegSz);
    return size;
  }

  // Opens the key and does not create it, so asking cannot bring about the key it looks for.
  static bool SettingsKeyExists() {
    platform::RegKey key = 0;
    const bool exists = platform::RegOpenKeyExA(platform::kHkeyCurrentUser,
                                                "Software\\Ferrowind\\Settings", 0,
                                                platform::kKeyQueryValue, &key) == 0;
    platform::RegCloseKey(key);
    return exists;
  }
};

TEST_F(WeekdayAssignmentTest, SetsUpTheDialogInOrderWithoutANameWhenNothingIsStored) {
  standin::FireLoad(Form());
  Click(2);

  // Compared by position, so the order of the settings counts as much as their values. FileName is
  // absent: with nothing stored for Monday it is not set at all, which differs from setting it to
  // an empty text.
  const std::vector<standin::DialogPropertySet> expected = {
      {"DialogTitle", u"Choose wallpaper to use for Monday"},
      {"Filter", kFilter},
      {"FilterIndex", u"1"},
      {"Flags", u"2627588"},
      {"CancelError", u"True"},
  };
  const auto& sets = standin::DialogPropertySets();
  // Must be an ASSERT: the loop below indexes both lists by the size of one.
  ASSERT_EQ(sets.size(), expected.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(sets[i].property, expected[i].property) << i;
    EXPECT_EQ(sets[i].value, expected[i].value) << i;
  }
  ASSERT_EQ(standin::DialogsShown().size(), 1u);
  EXPECT_EQ(standin::DialogsShown()[0].fileName, u"");
}

TEST_F(WeekdayAssignmentTest, ChoosingStoresThePathAndAnnouncesIt) {
  StartWithMondayPicture();
  // The answer has to be scripted before the click, because the dialog opens and returns inside
  // it.
  standin::ScriptDialogChoose(u"C:\\Pictures\\friday.gif");
  Click(6);

  EXPECT_EQ(Stored(u"Friday"), u"C:\\Pictures\\friday.gif");
  const Notice notice = LastNotice();
  EXPECT_EQ(notice.title, u"Friday's wallpaper changed");
  EXPECT_EQ(notice.text, u"Using C:\\Pictures\\friday.gif");
  EXPECT_EQ(notice.kind, 1u);
  EXPECT_TRUE(standin::MessageBoxes().empty());
}

TEST_F(WeekdayAssignmentTest, TheStoredValueIsPresetExactlyAsStored) {
  StartWithMondayPicture();
  // Two spaces in front and one behind would vanish if the program trimmed the value before
  // presetting it.
  Store(u"Sunday", u"  C:\\Pictures\\sunday.jpg ");
  Click(1);

  const auto& sets = standin::DialogPropertySets();
  // The five settings made on each use, plus FileName as the last one.
  ASSERT_EQ(sets.size(), 6u);
  EXPECT_EQ(sets.back().property, "FileName");
  EXPECT_EQ(sets.back().value, u"  C:\\Pictures\\sunday.jpg ");
  EXPECT_EQ(standin::DialogsShown().at(0).fileName, u"  C:\\Pictures\\sunday.jpg ");
}

TEST_F(WeekdayAssignmentTest, AnEmptySettingLeavesThePreviousUsesName) {
  standin::FireLoad(Form());
  standin::ScriptDialogChoose(u"C:\\Pictures\\sunday.jpg");
  Click(1);
  standin::ScriptDialogCancel();
  Click(3);

  ASSERT_EQ(standin::DialogsShown().size(), 2u);
  EXPECT_EQ(standin::DialogsShown()[0].fileName, u"");
  // Tuesday has no stored value, so FileName is left untouched and the dialog still holds Sunday's
  // choice from the first click.
  EXPECT_EQ(standin::DialogsShown()[1].fileName, u"C:\\Pictures\\sunday.jpg");
  EXPECT_EQ(standin::DialogsShown()[1].dialogTitle, u"Choose wallpaper to use for Tuesday");
}

TEST_F(WeekdayAssignmentTest, EveryUseStartsWithTheImageFilter) {
  standin::FireLoad(Form());
  standin::ScriptDialogChoose(u"C:\\Pictures\\page.htm", 2);  // the user took "All Files"
  Click(5);
  // The dialog keeps the user's filter after closing. The second click therefore shows 1 only
  // because the program sets the index again on each use.
  EXPECT_EQ(Form().FileChooser().FilterIndex(), 2);
  Click(5);
  ASSERT_EQ(standin::DialogsShown().size(), 2u);
  EXPECT_EQ(standin::DialogsShown()[1].filterIndex, 1);
}

// A stored text and whether a message box is expected before the dialog opens.
struct WarningCase {
  const char16_t* stored;
  bool warns;
};
// Texts of the cases print with their ASCII characters ("?" for the rest).
std::string CaseText(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += (*text < 0x80) ? static_cast<char>(*text) : '?';
  return out;
}
// GoogleTest finds this overload by the argument's type; without it a failing case would print as
// raw bytes.
void PrintTo(const WarningCase& c, std::ostream* os) { *os << '"' << CaseText(c.stored) << '"'; }

class FailureTextWarningTest : public WeekdayAssignmentTest,
                               public ::testing::WithParamInterface<WarningCase> {};

TEST_P(FailureTextWarningTest, WarnsOnlyForTheExactPrefixThenOpensTheDialog) {
  standin::FireLoad(Form());
  Store(u"Thursday", GetParam().stored);
  Click(5);

  // The test is a case-sensitive "starts with Error". "Errors.jpg" therefore warns although it
  // could be a picture, while "error: 5" (case), "Erro" (too short) and " Error" (leading space)
  // do not.
  if (GetParam().warns) {
    ASSERT_EQ(standin::MessageBoxes().size(), 1u);
    EXPECT_EQ(standin::MessageBoxes()[0].prompt, GetParam().stored);
    EXPECT_EQ(standin::MessageBoxes()[0].style, 48);
    EXPECT_EQ(standin::MessageBoxes()[0].title, u"Quessaly");
  } else {
    EXPECT_TRUE(standin::MessageBoxes().empty());
  }
  ASSERT_EQ(standin::DialogsShown().size(), 1u);
  // The warning does not stop the assignment: the dialog opens in both cases, with the odd text
  // preset as its file name.
  EXPECT_EQ(standin::DialogsShown()[0].fileName, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Texts, FailureTextWarningTest,
                         ::testing::Values(WarningCase{u"Error", true},
                                           WarningCase{u"Error: 5", true},
                                           WarningCase{u"Errors.jpg", true},
                                           WarningCase{u"error: 5", false},
                                           WarningCase{u"Erro", false},
                                           WarningCase{u" Error", false}));

TEST_F(WeekdayAssignmentTest, AFailureReportOfTheStoreIsShownInTheWarning) {
  standin::FireLoad(Form());
  // The failure hits the read of Monday's setting. Its number comes back as the setting's text,
  // "Error: 5", which then meets the same prefix check as a stored text.
  standin::Raise("RegOpenKeyExA", 5);
  Click(2);
  ASSERT_EQ(standin::MessageBoxes().size(), 1u);
  EXPECT_EQ(standin::MessageBoxes()[0].prompt, u"Error: 5");
}

TEST_F(WeekdayAssignmentTest, CancelLeavesRegistryIconAndDesktopAlone) {
  StartWithMondayPicture();
  Store(u"Saturday", u"C:\\Pictures\\saturday.jpg");
  // Counts are taken after the setup and before the click, so the comparisons below see just what
  // the click did.
  const auto notifyCalls = standin::NotifyCalls().size();
  const auto desktopObjects = standin::DesktopObjectsCreated();
  const auto stores = standin::CallCount("RegSetValueExA");
  standin::ScriptDialogCancel();
  Click(7);

  EXPECT_EQ(Stored(u"Saturday"), u"C:\\Pictures\\saturday.jpg");
  EXPECT_EQ(standin::NotifyCalls().size(), notifyCalls);
  EXPECT_EQ(standin::DesktopObjectsCreated(), desktopObjects);
  EXPECT_EQ(standin::CurrentWallpaper(), kMondayPicture);
  EXPECT_EQ(standin::CallCount("RegSetValueExA"), stores);
  // An absolute count: one creation for Monday's value in the setup and one for Saturday's above,
  // so the click added none.
  EXPECT_EQ(standin::CallCount("RegCreateKeyExA"), 2u) << "only the test's own stores";
  EXPECT_TRUE(standin::MessageBoxes().empty());
  EXPECT_FALSE(standin::ProgramEnded());
}

TEST_F(WeekdayAssignmentTest, CancelOnAFreshMachineCreatesNoKey) {
  standin::FireLoad(Form());
  standin::ScriptDialogCancel();
  Click(4);
  // Reading Wednesday's missing setting must not create the key as a side effect.
  EXPECT_FALSE(SettingsKeyExists());
}

TEST_F(WeekdayAssignmentTest, TodaysNewPictureWaitsForRefresh) {
  StartWithMondayPicture();
  standin::AddFile(u"C:\\Pictures\\new.bmp", 99);
  standin::ScriptDialogChoose(u"C:\\Pictures\\new.bmp");
  Click(2);
  EXPECT_EQ(Stored(u"Monday"), u"C:\\Pictures\\new.bmp");
  // Monday is the current day here, yet the assignment only stores the path. The single desktop
  // object dates from the start; the refresh below is what applies the new picture.
  EXPECT_EQ(standin::CurrentWallpaper(), kMondayPicture);
  EXPECT_EQ(standin::DesktopObjectsCreated(), 1);

  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  EXPECT_EQ(standin::CurrentWallpaper(), u"C:\\Pictures\\new.bmp");
}

TEST_F(WeekdayAssignmentTest, WednesdayGivesTheLongestTitle) {
  standin::FireLoad(Form());
  standin::ScriptDialogChoose(u"D:\\w.jpg");
  Click(4);
  EXPECT_EQ(standin::DialogsShown().at(0).dialogTitle, u"Choose wallpaper to use for Wednesday");
  const auto balloon = standin::LastBalloon();
  ASSERT_TRUE(balloon);
  EXPECT_EQ(balloon->title, u"Wednesday's wallpaper changed");
  // "Wednesday" has 9 characters and "'s wallpaper changed" has 20.
  EXPECT_EQ(balloon->title.size(), 29u);
}

// The assignment's notice keeps the time-out of the notice before it.
struct TimeoutCase {
  const char* name;
  bool pictureWorks;
  std::uint32_t timeout;
};
// Cases print as their name, which keeps the listed test names stable.
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class CarriedTimeoutTest : public WeekdayAssignmentTest,
                           public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(CarriedTimeoutTest, AssignmentNoticeKeepsThePreviousTimeout) {
  Store(u"Monday", kMondayPicture);
  // A length of 0 makes today's picture unusable, so loading the form raises a failure notice
  // (5000) instead of the success notice (2000). Both the value and the file must be in place
  // before the load.
  standin::AddFile(kMondayPicture, GetParam().pictureWorks ? 10 : 0);
  standin::FireLoad(Form());
  standin::ScriptDialogChoose(u"C:\\Pictures\\x.jpg");
  Click(3);

  const auto balloon = standin::LastBalloon();
  ASSERT_TRUE(balloon);
  EXPECT_EQ(balloon->title, u"Tuesday's wallpaper changed");
  // The kind is set afresh even after a failure notice, whereas the time-out is left as it was.
  EXPECT_EQ(balloon->kind, 1u);
  EXPECT_EQ(balloon->timeout, GetParam().timeout);
}

INSTANTIATE_TEST_SUITE_P(Previous, CarriedTimeoutTest,
                         ::testing::Values(TimeoutCase{"AfterSuccess", true, 2000},
                                           TimeoutCase{"AfterFailure", false, 5000}),
                         ByName());

TEST_F(WeekdayAssignmentTest, AFailedWallpaperAlsoLeaves5000) {
  // Has to come before the start, which is when the wallpaper gets set.
  standin::FailWithStatus("SetWallpaper", static_cast<std::int32_t>(0x80004005u));  // E_FAIL
  StartWithMondayPicture();
  standin::ScriptDialogChoose(u"C:\\Pictures\\x.jpg");
  Click(3);
  EXPECT_EQ(LastNotice().timeout, 5000u);
}

TEST_F(WeekdayAssignmentTest, DoubleBytePathIsStoredWholeUnderCodePage936) {
  standin::SetCodePage(936);
  standin::FireLoad(Form());
  const std::u16string path = u"C:\\图片\\星期一的墙纸.jpg";
  standin::ScriptDialogChoose(path);
  Click(2);

  const std::size_t ansiBytes = platform::ToAnsi(path).size();
  // The path has 16 characters, 8 of them Chinese at two bytes each, which makes 24 bytes and 25
  // with the NUL. A size taken from the character count would cut the stored path short.
  EXPECT_GT(ansiBytes, path.size());
  EXPECT_EQ(StoredByteCount("Monday"), ansiBytes + 1);
  EXPECT_EQ(Stored(u"Monday"), path);
  EXPECT_EQ(LastNotice().text, u"Using " + path);
  EXPECT_EQ(LastNotice().title, u"Monday's wallpaper changed");
}

TEST_F(WeekdayAssignmentTest, PathTheCodePageCannotHoldIsStoredInItsShortForm) {
  standin::SetCodePage(1252);
  standin::FireLoad(Form());
  const std::u16string path = u"C:\\图片\\墙纸.jpg";
  standin::SetShortPathName(path, u"C:\\__~~~1C0\\__~~~FII.JPG");
  standin::ScriptDialogChoose(path);
  Click(2);

  // The registry gets the short form, but the notice below still names the path the user chose.
  EXPECT_EQ(Stored(u"Monday"), u"C:\\__~~~1C0\\__~~~FII.JPG");
  EXPECT_EQ(LastNotice().title, u"Monday's wallpaper changed");
  EXPECT_EQ(LastNotice().kind, 1u);
  EXPECT_EQ(LastNotice().text, u"Using " + path);
}

struct UnstorableCase {
  const char* name;
  const char16_t* shortForm;  // nullptr: none
};
// Cases print as their name, which keeps the listed test names stable.
void PrintTo(const UnstorableCase& c, std::ostream* os) { *os << c.name; }

class UnstorablePathTest : public WeekdayAssignmentTest,
                           public ::testing::WithParamInterface<UnstorableCase> {};

TEST_P(UnstorablePathTest, StoresNothingAndSaysSo) {
  standin::SetCodePage(1252);
  standin::FireLoad(Form());
  // An earlier value shows that a failed assignment leaves the old picture in place and does not
  // blank it.
  Store(u"Monday", u"C:\\old.jpg");
  const std::u16string path = u"C:\\图片\\墙纸.jpg";
  if (GetParam().shortForm) standin::SetShortPathName(path, GetParam().shortForm);
  standin::ScriptDialogChoose(path);
  Click(2);

  EXPECT_EQ(Stored(u"Monday"), u"C:\\old.jpg");
  const Notice notice = LastNotice();
  EXPECT_EQ(notice.title, u"Error writing to registry");
  EXPECT_EQ(notice.text, u"Could not store " + path);
  EXPECT_EQ(notice.kind, 3u);
  // Unlike the success notice, a failure notice sets its own time-out, so nothing carries over
  // from the one before.
  EXPECT_EQ(notice.timeout, 5000u);
}

// In the second case a short form exists, but its folder is still in Chinese, so code page 1252
// cannot hold it either.
INSTANTIATE_TEST_SUITE_P(ShortForms, UnstorablePathTest,
                         ::testing::Values(UnstorableCase{"NoShortForm", nullptr},
                                           UnstorableCase{"ShortFormNotInTheCodePage",
                                                          u"C:\\图片\\QIANGZ~1.JPG"}),
                         ByName());

TEST_F(WeekdayAssignmentTest, ADialogFailureStoresNothing) {
  StartWithMondayPicture();
  standin::ScriptDialogFailure(20476, u"The common dialog box could not be opened.");
  Click(2);

  EXPECT_EQ(Stored(u"Monday"), kMondayPicture);
  const Notice notice = LastNotice();
  // A cancel passes silently; a dialog that fails is announced, and in neither case is anything
  // stored.
  EXPECT_EQ(notice.title, u"Monday's wallpaper not changed");
  EXPECT_EQ(notice.text, u"The common dialog box could not be opened.");
  EXPECT_EQ(notice.kind, 3u);
  EXPECT_EQ(notice.timeout, 5000u);
  EXPECT_FALSE(standin::ProgramEnded());
}

TEST_F(WeekdayAssignmentTest, ADialogFailureDoesNotStoreTheEarlierChoiceForAnotherDay) {
  standin::FireLoad(Form());
  standin::ScriptDialogChoose(u"C:\\Pictures\\sunday.jpg");
  Click(1);
  standin::ScriptDialogFailure(20476, u"The common dialog box could not be opened.");
  Click(3);
  // After the failure the dialog still holds Sunday's path. Taking its file name without regard to
  // the failure would store sunday.jpg for Tuesday.
  EXPECT_EQ(Stored(u"Tuesday"), u"");
  EXPECT_EQ(LastNotice().title, u"Tuesday's wallpaper not changed");
}

// A store that does not hold is reported, not announced.
struct StoreFailureCase {
  const char* name;
  const char* call;
  // KeyCannotBeOpened uses 2 because the click's first open reads the current setting and the
  // second belongs to the store.
  int nth;  // which call from the click on fails
  bool keyExists;
};
// Cases print as their name, which keeps the listed test names stable.
void PrintTo(const StoreFailureCase& c, std::ostream* os) { *os << c.name; }

class StoreFailureTest : public WeekdayAssignmentTest,
                         public ::testing::WithParamInterface<StoreFailureCase> {};

TEST_P(StoreFailureTest, ReportsThatThePathCouldNotBeStored) {
  standin::FireLoad(Form());
  if (GetParam().keyExists) Store(u"Sunday", u"C:\\keep.jpg");
  // Armed after the load and the setup store, so that their registry calls are not counted.
  standin::FailWithStatus(GetParam().call, 5, GetParam().nth);
  standin::ScriptDialogChoose(u"C:\\Pictures\\new.jpg");
  Click(2);

  EXPECT_EQ(Stored(u"Monday"), u"");
  const Notice notice = LastNotice();
  EXPECT_EQ(notice.title, u"Error writing to registry");
  EXPECT_EQ(notice.text, u"Could not store C:\\Pictures\\new.jpg");
  EXPECT_EQ(notice.kind, 3u);
  EXPECT_EQ(notice.timeout, 5000u);
}

INSTANTIATE_TEST_SUITE_P(Calls, StoreFailureTest,
                         ::testing::Values(StoreFailureCase{"KeyCannotBeCreated", "RegCreateKeyExA", 1, false},
                                           StoreFailureCase{"KeyCannotBeOpened", "RegOpenKeyExA", 2, true},
                                           StoreFailureCase{"ValueCannotBeSet", "RegSetValueExA", 1, true}),
                         ByName());

TEST_F(WeekdayAssignmentTest, WeekdayOutsideTheWeekFailsBeforeAnythingHappens) {
  standin::FireLoad(Form());
  const auto registryCalls = standin::CallCount("RegOpenKeyExA");
  // The values just outside 1 to 7 on both sides, and a negative one.
  for (const std::int16_t index : {std::int16_t{0}, std::int16_t{8}, std::int16_t{-1}}) {
    try {
      // Called directly and not through the menu, so the failure reaches the catch below.
      Form().mnuday_Click(index);
      ADD_FAILURE() << "no failure for " << index;
    } catch (const platform::Failure& failure) {
      EXPECT_EQ(failure.Number(), 9);
      EXPECT_EQ(failure.Description(), u"Subscript out of range");
    }
  }
  // An unchanged count shows that the weekday is checked before the setting is read.
  EXPECT_EQ(standin::CallCount("RegOpenKeyExA"), registryCalls);
  EXPECT_TRUE(standin::DialogPropertySets().empty());
}

TEST_F(WeekdayAssignmentTest, AWarningThatCannotBeShownEndsTheProgramBeforeTheDialog) {
  StartWithMondayPicture();
  Store(u"Friday", u"Error");
  // The failing message box is not guarded against, so it ends the program: no dialog opens, the
  // stored text stays, and the tray icon is still taken away.
  standin::FailWithStatus("MsgBox", 1400);
  Click(6);

  EXPECT_TRUE(standin::ProgramEnded());
  EXPECT_TRUE(standin::DialogsShown().empty());
  EXPECT_EQ(Stored(u"Friday"), u"Error");
  EXPECT_FALSE(standin::IconPresent(standin::kFormHwnd));
}

}  // namespace
}  // namespace tamberlo_test
