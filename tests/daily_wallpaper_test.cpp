// Start-up and the daily wallpaper: the setting of today's weekday is read,
// checked and applied through Active Desktop, and one notice tells the
// outcome.
#include <gtest/gtest.h>

#include <ostream>

#include <optional>

#include "platform/standin/registry_standin.h"
#include "support/frm_main_fixture.h"

namespace tamberlo_test {
namespace {

constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);
// The literals are unsigned because they exceed the largest int32; the cast turns them into
// negative numbers. A negative HRESULT is a failure, while zero and positive ones count as
// success, which PositiveResultsOfTheShellAreNotFailures relies on.
constexpr std::int32_t kUnspecifiedError = static_cast<std::int32_t>(0x80004005u);
constexpr std::int32_t kClassNotRegistered = static_cast<std::int32_t>(0x80040154u);

using DailyWallpaperTest = FrmMainTest;

// The plain successful run, which pins the full sequence of calls. The other tests check
// deviations from it.
TEST_F(DailyWallpaperTest, LoadAddsTheIconThenSetsTodaysPictureStretched) {
  StartWithMondayPicture();

  // The names are indexed from 1 with Sunday first. Checking the first, a middle and the last
  // entry catches a list shifted by one.
  EXPECT_EQ(Form().DayNamesView()[1], u"Sunday");
  EXPECT_EQ(Form().DayNamesView()[4], u"Wednesday");
  EXPECT_EQ(Form().DayNamesView()[7], u"Saturday");

  const auto& record = TrayModule::TrayIconDataView();
  EXPECT_EQ(record.hWnd, standin::kFormHwnd);
  EXPECT_EQ(record.hIcon, standin::kFormIconHandle);
  EXPECT_EQ(FieldText(record.szTip), u"Tamberlo");
  // Fatal on a wrong count, since the next lines index both entries. The two calls are the icon's
  // add and the one notice, which is a modify of the same icon.
  ASSERT_EQ(standin::NotifyCalls().size(), 2u);
  EXPECT_EQ(standin::NotifyCalls()[0].message, platform::kNimAdd);
  EXPECT_EQ(standin::NotifyCalls()[1].message, platform::kNimModify);

  const auto& calls = standin::DesktopCalls();
  // The order matters as much as the count: the options are read, the style is set, the picture is
  // set, and only then are the changes applied.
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
  // The Active Desktop object has been released by the time the load returns.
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
  // An absent value and an empty text are separate inputs, though both must lead to the same "No
  // data entered" notice.
  std::optional<std::u16string> stored;
  std::u16string file;  // empty: no file
  std::int64_t length;
  // When true, `file` is added as a folder and `length` is not used.
  bool folder;
  std::u16string title;
  std::u16string text;
  // Tells how far the check got: false when the text itself was refused, true when the file was
  // looked at.
  bool lengthQueried;
};
// Cases print as their name, which keeps the listed test names stable.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettingTest : public DailyWallpaperTest,
                           public ::testing::WithParamInterface<RefusedCase> {};

// Checks both the notice and how early the run stopped: the text is judged before any file is
// queried, and the file before any Active Desktop object is created.
TEST_P(RefusedSettingTest, EndsWithTheMatchingErrorNotice) {
  const RefusedCase& c = GetParam();
  // Without a value nothing is written at all, so NothingStored really meets a missing value and
  // not an empty one.
  if (c.stored) Store(u"Monday", *c.stored);
  if (c.folder) {
    standin::AddFolder(c.file);
  } else if (!c.file.empty()) {
    standin::AddFile(c.file, c.length);
  }
  // A known earlier picture makes "not changed" something the test can observe at the end.
  standin::SetCurrentWallpaper(u"C:\\Windows\\Web\\old.jpg", 2);

  standin::FireLoad(Form());

  const Notice notice = LastNotice();
  // The balloon title field holds 63 characters and its NUL.
  EXPECT_EQ(notice.title, c.title.substr(0, 63));
  EXPECT_EQ(notice.text, c.text);
  EXPECT_EQ(notice.kind, 3u);
  EXPECT_EQ(notice.timeout, 5000u);
  EXPECT_EQ(standin::NotifyCalls().size(), 2u) << "one add, exactly one notice";
  // The double negation turns "some query was made" into a bool to compare with the flag, so an
  // unexpected query fails as well as a missing one.
  EXPECT_EQ(!standin::FileLengthQueries().empty(), c.lengthQueried);
  EXPECT_EQ(standin::DesktopObjectsCreated(), 0);
  EXPECT_EQ(standin::CurrentWallpaper(), u"C:\\Windows\\Web\\old.jpg");
}

// This text has 42 characters and " while reading " adds 15, so 6 of the title's 63 are left for
// the path. The title for MissingFile therefore ends at "C:\Pic", while "Erro" fits whole at 61.
// The notice's text repeats the path, so the cut loses nothing.
const std::u16string kMissing = u"The system cannot find the file specified.";

// The rows follow the order of the checks. Spaces are trimmed first, so "     " counts as nothing
// stored and "  Error: 5" is recognised as an error report. Next, a text starting with "Error" is
// taken as a failure report even if such a file exists; "Erro" is one letter short and goes on as
// a path. The file check comes last: a missing file, a folder and a file of length 0 are refused.
// Tabs and %...% stay in the path as stored.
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

// A failed read comes back as text, "Error: 5", in the place where the path would be. That is why
// a setting starting with "Error" cannot be used as a path.
TEST_F(DailyWallpaperTest, FailureReportOfTheSettingsStoreIsShownAsItIs) {
  standin::Raise("RegOpenKeyExA", 5);
  standin::FireLoad(Form());

  const Notice notice = LastNotice();
  EXPECT_EQ(notice.title, u"Error reading from registry");
  EXPECT_EQ(notice.text, u"Error: 5");
  EXPECT_EQ(notice.kind, 3u);
  // The run ended at the prefix check; "Error: 5" was not looked up as a file.
  EXPECT_TRUE(standin::FileLengthQueries().empty());
}

// The file check and the desktop must both get the trimmed path, or a file that was found could
// still fail to be set. The space inside "My Pictures" has to survive.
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

// The prefix comparison is case-sensitive: "Error.jpg" is refused as a failure report, while
// "error.jpg" is checked and set like another path.
TEST_F(DailyWallpaperTest, ASettingThatStartsLowerCaseErrorIsAPath) {
  Store(u"Monday", u"error.jpg");
  standin::AddFile(u"error.jpg", 5);
  standin::FireLoad(Form());
  EXPECT_EQ(standin::CurrentWallpaper(), u"error.jpg");
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
}

// Which answers of Active Desktop hand the picture to the shell's own
// wallpaper setting, and what each run ends with. Active Desktop that is not
// there (class not registered, no such interface, methods not implemented)
// falls back; one that is there and refuses does not.
enum class Shell { Untouched, Set };

struct FallbackCase {
  const char* name;
  const char* desktopCall;  // the Active Desktop call that answers `hr`; nullptr: all succeed
  // Has no effect when `desktopCall` is nullptr.
  std::int32_t hr;
  // Counts the method that failed but not the creation of the object. A failing SetWallpaper gives
  // 3 (get options, set options, set wallpaper); a failing creation gives 0.
  std::size_t methodsCalled;
  Shell shell;              // what happens to the shell's setting
  bool styleStored;         // WallpaperStyle "2" and TileWallpaper "0" are there afterwards
  std::size_t shellSets;    // SPI_SETDESKWALLPAPER requests
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class WallpaperFallbackTest : public DailyWallpaperTest,
                              public ::testing::WithParamInterface<FallbackCase> {};

constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);
// Win32 error 5 in HRESULT form. It stands for an Active Desktop that is present but refuses, so
// it must not lead to the fall-back.
constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005u);
constexpr char16_t kOldWallpaper[] = u"C:\\Windows\\Web\\old.jpg";

// One body serves success, fall-back and refusal; the row decides which branch of each check
// applies.
TEST_P(WallpaperFallbackTest, ShowsWhatTheWayThatWasTakenGave) {
  const FallbackCase& c = GetParam();
  standin::SetCurrentWallpaper(kOldWallpaper, 0);
  // Armed before the start-up, because the whole exchange with Active Desktop takes place during
  // the load.
  if (c.desktopCall) standin::FailWithStatus(c.desktopCall, c.hr);
  StartWithMondayPicture();

  // Active Desktop: the calls up to the one that answered, the object released.
  EXPECT_EQ(standin::DesktopCalls().size(), c.methodsCalled);
  // The second condition keeps back() off an empty list: a failing creation leaves no method call
  // behind.
  if (c.desktopCall && c.methodsCalled > 0) {
    EXPECT_EQ(standin::DesktopCalls().back().method, c.desktopCall);
  }
  EXPECT_EQ(standin::DesktopObjectsAlive(), 0);

  // The shell's own setting: asked only on a fall-back, after the release.
  const bool fellBack = c.shell != Shell::Untouched;
  // The style values are written once on a fall-back and not at all otherwise, so a working or
  // refusing Active Desktop leaves the shell's registry values alone.
  EXPECT_EQ(standin::CallCount("SetShellWallpaperStyle"), fellBack ? 1u : 0u);
  ASSERT_EQ(standin::ShellWallpaperSets().size(), c.shellSets);
  for (const auto& set : standin::ShellWallpaperSets()) {
    EXPECT_EQ(set.path, kMondayPicture);
    // The two flags save the picture in the user's profile and announce the change to running
    // windows.
    EXPECT_EQ(set.winIni, platform::kSpifUpdateIniFile | platform::kSpifSendChange);
    // The count was recorded at the moment of the request, so this proves the order: release
    // first, then the shell's setting. The check after the run could not show that.
    EXPECT_EQ(set.desktopObjectsAlive, 0) << "the shell's setting while Active Desktop is held";
  }
  const standin::ShellStyleValues stored = standin::ShellWallpaperStyleValues();
  if (c.styleStored) {
    EXPECT_EQ(stored.wallpaperStyle, u"2");
    EXPECT_EQ(stored.tileWallpaper, u"0");
  } else {
    // Default-constructed values mean that neither registry value was written.
    EXPECT_EQ(stored, standin::ShellStyleValues{});
  }

  // The desktop and the one notice.
  const bool set = c.desktopCall == nullptr || c.shell == Shell::Set;
  if (set) {
    EXPECT_EQ(standin::CurrentWallpaper(), kMondayPicture);
    EXPECT_EQ(standin::CurrentWallpaperStyle(), platform::kWpStyleStretch);
  } else {
    EXPECT_EQ(standin::CurrentWallpaper(), kOldWallpaper);
  }
  EXPECT_EQ(standin::NotifyCalls().size(), 2u) << "one add, exactly one notice";
  const Notice notice = LastNotice();
  if (set) {
    EXPECT_EQ(notice.title, u"Wallpaper set");
    EXPECT_EQ(notice.text, u"Your wallpaper has been changed to your Monday preference");
    EXPECT_EQ(notice.kind, 1u);
    EXPECT_EQ(notice.timeout, 2000u);
  } else {
    // Active Desktop refused: its reason.
    EXPECT_EQ(notice.title, u"Error setting wallpaper");
    // The reason is the very status the failing call gave, whichever stage it came from.
    EXPECT_EQ(notice.text, platform::DescribeError(c.hr) + u" while setting " + kMondayPicture);
    EXPECT_EQ(notice.kind, 3u);
    EXPECT_EQ(notice.timeout, 5000u);
  }
}

constexpr Shell kSet = Shell::Set;
constexpr Shell kUntouched = Shell::Untouched;

// The same status can mean different things at different stages. "Not implemented" falls back from
// each of the four methods but not from the creation; "not registered" falls back from the
// creation but not from a method. In SetWallpaperNotImplemented two methods succeed and the third
// answers, so 3 calls are logged, the object is released, and the shell gets one style write and
// one picture. Even a failing ApplyChanges, after the other three succeeded, still falls back.
INSTANTIATE_TEST_SUITE_P(
    Answers, WallpaperFallbackTest,
    ::testing::Values(
        // Active Desktop works: it stays the only way.
        FallbackCase{"ActiveDesktopWorks", nullptr, 0, 4, kUntouched,
                     false, 0},
        // Not there: the shell's own setting takes the picture.
        FallbackCase{"ClassNotRegistered", "CreateActiveDesktop", kClassNotRegistered, 0, kSet, true, 1},
        FallbackCase{"NoSuchInterface", "CreateActiveDesktop", kNoInterface,
                     0, kSet, true, 1},
        FallbackCase{"GetDesktopItemOptionsNotImplemented", "GetDesktopItemOptions",
                     kNotImplemented, 1, kSet, true, 1},
        FallbackCase{"SetWallpaperOptionsNotImplemented", "SetWallpaperOptions", kNotImplemented, 2, kSet, true, 1},
        FallbackCase{"SetWallpaperNotImplemented", "SetWallpaper", kNotImplemented, 3, kSet, true, 1},
        FallbackCase{"ApplyChangesNotImplemented", "ApplyChanges", kNotImplemented, 4, kSet, true, 1},
        // There and refusing: no way around it.
        FallbackCase{"CreationFails", "CreateActiveDesktop", kUnspecifiedError, 0, kUntouched, false, 0},
        FallbackCase{"CreationDenied", "CreateActiveDesktop", kAccessDenied,
                     0, kUntouched, false, 0},
        // Only a method's answer says "not implemented"; the creation's does not.
        FallbackCase{"CreationNotImplemented", "CreateActiveDesktop", kNotImplemented, 0, kUntouched, false, 0},
        // ... and only the creation's answer says "not registered".
        FallbackCase{"MethodAnswersNotRegistered", "GetDesktopItemOptions", kClassNotRegistered, 1, kUntouched, false, 0},
        FallbackCase{"GetDesktopItemOptionsFails", "GetDesktopItemOptions", kUnspecifiedError, 1, kUntouched, false, 0},
        FallbackCase{"SetWallpaperOptionsFails", "SetWallpaperOptions", kUnspecifiedError, 2, kUntouched, false, 0},
        FallbackCase{"SetWallpaperFails", "SetWallpaper", kUnspecifiedError,
                     3, kUntouched, false, 0},
        FallbackCase{"ApplyChangesFails", "ApplyChanges", kUnspecifiedError,
                     4, kUntouched, false, 0},
        FallbackCase{"GetDesktopItemOptionsDenied", "GetDesktopItemOptions", kAccessDenied, 1, kUntouched, false, 0},
        FallbackCase{"SetWallpaperOptionsDenied", "SetWallpaperOptions", kAccessDenied, 2, kUntouched, false, 0},
        FallbackCase{"SetWallpaperDenied", "SetWallpaper", kAccessDenied, 3,
                     kUntouched, false, 0},
        FallbackCase{"ApplyChangesDenied", "ApplyChanges", kAccessDenied, 4,
                     kUntouched, false, 0}),
    ByName());

// Where Active Desktop is missing (as under Wine, whose methods answer "not
// implemented"), the shell's own setting: it is handed the full path of the
// file checked, in a form it can hold, and it is never left broken: when the
// picture does not hold, the previous setting is put back and the notice
// gives the shell's reason.
const std::u16string kLongFolder = u"C:\\Pictures\\" + std::u16string(300, u'x');
// Must stay below kLongFolder: objects of one source file are initialised in order of definition,
// and this one is built from the other. The length is well past MAX_PATH (260).
const std::u16string kLongPicture = kLongFolder + u"\\monday.bmp";  // 322 characters
constexpr char16_t kLongPictureShort[] = u"C:\\PICTUR~1\\XXXXXX~1\\monday.bmp";
constexpr char16_t kCurrentFolder[] = u"C:\\Users\\ana\\Pictures";
// What "rel.bmp" becomes against kCurrentFolder. "..\Pictures\.\rel.bmp" gives the same path: one
// folder up, down into Pictures again, and the single dot drops out.
constexpr char16_t kRelativeFull[] = u"C:\\Users\\ana\\Pictures\\rel.bmp";

enum class Held { Picture, Previous };

struct ShellSettingCase {
  const char* name;
  std::u16string stored;   // today's setting
  // A plain function pointer, so the lambdas in the table cannot capture; they reach the paths
  // because those are file-level constants.
  void (*arrange)();       // the shell's and the files' state beyond the picture
  std::u16string handed;   // what the shell is handed ("" for nothing)
  Held held;               // what the shell holds afterwards
  // Holds plain Win32 codes such as 5 and 87 as well as the two named constants below.
  std::int32_t reason;     // the reason in the error notice; 0: the success notice
};
void PrintTo(const ShellSettingCase& c, std::ostream* os) { *os << c.name; }

class ShellSettingTest : public DailyWallpaperTest,
                         public ::testing::WithParamInterface<ShellSettingCase> {};

constexpr std::int32_t kNameTooLong = platform::win_error::kFilenameExcedRange;
constexpr std::int32_t kKeptAnother = platform::hresult::kFail;  // with a text of its own
// Both values differ from the "2" and "0" of a successful run, so a restore that forgets one of
// them is noticed.
const platform::ShellStyleValues kPreviousStyle{u"0", u"1"};  // tiled

// Follows the fall-back through its steps: find a path the shell can hold, read the previous
// state, write the style, hand over the picture, read it back. A failure at a step must leave the
// previous picture and style in place.
TEST_P(ShellSettingTest, HandsOverWhatTheShellCanHoldAndNeverLeavesItBroken) {
  const ShellSettingCase& c = GetParam();
  standin::SetCurrentFolder(kCurrentFolder);
  standin::SetCurrentWallpaper(kOldWallpaper, 1);
  standin::SetShellWallpaperStyleValues(kPreviousStyle);
  standin::AddFile(kLongPicture, 50'000);
  standin::AddFile(kRelativeFull, 50'000);
  // Makes Active Desktop answer as missing, without which the shell's setting would not be
  // reached.
  standin::FailWithStatus("GetDesktopItemOptions", kNotImplemented);
  // Runs after the common set-up and before the load, so a case can add its fault or short path to
  // a complete starting state.
  c.arrange();
  Store(u"Monday", c.stored);
  standin::FireLoad(Form());

  const auto& sets = standin::ShellWallpaperSets();
  if (c.handed.empty()) {
    // An empty `handed` does not mean that no request was made: putting the old picture back is
    // one too, and is allowed.
    for (const auto& set : sets) {
      EXPECT_EQ(set.path, kOldWallpaper) << "the shell was handed another picture than its own";
    }
    // A path that cannot fit is refused before anything is written. The other failures may touch
    // the style values, as long as they are restored.
    if (c.reason == kNameTooLong) {
      EXPECT_EQ(standin::CallCount("SetShellWallpaperStyle"), 0u) << "the style values touched";
    }
  } else {
    ASSERT_FALSE(sets.empty());
    // The first request is the attempt itself; later ones can only be restores, which the check
    // for Held::Previous confirms.
    EXPECT_EQ(sets.front().path, c.handed);
  }
  // The file check uses the setting as stored, even a relative one. Only the shell is given the
  // full or short form.
  EXPECT_EQ(standin::FileLengthQueries().back(), c.stored) << "the file checked as stored";

  const Notice notice = LastNotice();
  if (c.held == Held::Picture) {
    EXPECT_EQ(standin::CurrentWallpaper(), c.handed);
    EXPECT_EQ(standin::ShellWallpaperStyleValues(), (platform::ShellStyleValues{u"2", u"0"}));
  } else {
    EXPECT_EQ(standin::CurrentWallpaper(), kOldWallpaper) << "the previous picture put back";
    EXPECT_EQ(standin::ShellWallpaperStyleValues(), kPreviousStyle) << "the previous style put back";
    // Starts at 1 because entry 0 is the attempt with the new picture, checked above.
    for (std::size_t i = 1; i < sets.size(); ++i) EXPECT_EQ(sets[i].path, kOldWallpaper);
  }
  if (c.reason == 0) {
    EXPECT_EQ(notice.title, u"Wallpaper set");
    EXPECT_EQ(notice.kind, 1u);
  } else {
    // The shell's reason, not Active Desktop's "not implemented"; the path as stored.
    const std::u16string reason = c.reason == kKeptAnother
                                      ? std::u16string(u"The shell did not keep the picture")
                                      : platform::DescribeError(c.reason);
    EXPECT_EQ(notice.title, u"Error setting wallpaper");
    // The balloon's text field is cut at its size: a long path is cut short there.
    const std::u16string expected = reason + u" while setting " + c.stored;
    // The shown text must be a beginning of the expected one and reach at least one character into
    // the path, so neither an empty text nor a bare reason passes.
    EXPECT_TRUE(expected.starts_with(notice.text) &&
                notice.text.size() > (reason + u" while setting ").size())
        << testing::PrintToString(notice.text);
    EXPECT_EQ(notice.kind, 3u);
  }
}

// The faults show the order of the steps. With the previous picture or style unreadable, or the
// style refused, the new picture is not handed over at all. ReadBackUnanswered passes a 2 so that
// the first read, of the previous picture, succeeds and the read-back fails; by then the picture
// was handed over and has to be undone. The limit of 23 is shorter than the 29 characters of
// kRelativeFull, so the shell saves a different path than it was given.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellSettingTest,
    ::testing::Values(
        ShellSettingCase{"FullPathFits", u"C:\\Users\\ana\\Pictures\\rel.bmp", [] {},
                         kRelativeFull, Held::Picture, 0},
        ShellSettingCase{"RelativePathHandedInFull", u"rel.bmp", [] {}, kRelativeFull,
                         Held::Picture, 0},
        ShellSettingCase{"RelativeWithDotsHandedInFull", u"..\\Pictures\\.\\rel.bmp", [] {},
                         kRelativeFull, Held::Picture, 0},
        ShellSettingCase{"TooLongWithAShortForm", kLongPicture,
                         [] { standin::SetShortPathName(kLongPicture, kLongPictureShort); },
                         kLongPictureShort, Held::Picture, 0},
        ShellSettingCase{"TooLongWithoutAShortForm", kLongPicture, [] {}, u"", Held::Previous,
                         kNameTooLong},
        ShellSettingCase{"TooLongAndSoIsItsShortForm", kLongPicture,
                         [] { standin::SetShortPathName(kLongPicture, kLongPicture); }, u"",
                         Held::Previous, kNameTooLong},
        ShellSettingCase{"ShellSavesSomethingElse", kRelativeFull,
                         [] { standin::SetShellSavedPathLimit(23); }, kRelativeFull,
                         Held::Previous, kKeptAnother},
        ShellSettingCase{"ShellKeepsItsOldPicture", kRelativeFull,
                         [] { standin::SetShellKeepsOldWallpaper(true); }, kRelativeFull,
                         Held::Previous, kKeptAnother},
        ShellSettingCase{"StyleValuesRefused", kRelativeFull,
                         [] { standin::FailWithStatus("SetShellWallpaperStyle", 5); }, u"",
                         Held::Previous, 5},
        ShellSettingCase{"PictureRefused", kRelativeFull,
                         [] { standin::FailWithStatus("SetShellWallpaper", 87); }, u"",
                         Held::Previous, 87},
        ShellSettingCase{"ReadBackUnanswered", kRelativeFull,
                         [] { standin::FailWithStatus("ShellWallpaper", 6, 2); }, kRelativeFull,
                         Held::Previous, 6},
        ShellSettingCase{"PreviousPictureUnreadable", kRelativeFull,
                         [] { standin::FailWithStatus("ShellWallpaper", 5); }, u"",
                         Held::Previous, 5},
        ShellSettingCase{"PreviousStyleUnreadable", kRelativeFull,
                         [] { standin::FailWithStatus("ShellWallpaperStyle", 5); }, u"",
                         Held::Previous, 5}),
    ByName());

// A fall-back must not be remembered: Active Desktop may answer the next time. It also shows that
// spaces are trimmed and Chinese characters kept on the way to the shell.
TEST_F(DailyWallpaperTest, EveryRunWithoutActiveDesktopFallsBackAnew) {
  standin::SetCodePage(936);
  Store(u"Monday", u"  C:\\图片\\星期一.bmp ");
  standin::AddFile(u"C:\\图片\\星期一.bmp", 70);
  standin::FailWithStatus("GetDesktopItemOptions", kNotImplemented);
  standin::FireLoad(Form());
  // Armed again so that the Refresh meets the same missing Active Desktop as the start did.
  standin::FailWithStatus("GetDesktopItemOptions", kNotImplemented);
  standin::FireMenuClick(Form(), ui::kMnuRefresh);

  EXPECT_EQ(standin::DesktopObjectsCreated(), 2) << "Active Desktop is tried first every time";
  ASSERT_EQ(standin::ShellWallpaperSets().size(), 2u);
  EXPECT_EQ(standin::ShellWallpaperSets()[1].path, u"C:\\图片\\星期一.bmp");
  EXPECT_EQ(standin::CurrentWallpaper(), u"C:\\图片\\星期一.bmp");
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
  // The shell's values are its own: the settings key keeps only the weekdays.
  EXPECT_EQ(standin::RegValueCount("Software\\Ferrowind\\Settings"), 1u);
}

// The start asks to be started again after an installer closed the program
// for an update, and for nothing else: not after a crash, a hang or a
// reboot (RESTART_NO_PATCH stays clear). Refresh does not ask again. A
// refusal, or a call that cannot be made, leaves the start-up as it is.
TEST_F(DailyWallpaperTest, StartRegistersForARestartAfterAnUpdateOnly) {
  // None lets the registration succeed, Status makes it return a failure, and Raise makes the call
  // itself fail.
  enum class Fault { None, Status, Raise };
  for (const Fault fault : {Fault::None, Fault::Status, Fault::Raise}) {
    SCOPED_TRACE(static_cast<int>(fault));
    // Called by hand for a fresh state in each pass; otherwise the counts below would add up over
    // the three passes.
    SetUp();
    if (fault == Fault::Status) standin::FailWithStatus("RegisterApplicationRestart", kUnspecifiedError);
    if (fault == Fault::Raise) standin::Raise("RegisterApplicationRestart");
    StartWithMondayPicture();
    // The Refresh is there to show that the count of registrations stays at 1.
    standin::FireMenuClick(Form(), ui::kMnuRefresh);

    EXPECT_EQ(standin::CallCount("RegisterApplicationRestart"), 1u);
    const auto& registered = standin::RestartRegistrations();
    if (fault == Fault::None) {
      ASSERT_EQ(registered.size(), 1u);
      EXPECT_EQ(registered[0].commandLine, u"");
      // Bits 1, 2 and 8 rule out a restart after a crash, a hang and a reboot. Bit 4,
      // RESTART_NO_PATCH, is absent, which leaves the restart after an update.
      EXPECT_EQ(registered[0].flags, 1u | 2u | 8u);
    } else {
      EXPECT_TRUE(registered.empty());
    }
    // One add and two notices, from the start and from the Refresh: a failed registration adds no
    // notice of its own.
    ASSERT_EQ(standin::NotifyCalls().size(), 3u);
    EXPECT_EQ(standin::NotifyCalls()[0].message, platform::kNimAdd);
    EXPECT_EQ(LastNotice().title, u"Wallpaper set");
    EXPECT_EQ(standin::WallpaperApplications(), 2);
    EXPECT_TRUE(standin::MessageBoxes().empty());
    EXPECT_FALSE(standin::ProgramEnded());
  }
}

// Only negative results are failures. A check for "not zero" would stop at the first call here,
// instead of making all four.
TEST_F(DailyWallpaperTest, PositiveResultsOfTheShellAreNotFailures) {
  standin::FailWithStatus("GetDesktopItemOptions", 1);  // S_FALSE
  standin::FailWithStatus("ApplyChanges", 1);
  StartWithMondayPicture();
  EXPECT_EQ(standin::DesktopCalls().size(), 4u);
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
}

// By the time of the release the picture is already applied, so a failure there must not turn the
// success notice into an error.
TEST_F(DailyWallpaperTest, AReleaseThatFailsChangesNothing) {
  standin::Raise("ReleaseActiveDesktop");
  StartWithMondayPicture();
  EXPECT_EQ(standin::DesktopObjectsAlive(), 0);
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
  EXPECT_FALSE(standin::ProgramEnded());
}

TEST_F(DailyWallpaperTest, ANoticeThatCannotBeShownIsPassedOver) {
  StartWithMondayPicture();
  // Raised only after the start-up, so the icon exists and just the Refresh's notice fails.
  standin::Raise("Shell_NotifyIconA");
  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  EXPECT_FALSE(standin::ProgramEnded());
  EXPECT_TRUE(standin::MessageBoxes().empty());
  // Both runs applied the picture; the lost notice did not undo or stop the second.
  EXPECT_EQ(standin::WallpaperApplications(), 2);
}

TEST_F(DailyWallpaperTest, FileLengthThatCannotBeQueriedGivesTheFileNotice) {
  Store(u"Monday", kMondayPicture);
  standin::AddFile(kMondayPicture, 10);
  // The file exists, so the refusal comes from the failed query alone and its reason replaces
  // "cannot find the file".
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

// All seven days get a picture of their own, so reading a neighbouring day's value would show up
// as the wrong path.
TEST_P(WeekdaySelectionTest, ReadsTheValueOfTodaysWeekdaySundayFirst) {
  const WeekdayCase& c = GetParam();
  for (const char16_t* day : {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                              u"Friday", u"Saturday"}) {
    const std::u16string path = u"C:\\Pictures\\" + std::u16string(day) + u".jpg";
    Store(day, path);
    standin::AddFile(path, 1);
  }
  // Set before the load, since the weekday is taken when the event runs.
  standin::SetToday(c.year, c.month, c.day);
  standin::FireLoad(Form());

  EXPECT_EQ(standin::CurrentWallpaper(), u"C:\\Pictures\\" + std::u16string(c.dayName) + u".jpg");
  EXPECT_EQ(LastNotice().text, u"Your wallpaper has been changed to your " +
                                   std::u16string(c.dayName) + u" preference");
}

// Saturday and Sunday are the two ends of the list, where an index is easily off by one. The other
// dates cross a year's end and hit a leap day.
INSTANTIATE_TEST_SUITE_P(Dates, WeekdaySelectionTest,
                         ::testing::Values(WeekdayCase{2026, 12, 15, u"Tuesday"},
                                           WeekdayCase{2026, 12, 19, u"Saturday"},
                                           WeekdayCase{2026, 12, 20, u"Sunday"},
                                           WeekdayCase{2027, 1, 3, u"Sunday"},
                                           WeekdayCase{2028, 2, 29, u"Tuesday"}));

// The second Refresh finds the same setting as the first and must still do the full work; nothing
// is skipped because the picture is unchanged.
TEST_F(DailyWallpaperTest, EachRefreshReadsAndAppliesAnew) {
  StartWithMondayPicture();
  const std::u16string second = u"C:\\Pictures\\second.png";
  Store(u"Monday", second);
  standin::AddFile(second, 7);

  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  EXPECT_EQ(standin::CurrentWallpaper(), second);
  standin::FireMenuClick(Form(), ui::kMnuRefresh);

  // One load and two Refreshes make 3 of each step. The notify calls come to 4, because the icon's
  // add precedes the three notices.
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
  // Changing the date fires no event, so the old picture stays until the user refreshes.
  EXPECT_EQ(standin::CurrentWallpaper(), kMondayPicture);

  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  EXPECT_EQ(standin::CurrentWallpaper(), u"C:\\Pictures\\tuesday.jpg");
  EXPECT_EQ(LastNotice().text, u"Your wallpaper has been changed to your Tuesday preference");
}

TEST_F(DailyWallpaperTest, NoticesUseTheWindowsCurrentHandles) {
  StartWithMondayPicture();
  // The new handles replace those recorded at the start. A notice sent with the old window handle
  // would address an icon the shell no longer links to this window, so the record has to be filled
  // anew before each notice.
  standin::SetFormHandles(0x5150, 0x0777);
  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  EXPECT_EQ(TrayModule::TrayIconDataView().hWnd, 0x5150);
  EXPECT_EQ(TrayModule::TrayIconDataView().hIcon, 0x0777);
}

}  // namespace
}  // namespace tamberlo_test
