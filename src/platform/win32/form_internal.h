// What the pieces of the Windows form runtime share among themselves: the
// window (form_win32.cpp), the About window's labels (labels_win32.cpp) and
// the dialogs (dialogs_win32.cpp). Not part of the seam.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/common/event_guard.h"
#include "platform/form.h"

namespace platform::win32 {

inline std::wstring Wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

inline std::u16string FromWide(const wchar_t* text) {
  return text == nullptr ? std::u16string()
                         : std::u16string(reinterpret_cast<const char16_t*>(text));
}

// The busy state of the windows' thread: an event, a modal dialog, message
// box or popup menu of ours holds it (BusyScope) while it runs.
BusyRule& Busy();

// The window of `form`; null once it is gone.
HWND WindowOf(const Form& form) noexcept;

// The window that owns message boxes: the oldest window alive; null if none.
HWND MessageOwner() noexcept;

}  // namespace platform::win32
