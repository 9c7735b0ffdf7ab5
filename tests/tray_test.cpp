// TrayModule over the stand-in notification area: how the record is filled
// from the arguments, and the 488-byte block that reaches the shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/standin/standin.h"
#include "platform/standin/tray_standin.h"
#include "tray/tray_module.h"

namespace {

using platform::NotifyIconBlock;
using standin::BlockInteger;
using standin::NotifyCalls;

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    TrayModule::ResetTrayIconData();
  }
  // Leaves a zeroed record for tests in the same process that do not use this fixture.
  void TearDown() override { TrayModule::ResetTrayIconData(); }

  // Needs at least one recorded call, because back() on an empty list is undefined. The result
  // refers to the call that was last when it was asked for, so ask again after a further call.
  static const standin::NotifyCall& LastCall() { return NotifyCalls().back(); }
  // The width is passed explicitly, so NULs inside the field are kept and the padding behind the
  // text can be compared too. Nothing checks the range: offset plus width must stay within the 488
  // bytes of the block.
  static std::string FieldBytes(const NotifyIconBlock& block, std::size_t offset,
                                std::size_t width) {
    return std::string(reinterpret_cast<const char*>(block.data() + offset), width);
  }
};

// ---- The block's layout -----------------------------------------------------

TEST_F(TrayTest, BlockHoldsEachFieldLittleEndianAtItsOffset) {
  // The window handle has its top bit set and is negative as an int32, which shows that all four
  // bytes arrive unchanged. Title and text are empty and the kind is 0, so the 3000 is not stored
  // and uTimeout is expected to be 0.
  TrayModule::TrayAdd(static_cast<std::int32_t>(0x80123456u), 0x00ABCDEF, u"Tamberlo", u"", u"",
                      0, 3000);
  ASSERT_EQ(NotifyCalls().size(), 1u);
  const auto& call = LastCall();
  EXPECT_EQ(call.message, platform::kNimAdd);
  const NotifyIconBlock& b = call.block;
  // The lowest byte comes first: 488 is 0x1E8 and gives E8 01 00 00, and 512 is 0x200 and gives 00
  // 02 00 00.
  const std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> expected = {
      {0, {0xE8, 0x01, 0x00, 0x00}},    // cbSize 488
      {4, {0x56, 0x34, 0x12, 0x80}},    // hWnd, all 32 bits
      {8, {0x01, 0x00, 0x00, 0x00}},    // uID 1
      {12, {0x07, 0x00, 0x00, 0x00}},   // uFlags 7
      {16, {0x00, 0x02, 0x00, 0x00}},   // uCallbackMessage 512
      {20, {0xEF, 0xCD, 0xAB, 0x00}},   // hIcon
      {152, {0x00, 0x00, 0x00, 0x00}},  // dwState
      {156, {0x00, 0x00, 0x00, 0x00}},  // dwStateMask
      {416, {0x00, 0x00, 0x00, 0x00}},  // uTimeout: balloon step skipped
      {484, {0x00, 0x00, 0x00, 0x00}},  // dwInfoFlags
  };
  for (const auto& [offset, bytes] : expected) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(offset),
                                        b.begin() + static_cast<std::ptrdiff_t>(offset + 4)),
              bytes);
  }
  // Eight letters, the NUL and 119 spaces make up the 128 bytes. A text that was placed is padded
  // with spaces, while the two balloon texts, never placed here, remain all NUL.
  EXPECT_EQ(FieldBytes(b, 24, 128), std::string("Tamberlo") + '\0' + std::string(119, ' '));
  EXPECT_EQ(FieldBytes(b, 160, 256), std::string(256, '\0'));
  EXPECT_EQ(FieldBytes(b, 420, 64), std::string(64, '\0'));
}

// The long tooltip has to go first: only then would leftovers show behind the shorter "abc".
TEST_F(TrayTest, PlacedTextIsNulThenSpacesInRecordAndBlock) {
  TrayModule::TrayAdd(1, 2, u"A long first tooltip", u"", u"", 0, 0);
  TrayModule::TrayModify(1, 2, u"abc", u"T", u"x", 1, 1);
  const auto& record = TrayModule::TrayIconDataView();
  // Each padding is the field width less the text and its NUL: 128 - 3 - 1 = 124 for the tip, 64 -
  // 1 - 1 = 62 for the title and 256 - 1 - 1 = 254 for the text.
  EXPECT_EQ(record.szTip, std::u16string(u"abc") + u'\0' + std::u16string(124, u' '));
  EXPECT_EQ(record.szInfoTitle, std::u16string(u"T") + u'\0' + std::u16string(62, u' '));
  EXPECT_EQ(record.szInfo, std::u16string(u"x") + u'\0' + std::u16string(254, u' '));
  // Nothing of the longer tooltip survives the shorter one.
  EXPECT_EQ(FieldBytes(LastCall().block, 24, 128), std::string("abc") + '\0' + std::string(124, ' '));
  EXPECT_EQ(FieldBytes(LastCall().block, 420, 64), std::string("T") + '\0' + std::string(62, ' '));
}

TEST_F(TrayTest, RecordStartsZeroWithNulTexts) {
  const auto& record = TrayModule::TrayIconDataView();
  EXPECT_EQ(record.cbSize, 0u);
  EXPECT_EQ(record.uFlags, 0u);
  EXPECT_EQ(record.szTip, std::u16string(128, u'\0'));
  EXPECT_EQ(record.szInfo, std::u16string(256, u'\0'));
  EXPECT_EQ(record.szInfoTitle, std::u16string(64, u'\0'));
  // An empty tooltip before any other leaves the tip an empty text.
  TrayModule::TrayAdd(1, 2, u"", u"", u"", 0, 0);
  // The view is a reference to the live record, so it already reflects the TrayAdd above. An empty
  // tooltip is not placed at all; otherwise spaces would follow the first NUL.
  EXPECT_EQ(record.szTip, std::u16string(128, u'\0'));
  EXPECT_EQ(FieldBytes(LastCall().block, 24, 128), std::string(128, '\0'));
}

// ---- Fill rules, call after call ------------------------------------------

enum class Op { Add, Modify, Remove };

// Arguments of one call to the module. For Op::Remove everything but op is ignored, since
// TrayRemove takes no arguments.
struct Call {
  Op op;
  std::int32_t hWnd = 0;
  std::int32_t hIcon = 0;
  std::u16string tip, title, text;
  std::int32_t kind = 0;
  std::int32_t timeout = 0;
};

// The texts are narrow because they are read back from the converted block, without NUL or
// padding. They hold what is stored after the call, which may stem from an earlier step.
struct Sent {  // what the block handed to the shell holds
  std::uint32_t uFlags;
  std::int32_t hWnd;
  std::int32_t hIcon;
  std::string tip, title, text;
  std::uint32_t kind;
  std::uint32_t timeout;
};

struct Step {
  Call call;
  Sent sent;
};

// The steps run in order on one record with no reset between them, so what a step expects depends
// on the steps before it.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// GoogleTest finds this overload through the argument's namespace and prints the short name
// instead of the whole table entry.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

void RunCall(const Call& c) {
  switch (c.op) {
    case Op::Add:
      TrayModule::TrayAdd(c.hWnd, c.hIcon, c.tip, c.title, c.text, c.kind, c.timeout);
      break;
    case Op::Modify:
      TrayModule::TrayModify(c.hWnd, c.hIcon, c.tip, c.title, c.text, c.kind, c.timeout);
      break;
    case Op::Remove:
      TrayModule::TrayRemove();
      break;
  }
}

// uFlags 7 is message 1 + icon 2 + tip 4; 19 is message 1 + icon 2 + balloon 16, so a title swaps
// the tip bit for the balloon bit. With an empty title, Modify leaves the flags as they are (7, 7,
// 19, 19 in the third scenario), whereas Add goes back to 7 even after a 19. Arguments that are
// empty, zero or, for the timeout, negative mostly keep the stored value; the exception is a zero
// icon, which Modify stores and Add ignores.
const Scenario kScenarios[] = {
    {"StartUpAddSkipsBalloon",
     {{{Op::Add, 10, 20, u"Tamberlo", u"", u"", 0, 3000}, {7, 10, 20, "Tamberlo", "", "", 0, 0}}}},
    {"AddWithTitleRequestsBalloon",
     {{{Op::Add, 10, 20, u"Tamberlo", u"Hello", u"World", 1, 2000},
       {19, 10, 20, "Tamberlo", "Hello", "World", 1, 2000}}}},
    {"ModifyKeepsFlagsUntilTitleThenKeepsRequestingBalloon",
     {{{Op::Add, 10, 20, u"T", u"", u"", 0, 3000}, {7, 10, 20, "T", "", "", 0, 0}},
      {{Op::Modify, 10, 20, u"T", u"", u"", 0, 0}, {7, 10, 20, "T", "", "", 0, 0}},
      {{Op::Modify, 10, 20, u"T", u"Wallpaper set", u"Using a", 1, 2000},
       {19, 10, 20, "T", "Wallpaper set", "Using a", 1, 2000}},
      {{Op::Modify, 10, 20, u"T", u"", u"", 0, 0},
       {19, 10, 20, "T", "Wallpaper set", "Using a", 1, 2000}}}},
    {"ZeroWindowKeptZeroIconKeptByAddStoredByModify",
     {{{Op::Add, 10, 20, u"T", u"", u"", 0, 0}, {7, 10, 20, "T", "", "", 0, 0}},
      {{Op::Add, 0, 0, u"T", u"", u"", 0, 0}, {7, 10, 20, "T", "", "", 0, 0}},
      {{Op::Modify, 0, 0, u"T", u"", u"", 0, 0}, {7, 10, 0, "T", "", "", 0, 0}},
      {{Op::Modify, 11, 21, u"T", u"", u"", 0, 0}, {7, 11, 21, "T", "", "", 0, 0}}}},
    {"EmptyTooltipKeepsTooltip",
     {{{Op::Add, 10, 20, u"", u"", u"", 0, 0}, {7, 10, 20, "", "", "", 0, 0}},
      {{Op::Modify, 10, 20, u"Tamberlo", u"", u"", 0, 0}, {7, 10, 20, "Tamberlo", "", "", 0, 0}},
      {{Op::Modify, 10, 20, u"", u"", u"", 0, 0}, {7, 10, 20, "Tamberlo", "", "", 0, 0}},
      {{Op::Modify, 10, 20, u" ", u"", u"", 0, 0}, {7, 10, 20, " ", "", "", 0, 0}}}},
    {"KindAloneRunsBalloonStepButAddStillSendsTip",
     {{{Op::Add, 10, 20, u"T", u"Old title", u"Old text", 3, 5000},
       {19, 10, 20, "T", "Old title", "Old text", 3, 5000}},
      {{Op::Add, 10, 20, u"T", u"", u"", 1, 2000},
       {7, 10, 20, "T", "Old title", "Old text", 1, 2000}}}},
    {"TimeoutNotPositiveKeepsTimeout",
     {{{Op::Modify, 10, 20, u"T", u"A", u"a", 1, 2000}, {19, 10, 20, "T", "A", "a", 1, 2000}},
      {{Op::Modify, 10, 20, u"T", u"B", u"b", 1, 0}, {19, 10, 20, "T", "B", "b", 1, 2000}},
      {{Op::Modify, 10, 20, u"T", u"C", u"c", 1, -1}, {19, 10, 20, "T", "C", "c", 1, 2000}},
      {{Op::Modify, 10, 20, u"T", u"D", u"d", 1, INT_MIN}, {19, 10, 20, "T", "D", "d", 1, 2000}},
      {{Op::Modify, 10, 20, u"T", u"E", u"e", 1, INT_MAX},
       {19, 10, 20, "T", "E", "e", 1, 2147483647u}}}},
    {"KindZeroNeverClearsKind",
     {{{Op::Modify, 10, 20, u"T", u"Error", u"x", 3, 5000}, {19, 10, 20, "T", "Error", "x", 3, 5000}},
      {{Op::Modify, 10, 20, u"T", u"Next", u"y", 0, 0}, {19, 10, 20, "T", "Next", "y", 3, 5000}}}},
    {"EmptyTextOrTitleKeepsStoredOne",
     {{{Op::Modify, 10, 20, u"T", u"T1", u"text1", 1, 1000}, {19, 10, 20, "T", "T1", "text1", 1, 1000}},
      {{Op::Modify, 10, 20, u"T", u"T2", u"", 0, 0}, {19, 10, 20, "T", "T2", "text1", 1, 1000}},
      {{Op::Modify, 10, 20, u"T", u"", u"text3", 0, 0}, {19, 10, 20, "T", "T2", "text3", 1, 1000}}}},
    {"RemoveSendsTheLastRecordUnchanged",
     {{{Op::Add, 10, 20, u"Tamberlo", u"", u"", 0, 3000}, {7, 10, 20, "Tamberlo", "", "", 0, 0}},
      {{Op::Modify, 10, 20, u"Tamberlo", u"Error reading from registry", u"Error: 5", 3, 5000},
       {19, 10, 20, "Tamberlo", "Error reading from registry", "Error: 5", 3, 5000}},
      {{Op::Modify, 10, 20, u"Tamberlo", u"Monday's wallpaper changed", u"Using C:\\a.bmp", 1, 0},
       {19, 10, 20, "Tamberlo", "Monday's wallpaper changed", "Using C:\\a.bmp", 1, 5000}},
      {{Op::Remove, 0, 0, u"", u"", u"", 0, 0}, {19, 10, 20, "Tamberlo", "Monday's wallpaper changed", "Using C:\\a.bmp", 1, 5000}}}},
};

// Names the instances of a table of cases after their `name`.
struct {
  // Works for any parameter type with a `name` member. GoogleTest makes the result part of the
  // test's name, so names in a table must be unique and consist of letters, digits and
  // underscores.
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    return param.param.name;
  }
} const CaseName;

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from TrayTest.
class TrayFillTest : public TrayTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(TrayFillTest, EachCallSendsTheRecordAsTheRulesLeaveIt) {
  const auto& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = steps[i];
    RunCall(step.call);
    // Each step must produce exactly one call. The assertion stops the test here, because
    // otherwise LastCall() could be the call of an earlier step.
    ASSERT_EQ(NotifyCalls().size(), i + 1);
    const auto& call = LastCall();
    const std::uint32_t message = step.call.op == Op::Add      ? platform::kNimAdd
                                  : step.call.op == Op::Modify ? platform::kNimModify
                                                               : platform::kNimDelete;
    EXPECT_EQ(call.message, message);
    const auto f = call.Fields();
    EXPECT_EQ(f.cbSize, 488u);
    EXPECT_EQ(f.uID, 1u);
    EXPECT_EQ(f.uCallbackMessage, 512u);
    EXPECT_EQ(f.dwState, 0u);
    EXPECT_EQ(f.dwStateMask, 0u);
    EXPECT_EQ(f.uFlags, step.sent.uFlags);
    EXPECT_EQ(f.hWnd, step.sent.hWnd);
    EXPECT_EQ(f.hIcon, step.sent.hIcon);
    EXPECT_EQ(f.szTip, step.sent.tip);
    EXPECT_EQ(f.szInfoTitle, step.sent.title);
    EXPECT_EQ(f.szInfo, step.sent.text);
    EXPECT_EQ(f.dwInfoFlags, step.sent.kind);
    EXPECT_EQ(f.uTimeout, step.sent.timeout);
    // Looks at the previous call, so a Remove must not be the first step of a scenario: with i at
    // 0 the index would wrap around.
    if (step.call.op == Op::Remove) {
      // Same block as the call before it: the record was not touched.
      EXPECT_EQ(call.block, NotifyCalls()[i - 1].block);
    }
  }
}

// Makes one test per table entry, so a failing scenario is reported by its name and the others
// still run.
INSTANTIATE_TEST_SUITE_P(Scenarios, TrayFillTest, ::testing::ValuesIn(kScenarios),
                         CaseName);

// ---- Texts that do not fit their field ------------------------------------

enum class Field { Tip, Title, Text };

struct FieldInfo {
  std::size_t offset;
  std::size_t width;
};

// Byte positions in the block, which must agree with its layout: the tip ends at 24 + 128 = 152,
// where dwState starts, the text at 160 + 256 = 416, where uTimeout starts, and the title at 420 +
// 64 = 484, where dwInfoFlags starts.
FieldInfo Where(Field field) {
  switch (field) {
    case Field::Tip: return {24, 128};
    case Field::Title: return {420, 64};
    case Field::Text: return {160, 256};
  }
  // Reached only by a value outside the enum. The zero width then yields an empty field, and the
  // search for its NUL fails the test.
  return {0, 0};
}

// The Add comes first because the shell can modify only an icon that exists. Only the field under
// test gets the long text, and the Modify is the last call, so LastCall() is the block to examine.
void SendInField(Field field, const std::u16string& text) {
  TrayModule::TrayAdd(1, 2, u"T", u"", u"", 0, 0);
  switch (field) {
    case Field::Tip: TrayModule::TrayModify(1, 2, text, u"", u"", 0, 0); break;
    case Field::Title: TrayModule::TrayModify(1, 2, u"T", text, u"", 0, 0); break;
    case Field::Text: TrayModule::TrayModify(1, 2, u"T", u"", text, 0, 0); break;
  }
}

struct FitCase {
  const char* name;
  std::uint32_t codePage;
  Field field;
  std::u16string text;
  std::size_t bytes;  // text bytes that reach the shell before the NUL
};

// The fill constructor of u16string repeats a single code unit; this also repeats longer pieces
// such as u"星期一".
std::u16string Repeat(std::u16string_view unit, std::size_t times) {
  std::u16string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// One byte of each field is kept for the NUL, so a title has room for 63 bytes. 64 characters of
// two bytes fill 62, since half a character may not follow; with a leading "a" it is 1 + 31 * 2 =
// 63. In UTF-8, 61 letters and a 4-byte character would need 65, so only the 61 remain, while 59 +
// 4 = 63 fits. The last case hits the limit in the record instead: 62 letters and a surrogate pair
// are 64 units, one more than fits beside the NUL.
const FitCase kFitCases[] = {
    {"Tip127FillsFieldWithNulLast", 1252, Field::Tip, std::u16string(127, u'x'), 127},
    {"Tip128LosesItsLastCharacter", 1252, Field::Tip, std::u16string(128, u'x'), 127},
    {"Tip400", 1252, Field::Tip, std::u16string(400, u'x'), 127},
    {"Title64", 1252, Field::Title, std::u16string(64, u'y'), 63},
    {"Text300", 1252, Field::Text, std::u16string(300, u'z'), 255},
    // Under 936 each of these characters takes two bytes.
    {"ChineseTitle64", 936, Field::Title, Repeat(u"星", 64), 62},
    {"ChineseTitle32", 936, Field::Title, Repeat(u"星", 32), 62},
    {"ChineseTitleOddStart", 936, Field::Title, u"a" + Repeat(u"期", 40), 63},
    {"ChineseTitleEvenStart", 936, Field::Title, u"ab" + Repeat(u"期", 40), 62},
    {"ChineseTip", 936, Field::Tip, u"x" + Repeat(u"星期一", 50), 127},
    {"ChineseText", 936, Field::Text, u"Using C:\\" + Repeat(u"图片", 200), 255},
    {"ChinesePathFitsWhole", 936, Field::Text, u"Using C:\\" + Repeat(u"图", 100), 209},
    // A character outside the BMP is a surrogate pair; UTF-8 gives it 4 bytes.
    {"SurrogatePairNotCutInBlock", 65001, Field::Title, std::u16string(61, u'a') + u"\U0001F600", 61},
    {"SurrogatePairFitsInBlock", 65001, Field::Title, std::u16string(59, u'a') + u"\U0001F600", 63},
    {"SurrogatePairNotCutInRecord", 1252, Field::Title, std::u16string(62, u'a') + u"\U0001F600", 62},
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class TrayFitTest : public TrayTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(TrayFitTest, TextIsCutBetweenCharactersAndKeepsItsNul) {
  const FitCase& c = GetParam();
  // Must precede the calls, because the text is converted while the block is built. FromAnsi below
  // has to decode with the same code page.
  standin::SetCodePage(c.codePage);
  SendInField(c.field, c.text);
  const FieldInfo where = Where(c.field);
  const std::string field = FieldBytes(LastCall().block, where.offset, where.width);
  const std::size_t nul = field.find('\0');
  // Stops the test, as the steps below use the position: without a NUL, nul + 1 would wrap to 0.
  ASSERT_NE(nul, std::string::npos) << "no NUL within the field";
  EXPECT_EQ(nul, c.bytes);
  // The bytes that reach the shell decode to the start of the text: no half
  // character at the cut.
  const std::u16string shown = platform::FromAnsi(field.substr(0, nul));
  // The lengths are in UTF-16 units, not bytes: for ChineseTitle64 the 62 bytes decode to 31
  // units, compared with the first 31 of the text. An empty result would match trivially, but the
  // byte count checked above rules that out.
  EXPECT_EQ(shown, c.text.substr(0, shown.size()));
  // After the NUL: the record's padding (spaces) as far as it goes, then the
  // block's zero bytes.
  const std::string rest = field.substr(nul + 1);
  // The search gives npos when the rest is empty or all spaces, and min turns that into the full
  // length. With a tip of 127 characters the NUL is the last byte and the rest is empty.
  const std::size_t spaces = std::min(rest.find_first_not_of(' '), rest.size());
  EXPECT_EQ(rest.substr(spaces), std::string(rest.size() - spaces, '\0'));
  // The stand-in shell accepts the block.
  EXPECT_TRUE(LastCall().answer);
}

INSTANTIATE_TEST_SUITE_P(Fields, TrayFitTest, ::testing::ValuesIn(kFitCases),
                         CaseName);

TEST_F(TrayTest, ChineseTooltipIsConvertedAndPaddedToTheFieldWidth) {
  standin::SetCodePage(936);
  TrayModule::TrayAdd(1, 2, u"星期一", u"", u"", 0, 0);
  const std::string field = FieldBytes(LastCall().block, 24, 128);
  // Three characters take six bytes, so with the NUL 128 - 7 = 121 bytes are left for spaces. The
  // record pads to 128 characters, 124 of them spaces, so the last three do not fit in the block.
  EXPECT_EQ(field, std::string("\xD0\xC7\xC6\xDA\xD2\xBB") + '\0' + std::string(121, ' '));
}

// ---- Restoring the icon after the taskbar came back -------------------------

TEST_F(TrayTest, RestoreAddsTheIconWithTipAndNoBalloonLeavingTheRecord) {
  TrayModule::TrayAdd(10, 20, u"Tamberlo", u"", u"", 0, 3000);
  TrayModule::TrayModify(10, 20, u"Tamberlo", u"Wallpaper set", u"Using C:\\a.bmp", 1, 2000);
  // A copy on purpose: a reference would follow the live record, and the comparison with `after`
  // below would compare it with itself.
  const TrayModule::NotifyIconData before = TrayModule::TrayIconDataView();
  standin::RecreateTaskbar();
  ASSERT_FALSE(standin::IconPresent(10));

  // Takes no arguments, so window, icon and tip come from the stored record. That record has
  // uFlags 19 at this point, yet the block sent must carry 7.
  TrayModule::TrayRestore();

  const auto& call = LastCall();
  EXPECT_EQ(call.message, platform::kNimAdd);
  const auto f = call.Fields();
  EXPECT_EQ(f.cbSize, 488u);
  EXPECT_EQ(f.hWnd, 10);
  EXPECT_EQ(f.uID, 1u);
  EXPECT_EQ(f.uFlags, 7u);
  EXPECT_EQ(f.uCallbackMessage, 512u);
  EXPECT_EQ(f.hIcon, 20);
  EXPECT_EQ(f.szTip, "Tamberlo");
  // All zero rather than a NUL followed by spaces: the stored balloon texts are left out of this
  // block altogether.
  EXPECT_EQ(FieldBytes(call.block, 160, 256), std::string(256, '\0'));
  EXPECT_EQ(FieldBytes(call.block, 420, 64), std::string(64, '\0'));
  EXPECT_EQ(f.uTimeout, 0u);
  EXPECT_EQ(f.dwInfoFlags, 0u);
  ASSERT_TRUE(standin::IconPresent(10));
  EXPECT_EQ(standin::FindIcon(10)->tooltip, u"Tamberlo");
  EXPECT_EQ(standin::Balloons().size(), 1u);  // the old notice is not shown again

  const auto& after = TrayModule::TrayIconDataView();
  EXPECT_EQ(after.uFlags, before.uFlags);
  EXPECT_EQ(after.szInfo, before.szInfo);
  EXPECT_EQ(after.szInfoTitle, before.szInfoTitle);
  EXPECT_EQ(after.uTimeout, before.uTimeout);
  EXPECT_EQ(after.dwInfoFlags, before.dwInfoFlags);
  // The next notice without a title still requests the stored balloon.
  TrayModule::TrayModify(10, 20, u"Tamberlo", u"", u"", 0, 0);
  EXPECT_EQ(LastCall().Fields().uFlags, 19u);
  EXPECT_EQ(LastCall().Fields().szInfoTitle, "Wallpaper set");
}

// ---- Through the stand-in shell ---------------------------------------------

TEST_F(TrayTest, IconLivesFromAddToRemoveAndShowsNotices) {
  standin::SetCodePage(936);
  TrayModule::TrayAdd(10, 20, u"Tamberlo", u"", u"", 0, 3000);
  ASSERT_TRUE(standin::IconPresent(10, 1));
  auto icon = standin::FindIcon(10, 1);
  EXPECT_EQ(icon->callbackMessage, 512u);
  EXPECT_EQ(icon->hIcon, 20);
  EXPECT_EQ(icon->tooltip, u"Tamberlo");
  EXPECT_FALSE(standin::LastBalloon());

  TrayModule::TrayModify(10, 20, u"Tamberlo", u"Monday's wallpaper changed",
                         u"Using C:\\图片\\星期一.bmp", 1, 0);
  auto balloon = standin::LastBalloon();
  ASSERT_TRUE(balloon);
  EXPECT_EQ(balloon->title, u"Monday's wallpaper changed");
  EXPECT_EQ(balloon->text, u"Using C:\\图片\\星期一.bmp");
  EXPECT_EQ(balloon->kind, 1u);
  // The title runs the balloon step, but a timeout of 0 does not replace the stored one. That is
  // still 0, because the first Add skipped the step and never stored its 3000.
  EXPECT_EQ(balloon->timeout, 0u);

  TrayModule::TrayRemove();
  EXPECT_FALSE(standin::IconPresent(10, 1));
  EXPECT_EQ(standin::IconCount(), 0u);
  EXPECT_EQ(standin::CallCount("Shell_NotifyIconA"), 3u);
}

// The record is filled before the shell is asked, and the shell's answer of 0 is neither reported
// nor used to undo the change.
TEST_F(TrayTest, RefusedRequestGoesUnnoticedAndKeepsTheRecord) {
  standin::FailWithStatus("Shell_NotifyIconA", 0);
  EXPECT_NO_THROW(TrayModule::TrayAdd(10, 20, u"Tamberlo", u"Title", u"Text", 1, 2000));
  EXPECT_FALSE(LastCall().answer);
  EXPECT_FALSE(standin::IconPresent(10));
  const auto& record = TrayModule::TrayIconDataView();
  EXPECT_EQ(record.uFlags, 19u);
  EXPECT_EQ(record.uTimeout, 2000u);
  // Compares the five letters and the NUL, which shows where the stored title ends; the padding is
  // covered by other tests.
  EXPECT_EQ(record.szInfoTitle.substr(0, 6), std::u16string(u"Title") + u'\0');
}

// A raised failure, unlike an answer of 0, leaves the module as an exception. It is tried at both
// stages: while the texts are converted and in the shell call itself.
TEST_F(TrayTest, PlatformFailurePassesToTheCaller) {
  standin::Raise("ToAnsi", 8);
  try {
    TrayModule::TrayModify(10, 20, u"Tamberlo", u"Title", u"Text", 1, 2000);
    FAIL() << "no failure raised";
  } catch (const platform::Failure& failure) {
    EXPECT_EQ(failure.Number(), 8);
  }
  EXPECT_TRUE(NotifyCalls().empty());  // nothing reached the shell

  standin::Raise("Shell_NotifyIconA", 127);
  EXPECT_THROW(TrayModule::TrayRemove(), platform::Failure);
}

}  // namespace
