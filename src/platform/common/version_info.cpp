#include "platform/common/version_info.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace platform {
namespace {

// One block of the version information: a header of three 16-bit words
// (total length in bytes, value length, value type: 1 text, 0 binary), a key
// ending in NUL, padding to 4 bytes, the value, padding, then child blocks up
// to the total length.
struct Block {
  std::u16string key;
  std::size_t valueAt = 0;
  std::size_t valueBytes = 0;
  std::size_t childrenAt = 0;
  std::size_t end = 0;
};

class Parser {
 public:
  explicit Parser(std::span<const unsigned char> data) : data_(data) {}

  // The block at `at`, which must lie within [at, limit).
  std::optional<Block> Read(std::size_t at, std::size_t limit) const {
    if (limit > data_.size()) limit = data_.size();
    if (at > limit || limit - at < 6) return std::nullopt;
    const std::size_t length = Word(at);
    const std::size_t valueLength = Word(at + 2);
    const std::uint16_t type = Word(at + 4);
    if (length < 6 || length > limit - at) return std::nullopt;
    Block block;
    block.end = at + length;
    std::size_t pos = at + 6;
    for (;;) {
      if (block.end - pos < 2) return std::nullopt;  // the key runs past the block
      const char16_t c = Word(pos);
      pos += 2;
      if (c == u'\0') break;
      block.key.push_back(c);
    }
    block.valueAt = Clamp(Align(pos), block.end);
    block.valueBytes = type == 1 ? valueLength * 2 : valueLength;  // text: counted in characters
    if (block.valueBytes > block.end - block.valueAt) block.valueBytes = block.end - block.valueAt;
    block.childrenAt = Clamp(Align(block.valueAt + block.valueBytes), block.end);
    return block;
  }

  // The children of `parent`, in order; stops at the first malformed one.
  std::vector<Block> Children(const Block& parent) const {
    std::vector<Block> children;
    std::size_t pos = parent.childrenAt;
    while (pos < parent.end) {
      std::optional<Block> child = Read(pos, parent.end);
      if (!child) break;
      pos = Align(child->end);  // a block is at least 6 bytes: always forward
      children.push_back(std::move(*child));
    }
    return children;
  }

  std::optional<Block> Child(const Block& parent, std::u16string_view key) const {
    for (Block& child : Children(parent)) {
      if (EqualNoCase(child.key, key)) return std::move(child);
    }
    return std::nullopt;
  }

  // A text value: up to its first NUL, within its length.
  std::u16string Text(const Block& block) const {
    std::u16string text;
    for (std::size_t pos = block.valueAt; block.valueAt + block.valueBytes - pos >= 2; pos += 2) {
      const char16_t c = Word(pos);
      if (c == u'\0') break;
      text.push_back(c);
    }
    return text;
  }

  std::uint16_t Word(std::size_t at) const {
    return static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8));
  }

 private:
  static std::size_t Align(std::size_t at) { return (at + 3) & ~static_cast<std::size_t>(3); }
  static std::size_t Clamp(std::size_t at, std::size_t end) { return at < end ? at : end; }
  static bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char16_t x = a[i], y = b[i];
      if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
      if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
      if (x != y) return false;
    }
    return true;
  }

  std::span<const unsigned char> data_;
};

std::u16string TableKey(std::uint16_t language, std::uint16_t codePage) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string key;
  for (const std::uint16_t part : {language, codePage}) {
    for (int shift = 12; shift >= 0; shift -= 4) key.push_back(kHex[(part >> shift) & 0xF]);
  }
  return key;
}

}  // namespace

std::u16string VersionInfoString(std::span<const unsigned char> resource, std::u16string_view name) {
  const Parser parser(resource);
  const std::optional<Block> root = parser.Read(0, resource.size());
  if (!root || root->key != u"VS_VERSION_INFO") return {};

  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
  if (const std::optional<Block> var = parser.Child(*root, u"VarFileInfo")) {
    if (const std::optional<Block> list = parser.Child(*var, u"Translation")) {
      for (std::size_t at = list->valueAt; list->valueAt + list->valueBytes - at >= 4; at += 4) {
        translations.emplace_back(parser.Word(at), parser.Word(at + 2));
      }
    }
  }
  translations.emplace_back(0x0409, 1200);  // U.S. English, Unicode

  const std::optional<Block> strings = parser.Child(*root, u"StringFileInfo");
  if (!strings) return {};
  for (const auto& [language, codePage] : translations) {
    const std::optional<Block> table = parser.Child(*strings, TableKey(language, codePage));
    if (!table) continue;
    if (const std::optional<Block> value = parser.Child(*table, name)) {
      std::u16string text = parser.Text(*value);
      if (!text.empty()) return text;
    }
  }
  return {};
}

}  // namespace platform
