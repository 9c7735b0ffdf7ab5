// The form runtime's dialogs on Windows: the message box, the file-open
// dialog, and the DPI scope both are shown in. Each is modal and holds the
// windows' thread busy while it is open (platform/common/event_guard.h).
#include <windows.h>
#include <commdlg.h>
#include <cderr.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/com_win32.h"
#include "platform/win32/dyn_calls.h"
#include "platform/win32/form_internal.h"
#include "platform/win32/form_runtime.h"

namespace platform {
namespace {

// The file-open dialog's extended errors (CommDlgExtendedError), raised as
// the Failure's number: neither a Windows error code nor a runtime number.
constexpr DWORD kInvalidFileName = FNERR_INVALIDFILENAME;

}  // namespace

// ---------------------------------------------------------------------------
// The message box
// ---------------------------------------------------------------------------

int MsgBox(std::u16string_view prompt, int style, std::u16string_view title) {
  const std::wstring text = win32::Wide(prompt);
  const std::wstring caption = win32::Wide(title);
  int answer = 0;
  {
    BusyScope busy(win32::Busy());
    win32::SharpDialogScope sharp;
    answer = ::MessageBoxW(win32::MessageOwner(), text.c_str(), caption.c_str(),
                           static_cast<UINT>(style));
  }
  if (answer == 0) RaiseLastError();
  return answer;
}

// ---------------------------------------------------------------------------
// The file-open dialog
// ---------------------------------------------------------------------------

CommonDialog::CommonDialog(Form& owner) : owner_(owner) {}
CommonDialog::~CommonDialog() = default;

void CommonDialog::SetDialogTitle(std::u16string_view value) { dialogTitle_ = value; }
void CommonDialog::SetFilter(std::u16string_view value) { filter_ = value; }
void CommonDialog::SetFilterIndex(int value) { filterIndex_ = value; }
void CommonDialog::SetFlags(std::int32_t value) { flags_ = value; }
void CommonDialog::SetCancelError(bool value) { cancelError_ = value; }
void CommonDialog::SetFileName(std::u16string_view value) { fileName_ = value; }

void CommonDialog::ShowOpen() {
  // "description|patterns|..." becomes the dialog's NUL-separated list,
  // ended by two NULs (the second is the string's own terminator).
  std::wstring filter = win32::Wide(filter_);
  std::replace(filter.begin(), filter.end(), L'|', L'\0');
  filter.push_back(L'\0');
  const std::wstring title = win32::Wide(dialogTitle_);

  // Room for the longest path the system can return.
  const std::u16string_view preset =
      std::u16string_view(fileName_).substr(0, std::u16string_view(fileName_).find(u'\0'));
  std::vector<wchar_t> file(std::max<std::size_t>(32768, preset.size() + 1), L'\0');
  std::copy(preset.begin(), preset.end(), file.begin());

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = win32::WindowOf(owner_);
  ofn.lpstrFilter = filter_.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(std::max(filterIndex_, 0));
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.Flags = static_cast<DWORD>(flags_);

  // comdlg32 is loaded at the first dialog, not at start.
  DWORD loadError = 0;
  const std::optional<win32::dyn::FileDialogCalls> dialog = win32::dyn::FileDialog(loadError);
  if (!dialog) {
    throw Failure(static_cast<std::int32_t>(loadError),
                  u"The file-open dialog could not be shown: comdlg32.dll: " +
                      DescribeError(static_cast<std::int32_t>(loadError)));
  }

  BOOL chosen = FALSE;
  DWORD error = 0;
  {
    BusyScope busy(win32::Busy());
    win32::SharpDialogScope sharp;
    // The dialog's shell parts expect a single-threaded apartment on the
    // thread, kept from then on (com_win32.h says why). Without one, the
    // dialog is still shown, as it can be.
    win32::ComKeeper::Keep();
    const win32::ComScope com;
    chosen = dialog->getOpenFileName(&ofn);
    error = chosen ? 0 : dialog->extendedError();
    if (!chosen && error == kInvalidFileName && file[0] != L'\0') {
      // The dialog refuses to open on a pre-set text that is no file name;
      // open it with an empty box instead, so the user can pick a file.
      std::fill(file.begin(), file.end(), L'\0');
      chosen = dialog->getOpenFileName(&ofn);
      error = chosen ? 0 : dialog->extendedError();
    }
  }
  if (chosen) {
    file.back() = L'\0';
    fileName_ = win32::FromWide(file.data());
    filterIndex_ = static_cast<int>(ofn.nFilterIndex);
    return;
  }
  if (error == 0) {
    if (cancelError_) throw Failure(kErrCancel, u"Cancel was selected.");
    return;
  }
  wchar_t text[96];
  std::swprintf(text, std::size(text), L"The file-open dialog could not be shown (error 0x%04lX).",
                static_cast<unsigned long>(error));
  throw Failure(static_cast<std::int32_t>(error), win32::FromWide(text));
}

// ---------------------------------------------------------------------------
// DPI scope
// ---------------------------------------------------------------------------

namespace win32 {

SharpDialogScope::SharpDialogScope() {
  const dyn::SetThreadDpiAwarenessContextFn set = dyn::SetThreadDpiAwarenessContext();
  if (set == nullptr) return;
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, else ..._PER_MONITOR_AWARE.
  previous_ = set(reinterpret_cast<void*>(static_cast<INT_PTR>(-4)));
  if (previous_ == nullptr) previous_ = set(reinterpret_cast<void*>(static_cast<INT_PTR>(-3)));
}

SharpDialogScope::~SharpDialogScope() {
  if (previous_ != nullptr) dyn::SetThreadDpiAwarenessContext()(previous_);
}

}  // namespace win32
}  // namespace platform
