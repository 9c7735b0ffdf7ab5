// A reader over a fuzzer's input: fixed-width little-endian numbers and short
// UTF-16 texts, taken from the front. Past the end every read gives zeros, so
// any input, the empty one included, decodes to some case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Done() const { return at_ >= size_; }
  std::size_t Left() const { return Done() ? 0 : size_ - at_; }

  std::uint8_t Byte() { return Done() ? 0 : data_[at_++]; }

  std::uint32_t U32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return value;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

  float Float() {
    const std::uint32_t bits = U32();
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // The next `count` bytes (fewer at the end).
  std::string Bytes(std::size_t count) {
    const std::size_t n = count < Left() ? count : Left();
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  std::string Rest() { return Bytes(Left()); }

  // A text: one length byte, then that many UTF-16 units of two bytes each,
  // any unit allowed (NULs, lone surrogates). A length byte of 255 stands for
  // a long text: the units read are repeated to 600 units, enough to overflow
  // the widest text field.
  std::u16string Text() {
    const std::uint8_t length = Byte();
    const std::size_t units = length == 255 ? 8 : length;
    std::u16string text;
    for (std::size_t i = 0; i < units && !Done(); ++i) {
      const std::uint8_t low = Byte();
      const std::uint8_t high = Byte();
      text.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    if (length == 255 && !text.empty()) {
      const std::u16string unit = text;
      while (text.size() < 600) text += unit;
      text.resize(600);
    }
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Stops the run with a message naming the broken invariant; libFuzzer saves
// the input that led here.
[[noreturn]] inline void Broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// A UTF-16 text shown as escaped code units, for messages.
inline std::string Show(const std::u16string& text) {
  std::string out;
  char unit[8];
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(unit, sizeof unit, "\\u%04X", static_cast<unsigned>(c));
      out += unit;
    }
  }
  return out;
}

}  // namespace fuzz
