// The form runtime on Windows: the program's top-level window (its class,
// window procedure and popup menu) and the message loop. What the window
// uses has files of its own beside this one: its icons at the screen's scale
// in icons_win32.cpp, the popup menu's theme in menu_theme_win32.cpp, the
// About window's labels in labels_win32.cpp, the message box, the file-open
// dialog and the DPI scope in dialogs_win32.cpp.
//
// The window procedure only turns messages into calls on the event guard of
// platform/common/event_guard.h, which holds the rules: one event at a time
// (mouse input dropped, close and taskbar messages held while busy), and a
// failure that leaves an event reported, the Unload event raised so the tray
// icon is removed, and the program ended with exit code 1. Nothing is ever
// thrown across the window procedure.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/common/event_guard.h"
#include "platform/platform.h"
#include "platform/win32/another_start_win32.h"
#include "platform/win32/com_win32.h"
#include "platform/win32/form_internal.h"
#include "platform/win32/form_runtime.h"
#include "platform/win32/icons_win32.h"
#include "platform/win32/labels_win32.h"
#include "platform/win32/menu_theme_win32.h"
#include "ui.h"

namespace platform {
namespace {

constexpr wchar_t kWindowClass[] = L"TamberloForm";
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// The dialog manager moves the focus among its children (IsDialogMessageW in
// RunForm): Tab and Shift+Tab reach the link, Esc closes as the close box.
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

std::int32_t HandleValue(const void* handle) {
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle));
}

// Owning handles of the window's resources (its icons' own are in
// icons_win32.h).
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
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;
using WindowHandle = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;

// Runtimes alive, oldest first; the oldest window owns message boxes.
std::vector<FormRuntime*> g_runtimes;

// Close and taskbar messages that arrived while busy are posted again after.
void RepostHeld(const HeldMessage& m) noexcept {
  HWND window = static_cast<HWND>(const_cast<void*>(m.window));
  if (::IsWindow(window)) {
    ::PostMessageW(window, m.message, static_cast<WPARAM>(m.wParam),
                   static_cast<LPARAM>(m.lParam));
  }
}

// A change of the user's app mode, held while busy: posted to the window
// again once nothing runs (WM_SETTINGCHANGE itself carries a pointer, which
// a posted message may not).
constexpr UINT kAppModeChangedMessage = WM_APP + 1;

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

}  // namespace

// ---------------------------------------------------------------------------
// The runtime behind one Form
// ---------------------------------------------------------------------------

class FormRuntime final : public FormHost {
 public:
  explicit FormRuntime(Form& form);
  ~FormRuntime();
  FormRuntime(const FormRuntime&) = delete;
  FormRuntime& operator=(const FormRuntime&) = delete;

  HWND Window() const noexcept { return window_.get(); }
  std::int32_t WindowValue() const noexcept { return windowValue_; }
  HICON SmallIcon() const noexcept { return icons_.Small(); }

  std::u16string Caption() const;
  void Show();
  void Hide();
  void Unload(int mode) { guard_.Unload(mode); }
  PopupOutcome PopupMenu(int menu, int defaultItem);

  // Raises Load, guarded.
  void RaiseLoad();
  // Makes the icons anew when the screen's scale asks for other sizes, and
  // raises DisplayScaleChanged then.
  void CheckDisplayScale();
  // The program's exit code once it has ended.
  std::optional<int> ExitCode() const noexcept { return exitCode_; }

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // A click on the link, by the mouse or by Enter or Space.
  void LinkClicked(int id) {
    guard_.Input([&] { form_.OnControlClick(id); });
  }

  // FormHost
  void QueryUnload(bool& cancel, int unloadMode) override {
    form_.OnQueryUnload(cancel, unloadMode);
  }
  void Unload() override { form_.OnUnload(); }
  void End(int exitCode) noexcept override;

  HeldMessage Held(UINT message, WPARAM wParam, LPARAM lParam) const noexcept;
  void SetWindowIcons() noexcept;

  Form& form_;
  // Resources the window uses are declared before it, so that they outlive it.
  win32::SystemMenuTheme menuTheme_;
  win32::ProgramIcons icons_;
  win32::AboutLabels labels_;
  MenuHandle options_;
  WindowHandle window_;
  std::int32_t windowValue_ = 0;
  bool popupOpen_ = false;  // TrackPopupMenu is running
  std::optional<int> exitCode_;  // set when the program ends
  HWND focusBefore_ = nullptr;   // the child that had the focus when the window was left
  EventGuard guard_{*this, win32::Busy()};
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
  (void)win32::AnotherStartMessage();

  // Before any menu is made: the menus follow the user's app mode.
  menuTheme_.Follow();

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

  SetWindowIcons();
  // The labels are made at the first Show (labels_win32.h says why).

  // An elevated copy still hears that the taskbar was re-created.
  ::ChangeWindowMessageFilterEx(window, TaskbarCreatedMessage(), MSGFLT_ALLOW, nullptr);
  // So does a new start of the user's when this copy runs elevated.
  ::ChangeWindowMessageFilterEx(window, win32::AnotherStartMessage(), MSGFLT_ALLOW, nullptr);

  g_runtimes.push_back(this);
}

FormRuntime::~FormRuntime() {
  std::erase(g_runtimes, this);
  win32::Busy().Forget(window_.get());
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
  // Before the window becomes visible: it is never seen without them, nor
  // in the colours of a state that has passed.
  labels_.Create(window_.get());
  labels_.ReadColours();
  // Focus cues as a dialog starts with them: hidden until the keyboard is
  // used, where the user's setting hides them.
  ::SendMessageW(window_.get(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_INITIALIZE, 0), 0);
  ::ShowWindow(window_.get(), SW_SHOWNORMAL);
  // Activated, the window takes the keyboard focus.
  ::SetForegroundWindow(window_.get());
}

void FormRuntime::Hide() {
  if (window_) ::ShowWindow(window_.get(), SW_HIDE);
}

void FormRuntime::End(int exitCode) noexcept {
  win32::Busy().Forget(window_.get());
  // The session may end while the popup menu is open (Restart Manager's
  // WM_ENDSESSION comes through the menu's loop): the menu is closed before
  // its owner goes, so that its loop returns. RunForm then sees the end even
  // where that loop took the WM_QUIT.
  if (popupOpen_) ::EndMenu();
  window_.reset();
  exitCode_ = exitCode;
  ::PostQuitMessage(exitCode);
}

PopupOutcome FormRuntime::PopupMenu(int menu, int defaultItem) {
  if (menu != ui::kMnuOptions) throw Failure(ERROR_INVALID_PARAMETER, DescribeError(ERROR_INVALID_PARAMETER));
  HWND window = window_.get();
  if (window == nullptr) return PopupOutcome::kLeft;
  ::SetMenuDefaultItem(options_.get(), static_cast<UINT>(defaultItem), FALSE);
  POINT at{};
  if (!::GetCursorPos(&at)) {
    const DWORD pos = ::GetMessagePos();
    at = POINT{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
  }
  int chosen = 0;
  bool stillInFront = false;
  {
    BusyScope busy(win32::Busy());
    // A menu of a notification icon closes when the user clicks elsewhere
    // only if its owner is the foreground window while it is open, and
    // a message is posted to the owner after it closes.
    ::SetForegroundWindow(window);
    popupOpen_ = true;
    chosen = static_cast<int>(::TrackPopupMenu(
        options_.get(), TPM_LEFTALIGN | TPM_LEFTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y,
        0, window, nullptr));
    popupOpen_ = false;
    // Closed without a choice: by Esc (or a click on nothing) when the
    // window is still in front; else the user went to another window, or
    // the program is ending.
    stillInFront = window_ != nullptr && ::GetForegroundWindow() == window;
    ::PostMessageW(window, WM_NULL, 0, 0);
  }
  if (chosen != 0) {
    form_.OnMenuClick(chosen);
    return PopupOutcome::kChosen;
  }
  return stillInFront ? PopupOutcome::kDismissed : PopupOutcome::kLeft;
}

void FormRuntime::RaiseLoad() {
  guard_.RaiseLoad([this] { form_.OnLoad(); });
}

void FormRuntime::CheckDisplayScale() {
  // The old icons, if any, go only after the window and the notification
  // area hold the new ones.
  const std::optional<win32::ProgramIcons> old = icons_.Renew();
  if (!old) return;
  SetWindowIcons();
  form_.OnDisplayScaleChanged();
}

void FormRuntime::SetWindowIcons() noexcept {
  if (HWND window = window_.get()) {
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons_.Large()));
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons_.Small()));
  }
}

HeldMessage FormRuntime::Held(UINT message, WPARAM wParam, LPARAM lParam) const noexcept {
  HeldMessage m;
  m.window = window_.get();
  m.message = message;
  m.wParam = static_cast<std::uintptr_t>(wParam);
  m.lParam = static_cast<std::intptr_t>(lParam);
  return m;
}

LRESULT FormRuntime::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = window_.get();
  switch (message) {
    case WM_MOUSEMOVE:
      guard_.Input([&] {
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
        form_.OnMouseMove(button, shift, x, y);
      });
      return 0;
    case WM_COMMAND: {
      // Enter or Space on the link (labels_win32.cpp).
      const win32::AboutLabels::Label* label = labels_.Find(reinterpret_cast<HWND>(lParam));
      if (label != nullptr && label->link && HIWORD(wParam) == STN_CLICKED) {
        LinkClicked(label->id);
        return 0;
      }
      // Esc, from the dialog manager: as the close box.
      if (LOWORD(wParam) == IDCANCEL && label == nullptr) {
        guard_.Close(Held(WM_SYSCOMMAND, SC_CLOSE, 0), kUnloadFormControlMenu);
        return 0;
      }
      break;
    }
    case WM_NOTIFY: {
      // A click on the link (NM_CLICK; NM_RETURN where the control took Enter
      // itself).
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      const win32::AboutLabels::Label* label =
          header != nullptr ? labels_.Find(header->hwndFrom) : nullptr;
      if (label != nullptr && label->link &&
          (header->code == static_cast<UINT>(NM_CLICK) || header->code == static_cast<UINT>(NM_RETURN))) {
        LinkClicked(label->id);
        return 0;
      }
      break;
    }
    case WM_ACTIVATE:
      // As a dialog: the focus comes back to the control that had it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        focusBefore_ = focus != nullptr && ::IsChild(window, focus) ? focus : nullptr;
      } else if (focusBefore_ != nullptr && ::IsChild(window, focusBefore_) &&
                 ::IsWindowVisible(focusBefore_) && HIWORD(wParam) == 0) {
        ::SetFocus(focusBefore_);
        return 0;
      }
      break;
    case WM_SYSCOLORCHANGE:
      labels_.ColoursChanged();
      // Common controls hear of it only from their top-level window.
      for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
           child = ::GetWindow(child, GW_HWNDNEXT)) {
        ::SendMessageW(child, WM_SYSCOLORCHANGE, wParam, lParam);
      }
      break;
    case WM_SETCURSOR: {
      const win32::AboutLabels::Label* label = labels_.Find(reinterpret_cast<HWND>(wParam));
      if (label != nullptr && label->link && LOWORD(lParam) == HTCLIENT) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
      if (const auto brush = labels_.ControlColour(reinterpret_cast<HDC>(wParam),
                                                   reinterpret_cast<HWND>(lParam))) {
        return *brush;
      }
      break;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        guard_.Close(Held(message, wParam, lParam), kUnloadFormControlMenu);
        return 0;
      }
      break;
    case WM_CLOSE:
      // The close box and the system menu come as SC_CLOSE above; a plain
      // WM_CLOSE is another program ending this one.
      guard_.Close(Held(message, wParam, lParam), kUnloadAppTaskManager);
      return 0;
    case WM_QUERYENDSESSION:
      return guard_.QueryEndSession() ? TRUE : FALSE;
    case WM_ENDSESSION:
      if (wParam != FALSE) guard_.EndSession();
      return 0;
    case WM_SETTINGCHANGE:
      // wParam: the setting (SPI_...) that changed, when one did.
      if (IsHighContrastChange(static_cast<std::uintptr_t>(wParam))) labels_.ColoursChanged();
      // lParam: the area that changed, a text (or null).
      if (lParam != 0 && IsAppModeChange(reinterpret_cast<const char16_t*>(lParam))) {
        guard_.Request(Held(kAppModeChangedMessage, 0, 0), [this] { menuTheme_.ModeChanged(); });
      }
      [[fallthrough]];
    case WM_DISPLAYCHANGE:
    case WM_THEMECHANGED:
    case WM_DPICHANGED:
      // The messages a hidden, unaware top-level window may get when the
      // scale changes: WM_DISPLAYCHANGE (sent to every top-level window; the
      // screen's size as an unaware program sees it changes with the scale),
      // WM_SETTINGCHANGE (also when the taskbar moves to another screen,
      // SPI_SETWORKAREA), WM_THEMECHANGED, and WM_DPICHANGED, which Windows
      // sends an unaware window "on certain DPI changes". WM_DPICHANGED alone
      // would not do. Each only makes the sizes be looked at again; one held
      // while busy is enough, under one message number.
      guard_.Request(Held(WM_DISPLAYCHANGE, 0, 0), [this] { CheckDisplayScale(); });
      break;
    case kAppModeChangedMessage:
      guard_.Request(Held(message, 0, 0), [this] { menuTheme_.ModeChanged(); });
      return 0;
    default:
      if (message == TaskbarCreatedMessage() && message != 0) {
        // A new taskbar may be on a screen of another scale: the icon is
        // added again as it was, then made anew if the size changed.
        guard_.Request(Held(message, wParam, lParam), [this] {
          form_.OnTaskbarCreated();
          CheckDisplayScale();
        });
        return 0;
      }
      if (message == win32::AnotherStartMessage() && message != 0) {
        // A program that is ending takes nothing over: the new start goes on.
        if (guard_.Ended()) return 0;
        // The new start learns at once that it may end; it never waits for
        // the event, which is held while busy (a menu or dialog is open).
        if (::InSendMessage()) ::ReplyMessage(win32::kAnotherStartTaken);
        guard_.Request(Held(message, 0, 0), [this] { form_.OnAnotherStart(); });
        return win32::kAnotherStartTaken;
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
PopupOutcome Form::PopupMenu(int menu, int defaultItem) {
  return runtime_->PopupMenu(menu, defaultItem);
}

float TwipsPerPixelX() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  return 1440.0f / static_cast<float>(dpi > 0 ? dpi : 96);
}

namespace win32 {

BusyRule& Busy() {
  static BusyRule rule(&RepostHeld);
  return rule;
}

HWND WindowOf(const Form& form) noexcept { return form.Runtime().Window(); }

HWND MessageOwner() noexcept {
  for (FormRuntime* runtime : g_runtimes) {
    if (runtime->Window() != nullptr) return runtime->Window();
  }
  return nullptr;
}

int RunForm(const std::function<std::unique_ptr<Form>()>& createForm) {
  // Declared first, so that the window is gone before COM is left.
  ComKeeper com;
  std::unique_ptr<Form> form;
  try {
    form = createForm();
  } catch (const Failure& failure) {
    ReportUnguardedFailure(failure.Number(), failure.Description());
    return 1;
  } catch (...) {
    // Unlike a failure in an event, any other failure at creation is
    // reported as unexpected, whatever it is.
    ReportUnguardedFailure(hresult::kUnexpected, kUnexpectedFailure);
    return 1;
  }
  if (!form) return 1;
  form->Runtime().RaiseLoad();

  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) return 1;
    if (got == 0) return static_cast<int>(message.wParam);
    // The dialog manager's keys in the window, as in every dialog: Tab and
    // Shift+Tab move the focus, Esc closes (IDCANCEL).
    HWND window = form->Runtime().Window();
    if (window == nullptr || !::IsDialogMessageW(window, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // A modal loop that was running when the program ended (Wine's popup
    // menu does so) may have taken its WM_QUIT: the end is seen here too.
    // One still queued is taken, so that the thread is left without it.
    if (const std::optional<int> code = form->Runtime().ExitCode()) {
      ::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
      return *code;
    }
  }
}

}  // namespace win32
}  // namespace platform
