// The form runtime on Windows: the program's top-level window with its
// labels and popup menu, the message box, the file-open dialog and the
// message loop.
//
// Every event reaches the window class through Raise(), which runs one event
// at a time: while an event (or a modal dialog, message box or popup menu of
// ours) is in progress, mouse input for the window is dropped and close
// requests are held back until it ends. A failure that leaves an event is
// reported in a message box, the Unload event is raised so the tray icon is
// removed, and the program ends with exit code 1. Nothing is ever thrown
// across the window procedure.
#include <windows.h>
#include <commdlg.h>
#include <cderr.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/form_runtime.h"
#include "ui.h"

namespace platform {
namespace {

constexpr wchar_t kWindowClass[] = L"TamberloForm";
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = 0;

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

std::u16string FromWide(const wchar_t* text) {
  return text == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(text));
}

std::int32_t HandleValue(const void* handle) {
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle));
}

std::u16string Decimal(std::int32_t number) {
  const std::string digits = std::to_string(number);
  return std::u16string(digits.begin(), digits.end());
}

// The text an unguarded failure is reported with.
std::u16string RunTimeErrorText(std::int32_t number, std::u16string_view description) {
  std::u16string text = u"Run-time error '";
  text += Decimal(number);
  text += u"':\n\n";
  text += description;
  return text;
}

// Owning handles of the window's resources.
struct IconDeleter {
  void operator()(HICON icon) const noexcept { ::DestroyIcon(icon); }
};
struct FontDeleter {
  void operator()(HFONT font) const noexcept { ::DeleteObject(font); }
};
struct MenuDeleter {
  void operator()(HMENU menu) const noexcept { ::DestroyMenu(menu); }
};
struct WindowDeleter {
  void operator()(HWND window) const noexcept {
    // Detach from the runtime first: the messages of the destruction must
    // not reach an object that is going away.
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
  }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;
using WindowHandle = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;

// One event, dialog, message box or popup menu at a time (the window's thread
// is the only one that runs them).
int g_busyDepth = 0;
// Close and taskbar messages that arrived while busy, posted again after.
std::vector<MSG> g_deferred;
// Runtimes alive, oldest first; the oldest window owns message boxes.
std::vector<FormRuntime*> g_runtimes;

void RepostDeferred() noexcept {
  std::vector<MSG> pending;
  pending.swap(g_deferred);
  for (const MSG& m : pending) {
    if (::IsWindow(m.hwnd)) ::PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
  }
}

class BusyScope {
 public:
  BusyScope() noexcept { ++g_busyDepth; }
  ~BusyScope() {
    if (--g_busyDepth == 0 && !g_deferred.empty()) RepostDeferred();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

UINT TaskbarCreatedMessage() {
  static const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void RegisterFormClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FormWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      RaiseLastError();
    }
    return true;
  }();
  (void)registered;
}

IconHandle LoadProgramIcon(int sizeMetricX, int sizeMetricY) {
  auto* icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                               MAKEINTRESOURCEW(TAMBERLO_IDI_MAIN), IMAGE_ICON,
                                               ::GetSystemMetrics(sizeMetricX),
                                               ::GetSystemMetrics(sizeMetricY), 0));
  if (icon == nullptr) {
    // A program built without its resources: the system's application icon.
    icon = static_cast<HICON>(::LoadImageW(nullptr, MAKEINTRESOURCEW(32512) /* IDI_APPLICATION */,
                                           IMAGE_ICON, ::GetSystemMetrics(sizeMetricX),
                                           ::GetSystemMetrics(sizeMetricY), LR_SHARED));
    return IconHandle(icon != nullptr ? ::CopyIcon(icon) : nullptr);
  }
  return IconHandle(icon);
}

}  // namespace

// ---------------------------------------------------------------------------
// The runtime behind one Form
// ---------------------------------------------------------------------------

class FormRuntime {
 public:
  explicit FormRuntime(Form& form);
  ~FormRuntime();
  FormRuntime(const FormRuntime&) = delete;
  FormRuntime& operator=(const FormRuntime&) = delete;

  HWND Window() const noexcept { return window_.get(); }
  std::int32_t WindowValue() const noexcept { return windowValue_; }
  HICON SmallIcon() const noexcept { return smallIcon_.get(); }
  bool Ended() const noexcept { return ended_; }

  std::u16string Caption() const;
  void Show();
  void Hide();
  void Unload(int mode);
  void PopupMenu(int menu, int defaultItem);

  // Raises Load, guarded.
  void RaiseLoad();

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  struct Label {
    HWND window;
    COLORREF color;
    bool link;
    int id;
  };

  template <class Event>
  void Raise(Event&& event) noexcept;
  void EndAfterFailure(std::int32_t number, std::u16string_view description) noexcept;
  void EndAfterFailure(const char* what) noexcept;
  void FinishUnload();
  void DestroyAndQuit(int exitCode) noexcept;
  void Defer(UINT message, WPARAM wParam, LPARAM lParam) noexcept;

  void CreateLabels();
  const Label* FindLabel(HWND window) const noexcept;

  Form& form_;
  // Resources the window uses are declared before it, so that they outlive it.
  IconHandle bigIcon_;
  IconHandle smallIcon_;
  FontHandle titleFont_;
  FontHandle messageFont_;
  MenuHandle options_;
  WindowHandle window_;
  std::int32_t windowValue_ = 0;
  std::vector<Label> labels_;
  bool unloading_ = false;   // the Unload event is running or has run
  bool unloadDone_ = false;  // the Unload event has completed
  bool ended_ = false;       // no further events
};

namespace {

LRESULT CALLBACK FormWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* runtime = reinterpret_cast<FormRuntime*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (runtime == nullptr || runtime->Window() != window) {
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  return runtime->HandleMessage(message, wParam, lParam);
}

}  // namespace

FormRuntime::FormRuntime(Form& form) : form_(form) {
  RegisterFormClass();
  (void)TaskbarCreatedMessage();

  bigIcon_ = LoadProgramIcon(SM_CXICON, SM_CYICON);
  smallIcon_ = LoadProgramIcon(SM_CXSMICON, SM_CYSMICON);

  // The hidden top-level menu; its items form the popup.
  options_.reset(::CreatePopupMenu());
  if (!options_) RaiseLastError();
  for (const ui::MenuItemLayout& item : ui::kOptionsItems) {
    const std::u16string_view caption = item.caption;
    const BOOL added =
        caption == u"-"
            ? ::AppendMenuW(options_.get(), MF_SEPARATOR, static_cast<UINT_PTR>(item.id), nullptr)
            : ::AppendMenuW(options_.get(), MF_STRING, static_cast<UINT_PTR>(item.id),
                            reinterpret_cast<const wchar_t*>(item.caption));
    if (!added) RaiseLastError();
  }

  RECT frame{0, 0, ui::kClientWidth, ui::kClientHeight};
  ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  // The window procedure sees `this` from WM_NCCREATE on, but dispatches to
  // it only once window_ holds the handle (after CreateWindowExW returns).
  HWND window = ::CreateWindowExW(kWindowExStyle, kWindowClass,
                                  reinterpret_cast<const wchar_t*>(ui::kCaption), kWindowStyle,
                                  CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), this);
  if (window == nullptr) RaiseLastError();
  window_.reset(window);
  windowValue_ = HandleValue(window);

  ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_.get()));
  ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_.get()));
  CreateLabels();

  // An elevated copy still hears that the taskbar was re-created.
  ::ChangeWindowMessageFilterEx(window, TaskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);

  g_runtimes.push_back(this);
}

FormRuntime::~FormRuntime() {
  std::erase(g_runtimes, this);
  std::erase_if(g_deferred, [this](const MSG& m) { return m.hwnd == window_.get(); });
}

void FormRuntime::CreateLabels() {
  HWND window = window_.get();
  HDC screen = ::GetDC(window);
  const int dpiY = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ::ReleaseDC(window, screen);

  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    messageFont_.reset(::CreateFontIndirectW(&metrics.lfMessageFont));
  }
  HFONT windowFont = messageFont_ ? messageFont_.get()
                                  : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));

  for (const ui::LabelLayout& layout : ui::kLabels) {
    std::u16string caption = layout.caption;
    if (layout.id == ui::kLabel3) caption += ui::kPublisherAddress;

    HFONT font = windowFont;
    if (layout.fontFace != nullptr) {
      LOGFONTW lf{};
      lf.lfHeight = -::MulDiv(layout.fontTenthsOfPoint, dpiY, 720);
      lf.lfWeight = layout.bold ? FW_BOLD : FW_NORMAL;
      lf.lfItalic = layout.italic ? TRUE : FALSE;
      // A Latin caption asks for the Latin character set: with the default
      // one, a Chinese system may pick a face without Latin letters.
      const bool latin = std::all_of(caption.begin(), caption.end(),
                                     [](char16_t c) { return c < 0x80; });
      lf.lfCharSet = latin ? ANSI_CHARSET : DEFAULT_CHARSET;
      lf.lfOutPrecision = OUT_TT_PRECIS;
      lf.lfQuality = DEFAULT_QUALITY;
      const std::wstring face = Wide(layout.fontFace);
      face.copy(lf.lfFaceName, LF_FACESIZE - 1);
      titleFont_.reset(::CreateFontIndirectW(&lf));
      if (titleFont_) font = titleFont_.get();
    }

    const std::wstring text = Wide(caption);
    DWORD style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    if (layout.link) style |= SS_NOTIFY;
    HWND label = ::CreateWindowExW(0, L"STATIC", text.c_str(), style, layout.left, layout.top,
                                   layout.width, layout.height, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)),
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (label == nullptr) RaiseLastError();
    ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    // Measure the text in its font: an auto-sized label takes its size; a
    // fixed one grows to the right edge of the window, then wraps, rather
    // than cutting off the address.
    HDC dc = ::GetDC(label);
    if (dc != nullptr) {
      HGDIOBJ old = ::SelectObject(dc, font);
      RECT r{0, 0, 0, 0};
      if (layout.autoSize) {
        ::DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        ::SetWindowPos(label, nullptr, 0, 0, r.right, r.bottom,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      } else {
        const int room = std::max(layout.width, ui::kClientWidth - layout.left - 4);
        ::DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        if (r.right > layout.width) {
          RECT wrapped{0, 0, room, 0};
          ::DrawTextW(dc, text.c_str(), -1, &wrapped, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
          ::SetWindowPos(label, nullptr, 0, 0, std::min<int>(room, r.right),
                         std::max<int>(layout.height, wrapped.bottom),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
      }
      ::SelectObject(dc, old);
      ::ReleaseDC(label, dc);
    }
    labels_.push_back(Label{label, static_cast<COLORREF>(layout.textColor), layout.link, layout.id});
  }
}

const FormRuntime::Label* FormRuntime::FindLabel(HWND window) const noexcept {
  for (const Label& label : labels_) {
    if (label.window == window) return &label;
  }
  return nullptr;
}

std::u16string FormRuntime::Caption() const {
  HWND window = window_.get();
  if (window == nullptr) return ui::kCaption;
  const int length = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int copied = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return std::u16string(text.begin(), text.end());
}

void FormRuntime::Show() {
  if (!window_) return;
  ::ShowWindow(window_.get(), SW_SHOWNORMAL);
  ::SetForegroundWindow(window_.get());
}

void FormRuntime::Hide() {
  if (window_) ::ShowWindow(window_.get(), SW_HIDE);
}

void FormRuntime::Unload(int mode) {
  if (!window_ || unloading_) return;
  bool cancel = false;
  form_.OnQueryUnload(cancel, mode);
  if (cancel) return;
  FinishUnload();
}

void FormRuntime::FinishUnload() {
  if (!window_ || unloading_) return;
  unloading_ = true;
  form_.OnUnload();
  unloadDone_ = true;
  DestroyAndQuit(0);
}

void FormRuntime::DestroyAndQuit(int exitCode) noexcept {
  ended_ = true;
  std::erase_if(g_deferred, [this](const MSG& m) { return m.hwnd == window_.get(); });
  window_.reset();
  ::PostQuitMessage(exitCode);
}

void FormRuntime::PopupMenu(int menu, int defaultItem) {
  if (menu != ui::kMnuOptions) throw Failure(ERROR_INVALID_PARAMETER, DescribeError(ERROR_INVALID_PARAMETER));
  HWND window = window_.get();
  if (window == nullptr) return;
  ::SetMenuDefaultItem(options_.get(), static_cast<UINT>(defaultItem), FALSE);
  POINT at{};
  if (!::GetCursorPos(&at)) {
    const DWORD pos = ::GetMessagePos();
    at = POINT{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
  }
  int chosen = 0;
  {
    BusyScope busy;
    // A menu of a notification icon closes when the user clicks elsewhere
    // only if its owner is the foreground window while it is open, and
    // a message is posted to the owner after it closes.
    ::SetForegroundWindow(window);
    chosen = static_cast<int>(::TrackPopupMenu(
        options_.get(), TPM_LEFTALIGN | TPM_LEFTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y,
        0, window, nullptr));
    ::PostMessageW(window, WM_NULL, 0, 0);
  }
  if (chosen != 0) form_.OnMenuClick(chosen);
}

template <class Event>
void FormRuntime::Raise(Event&& event) noexcept {
  if (ended_) return;
  BusyScope busy;
  try {
    event();
  } catch (const Failure& failure) {
    EndAfterFailure(failure.Number(), failure.Description());
  } catch (const std::bad_alloc&) {
    // Running out of memory is no failing facility: the event is given up
    // with its message and the program goes on.
    try {
      MsgBox(RunTimeErrorText(7, u"Out of memory"), kMbIconError, ProductName());
    } catch (...) {
    }
  } catch (const std::exception& e) {
    EndAfterFailure(e.what());
  } catch (...) {
    EndAfterFailure(static_cast<std::int32_t>(E_UNEXPECTED), u"Unexpected failure.");
  }
}

void FormRuntime::RaiseLoad() {
  Raise([this] { form_.OnLoad(); });
}

void FormRuntime::EndAfterFailure(const char* what) noexcept {
  try {
    const std::string_view narrow = what != nullptr ? what : "";
    EndAfterFailure(static_cast<std::int32_t>(E_UNEXPECTED),
                    std::u16string(narrow.begin(), narrow.end()));
  } catch (...) {
    EndAfterFailure(static_cast<std::int32_t>(E_UNEXPECTED), u"Unexpected failure.");
  }
}

void FormRuntime::EndAfterFailure(std::int32_t number, std::u16string_view description) noexcept {
  if (ended_) return;
  ended_ = true;  // no event runs from here on
  try {
    MsgBox(RunTimeErrorText(number, description), kMbIconError, ProductName());
  } catch (...) {
  }
  if (!unloadDone_) {
    // Remove the tray icon: a program that ends must not leave a dead one.
    unloading_ = true;
    try {
      form_.OnUnload();
    } catch (...) {
    }
    unloadDone_ = true;
  }
  DestroyAndQuit(1);
}

void FormRuntime::Defer(UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  try {
    for (const MSG& m : g_deferred) {
      if (m.hwnd == window_.get() && m.message == message && m.wParam == wParam) return;
    }
    MSG m{};
    m.hwnd = window_.get();
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    g_deferred.push_back(m);
  } catch (...) {
  }
}

LRESULT FormRuntime::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = window_.get();
  const bool busy = g_busyDepth > 0;
  switch (message) {
    case WM_MOUSEMOVE: {
      if (busy || ended_) return 0;
      int button = 0;
      if (wParam & MK_LBUTTON) button |= 1;
      if (wParam & MK_RBUTTON) button |= 2;
      if (wParam & MK_MBUTTON) button |= 4;
      int shift = 0;
      if (wParam & MK_SHIFT) shift |= 1;
      if (wParam & MK_CONTROL) shift |= 2;
      if (::GetKeyState(VK_MENU) < 0) shift |= 4;
      const auto x = static_cast<float>(static_cast<short>(LOWORD(lParam)));
      const auto y = static_cast<float>(static_cast<short>(HIWORD(lParam)));
      Raise([&] { form_.OnMouseMove(button, shift, x, y); });
      return 0;
    }
    case WM_COMMAND: {
      const Label* label = FindLabel(reinterpret_cast<HWND>(lParam));
      if (label != nullptr && label->link && HIWORD(wParam) == STN_CLICKED) {
        if (!busy) {
          const int id = label->id;
          Raise([&] { form_.OnControlClick(id); });
        }
        return 0;
      }
      break;
    }
    case WM_SETCURSOR: {
      const Label* label = FindLabel(reinterpret_cast<HWND>(wParam));
      if (label != nullptr && label->link && LOWORD(lParam) == HTCLIENT) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC: {
      const Label* label = FindLabel(reinterpret_cast<HWND>(lParam));
      if (label != nullptr) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(dc, label->color);
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        if (busy) {
          Defer(message, wParam, lParam);
        } else {
          Raise([this] { Unload(kUnloadFormControlMenu); });
        }
        return 0;
      }
      break;
    case WM_CLOSE:
      // The close box and the system menu come as SC_CLOSE above; a plain
      // WM_CLOSE is another program ending this one.
      if (busy) {
        Defer(message, wParam, lParam);
      } else {
        Raise([this] { Unload(kUnloadAppTaskManager); });
      }
      return 0;
    case WM_QUERYENDSESSION: {
      if (busy || ended_) return TRUE;
      bool goesOn = true;
      Raise([&] {
        bool cancel = false;
        form_.OnQueryUnload(cancel, kUnloadAppWindows);
        goesOn = !cancel;
      });
      return goesOn ? TRUE : FALSE;
    }
    case WM_ENDSESSION:
      if (wParam != FALSE && !ended_) {
        // The session ends whatever is in progress: the icon goes first.
        const int saved = g_busyDepth;
        g_busyDepth = 0;
        Raise([this] { FinishUnload(); });
        g_busyDepth = saved;
      }
      return 0;
    default:
      if (message == TaskbarCreatedMessage() && message != 0) {
        if (busy) {
          Defer(message, wParam, lParam);
        } else {
          Raise([this] { form_.OnTaskbarCreated(); });
        }
        return 0;
      }
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// ---------------------------------------------------------------------------
// Form
// ---------------------------------------------------------------------------

Form::Form() : runtime_(std::make_unique<FormRuntime>(*this)) {}
Form::~Form() = default;

std::int32_t Form::hWnd() const { return runtime_->WindowValue(); }
std::u16string Form::Caption() const { return runtime_->Caption(); }
std::int32_t Form::IconHandle() const { return HandleValue(runtime_->SmallIcon()); }
int Form::ScaleMode() const { return kScalePixels; }
bool Form::Visible() const {
  HWND window = runtime_->Window();
  return window != nullptr && ::IsWindowVisible(window) != FALSE;
}
void Form::Show() { runtime_->Show(); }
void Form::Hide() { runtime_->Hide(); }
void Form::Unload() { runtime_->Unload(kUnloadFormCode); }
void Form::PopupMenu(int menu, int defaultItem) { runtime_->PopupMenu(menu, defaultItem); }

float TwipsPerPixelX() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return 1440.0f / static_cast<float>(dpi > 0 ? dpi : 96);
}

namespace {

HWND MessageOwner() noexcept {
  for (FormRuntime* runtime : g_runtimes) {
    if (runtime->Window() != nullptr) return runtime->Window();
  }
  return nullptr;
}

}  // namespace

int MsgBox(std::u16string_view prompt, int style, std::u16string_view title) {
  const std::wstring text = Wide(prompt);
  const std::wstring caption = Wide(title);
  int answer = 0;
  {
    BusyScope busy;
    win32::SharpDialogScope sharp;
    answer = ::MessageBoxW(MessageOwner(), text.c_str(), caption.c_str(), static_cast<UINT>(style));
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
  std::wstring filter = Wide(filter_);
  std::replace(filter.begin(), filter.end(), L'|', L'\0');
  filter.push_back(L'\0');
  const std::wstring title = Wide(dialogTitle_);

  // Room for the longest path the system can return.
  const std::u16string_view preset =
      std::u16string_view(fileName_).substr(0, std::u16string_view(fileName_).find(u'\0'));
  std::vector<wchar_t> file(std::max<std::size_t>(32768, preset.size() + 1), L'\0');
  std::copy(preset.begin(), preset.end(), file.begin());

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner_.Runtime().Window();
  ofn.lpstrFilter = filter_.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(std::max(filterIndex_, 0));
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.Flags = static_cast<DWORD>(flags_);

  BOOL chosen = FALSE;
  DWORD error = 0;
  {
    BusyScope busy;
    win32::SharpDialogScope sharp;
    chosen = ::GetOpenFileNameW(&ofn);
    error = chosen ? 0 : ::CommDlgExtendedError();
    if (!chosen && error == FNERR_INVALIDFILENAME && file[0] != L'\0') {
      // The dialog refuses to open on a pre-set text that is no file name;
      // open it with an empty box instead, so the user can pick a file.
      std::fill(file.begin(), file.end(), L'\0');
      chosen = ::GetOpenFileNameW(&ofn);
      error = chosen ? 0 : ::CommDlgExtendedError();
    }
  }
  if (chosen) {
    file.back() = L'\0';
    fileName_ = FromWide(file.data());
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
  throw Failure(static_cast<std::int32_t>(error), FromWide(text));
}

// ---------------------------------------------------------------------------
// Program run and DPI scope
// ---------------------------------------------------------------------------

namespace win32 {
namespace {

using SetThreadDpiAwarenessContextFn = void*(WINAPI*)(void*);

SetThreadDpiAwarenessContextFn ThreadDpiSetter() {
  static const SetThreadDpiAwarenessContextFn setter = [] {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    FARPROC proc = user32 != nullptr ? ::GetProcAddress(user32, "SetThreadDpiAwarenessContext")
                                     : nullptr;
    return reinterpret_cast<SetThreadDpiAwarenessContextFn>(reinterpret_cast<void (*)()>(proc));
  }();
  return setter;
}

}  // namespace

SharpDialogScope::SharpDialogScope() {
  const SetThreadDpiAwarenessContextFn set = ThreadDpiSetter();
  if (set == nullptr) return;
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, else ..._PER_MONITOR_AWARE.
  previous_ = set(reinterpret_cast<void*>(static_cast<INT_PTR>(-4)));
  if (previous_ == nullptr) previous_ = set(reinterpret_cast<void*>(static_cast<INT_PTR>(-3)));
}

SharpDialogScope::~SharpDialogScope() {
  if (previous_ != nullptr) ThreadDpiSetter()(previous_);
}

int RunForm(const std::function<std::unique_ptr<Form>()>& createForm) {
  std::unique_ptr<Form> form;
  try {
    form = createForm();
  } catch (const Failure& failure) {
    try {
      MsgBox(RunTimeErrorText(failure.Number(), failure.Description()), kMbIconError,
             ProductName());
    } catch (...) {
    }
    return 1;
  } catch (...) {
    try {
      MsgBox(RunTimeErrorText(static_cast<std::int32_t>(E_UNEXPECTED), u"Unexpected failure."),
             kMbIconError, ProductName());
    } catch (...) {
    }
    return 1;
  }
  if (!form) return 1;
  form->Runtime().RaiseLoad();

  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) return 1;
    if (got == 0) return static_cast<int>(message.wParam);
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace win32
}  // namespace platform
