// ANSI code page conversion of the stand-in: iconv on Linux, the system's own
// converter (with the code page chosen by the test) on Windows.
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "platform/standin/standin.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace standin {
namespace {
std::uint32_t gCodePage = 1252;
}  // namespace

void ResetText() { gCodePage = 1252; }
void SetCodePage(std::uint32_t codePage) { gCodePage = codePage; }
std::uint32_t CodePage() { return gCodePage; }

}  // namespace standin

namespace platform {
namespace {

#ifndef _WIN32
std::string IconvName(std::uint32_t codePage) {
  switch (codePage) {
    case 936: return "CP936";
    case 65001: return "UTF-8";
    default: return "CP" + std::to_string(codePage);
  }
}

// Converts `in` with iconv; characters that cannot be converted become `?`
// (one byte or one UTF-16 unit, as the target needs), like the Windows
// converters' default character.
std::string Convert(const std::string& from, const std::string& to, const char* in,
                    std::size_t inBytes, std::size_t unit, const std::string& substitute) {
  iconv_t opened = iconv_open(to.c_str(), from.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) {
    throw Failure(87, u"The code page is not supported.");
  }
  // Closed on every way out, also when appending to `out` runs out of memory.
  struct Close {
    void operator()(void* handle) const noexcept { iconv_close(static_cast<iconv_t>(handle)); }
  };
  const std::unique_ptr<void, Close> held(opened);
  iconv_t cd = opened;
  std::string out;
  char buffer[1024];
  char* src = const_cast<char*>(in);
  std::size_t left = inBytes;
  // The input goes to iconv a window at a time: the sanitizers check the
  // whole input range on every call, which would make long texts with many
  // substitutes take quadratic time.
  constexpr std::size_t kWindow = 4096;
  while (left > 0) {
    const std::size_t given = std::min(left, kWindow);
    std::size_t window = given;
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t r = iconv(cd, &src, &window, &dst, &room);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    const std::size_t consumed = given - window;
    left -= consumed;
    if (r != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    // A character cut by the window's end: the next window starts with it.
    if (error == EINVAL && given < left + consumed && consumed > 0) continue;
    // EILSEQ, or EINVAL at the real end: skip one input unit and put the
    // substitute.
    const std::size_t skip = std::min(unit, left);
    src += skip;
    left -= skip;
    out += substitute;
  }
  return out;
}
#endif

}  // namespace

std::uint32_t AnsiCodePage() { return standin::CodePage(); }

std::string ToAnsi(std::u16string_view text) {
  standin::Enter("ToAnsi");
  if (text.empty()) return {};
#ifdef _WIN32
  const auto cp = standin::CodePage();
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  int n = WideCharToMultiByte(cp, 0, wide, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, wide, static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
#else
  return Convert("UTF-16LE", IconvName(standin::CodePage()),
                 reinterpret_cast<const char*>(text.data()), text.size() * 2, 2, "?");
#endif
}

std::u16string FromAnsi(std::string_view bytes) {
  standin::Enter("FromAnsi");
  if (bytes.empty()) return {};
#ifdef _WIN32
  const auto cp = standin::CodePage();
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()),
                      reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
#else
  std::string raw = Convert(IconvName(standin::CodePage()), "UTF-16LE", bytes.data(),
                            bytes.size(), 1, std::string("\x3F\x00", 2));
  std::u16string out(raw.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                   (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
  }
  return out;
#endif
}

}  // namespace platform
