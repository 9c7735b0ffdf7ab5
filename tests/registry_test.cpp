// Registry over the stand-in registry: what each operation passes to the
// registry functions, and how it copes with statuses, raised failures and
// values that change under it.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/standin.h"
#include "settings/registry.h"

namespace {

using platform::kHkeyCurrentUser;
using Registry::SettingValue;
using standin::RegValue;
using namespace std::string_literals;

// Has to equal Registry::SettingsKeyPath in its ANSI form. The operations are given that path,
// while the checks and the planted values use this one.
constexpr char kPath[] = "Software\\Ferrowind\\Settings";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::Reset(); }
  void TearDown() override {
    if (expectAllClosed_) {
      EXPECT_EQ(standin::OpenRegHandleCount(), 0u) << "a key handle was left open";
    }
    standin::Reset();
  }

  // The registry functions called, in order.
  static std::vector<std::string> RegSequence() {
    std::vector<std::string> out;
    for (const auto& call : standin::RegCalls()) out.push_back(call.function);
    return out;
  }
  // Reports a failure unless the function was called exactly once. With no call at all it returns
  // an empty record, because front() on an empty vector is undefined; with several it returns the
  // first.
  static standin::RegCall Only(std::string_view function) {
    const auto calls = standin::RegCallsTo(function);
    EXPECT_EQ(calls.size(), 1u) << function;
    return calls.empty() ? standin::RegCall{} : calls.front();
  }

  static std::u16string Read() { return Registry::ReadSetting(kHkeyCurrentUser, Registry::SettingsKeyPath, u"Monday"); }
  static void Write(const SettingValue& value, std::uint32_t type = platform::kRegSz) {
    Registry::WriteSetting(kHkeyCurrentUser, Registry::SettingsKeyPath, u"Monday", value, type);
  }
  static void Ensure() { Registry::EnsureSettingsKey(Registry::SettingsKeyPath, kHkeyCurrentUser); }

  // Cleared by tests that make RegCloseKey raise, where the handle is expected to stay open.
  bool expectAllClosed_ = true;
};

// ---- What is passed -----------------------------------------------------------

TEST_F(RegistryTest, EnsureSettingsKeyCreatesWithTheSixKeyRights) {
  Ensure();
  EXPECT_EQ(RegSequence(), (std::vector<std::string>{"RegCreateKeyExA", "RegCloseKey"}));
  const auto create = Only("RegCreateKeyExA");
  EXPECT_EQ(create.key, kHkeyCurrentUser);
  EXPECT_EQ(create.name, kPath);
  EXPECT_EQ(create.reserved, 0u);
  EXPECT_TRUE(create.classNull);
  EXPECT_EQ(create.options, platform::kRegOptionNonVolatile);
  // 0x3F has the low six bits set, one for each key right: 1 + 2 + 4 + 8 + 16 + 32 = 63.
  EXPECT_EQ(create.access, 0x3Fu);
  EXPECT_TRUE(create.securityNull);
  // Comparing with handleOut shows that the handle closed is the very one the create call gave.
  EXPECT_EQ(Only("RegCloseKey").key, create.handleOut);
  EXPECT_TRUE(standin::RegKeyExists(kPath));
  EXPECT_EQ(standin::RegValueCount(kPath), 0u);
}

TEST_F(RegistryTest, WriteSettingOpensForSetValueAndStoresTheAnsiBytesWithNul) {
  standin::CreateRegKey(kPath);
  Write(u"C:\\a b.bmp");
  EXPECT_EQ(RegSequence(), (std::vector<std::string>{"RegOpenKeyExA", "RegSetValueExA", "RegCloseKey"}));
  const auto open = Only("RegOpenKeyExA");
  EXPECT_EQ(open.key, kHkeyCurrentUser);
  EXPECT_EQ(open.name, kPath);
  EXPECT_EQ(open.options, 0u);
  // Only the right to set is asked for, so the write also works on a key that may not be read.
  EXPECT_EQ(open.access, platform::kKeySetValue);
  const auto set = Only("RegSetValueExA");
  EXPECT_EQ(set.key, open.handleOut);
  EXPECT_EQ(set.name, "Monday");
  EXPECT_EQ(set.reserved, 0u);
  EXPECT_EQ(set.type, platform::kRegSz);
  EXPECT_EQ(set.dataIn, "C:\\a b.bmp\0"s);
  // Ten characters and the NUL. The size has to include the NUL, or the value would be stored
  // without its end mark.
  EXPECT_EQ(set.sizeIn, 11u);
  EXPECT_EQ(Only("RegCloseKey").key, open.handleOut);
}

TEST_F(RegistryTest, PutRegistryValueCountsBytesNotCharacters) {
  standin::SetCodePage(936);
  standin::CreateRegKey(kPath);
  Write(u"D:\\\u58C1\u7EB8.jpg");  // "D:\壁纸.jpg": 9 characters, 11 bytes
  const auto set = Only("RegSetValueExA");
  EXPECT_EQ(set.dataIn, "D:\\\xB1\xDA\xD6\xBD.jpg\0"s);
  // The 11 bytes of text and the NUL make 12. Counting characters would give 10 and cut the value
  // short.
  EXPECT_EQ(set.sizeIn, 12u);
}

TEST_F(RegistryTest, ReadSettingQueriesTheSizeThenExactlyThatMuch) {
  standin::PutRegValue(kPath, "Monday", platform::kRegSz, "C:\\a.bmp\0"s);
  EXPECT_EQ(Read(), u"C:\\a.bmp");
  EXPECT_EQ(RegSequence(),
            (std::vector<std::string>{"RegOpenKeyExA", "RegQueryValueExA", "RegQueryValueExA", "RegCloseKey"}));
  const auto open = Only("RegOpenKeyExA");
  EXPECT_EQ(open.options, 0u);
  EXPECT_EQ(open.access, platform::kKeyQueryValue);
  const auto queries = standin::RegCallsTo("RegQueryValueExA");
  // An ASSERT, because the checks below index both records.
  ASSERT_EQ(queries.size(), 2u);
  for (const auto& query : queries) {
    EXPECT_EQ(query.key, open.handleOut);
    EXPECT_EQ(query.name, "Monday");
    EXPECT_TRUE(query.reservedNull);
    EXPECT_FALSE(query.sizeNull);
  }
  // The first query passes no buffer and only learns the size. The second passes one of exactly
  // that size: 8 characters and the NUL are 9 bytes.
  EXPECT_TRUE(queries[0].dataNull);
  EXPECT_FALSE(queries[1].dataNull);
  EXPECT_EQ(queries[1].sizeIn, 9u);
  EXPECT_EQ(Only("RegCloseKey").key, open.handleOut);
}

// ---- Statuses: dropped, never reported as failures ------------------------

TEST_F(RegistryTest, FailedOpenStillRunsTheLaterStepsWithANullHandle) {
  // The status of the open is dropped and the handle stays 0, so the set call is still made and is
  // refused as an invalid handle. The close is made with 0 as well.
  Write(u"C:\\a.bmp");  // the key does not exist
  EXPECT_EQ(RegSequence(), (std::vector<std::string>{"RegOpenKeyExA", "RegSetValueExA", "RegCloseKey"}));
  EXPECT_EQ(Only("RegOpenKeyExA").status, 2);
  EXPECT_EQ(Only("RegSetValueExA").key, 0u);
  EXPECT_EQ(Only("RegSetValueExA").status, platform::kErrorInvalidHandle);
  EXPECT_EQ(Only("RegCloseKey").key, 0u);
  EXPECT_FALSE(standin::RegKeyExists(kPath));

  // Starts the call records anew; otherwise Only() would also count the calls of the write above.
  standin::ResetRegistry();
  EXPECT_EQ(Read(), u"");
  // There is one query here, not two: the size query fails on the null handle, and the data query
  // is then left out.
  EXPECT_EQ(RegSequence(), (std::vector<std::string>{"RegOpenKeyExA", "RegQueryValueExA", "RegCloseKey"}));
  EXPECT_EQ(Only("RegQueryValueExA").key, 0u);
  EXPECT_EQ(Only("RegCloseKey").key, 0u);
  EXPECT_FALSE(standin::RegKeyExists(kPath));
}

TEST_F(RegistryTest, RefusedAccessChangesNothingAndReadsEmpty) {
  standin::PutRegValue(kPath, "Monday", platform::kRegSz, "C:\\a.bmp\0"s);
  standin::DenyRegAccess(kPath);
  // A refused read gives the same empty text as a missing value, so callers cannot tell the two
  // apart.
  EXPECT_EQ(Read(), u"");
  Write(u"C:\\b.bmp");
  EXPECT_EQ(standin::GetRegValue(kPath, "Monday"), (RegValue{platform::kRegSz, "C:\\a.bmp\0"s}));

  standin::ResetRegistry();
  // Access is refused on the parent key, which is enough to stop the creation of the key below it.
  standin::DenyRegAccess("Software\\Ferrowind");
  Ensure();
  EXPECT_EQ(Only("RegCreateKeyExA").status, platform::kErrorAccessDenied);
  EXPECT_EQ(Only("RegCloseKey").key, 0u);
  EXPECT_FALSE(standin::RegKeyExists(kPath));
}

TEST_F(RegistryTest, StatusesGivenByTheRegistryReadEmpty) {
  standin::PutRegValue(kPath, "Monday", platform::kRegSz, "C:\\a.bmp\0"s);
  const struct {
    const char* call;
    int nth;
  } cases[] = {{"RegOpenKeyExA", 1}, {"RegQueryValueExA", 1}, {"RegQueryValueExA", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
    // The count starts when the failure is set, since earlier rounds have already made calls to
    // the same functions. It strikes once, so the second Read() shows that the failed one left
    // nothing behind.
    standin::FailWithStatus(c.call, 1450, c.nth);
    EXPECT_EQ(Read(), u"");
    EXPECT_EQ(Read(), u"C:\\a.bmp");
  }
}

// ---- Raised failures: passed over step by step ------------------------------

enum class Op { Ensure, Write, Read };

// One row names an operation, the call inside it that raises, and what must be left afterwards.
struct RaiseCase {
  const char* label;
  Op op;
  const char* call;
  // Picks one of several calls to the same function. In a write ToAnsi converts the path, then the
  // data, then the name; in a read the path, then the name.
  int nth;
  // For a read this number comes back in the text, as in "Error: 8".
  std::int32_t lastError;
  // Not looked at for Read rows, which carry false here whatever the outcome.
  bool workDone;          // Ensure: key created; Write: value stored
  std::u16string result;  // Read
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RaiseCase. Failures then show the label instead of raw bytes.
void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.label; }

class RaisedFailure : public RegistryTest, public ::testing::WithParamInterface<RaiseCase> {};

TEST_P(RaisedFailure, NeverLeavesTheOperationAndTheKeyIsClosed) {
  const RaiseCase& c = GetParam();
  // The key or value is put in place before the failure is set, so that the count begins with the
  // operation under test.
  if (c.op == Op::Write) standin::CreateRegKey(kPath);
  if (c.op == Op::Read) standin::PutRegValue(kPath, "Monday", platform::kRegSz, "C:\\a.bmp\0"s);
  standin::Raise(c.call, c.lastError, c.nth);

  switch (c.op) {
    case Op::Ensure:
      EXPECT_NO_THROW(Ensure());
      EXPECT_EQ(standin::RegKeyExists(kPath), c.workDone);
      break;
    case Op::Write:
      EXPECT_NO_THROW(Write(u"C:\\b.bmp"));
      // The key starts without any value, so the mere presence of Monday tells whether the write
      // got through.
      EXPECT_EQ(standin::GetRegValue(kPath, "Monday").has_value(), c.workDone);
      break;
    case Op::Read: {
      std::u16string result;
      EXPECT_NO_THROW(result = Read());
      EXPECT_EQ(result, c.result);
      // The fetch runs even when the open raised.
      const std::string_view call = c.call;
      // When converting the path or opening the key raises, no handle was received and the query
      // goes out with 0. The at(0) throws if no query was recorded, so a fetch that was skipped
      // fails the test too.
      if (call == "RegOpenKeyExA" || (call == "ToAnsi" && c.nth == 1)) {
        EXPECT_EQ(standin::RegCallsTo("RegQueryValueExA").at(0).key, 0u);
      }
      break;
    }
  }
  // Holds for every row: the close is tried once whatever raised before it, and it is not tried
  // again when it raises itself.
  EXPECT_EQ(standin::CallCount("RegCloseKey"), 1u);
  // A close that raised was not carried out: its handle stays open.
  expectAllClosed_ = std::string_view(c.call) != "RegCloseKey";
}

// A failure in the close comes after the work, so EnsureClose and WriteClose expect it done and
// ReadClose still gets its path. The negative row shows that the number is printed signed:
// 0x80070005 becomes -2147024891. Labels end up in the test names, so they must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, RaisedFailure,
    ::testing::Values(
        RaiseCase{"EnsureConvertingPath", Op::Ensure, "ToAnsi", 1, 8, false, {}},
        RaiseCase{"EnsureCreate", Op::Ensure, "RegCreateKeyExA", 1, 127, false, {}},
        RaiseCase{"EnsureClose", Op::Ensure, "RegCloseKey", 1, 127, true, {}},
        RaiseCase{"WriteConvertingPath", Op::Write, "ToAnsi", 1, 8, false, {}},
        RaiseCase{"WriteOpen", Op::Write, "RegOpenKeyExA", 1, 127, false, {}},
        RaiseCase{"WriteConvertingData", Op::Write, "ToAnsi", 2, 8, false, {}},
        RaiseCase{"WriteConvertingName", Op::Write, "ToAnsi", 3, 8, false, {}},
        RaiseCase{"WriteSet", Op::Write, "RegSetValueExA", 1, 127, false, {}},
        RaiseCase{"WriteClose", Op::Write, "RegCloseKey", 1, 127, true, {}},
        RaiseCase{"ReadConvertingPath", Op::Read, "ToAnsi", 1, 8, false, u"Error: 8"},
        RaiseCase{"ReadOpen", Op::Read, "RegOpenKeyExA", 1, 1450, false, u"Error: 1450"},
        RaiseCase{"ReadOpenNegative", Op::Read, "RegOpenKeyExA", 1, -2147024891, false,
                  u"Error: -2147024891"},
        RaiseCase{"ReadConvertingName", Op::Read, "ToAnsi", 2, 14, false, u"Error: 14"},
        RaiseCase{"ReadSizeQuery", Op::Read, "RegQueryValueExA", 1, 127, false, u"Error: 127"},
        RaiseCase{"ReadDataQuery", Op::Read, "RegQueryValueExA", 2, 1450, false, u"Error: 1450"},
        RaiseCase{"ReadDecoding", Op::Read, "FromAnsi", 1, 8, false, u"Error: 8"},
        RaiseCase{"ReadClose", Op::Read, "RegCloseKey", 1, 127, false, u"C:\\a.bmp"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST_F(RegistryTest, ReadFailureTextIsFormedAnewWhenTheFetchRaisesToo) {
  standin::PutRegValue(kPath, "Monday", platform::kRegSz, "C:\\a.bmp\0"s);
  // Both failures wait at the same time. The open raises 127, the fetch still runs and raises 5,
  // and the later text replaces the earlier one instead of being added to it.
  standin::Raise("RegOpenKeyExA", 127);
  standin::Raise("RegQueryValueExA", 5);
  EXPECT_EQ(Read(), u"Error: 5");
}

TEST_F(RegistryTest, NumberStoreOfANonNumberStoresNothingAndRaisesNothing) {
  standin::PutRegValue(kPath, "Monday", platform::kRegSz, "C:\\a.bmp\0"s);
  EXPECT_NO_THROW(Write(u"C:\\b.bmp", platform::kRegDword));
  // Turning the text into a number fails before the registry is asked to store anything, which is
  // why the old text and its type survive below.
  EXPECT_EQ(standin::CallCount("RegSetValueExA"), 0u);
  EXPECT_EQ(Only("RegCloseKey").key, Only("RegOpenKeyExA").handleOut);
  EXPECT_EQ(standin::GetRegValue(kPath, "Monday"), (RegValue{platform::kRegSz, "C:\\a.bmp\0"s}));
}

// ---- PutRegistryValue -----------------------------------------------------------

class PutRegistryValueTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    standin::CreateRegKey(kPath);
    ASSERT_EQ(platform::RegOpenKeyExA(kHkeyCurrentUser, kPath, 0, platform::kKeySetValue, &key_), 0);
  }
  void TearDown() override {
    // Must come before the base TearDown, which counts the handles still open.
    platform::RegCloseKey(key_);
    RegistryTest::TearDown();
  }
  platform::RegKey key_ = 0;
};

// -2 is 0xFFFFFFFE and is stored as FE FF FF FF. A leading plus sign is accepted, and a value that
// was never set is stored as 0.
TEST_F(PutRegistryValueTest, NumbersAreFourBytesLowFirst) {
  const struct {
    SettingValue value;
    std::string bytes;
  } cases[] = {
      {SettingValue(std::int32_t{0x01020304}), "\x04\x03\x02\x01"s},
      {SettingValue(u"-2"), "\xFE\xFF\xFF\xFF"s},
      {SettingValue(u"+2147483647"), "\xFF\xFF\xFF\x7F"s},
      {SettingValue(), "\x00\x00\x00\x00"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToAnsi(c.value.TextForm()));
    EXPECT_EQ(Registry::PutRegistryValue(key_, u"Monday", platform::kRegDword, c.value), 0);
    // Calls pile up over the rounds, so the last record is the one made by this round.
    const auto set = standin::RegCalls().back();
    EXPECT_EQ(set.type, platform::kRegDword);
    EXPECT_EQ(set.sizeIn, 4u);
    EXPECT_EQ(standin::GetRegValue(kPath, "Monday"), (RegValue{platform::kRegDword, c.bytes}));
  }
}

TEST_F(PutRegistryValueTest, RaisedFailuresAndStatusesReachTheCaller) {
  // The trailing space makes this no number. Called directly, PutRegistryValue lets the failure
  // out; WriteSetting is the one that holds it back.
  EXPECT_THROW(Registry::PutRegistryValue(key_, u"Monday", platform::kRegDword, u"12 "), platform::Failure);
  EXPECT_EQ(standin::CallCount("RegSetValueExA"), 0u);

  standin::Raise("RegSetValueExA");
  EXPECT_THROW(Registry::PutRegistryValue(key_, u"Monday", platform::kRegSz, u"C:\\a.bmp"), platform::Failure);

  // A status is returned as it came, whereas a raised failure leaves as an exception. Callers have
  // to handle both.
  standin::FailWithStatus("RegSetValueExA", 1450);
  EXPECT_EQ(Registry::PutRegistryValue(key_, u"Monday", platform::kRegSz, u"C:\\a.bmp"), 1450);
  EXPECT_EQ(Registry::PutRegistryValue(0, u"Monday", platform::kRegSz, u"C:\\a.bmp"), 6);
  EXPECT_FALSE(standin::GetRegValue(kPath, "Monday").has_value());
}

TEST_F(PutRegistryValueTest, OtherTypesStoreNothing) {
  for (const std::uint32_t type : {platform::kRegExpandSz, platform::kRegBinary, platform::kRegMultiSz}) {
    // The refusal comes from PutRegistryValue itself, as the count of 0 below shows. Expandable
    // text is refused too, although its data has the same form as plain text.
    EXPECT_NE(Registry::PutRegistryValue(key_, u"Monday", type, u"C:\\a.bmp"), 0);
  }
  EXPECT_EQ(standin::CallCount("RegSetValueExA"), 0u);
  EXPECT_EQ(standin::RegValueCount(kPath), 0u);
}

// ---- GetRegistryValue -----------------------------------------------------------

class GetRegistryValueTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    standin::CreateRegKey(kPath);
    ASSERT_EQ(platform::RegOpenKeyExA(kHkeyCurrentUser, kPath, 0, platform::kKeyQueryValue, &key_), 0);
  }
  void TearDown() override {
    // Closed ahead of the base TearDown for the sake of its handle count.
    platform::RegCloseKey(key_);
    RegistryTest::TearDown();
  }
  void Put(std::uint32_t type, const std::string& bytes) {
    standin::PutRegValue(kPath, "Monday", type, bytes);
  }
  std::int32_t Get(SettingValue& value) { return Registry::GetRegistryValue(key_, u"Monday", value); }
  platform::RegKey key_ = 0;
};

TEST_F(GetRegistryValueTest, StoredDataGivesTheValue) {
  // A recognisable text tells a value left alone from one set to empty. Text without data leaves
  // it in place, while a number without data gives 0.
  const SettingValue kept(u"kept");
  const struct {
    const char* label;
    std::uint32_t type;
    // Short numbers are filled up with zero bytes and not sign-extended: FF FF FF is 16777215, and
    // 80 is 128. Eight bytes do not fit a 32-bit number and are refused, not cut.
    std::string bytes;
    std::int32_t status;
    SettingValue value;
  } cases[] = {
      {"text", platform::kRegSz, "C:\\a.bmp\0"s, 0, SettingValue(u"C:\\a.bmp")},
      {"text without NUL", platform::kRegSz, "C:\\a.bmp"s, 0, SettingValue(u"C:\\a.bmp")},
      {"text with bytes after NUL", platform::kRegSz, "C:\\a\0C:\\b\0"s, 0, SettingValue(u"C:\\a")},
      {"NUL only", platform::kRegSz, "\0"s, 0, SettingValue(u"")},
      {"no data: left as it was", platform::kRegSz, ""s, 0, kept},
      {"number", platform::kRegDword, "\xFE\xFF\xFF\xFF"s, 0, SettingValue(std::int32_t{-2})},
      {"number of 3 bytes", platform::kRegDword, "\xFF\xFF\xFF"s, 0, SettingValue(std::int32_t{0xFFFFFF})},
      {"number of 1 byte", platform::kRegDword, "\x80"s, 0, SettingValue(std::int32_t{128})},
      {"number without data", platform::kRegDword, ""s, 0, SettingValue(std::int32_t{0})},
      {"number of 8 bytes: left as it was", platform::kRegDword, "\x01\x00\x00\x00\x02\x00\x00\x00"s,
       platform::kErrorMoreData, kept},
      {"expandable text", platform::kRegExpandSz, "C:\\a.bmp\0"s, -1, kept},
      {"text list", platform::kRegMultiSz, "C:\\a.bmp\0\0"s, -1, kept},
      {"binary", platform::kRegBinary, "\x01"s, -1, kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Put(c.type, c.bytes);
    // A new copy each round, so that a result from an earlier row cannot pass for an untouched
    // value.
    SettingValue value = kept;
    EXPECT_EQ(Get(value), c.status);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(GetRegistryValueTest, ValueGrownBetweenTheQueries) {
  // After the size query another program stores a longer value.
  const auto growAfterFirstQuery = [](std::uint32_t type, std::string bytes) {
    // The hook runs after growAfterFirstQuery has returned, so it holds type and bytes by copy.
    standin::OnRegCall([type, bytes](const standin::RegCall& call) {
      // A null data pointer marks the size query. The value thus changes after its size was given
      // and before its data is fetched.
      if (call.function == "RegQueryValueExA" && call.dataNull) {
        standin::PutRegValue(kPath, "Monday", type, bytes);
      }
    });
  };

  Put(platform::kRegSz, "C:\\a.bmp\0"s);
  growAfterFirstQuery(platform::kRegSz, "C:\\a much longer name.bmp\0"s);
  SettingValue value(u"kept");
  EXPECT_EQ(Get(value), platform::kErrorMoreData);
  // Text that outgrew its buffer leaves the value empty, neither the old text nor a cut one. The
  // buffer had the 9 bytes reported at first, against the 26 now stored.
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(standin::RegCallsTo("RegQueryValueExA").back().sizeIn, 9u);

  // A size of 0 does not end the fetch: the second query is still made and meets the 9 new bytes.
  // Without that change the same empty data would have left the value alone.
  Put(platform::kRegSz, ""s);
  growAfterFirstQuery(platform::kRegSz, "C:\\a.bmp\0"s);
  value = SettingValue(u"kept");
  EXPECT_EQ(Get(value), platform::kErrorMoreData);
  EXPECT_TRUE(value.IsEmpty());

  Put(platform::kRegDword, "\x07\x00\x00\x00"s);
  growAfterFirstQuery(platform::kRegDword, "\x07\x00\x00\x00\x00\x00\x00\x00"s);
  // Numbers differ from text here: when eight bytes turn up in place of four, the old number
  // stays.
  value = SettingValue(std::int32_t{3});
  EXPECT_EQ(Get(value), platform::kErrorMoreData);
  EXPECT_EQ(value, SettingValue(std::int32_t{3}));

  // The short text has to be put back, as the earlier rounds left grown data in its place.
  Put(platform::kRegSz, "C:\\a.bmp\0"s);
  growAfterFirstQuery(platform::kRegSz, "C:\\a much longer name.bmp\0"s);
  // ReadSetting drops the status, so its caller gets an empty text and no part of the longer path.
  EXPECT_EQ(Read(), u"");
}

// GetRegistryValue holds raised failures back, unlike PutRegistryValue. A status of 0 alone
// therefore does not prove that the value was filled in.
TEST_F(GetRegistryValueTest, RaisedFailuresStayInsideAndLeaveTheValue) {
  Put(platform::kRegSz, "C:\\a.bmp\0"s);
  const struct {
    const char* call;
    int nth;
  } cases[] = {{"ToAnsi", 1}, {"RegQueryValueExA", 1}, {"RegQueryValueExA", 2}, {"FromAnsi", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
    standin::Raise(c.call, 127, c.nth);
    SettingValue value(u"kept");
    // Starts at a number that no call here returns, so the 0 below must have come from Get().
    std::int32_t status = -99;
    EXPECT_NO_THROW(status = Get(value));
    EXPECT_EQ(status, 0);  // the last status received; none or the size query's
    EXPECT_EQ(value, SettingValue(u"kept"));
  }
}

// ---- SettingValue -----------------------------------------------------------------

TEST(SettingValueTest, TextForm) {
  EXPECT_EQ(SettingValue().TextForm(), u"");
  EXPECT_EQ(SettingValue(u" C:\\a.bmp ").TextForm(), u" C:\\a.bmp ");
  EXPECT_EQ(SettingValue(std::int32_t{0}).TextForm(), u"0");
  EXPECT_EQ(SettingValue(std::int32_t{-42}).TextForm(), u"-42");
  // INT_MIN has no positive counterpart in 32 bits, so forming the digits by negating it first
  // would overflow.
  EXPECT_EQ(SettingValue(std::int32_t{INT_MIN}).TextForm(), u"-2147483648");
  EXPECT_EQ(SettingValue(std::int32_t{INT_MAX}).TextForm(), u"2147483647");
}

// One optional sign and then ASCII digits, within the 32-bit range; leading zeros are allowed.
// Both ends of the range are among the accepted texts.
TEST(SettingValueTest, NumberFormOfTexts) {
  const struct {
    std::u16string text;
    std::int32_t number;
  } numbers[] = {{u"0", 0},       {u"42", 42},           {u"+42", 42},
                 {u"-42", -42},   {u"007", 7},           {u"-0", 0},
                 {u"2147483647", INT_MAX}, {u"-2147483648", INT_MIN}};
  for (const auto& c : numbers) {
    SCOPED_TRACE(platform::ToAnsi(c.text));
    EXPECT_EQ(SettingValue(c.text).NumberForm(), c.number);
  }
  // A value never set counts as 0, whereas an empty text, first in the list below, is not a number
  // and raises.
  EXPECT_EQ(SettingValue().NumberForm(), 0);
  EXPECT_EQ(SettingValue(std::int32_t{-5}).NumberForm(), -5);

  // Spaces, separators, prefixes and exponents are refused, and so is U+FF11, a full-width digit
  // one. 2147483648 and -2147483649 lie one step outside the range, and the 20-digit text would
  // overflow even 64 bits.
  const std::u16string notNumbers[] = {
      u"",     u"-",   u"+",    u" 1",   u"1 ",   u"1,000",       u"0x10",          u"1e3",
      u"1.5",  u"--1", u"+-1",  u"\uFF11", u"C:\\a.bmp", u"2147483648", u"-2147483649", u"99999999999999999999"};
  for (const auto& text : notNumbers) {
    SCOPED_TRACE(platform::ToAnsi(text));
    EXPECT_THROW(SettingValue(text).NumberForm(), platform::Failure);
  }
}

}  // namespace
