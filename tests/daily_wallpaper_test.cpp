// Start-up and the daily wallpaper: the setting of today's weekday is read,
// checked and applied through Active Desktop, and one notice tells the
// outcome.
#include <gtest/gtest.h>

#include <ostream>

#include <optional>

#include "support/frm_main_fixture.h"

namespace tamberlo_test {
namespace {

constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);
constexpr std::int32_t kUnspecifiedError = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t kClassNotRegistered = static_cast<std::int32_t>(0x80040154u);

using DailyWallpaperTest = FrmMainTest;

TEST_F(DailyWallpaperTest, LoadAddsTheIconThenSetsTodaysPictureStretched) {
  StartWithMondayPicture();

  EXPECT_EQ(Form().DayNamesView()[1], u"Sunday");
  EXPECT_EQ(Form().DayNamesView()[4], u"Wednesday");
  EXPECT_EQ(Form().DayNamesView()[7], u"Saturday");

  const auto& record = TrayModule::TrayIconDataView();
  EXPECT_EQ(record.hWnd, standin::kFormHwnd);
  EXPECT_EQ(record.hIcon, standin::kFormIconHandle);
  EXPECT_EQ(FieldText(record.szTip), u"Tamberlo");
  ASSERT_EQ(standin::NotifyCalls().size(), 2u);
  EXPECT_EQ(standin::NotifyCalls()[0].message, platform::kNimAdd);
  EXPECT_EQ(standin::NotifyCalls()[1].message, platform::kNimModify);

  const auto& calls = standin::DesktopCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "GetDesktopItemOptions");
  EXPECT_EQ(calls[0].size, 12u);
  EXPECT_EQ(calls[0].flags, 0u);
  EXPECT_EQ(calls[0].reserved, 0u);
  EXPECT_EQ(calls[1].method, "SetWallpaperOptions");
  EXPECT_EQ(calls[1].size, 8u);
  EXPECT_EQ(calls[1].flags, platform::kWpStyleStretch);
  EXPECT_EQ(calls[1].reserved, 0u);
  EXPECT_EQ(calls[2].method, "SetWallpaper");
  EXPECT_EQ(calls[2].path, kMondayPicture);
  EXPECT_EQ(calls[2].reserved, 0u);
  EXPECT_EQ(calls[3].method, "ApplyChanges");
  EXPECT_EQ(calls[3].flags, 7u);
  EXPECT_EQ(standin::DesktopObjectsAlive(), 0);

  EXPECT_EQ(standin::CurrentWallpaper(), kMondayPicture);
  EXPECT_EQ(standin::CurrentWallpaperStyle(), platform::kWpStyleStretch);
  const Notice notice = LastNotice();
  EXPECT_EQ(notice.title, u"Wallpaper set");
  EXPECT_EQ(notice.text, u"Your wallpaper has been changed to your Monday preference");
  EXPECT_EQ(notice.kind, 1u);
  EXPECT_EQ(notice.timeout, 2000u);
  EXPECT_FALSE(Form().Visible());
  EXPECT_FALSE(standin::ProgramEnded());
}

// What is stored for Monday (nullopt: nothing), the files that exist, and
// the notice that must follow. None of these cases changes the wallpaper.
struct RefusedCase {
  const char* name;
  std::optional<std::u16string> stored;
  std::u16string file;  // empty: no file
  std::int64_t length;
  bool folder;
  std::u16string title;
  std::u16string text;
  bool lengthQueried;
};
// Cases print as their name, which keeps the listed test names stable.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettingTest : public DailyWallpaperTest,
                           public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSettingTest, EndsWithTheMatchingErrorNotice) {
  const RefusedCase& c = GetParam();
  if (c.stored) Store(u"Monday", *c.stored);
  if (c.folder) {
    standin::AddFolder(c.file);
  } else if (!c.file.empty()) {
    standin::AddFile(c.file, c.length);
  }
  standin::SetCurrentWallpaper(u"C:\\Windows\\Web\\old.jpg", 2);

  standin::FireLoad(Form());

  const Notice notice = LastNotice();
  // The balloon title field holds 63 characters and its NUL.
  EXPECT_EQ(notice.title, c.title.substr(0, 63));
  EXPECT_EQ(notice.text, c.text);
  EXPECT_EQ(notice.kind, 3u);
  EXPECT_EQ(notice.timeout, 5000u);
  EXPECT_EQ(standin::NotifyCalls().size(), 2u) << "one add, exactly one notice";
  EXPECT_EQ(!standin::FileLengthQueries().empty(), c.lengthQueried);
  EXPECT_EQ(standin::DesktopObjectsCreated(), 0);
  EXPECT_EQ(standin::CurrentWallpaper(), u"C:\\Windows\\Web\\old.jpg");
}

const std::u16string kMissing = u"The system cannot find the file specified.";

INSTANTIATE_TEST_SUITE_P(
    Settings, RefusedSettingTest,
    ::testing::Values(
        RefusedCase{"NothingStored", std::nullopt, {}, 0, false, u"Error reading from registry",
                    u"Error: No data entered for Monday", false},
        RefusedCase{"EmptyText", u"", {}, 0, false, u"Error reading from registry",
                    u"Error: No data entered for Monday", false},
        RefusedCase{"OnlySpaces", u"     ", {}, 0, false, u"Error reading from registry",
                    u"Error: No data entered for Monday", false},
        RefusedCase{"ErrorPrefixEvenWhenTheFileExists", u"Error.jpg", u"Error.jpg", 10, false,
                    u"Error reading from registry", u"Error.jpg", false},
        RefusedCase{"ErrorAlone", u"Error", {}, 0, false, u"Error reading from registry", u"Error",
                    false},
        RefusedCase{"ErrorAfterSpacesIsTrimmedFirst", u"  Error: 5", {}, 0, false,
                    u"Error reading from registry", u"Error: 5", false},
        RefusedCase{"FourLettersGoOnToTheFileCheck", u"Erro", {}, 0, false,
                    kMissing + u" while reading Erro", u"Erro", true},
        RefusedCase{"MissingFile", u"C:\\Pictures\\gone.jpg", {}, 0, false,
                    kMissing + u" while reading C:\\Pictures\\gone.jpg", u"C:\\Pictures\\gone.jpg",
                    true},
        RefusedCase{"EmptyFileHasNoDescription", u"C:\\Pictures\\empty.bmp",
                    u"C:\\Pictures\\empty.bmp", 0, false, u" while reading C:\\Pictures\\empty.bmp",
                    u"C:\\Pictures\\empty.bmp", true},
        RefusedCase{"Folder", u"C:\\Pictures", u"C:\\Pictures", 0, true,
                    u"An operation is not supported on a directory. while reading C:\\Pictures",
                    u"C:\\Pictures", true},
        RefusedCase{"TabsAreNotTrimmed", u"\tC:\\Pictures\\monday.jpg", u"C:\\Pictures\\monday.jpg",
                    10, false, kMissing + u" while reading \tC:\\Pictures\\monday.jpg",
                    u"\tC:\\Pictures\\monday.jpg", true},
        RefusedCase{"VariablesAreNotExpanded", u"%USERPROFILE%\\a.jpg", u"C:\\Users\\a.jpg", 10,
                    false, kMissing + u" while reading %USERPROFILE%\\a.jpg",
                    u"%USERPROFILE%\\a.jpg", true}),
    ByName());

TEST_F(DailyWallpaperTest, FailureReportOfTheSettingsStoreIsShownAsItIs) {
  standin::Raise("RegOpenKeyExA", 5);
  standin::FireLoad(Form());

  const Notice notice = LastNotice();
  EXPECT_EQ(notice.title, u"Error reading from registry");
  EXPECT_EQ(notice.text, u"Error: 5");
  EXPECT_EQ(notice.kind, 3u);
  EXPECT_TRUE(standin::FileLengthQueries().empty());
}

TEST_F(DailyWallpaperTest, SpacesAroundThePathAreDroppedEverywhere) {
  Store(u"Monday", u"  C:\\My Pictures\\monday.jpg   ");
  standin::AddFile(u"C:\\My Pictures\\monday.jpg", 5);
  standin::FireLoad(Form());

  ASSERT_EQ(standin::FileLengthQueries().size(), 1u);
  EXPECT_EQ(standin::FileLengthQueries()[0], u"C:\\My Pictures\\monday.jpg");
  ASSERT_EQ(standin::DesktopCallsOf("SetWallpaper").size(), 1u);
  EXPECT_EQ(standin::DesktopCallsOf("SetWallpaper")[0].path, u"C:\\My Pictures\\monday.jpg");
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
}

TEST_F(DailyWallpaperTest, ASettingThatStartsLowerCaseErrorIsAPath) {
  Store(u"Monday", u"error.jpg");
  standin::AddFile(u"error.jpg", 5);
  standin::FireLoad(Form());
  EXPECT_EQ(standin::CurrentWallpaper(), u"error.jpg");
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
}

// A failure of one shell call skips the rest, releases the object and is
// reported: the wallpaper was not set.
struct DesktopFailureCase {
  const char* call;
  std::int32_t hr;
  std::size_t methodsCalled;
};
// Cases print as their name, which keeps the listed test names stable.
void PrintTo(const DesktopFailureCase& c, std::ostream* os) { *os << c.call; }

class DesktopFailureTest : public DailyWallpaperTest,
                           public ::testing::WithParamInterface<DesktopFailureCase> {};

TEST_P(DesktopFailureTest, ShowsTheSettingErrorAndReleasesTheObject) {
  const DesktopFailureCase& c = GetParam();
  standin::SetCurrentWallpaper(u"C:\\Windows\\Web\\old.jpg", 2);
  standin::FailWithStatus(c.call, c.hr);
  StartWithMondayPicture();

  EXPECT_EQ(standin::DesktopCalls().size(), c.methodsCalled);
  if (c.methodsCalled > 0) {
    EXPECT_EQ(standin::DesktopCalls().back().method, c.call);
  }
  EXPECT_EQ(standin::DesktopObjectsAlive(), 0);
  EXPECT_EQ(standin::CurrentWallpaper(), u"C:\\Windows\\Web\\old.jpg");

  const Notice notice = LastNotice();
  EXPECT_EQ(notice.title, u"Error setting wallpaper");
  EXPECT_EQ(notice.text, platform::DescribeError(c.hr) + u" while setting " + kMondayPicture);
  EXPECT_EQ(notice.kind, 3u);
  EXPECT_EQ(notice.timeout, 5000u);
  EXPECT_EQ(standin::NotifyCalls().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DesktopFailureTest,
    ::testing::Values(DesktopFailureCase{"CreateActiveDesktop", kClassNotRegistered, 0},
                      DesktopFailureCase{"GetDesktopItemOptions", kNotImplemented, 1},
                      DesktopFailureCase{"SetWallpaperOptions", kNotImplemented, 2},
                      DesktopFailureCase{"SetWallpaper", kUnspecifiedError, 3},
                      DesktopFailureCase{"ApplyChanges", kNotImplemented, 4}),
    [](const ::testing::TestParamInfo<DesktopFailureCase>& param) {
      return std::string(param.param.call);
    });

TEST_F(DailyWallpaperTest, PositiveResultsOfTheShellAreNotFailures) {
  standin::FailWithStatus("GetDesktopItemOptions", 1);  // S_FALSE
  standin::FailWithStatus("ApplyChanges", 1);
  StartWithMondayPicture();
  EXPECT_EQ(standin::DesktopCalls().size(), 4u);
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
}

TEST_F(DailyWallpaperTest, AReleaseThatFailsChangesNothing) {
  standin::Raise("ReleaseActiveDesktop");
  StartWithMondayPicture();
  EXPECT_EQ(standin::DesktopObjectsAlive(), 0);
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
  EXPECT_FALSE(standin::ProgramEnded());
}

TEST_F(DailyWallpaperTest, ANoticeThatCannotBeShownIsPassedOver) {
  StartWithMondayPicture();
  standin::Raise("Shell_NotifyIconA");
  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  EXPECT_FALSE(standin::ProgramEnded());
  EXPECT_TRUE(standin::MessageBoxes().empty());
  EXPECT_EQ(standin::WallpaperApplications(), 2);
}

TEST_F(DailyWallpaperTest, FileLengthThatCannotBeQueriedGivesTheFileNotice) {
  Store(u"Monday", kMondayPicture);
  standin::AddFile(kMondayPicture, 10);
  standin::FailWithStatus("FileLength", 5);
  standin::FireLoad(Form());
  EXPECT_EQ(LastNotice().title,
            std::u16string(u"Access is denied. while reading ") + kMondayPicture);
  EXPECT_EQ(standin::DesktopObjectsCreated(), 0);
}

struct WeekdayCase {
  int year, month, day;
  const char16_t* dayName;
};
void PrintTo(const WeekdayCase& c, std::ostream* os) { *os << c.year << "-" << c.month << "-" << c.day; }

class WeekdaySelectionTest : public DailyWallpaperTest,
                             public ::testing::WithParamInterface<WeekdayCase> {};

TEST_P(WeekdaySelectionTest, ReadsTheValueOfTodaysWeekdaySundayFirst) {
  const WeekdayCase& c = GetParam();
  for (const char16_t* day : {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                              u"Friday", u"Saturday"}) {
    const std::u16string path = u"C:\\Pictures\\" + std::u16string(day) + u".jpg";
    Store(day, path);
    standin::AddFile(path, 1);
  }
  standin::SetToday(c.year, c.month, c.day);
  standin::FireLoad(Form());

  EXPECT_EQ(standin::CurrentWallpaper(), u"C:\\Pictures\\" + std::u16string(c.dayName) + u".jpg");
  EXPECT_EQ(LastNotice().text, u"Your wallpaper has been changed to your " +
                                   std::u16string(c.dayName) + u" preference");
}

INSTANTIATE_TEST_SUITE_P(Dates, WeekdaySelectionTest,
                         ::testing::Values(WeekdayCase{2026, 12, 15, u"Tuesday"},
                                           WeekdayCase{2026, 12, 19, u"Saturday"},
                                           WeekdayCase{2026, 12, 20, u"Sunday"},
                                           WeekdayCase{2027, 1, 3, u"Sunday"},
                                           WeekdayCase{2028, 2, 29, u"Tuesday"}));

TEST_F(DailyWallpaperTest, EachRefreshReadsAndAppliesAnew) {
  StartWithMondayPicture();
  const std::u16string second = u"C:\\Pictures\\second.png";
  Store(u"Monday", second);
  standin::AddFile(second, 7);

  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  EXPECT_EQ(standin::CurrentWallpaper(), second);
  standin::FireMenuClick(Form(), ui::kMnuRefresh);

  EXPECT_EQ(standin::FileLengthQueries().size(), 3u);
  EXPECT_EQ(standin::DesktopCallsOf("SetWallpaper").size(), 3u);
  EXPECT_EQ(standin::DesktopObjectsCreated(), 3);
  EXPECT_EQ(standin::DesktopObjectsAlive(), 0);
  EXPECT_EQ(standin::WallpaperApplications(), 3);
  EXPECT_EQ(standin::NotifyCalls().size(), 4u);
}

TEST_F(DailyWallpaperTest, ANewDayTakesEffectAtTheNextRefreshOnly) {
  StartWithMondayPicture();
  Store(u"Tuesday", u"C:\\Pictures\\tuesday.jpg");
  standin::AddFile(u"C:\\Pictures\\tuesday.jpg", 3);
  standin::SetToday(2026, 12, 15);
  EXPECT_EQ(standin::CurrentWallpaper(), kMondayPicture);

  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  EXPECT_EQ(standin::CurrentWallpaper(), u"C:\\Pictures\\tuesday.jpg");
  EXPECT_EQ(LastNotice().text, u"Your wallpaper has been changed to your Tuesday preference");
}

TEST_F(DailyWallpaperTest, NoticesUseTheWindowsCurrentHandles) {
  StartWithMondayPicture();
  standin::SetFormHandles(0x5150, 0x0777);
  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  EXPECT_EQ(TrayModule::TrayIconDataView().hWnd, 0x5150);
  EXPECT_EQ(TrayModule::TrayIconDataView().hIcon, 0x0777);
}

}  // namespace
}  // namespace tamberlo_test
