// Registry cases that hold for the stand-in and for the real registry alike:
// the same expectations, byte counts included, run against both.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/platform.h"
#include "settings/registry.h"
#include "support/contract.h"
#include "support/required.h"

namespace {

using contract::RawValue;
using platform::kHkeyCurrentUser;
using namespace std::string_literals;

// "C:\图片\星期一.bmp": 13 characters, 18 bytes in code page 936.
constexpr char16_t kChinesePath[] = u"C:\\\u56FE\u7247\\\u661F\u671F\u4E00.bmp";
// Each ASCII character takes one byte and each Chinese one two: 3 + 4 + 1 + 6 + 4 = 18. A hex
// escape runs on over every hex digit that follows, so a letter from a to f placed right after one
// would be swallowed by it.
const std::string kChinesePathGbk = "C:\\\xCD\xBC\xC6\xAC\\\xD0\xC7\xC6\xDA\xD2\xBB.bmp"s;
// "乗": its second byte in code page 936 is 0x5C, a backslash.
constexpr char16_t kTrailBackslash[] = u"\u4E57";

// Text goes in and out through Registry, while sandbox_ plants and inspects the raw bytes. A
// mistake made the same way in writing and in reading would therefore still show in the stored
// data.
class RegistryContract : public ::testing::Test {
 protected:
  std::u16string Key() const { return sandbox_.KeyPath(); }
  std::u16string Below(std::u16string_view name) const { return Key() + u"\\" + std::u16string(name); }

  // These cases ask for the active code page and do not set it, so the byte counts for Chinese
  // text can be checked only where it is already 936.
  static bool Need936() { return contract::RegistrySandbox::CodePage() == 936; }

  std::u16string Read(std::u16string_view name = u"Monday") {
    return Registry::ReadSetting(kHkeyCurrentUser, Key(), name);
  }
  void Store(const Registry::SettingValue& value, std::uint32_t type = platform::kRegSz,
             std::u16string_view name = u"Monday") {
    // WriteSetting does not create a missing key, so without this step the value would be dropped
    // silently.
    Registry::EnsureSettingsKey(Key(), kHkeyCurrentUser);
    Registry::WriteSetting(kHkeyCurrentUser, Key(), name, value, type);
  }

  // GoogleTest builds a new fixture object for each test, so each test has its own sandbox.
  contract::RegistrySandbox sandbox_;
};

// The do/while (false) wrapper makes the macro a single statement that takes a semicolon. It is
// used inside the fixture's tests because it calls Need936().
#define SKIP_UNLESS_936()                                                            \
  do {                                                                               \
    if (!Need936()) {                                                                \
      TAMBERLO_SKIP_OR_FAIL("needs ANSI code page 936, have "                        \
                            << contract::RegistrySandbox::CodePage());               \
    }                                                                                \
  } while (false)

// Two kinds of absence are covered: first the key itself is missing, then the key exists but holds
// only another value. Reading must not bring either into being.
TEST_F(RegistryContract, UnassignedValueReadsEmptyAndCreatesNothing) {
  EXPECT_EQ(Read(), u"");
  EXPECT_FALSE(sandbox_.KeyExists(Key()));

  // The s suffix takes the length from the literal, so the written \0 is kept and the data is 9
  // bytes. Built from a plain char pointer, the string would end before the NUL.
  sandbox_.PutRaw(Key(), u"Tuesday", platform::kRegSz, "C:\\t.bmp\0"s);
  EXPECT_EQ(Read(u"Monday"), u"");
  EXPECT_EQ(sandbox_.GetRaw(Key(), u"Monday"), std::nullopt);
}

TEST_F(RegistryContract, StoredTextReadsBackExactlyWithItsNul) {
  const std::u16string texts[] = {
      u"C:\\Pictures\\sunset.bmp",
      u"  C:\\Pictures\\with spaces.jpg  ",
      u"\\\\server\\share\\a;b,c=d.png",
      u"",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(platform::ToAnsi(text));
    Store(text);
    EXPECT_EQ(Read(), text);
    // Copying unit by unit gives the right bytes because all these texts are ASCII. Chinese text
    // needs a real conversion.
    std::string ascii(text.begin(), text.end());
    // The empty text is stored as one NUL byte, not as a value without data.
    EXPECT_EQ(sandbox_.GetRaw(Key(), u"Monday"), (RawValue{platform::kRegSz, ascii + '\0'}));
  }
}

TEST_F(RegistryContract, ChinesePathIsStoredWithItsAnsiByteCount) {
  SKIP_UNLESS_936();
  const std::u16string path = kChinesePath;
  Store(path);

  const auto raw = sandbox_.GetRaw(Key(), u"Monday");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->type, platform::kRegSz);
  EXPECT_EQ(raw->data, kChinesePathGbk + '\0');
  // That is 18 bytes of text and one NUL.
  EXPECT_EQ(raw->data.size(), 19u);
  // A size counted in characters would be 14 and would cut off the last five bytes.
  EXPECT_GT(raw->data.size(), path.size() + 1);

  const std::u16string back = Read();
  EXPECT_EQ(back, path);
  // This has to be an ASSERT, since back() on an empty string is undefined.
  ASSERT_FALSE(back.empty());
  EXPECT_NE(back.back(), u'\0');
}

// A path split byte by byte at 0x5C would break this one character in two and open a further
// level. The same character serves as key name and as value name, so both routes are covered.
TEST_F(RegistryContract, DoubleByteNamesAreOneLevelEach) {
  SKIP_UNLESS_936();
  const std::u16string inner = Below(kTrailBackslash);
  Registry::EnsureSettingsKey(inner, kHkeyCurrentUser);
  Registry::WriteSetting(kHkeyCurrentUser, inner, kTrailBackslash, kChinesePath, platform::kRegSz);

  EXPECT_TRUE(sandbox_.KeyExists(inner));
  EXPECT_EQ(Registry::ReadSetting(kHkeyCurrentUser, inner, kTrailBackslash), kChinesePath);
  EXPECT_EQ(sandbox_.GetRaw(inner, kTrailBackslash), (RawValue{platform::kRegSz, kChinesePathGbk + '\0'}));
}

// The write ends without an exception, so the caller learns nothing of the lost value.
// EnsureSettingsKey has to come first.
TEST_F(RegistryContract, WriteOnMissingKeyStoresAndCreatesNothing) {
  Registry::WriteSetting(kHkeyCurrentUser, Key(), u"Monday", u"C:\\a.bmp", platform::kRegSz);
  EXPECT_FALSE(sandbox_.KeyExists(Key()));
  EXPECT_EQ(Read(), u"");
}

TEST_F(RegistryContract, EnsureKeyCreatesMissingParentsAndKeepsValues) {
  // Key() does not exist yet either, so a single call has to create it, Parent and Child.
  const std::u16string inner = Below(u"Parent\\Child");
  Registry::EnsureSettingsKey(inner, kHkeyCurrentUser);
  EXPECT_TRUE(sandbox_.KeyExists(Below(u"Parent")));
  EXPECT_TRUE(sandbox_.KeyExists(inner));

  const RawValue monday{platform::kRegSz, "C:\\m.bmp\0"s};
  // Binary data with a NUL in the middle would show any handling of the value as text while the
  // key is opened again.
  const RawValue odd{platform::kRegBinary, "\x01\x00\xFF"s};
  sandbox_.PutRaw(inner, u"Monday", monday.type, monday.data);
  sandbox_.PutRaw(inner, u"Other", odd.type, odd.data);
  Registry::EnsureSettingsKey(inner, kHkeyCurrentUser);
  EXPECT_EQ(sandbox_.GetRaw(inner, u"Monday"), monday);
  EXPECT_EQ(sandbox_.GetRaw(inner, u"Other"), odd);
}

TEST_F(RegistryContract, StoringReplacesTextAndOtherTypes) {
  // The first text is longer on purpose: 23 bytes with its NUL against 11 for the second, so bytes
  // left over from the old value would show in GetRaw.
  Store(u"C:\\old\\longer-name.bmp");
  Store(u"C:\\new.bmp");
  EXPECT_EQ(Read(), u"C:\\new.bmp");
  EXPECT_EQ(sandbox_.GetRaw(Key(), u"Monday"), (RawValue{platform::kRegSz, "C:\\new.bmp\0"s}));

  // The old type must go along with the old data, otherwise the new path would stay marked as
  // expandable text.
  sandbox_.PutRaw(Key(), u"Tuesday", platform::kRegExpandSz, "%TEMP%\\t.bmp\0"s);
  Store(u"C:\\t.bmp", platform::kRegSz, u"Tuesday");
  EXPECT_EQ(sandbox_.GetRaw(Key(), u"Tuesday"), (RawValue{platform::kRegSz, "C:\\t.bmp\0"s}));
}

TEST_F(RegistryContract, NamesAreComparedWithoutCase) {
  Store(u"C:\\a.bmp", platform::kRegSz, u"Monday");
  std::u16string upper = Key();
  for (auto& c : upper) {
    // Only a to z are changed, and the other characters of the path stay as they are. Key path and
    // value name both differ in case from what was stored.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  EXPECT_EQ(Registry::ReadSetting(kHkeyCurrentUser, upper, u"MONDAY"), u"C:\\a.bmp");
}

// The data is taken as a signed 32-bit number, low byte first. FF FF FF FF is therefore -1 and not
// 4294967295, and 01 02 is 0x0201, which is 513.
TEST_F(RegistryContract, DwordReadsAsDecimal) {
  const struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\x00\x00\x00\x00"s, u"0"},
      {"\x2A\x00\x00\x00"s, u"42"},
      {"\xFF\xFF\xFF\xFF"s, u"-1"},
      {"\x00\x00\x00\x80"s, u"-2147483648"},
      {"\xFF\xFF\xFF\x7F"s, u"2147483647"},
      {"\x01\x02"s, u"513"},  // short data: the bytes there are, high bytes 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToAnsi(c.text));
    sandbox_.PutRaw(Key(), u"Monday", platform::kRegDword, c.bytes);
    EXPECT_EQ(Read(), c.text);
  }
}

TEST_F(RegistryContract, DwordStoreWritesFourBytesLowFirst) {
  // -17 is 0xFFFFFFEF in two's complement, so its low byte EF comes first.
  Store(u"-17", platform::kRegDword);
  EXPECT_EQ(sandbox_.GetRaw(Key(), u"Monday"), (RawValue{platform::kRegDword, "\xEF\xFF\xFF\xFF"s}));
  EXPECT_EQ(Read(), u"-17");

  Store(std::int32_t{0x01020304}, platform::kRegDword);
  EXPECT_EQ(sandbox_.GetRaw(Key(), u"Monday"), (RawValue{platform::kRegDword, "\x04\x03\x02\x01"s}));

  Store(u"C:\\not a number.bmp", platform::kRegDword);  // nothing stored, nothing raised
  // The number from the store before is still there: 0x01020304 is 16909060.
  EXPECT_EQ(Read(), u"16909060");
}

TEST_F(RegistryContract, OtherTypesReadEmpty) {
  // Three of the rows hold bytes that would read as a path if the type were ignored, so the empty
  // result shows that the type decides.
  const struct {
    std::uint32_t type;
    std::string bytes;
  } cases[] = {
      {platform::kRegExpandSz, "C:\\Pictures\\a.bmp\0"s},
      {platform::kRegMultiSz, "C:\\Pictures\\a.bmp\0\0"s},
      {platform::kRegBinary, "C:\\Pictures\\a.bmp\0"s},
      {platform::kRegNone, ""s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    sandbox_.PutRaw(Key(), u"Monday", c.type, c.bytes);
    EXPECT_EQ(Read(), u"");
  }
}

TEST_F(RegistryContract, EmptyOrNulOnlyTextReadsEmpty) {
  for (const std::string& bytes : {""s, "\0"s}) {
    SCOPED_TRACE(bytes.size());
    sandbox_.PutRaw(Key(), u"Monday", platform::kRegSz, bytes);
    // Checked first to make sure that no data and a lone NUL really were stored as two different
    // things. Both then read as the same empty text.
    EXPECT_EQ(sandbox_.GetRaw(Key(), u"Monday"), (RawValue{platform::kRegSz, bytes}));
    EXPECT_EQ(Read(), u"");
  }
}

// Other programs may store a string without its NUL, or with bytes after
// one: the text ends at the first NUL or with the data.
TEST_F(RegistryContract, TextEndsAtFirstNulOrWithTheData) {
  // In the last row the NUL is the first byte, so the path behind it is not seen. The escape \0
  // takes further octal digits if they follow; here a C follows, which ends it.
  const struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"C:\\a.bmp"s, u"C:\\a.bmp"},
      {"C:\\a.bmp\0C:\\b.bmp\0"s, u"C:\\a.bmp"},
      {"\0C:\\b.bmp\0"s, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    sandbox_.PutRaw(Key(), u"Monday", platform::kRegSz, c.bytes);
    EXPECT_EQ(Read(), c.text);
  }
}

// Wine's ANSI registry functions add the missing NUL on the way in and out;
// Windows and the stand-in hand the bytes back as stored. Either way the
// whole text is read.
TEST_F(RegistryContract, ChineseTextWithoutNulReadsWhole) {
  SKIP_UNLESS_936();
  // These are 18 bytes with no NUL. A reader that always dropped the last byte as the NUL would
  // lose the final p.
  sandbox_.PutRaw(Key(), u"Monday", platform::kRegSz, kChinesePathGbk);
  EXPECT_EQ(Read(), kChinesePath);
}

// The registry functions themselves, as the module relies on them.
class RegistryFunctions : public RegistryContract {
 protected:
  // The key must exist before the call, and the caller closes the handle. EXPECT is used because
  // ASSERT works only in functions returning void; a failed open is reported and the test goes on.
  platform::RegKey Open(std::uint32_t access) {
    platform::RegKey key = 0;
    EXPECT_EQ(platform::RegOpenKeyExA(kHkeyCurrentUser, platform::ToAnsi(Key()), 0, access, &key), 0);
    return key;
  }
};

TEST_F(RegistryFunctions, CreateReportsCreatedThenOpened) {
  // The same call runs twice. The first round creates the key and reports 1, the second finds what
  // the first left and reports 2.
  for (const std::uint32_t expected : {1u, 2u}) {
    platform::RegKey key = 0;
    std::uint32_t disposition = 0;
    EXPECT_EQ(platform::RegCreateKeyExA(kHkeyCurrentUser, platform::ToAnsi(Below(u"A\\B")), 0,
                                        nullptr, 0, 0x3F, nullptr, &key, &disposition),
              0);
    EXPECT_NE(key, 0u);
    EXPECT_EQ(disposition, expected);
    EXPECT_EQ(platform::RegCloseKey(key), 0);
  }
}

TEST_F(RegistryFunctions, StatusesForMissingKeysValuesAndBadHandles) {
  platform::RegKey key = 0;
  EXPECT_EQ(platform::RegOpenKeyExA(kHkeyCurrentUser, platform::ToAnsi(Key()), 0, 1, &key), 2);
  // After a failed open the handle is still 0. Registry goes on to use the handle in that state,
  // so this matters as much as the status.
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(platform::RegCloseKey(0), platform::kErrorInvalidHandle);

  std::uint32_t type = 0;
  std::uint32_t size = 0;
  EXPECT_EQ(platform::RegQueryValueExA(0, "Monday", nullptr, &type, nullptr, &size), 6);
  const std::uint8_t byte = 0;
  EXPECT_EQ(platform::RegSetValueExA(0, "Monday", 0, platform::kRegSz, &byte, 1), 6);

  sandbox_.PutRaw(Key(), u"Tuesday", platform::kRegSz, "x\0"s);
  key = Open(platform::kKeyQueryValue);
  EXPECT_EQ(platform::RegQueryValueExA(key, "Monday", nullptr, &type, nullptr, &size), 2);
  EXPECT_EQ(platform::RegCloseKey(key), 0);
  // The variable still holds the old number after the close, and the registry answers 6, invalid
  // handle, rather than 2, not found.
  EXPECT_EQ(platform::RegQueryValueExA(key, "Tuesday", nullptr, &type, nullptr, &size), 6);
}

TEST_F(RegistryFunctions, HandlesCarryTheirAccess) {
  sandbox_.PutRaw(Key(), u"Monday", platform::kRegSz, "C:\\a.bmp\0"s);
  // The eight characters and the NUL make the 9 bytes passed to both set calls below.
  const std::string data = "C:\\b.bmp"s + '\0';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::uint32_t type = 0;
  std::uint32_t size = 0;

  const platform::RegKey reader = Open(platform::kKeyQueryValue);
  EXPECT_EQ(platform::RegSetValueExA(reader, "Monday", 0, platform::kRegSz, bytes, 9), 5);
  EXPECT_EQ(platform::RegQueryValueExA(reader, "Monday", nullptr, &type, nullptr, &size), 0);
  platform::RegCloseKey(reader);

  const platform::RegKey writer = Open(platform::kKeySetValue);
  // The right to set does not include the right to query: 5 is access denied, just as for the
  // reader that tried to write.
  EXPECT_EQ(platform::RegQueryValueExA(writer, "Monday", nullptr, &type, nullptr, &size), 5);
  EXPECT_EQ(platform::RegSetValueExA(writer, "Monday", 0, platform::kRegSz, bytes, 9), 0);
  platform::RegCloseKey(writer);
  EXPECT_EQ(sandbox_.GetRaw(Key(), u"Monday"), (RawValue{platform::kRegSz, data}));
}

TEST_F(RegistryFunctions, QueryReportsTypeAndSizeAndRefusesSmallBuffers) {
  SKIP_UNLESS_936();
  sandbox_.PutRaw(Key(), u"Monday", platform::kRegSz, kChinesePathGbk + '\0');
  const platform::RegKey key = Open(platform::kKeyQueryValue);

  std::uint32_t type = 0;
  std::uint32_t size = 0;
  EXPECT_EQ(platform::RegQueryValueExA(key, "Monday", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(size, 19u);

  std::uint8_t small[8] = {};
  // The size is both input and output: it goes in as the room in the buffer and comes back as the
  // size of the data. It has to be set again before each query with a buffer.
  size = sizeof small;
  EXPECT_EQ(platform::RegQueryValueExA(key, "Monday", nullptr, &type, small, &size),
            platform::kErrorMoreData);
  // Even when the buffer is refused, the full size is reported, so a caller can learn how much
  // room it needs.
  EXPECT_EQ(size, 19u);

  std::uint8_t exact[19] = {};
  size = sizeof exact;
  EXPECT_EQ(platform::RegQueryValueExA(key, "Monday", nullptr, &type, exact, &size), 0);
  EXPECT_EQ(size, 19u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exact), size), kChinesePathGbk + '\0');
  platform::RegCloseKey(key);
}

TEST_F(RegistryFunctions, GetRegistryValueStatuses) {
  sandbox_.PutRaw(Key(), u"Multi", platform::kRegMultiSz, "a\0\0"s);
  sandbox_.PutRaw(Key(), u"Number", platform::kRegDword, "\x07\x00\x00\x00"s);
  const platform::RegKey key = Open(platform::kKeyQueryValue);

  // The three failing calls come first and must each leave this text alone: 2 for a missing value,
  // -1 for a type that is not handled, 6 for a null handle. Only the last call may replace it.
  Registry::SettingValue value(u"kept");
  EXPECT_EQ(Registry::GetRegistryValue(key, u"Monday", value), 2);
  EXPECT_EQ(value, Registry::SettingValue(u"kept"));
  EXPECT_EQ(Registry::GetRegistryValue(key, u"Multi", value), -1);
  EXPECT_EQ(value, Registry::SettingValue(u"kept"));
  EXPECT_EQ(Registry::GetRegistryValue(0, u"Number", value), 6);
  EXPECT_EQ(value, Registry::SettingValue(u"kept"));
  EXPECT_EQ(Registry::GetRegistryValue(key, u"Number", value), 0);
  EXPECT_EQ(value, Registry::SettingValue(std::int32_t{7}));
  platform::RegCloseKey(key);
}

}  // namespace
