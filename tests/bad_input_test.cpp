// Bad settings and bad pictures as they really occur: whatever bytes of
// whatever type stand under the weekday's name (or nothing at all), and
// paths that name no usable picture. Each start-up ends in the one notice
// the setting calls for; the assignment dialog is pre-set with the value as
// read, and cancelling it leaves the value exactly as it was.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/standin/registry_standin.h"
#include "support/frm_main_fixture.h"

namespace tamberlo_test {
namespace {

constexpr std::string_view kKeyPath = "Software\\Ferrowind\\Settings";

enum class Picture { None, File, EmptyFile, Folder };

struct BadInputCase {
  const char* name;
  std::uint32_t codePage;
  bool keyExists;
  std::optional<standin::RegValue> monday;  // nullopt: no value named Monday
  std::u16string picturePath;               // where the picture is put, if anywhere
  Picture picture;
  std::u16string title;
  std::u16string text;
  std::u16string preset;  // the dialog's file name when Monday is chosen
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

const std::u16string kNoData = u"Error: No data entered for Monday";
const std::u16string kNotFound = u"The system cannot find the file specified.";
const std::u16string kSet = u"Your wallpaper has been changed to your Monday preference";
const std::string kPath = "C:\\Pictures\\monday.jpg";
const std::u16string kPath16 = u"C:\\Pictures\\monday.jpg";

standin::RegValue Sz(const std::string& bytes) { return {platform::kRegSz, bytes}; }
std::string Nul(std::string text) { return text + '\0'; }

// A path of 5000 characters, far beyond MAX_PATH.
const std::string kLong = "C:\\" + std::string(4997, 'a');
const std::u16string kLong16 = U16(kLong);

// "C:\图片\星期一.jpg" in code page 936.
const std::string kChineseGbk = "C:\\\xCD\xBC\xC6\xAC\\\xD0\xC7\xC6\xDA\xD2\xBB.jpg";
const std::u16string kChinese = u"C:\\\u56FE\u7247\\\u661F\u671F\u4E00.jpg";

class BadInputTest : public FrmMainTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, StartUpShowsTheNoticeTheSettingCallsFor) {
  const BadInputCase& c = GetParam();
  standin::SetCodePage(c.codePage);
  if (c.keyExists) {
    standin::CreateRegKey(kKeyPath);
    standin::PutRegValue(kKeyPath, "Tuesday", platform::kRegSz, Nul("C:\\Pictures\\tuesday.jpg"));
  }
  if (c.monday) standin::PutRegValue(kKeyPath, "Monday", c.monday->type, c.monday->data);
  switch (c.picture) {
    case Picture::None: break;
    case Picture::File: standin::AddFile(c.picturePath, 4096); break;
    case Picture::EmptyFile: standin::AddFile(c.picturePath, 0); break;
    case Picture::Folder: standin::AddFolder(c.picturePath); break;
  }

  standin::FireLoad(Form());

  ASSERT_EQ(standin::NotifyCalls().size(), 2u) << "the icon's add and exactly one notice";
  const Notice notice = LastNotice();
  // The record's fields hold 63 and 255 characters before their NUL.
  EXPECT_EQ(notice.title, c.title.substr(0, 63));
  EXPECT_EQ(notice.text, c.text.substr(0, 255));
  const bool success = c.title == u"Wallpaper set";
  EXPECT_EQ(notice.kind, success ? 1u : 3u);
  EXPECT_EQ(notice.timeout, success ? 2000u : 5000u);
  ASSERT_TRUE(standin::LastBalloon().has_value()) << "the shell took the notice";
  EXPECT_TRUE(standin::IconPresent(standin::kFormHwnd));
  EXPECT_TRUE(standin::MessageBoxes().empty());
  EXPECT_FALSE(standin::ProgramEnded());
  EXPECT_EQ(standin::OpenRegHandleCount(), 0u);
  EXPECT_EQ(standin::DesktopObjectsAlive(), 0);
  EXPECT_EQ(standin::CurrentWallpaper(), success ? c.picturePath : u"");
  EXPECT_EQ(standin::RegKeyExists(kKeyPath), c.keyExists) << "reading never creates the key";

  // Choosing Monday's picture and cancelling: the dialog shows the value as
  // read, and nothing is stored.
  standin::ScriptDialogCancel();
  standin::FireMenuClick(Form(), ui::kMnuDayBase + 2);
  ASSERT_EQ(standin::DialogsShown().size(), 1u);
  EXPECT_EQ(standin::DialogsShown()[0].fileName, c.preset);
  EXPECT_EQ(standin::GetRegValue(kKeyPath, "Monday"), c.monday);
  EXPECT_EQ(standin::NotifyCalls().size(), 2u);
  EXPECT_EQ(standin::OpenRegHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadInputTest,
    ::testing::Values(
        // Nothing usable stored.
        BadInputCase{"NoKey", 1252, false, std::nullopt, {}, Picture::None,
                     u"Error reading from registry", kNoData, u""},
        BadInputCase{"NoValue", 1252, true, std::nullopt, {}, Picture::None,
                     u"Error reading from registry", kNoData, u""},
        BadInputCase{"EmptyData", 1252, true, Sz(""), {}, Picture::None,
                     u"Error reading from registry", kNoData, u""},
        BadInputCase{"OnlyTheNul", 1252, true, Sz(std::string(1, '\0')), {}, Picture::None,
                     u"Error reading from registry", kNoData, u""},
        BadInputCase{"OnlySpaces", 1252, true, Sz(Nul("    ")), {}, Picture::None,
                     u"Error reading from registry", kNoData, u"    "},
        // Values of the other types, even when they hold a usable path.
        BadInputCase{"ExpandSz", 1252, true, standin::RegValue{platform::kRegExpandSz, Nul(kPath)},
                     kPath16, Picture::File, u"Error reading from registry", kNoData, u""},
        BadInputCase{"MultiSz", 1252, true,
                     standin::RegValue{platform::kRegMultiSz, Nul(Nul(kPath))}, kPath16,
                     Picture::File, u"Error reading from registry", kNoData, u""},
        BadInputCase{"Binary", 1252, true, standin::RegValue{platform::kRegBinary, kPath}, kPath16,
                     Picture::File, u"Error reading from registry", kNoData, u""},
        BadInputCase{"None", 1252, true, standin::RegValue{platform::kRegNone, Nul(kPath)}, kPath16,
                     Picture::File, u"Error reading from registry", kNoData, u""},
        BadInputCase{"Qword", 1252, true, standin::RegValue{11, std::string(8, '\x01')}, {},
                     Picture::None, u"Error reading from registry", kNoData, u""},
        BadInputCase{"DwordIsItsDigits", 1252, true,
                     standin::RegValue{platform::kRegDword, std::string("\xFB\xFF\xFF\xFF", 4)}, {},
                     Picture::None, kNotFound + u" while reading -5", u"-5", u"-5"},
        BadInputCase{"DwordTooLongReadsAsNothing", 1252, true,
                     standin::RegValue{platform::kRegDword, std::string(5, '\x01')}, {},
                     Picture::None, u"Error reading from registry", kNoData, u""},
        // Odd string data.
        BadInputCase{"NoTerminatingNul", 1252, true, Sz(kPath), kPath16, Picture::File,
                     u"Wallpaper set", kSet, kPath16},
        BadInputCase{"TextAfterTheNulIsIgnored", 1252, true, Sz(Nul(Nul(kPath) + "junk")), kPath16,
                     Picture::File, u"Wallpaper set", kSet, kPath16},
        BadInputCase{"FarBeyondMaxPath", 1252, true, Sz(Nul(kLong)), {}, Picture::None,
                     kNotFound + u" while reading " + kLong16, kLong16, kLong16},
        BadInputCase{"FarBeyondMaxPathNamingAFile", 1252, true, Sz(Nul(kLong)), kLong16,
                     Picture::File, u"Wallpaper set", kSet, kLong16},
        // Paths that name no usable picture.
        BadInputCase{"MissingFile", 1252, true, Sz(Nul(kPath)), {}, Picture::None,
                     kNotFound + u" while reading " + kPath16, kPath16, kPath16},
        BadInputCase{"EmptyFile", 1252, true, Sz(Nul(kPath)), kPath16, Picture::EmptyFile,
                     u" while reading " + kPath16, kPath16, kPath16},
        BadInputCase{"Folder", 1252, true, Sz(Nul("C:\\Pictures")), u"C:\\Pictures", Picture::Folder,
                     u"An operation is not supported on a directory. while reading C:\\Pictures",
                     u"C:\\Pictures", u"C:\\Pictures"},
        // Double-byte characters.
        BadInputCase{"ChinesePathUnder936", 936, true, Sz(Nul(kChineseGbk)), kChinese, Picture::File,
                     u"Wallpaper set", kSet, kChinese},
        BadInputCase{"MissingChinesePathUnder936", 936, true, Sz(Nul(kChineseGbk)), {}, Picture::None,
                     kNotFound + u" while reading " + kChinese, kChinese, kChinese},
        // Half of a double-byte character at the end decodes to the
        // substitute, which no file name may hold.
        BadInputCase{"HalfACharacterAtTheEndUnder936", 936, true, Sz(Nul("C:\\a\xD0")), {},
                     Picture::None,
                     u"The filename, directory name, or volume label syntax is incorrect. while "
                     u"reading C:\\a?",
                     u"C:\\a?", u"C:\\a?"}),
    ByName());

}  // namespace
}  // namespace tamberlo_test
