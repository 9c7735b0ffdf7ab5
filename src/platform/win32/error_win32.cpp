// Failure descriptions from the system's message table.
#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

std::u16string FormatSystemMessage(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (n > 0 && buffer != nullptr) {
    text.assign(reinterpret_cast<const char16_t*>(buffer), n);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

std::u16string DescribeError(std::int32_t number) {
  if (number == 0) return {};
  if (number == kErrCancel) return u"Cancel was selected.";
  const auto code = static_cast<DWORD>(number);
  std::u16string text = FormatSystemMessage(code, 0);
  if (text.empty()) text = FormatSystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty() && number == kErrDirectoryNotSupported) {
    text = u"An operation is not supported on a directory.";
  }
  if (text.empty()) {
    wchar_t fallback[48];
    if (number < 0) {
      ::wsprintfW(fallback, L"Error 0x%08X", static_cast<unsigned>(number));
    } else {
      ::wsprintfW(fallback, L"Error %d", number);
    }
    text = reinterpret_cast<const char16_t*>(fallback);
  }
  return text;
}

void RaiseLastError() {
  const auto code = static_cast<std::int32_t>(::GetLastError());
  throw Failure(code, DescribeError(code));
}

}  // namespace platform
