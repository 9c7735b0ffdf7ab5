// The product name read from the bytes of a version resource laid out as the
// resource compiler lays it out, and from damaged copies of it: every
// damaged or cut resource gives a text from within its bounds or none (the
// sanitizers catch any read outside the exact-size copy).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/version_info.h"

namespace tamberlo_test {
namespace {

using Bytes = std::vector<unsigned char>;

void PutWord(Bytes& out, std::size_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}
void Pad(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// One block: header, key, padding, value, padding, children (each padded).
Bytes MakeBlock(std::u16string_view key, int type, const Bytes& value, std::size_t valueLength,
                const std::vector<Bytes>& children) {
  Bytes out(6, 0);
  for (const char16_t c : key) PutWord(out, c);
  PutWord(out, 0);
  Pad(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    Pad(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  out[0] = static_cast<unsigned char>(out.size() & 0xFF);
  out[1] = static_cast<unsigned char>(out.size() >> 8);
  out[2] = static_cast<unsigned char>(valueLength & 0xFF);
  out[3] = static_cast<unsigned char>(valueLength >> 8);
  out[4] = static_cast<unsigned char>(type);
  return out;
}

Bytes Text(std::u16string_view text) {
  Bytes out;
  for (const char16_t c : text) PutWord(out, c);
  PutWord(out, 0);
  return out;
}

Bytes StringValue(std::u16string_view key, std::u16string_view text) {
  return MakeBlock(key, 1, Text(text), text.size() + 1, {});
}

struct Table {
  std::u16string key;  // language and code page in hex, as "040904b0"
  std::u16string productName;
};

Bytes MakeResource(std::u16string_view rootKey, const std::vector<Table>& tables,
                   const std::optional<std::vector<std::uint16_t>>& translations) {
  std::vector<Bytes> stringTables;
  for (const Table& t : tables) {
    stringTables.push_back(MakeBlock(
        t.key, 1, {}, 0,
        {StringValue(u"CompanyName", u"Ferrowind"), StringValue(u"ProductName", t.productName),
         StringValue(u"ProductVersion", u"1.0.0")}));
  }
  std::vector<Bytes> children{MakeBlock(u"StringFileInfo", 1, {}, 0, stringTables)};
  if (translations) {
    Bytes list;
    for (const std::uint16_t w : *translations) PutWord(list, w);
    children.push_back(
        MakeBlock(u"VarFileInfo", 1, {}, 0, {MakeBlock(u"Translation", 0, list, list.size(), {})}));
  }
  const Bytes fixed(52, 0xAB);  // VS_FIXEDFILEINFO: not read
  return MakeBlock(rootKey, 0, fixed, fixed.size(), children);
}

// Copies into a buffer of exactly that size, so a read past it is caught.
std::u16string ProductNameOf(const Bytes& resource) {
  auto copy = std::make_unique<unsigned char[]>(resource.size() + (resource.empty() ? 1 : 0));
  std::copy(resource.begin(), resource.end(), copy.get());
  return platform::VersionInfoString({copy.get(), resource.size()}, u"ProductName");
}

struct VersionCase {
  const char* name;
  std::u16string rootKey;
  std::vector<Table> tables;
  std::optional<std::vector<std::uint16_t>> translations;
  std::u16string expected;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

const VersionCase kCases[] = {
    {"as the program's own resource", u"VS_VERSION_INFO", {{u"040904b0", u"Quessaly"}},
     std::vector<std::uint16_t>{0x0409, 1200}, u"Quessaly"},
    {"the listed language before U.S. English", u"VS_VERSION_INFO",
     {{u"040904b0", u"Quessaly"}, {u"080404b0", u"\u58c1\u7eb8"}},
     std::vector<std::uint16_t>{0x0804, 1200, 0x0409, 1200}, u"\u58c1\u7eb8"},
    {"U.S. English when the listed language has no table", u"VS_VERSION_INFO",
     {{u"040904b0", u"Quessaly"}}, std::vector<std::uint16_t>{0x0407, 1252}, u"Quessaly"},
    {"without a translation list", u"VS_VERSION_INFO", {{u"040904b0", u"Quessaly"}}, std::nullopt,
     u"Quessaly"},
    {"table key in capitals", u"VS_VERSION_INFO", {{u"040904B0", u"Quessaly"}}, std::nullopt,
     u"Quessaly"},
    {"only a table of another language, unlisted", u"VS_VERSION_INFO",
     {{u"040704e4", u"Quessaly"}}, std::nullopt, u""},
    {"an empty name", u"VS_VERSION_INFO", {{u"040904b0", u""}}, std::nullopt, u""},
    {"no string tables", u"VS_VERSION_INFO", {}, std::vector<std::uint16_t>{0x0409, 1200}, u""},
    {"not version information", u"VS_VERSION_INFX", {{u"040904b0", u"Quessaly"}}, std::nullopt,
     u""},
};

class VersionInfoTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionInfoTest, ProductName) {
  const VersionCase& c = GetParam();
  const Bytes resource = MakeResource(c.rootKey, c.tables, c.translations);
  EXPECT_EQ(ProductNameOf(resource), c.expected);

  // Cut short anywhere: the outer length no longer fits, nothing is read.
  for (std::size_t n = 0; n < resource.size(); ++n) {
    const Bytes cut(resource.begin(), resource.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(ProductNameOf(cut), u"") << "cut to " << n << " bytes";
  }
  // Any one byte damaged: the name read is the right one, none, or (when a
  // value length is damaged) lies within the resource; never a crash.
  for (std::size_t at = 0; at < resource.size(); ++at) {
    for (const unsigned char b : {0x00, 0x01, 0x7F, 0xFF}) {
      Bytes damaged = resource;
      damaged[at] = b;
      const std::u16string name = ProductNameOf(damaged);
      EXPECT_LE(name.size() * 2, resource.size()) << "byte " << at << " set to " << int{b};
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionInfoTest, ::testing::ValuesIn(kCases));

// The length fields themselves, set to what a careless resource writer or an
// attacker might put there.
TEST(VersionInfo, LengthFieldsOutOfBounds) {
  const Bytes good = MakeResource(u"VS_VERSION_INFO", {{u"040904b0", u"Quessaly"}}, std::nullopt);
  const std::u16string key = u"ProductName";
  // Where the ProductName block starts: its key, less the 6 bytes of header.
  std::size_t at = 0;
  for (std::size_t i = 0; i + key.size() * 2 <= good.size(); i += 2) {
    bool match = true;
    for (std::size_t k = 0; k < key.size() && match; ++k) {
      match = good[i + 2 * k] == (key[k] & 0xFF) && good[i + 2 * k + 1] == (key[k] >> 8);
    }
    if (match) {
      at = i - 6;
      break;
    }
  }
  ASSERT_NE(at, 0u);
  struct Field {
    const char* what;
    std::size_t offset;
    std::uint16_t value;
    std::u16string expected;
  };
  const Field fields[] = {
      {"block length past its table", 0, 0xFFFF, u""},
      {"block length below its header", 0, 2, u""},
      {"block length ending inside its key", 0, 10, u""},
      {"value length past the block", 2, 0xFFFF, u"Quessaly"},
      {"value length shorter than the text", 2, 3, u"Que"},
  };
  for (const Field& f : fields) {
    Bytes damaged = good;
    damaged[at + f.offset] = static_cast<unsigned char>(f.value & 0xFF);
    damaged[at + f.offset + 1] = static_cast<unsigned char>(f.value >> 8);
    EXPECT_EQ(ProductNameOf(damaged), f.expected) << f.what;
  }
}

}  // namespace
}  // namespace tamberlo_test
