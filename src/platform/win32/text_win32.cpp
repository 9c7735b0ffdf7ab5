// Conversion between UTF-16 and the system's ANSI code page.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

std::uint32_t AnsiCodePage() { return ::GetACP(); }

std::string ToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) RaiseLastError();
  std::string out(static_cast<std::size_t>(n), '\0');
  if (::WideCharToMultiByte(CP_ACP, 0, wide, length, out.data(), n, nullptr, nullptr) != n) {
    RaiseLastError();
  }
  return out;
}

std::u16string FromAnsi(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  if (n <= 0) RaiseLastError();
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  if (::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(out.data()),
                            n) != n) {
    RaiseLastError();
  }
  return out;
}

}  // namespace platform
