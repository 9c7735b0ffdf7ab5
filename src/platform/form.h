// The form runtime the program's window class derives from: one top-level
// window with its labels and hidden menu, its events, the message box and
// the file-open dialog. Part of the seam (platform.h includes it); each
// platform layer implements it in its form runtime, and both raise the
// events under the one guard of platform/common/event_guard.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// ---------------------------------------------------------------------------
// Message box
// ---------------------------------------------------------------------------

// Modal message box owned by the program's window; returns the button id.
inline constexpr int kMbOk = 0;
inline constexpr int kMbIconExclamation = 48;
inline constexpr int kMbIconError = 16;
int MsgBox(std::u16string_view prompt, int style, std::u16string_view title);

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

// QueryUnload reasons.
inline constexpr int kUnloadFormControlMenu = 0;  // the user closes the window
inline constexpr int kUnloadFormCode = 1;         // the program unloads it
inline constexpr int kUnloadAppWindows = 2;       // shutdown or log-off
inline constexpr int kUnloadAppTaskManager = 3;   // ended from outside

inline constexpr int kScaleTwips = 1;
inline constexpr int kScalePixels = 3;

class FormRuntime;

// How a popup menu closed.
enum class PopupOutcome {
  kChosen,     // an item was chosen; its Click has run
  kDismissed,  // closed without a choice, the window still in front (Esc)
  kLeft,       // closed without a choice as the user went to another
               // window, or as the program ends
};

// A top-level window built from the program's resources (resources/ui.h):
// caption, icon, labels and the hidden top-level menu. It is created hidden.
// The window class of the program derives from it and overrides the events.
class Form {
 public:
  Form();
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  std::int32_t hWnd() const;
  std::u16string Caption() const;
  // The program's small icon, for the notification area: made at the size
  // the notification area draws it at the screen's real scale.
  std::int32_t IconHandle() const;
  int ScaleMode() const;
  bool Visible() const;

  void Show();    // modeless; showing a shown window leaves it shown
  void Hide();
  void Unload();  // QueryUnload(kUnloadFormCode), then Unload; ends the program

  // Shows the items of the top-level menu `menu` at the mouse pointer
  // (TPM_LEFTALIGN | TPM_LEFTBUTTON) with `defaultItem` drawn as default;
  // the chosen item's click is raised before this returns. The menu is
  // drawn in the user's app mode (dark or light) where the system allows
  // it (platform/common/menu_theme.h).
  PopupOutcome PopupMenu(int menu, int defaultItem);

  // Events, raised by the runtime.
  virtual void OnLoad() {}
  virtual void OnMouseMove(int /*button*/, int /*shift*/, float /*x*/, float /*y*/) {}
  virtual void OnQueryUnload(bool& /*cancel*/, int /*unloadMode*/) {}
  virtual void OnUnload() {}
  virtual void OnMenuClick(int /*item*/) {}
  virtual void OnControlClick(int /*control*/) {}
  // The taskbar was re-created (Explorer restarted): icons must be re-added.
  virtual void OnTaskbarCreated() {}
  // The program was started again in the same user session while this copy
  // runs: the new start ended without a window and left it to this one.
  // Held while busy, like a close request.
  virtual void OnAnotherStart() {}
  // The scale of the screen with the taskbar changed while the program runs
  // (the user changed it, or the taskbar went to a screen of another scale),
  // and the runtime has made the window's icons anew at the new size:
  // IconHandle() is the new icon from now on, the old one is destroyed once
  // the event returns. Not raised when the icons' size stayed the same.
  // Held while busy, like the taskbar's re-creation.
  virtual void OnDisplayScaleChanged() {}

  FormRuntime& Runtime() const { return *runtime_; }

 private:
  std::unique_ptr<FormRuntime> runtime_;
};

// The screen's horizontal twips per pixel.
float TwipsPerPixelX();

// ---------------------------------------------------------------------------
// The file-open dialog
// ---------------------------------------------------------------------------

// The common dialog control ("MSComDlg.CommonDialog"): the standard
// file-open dialog. It keeps its property values between uses.
class CommonDialog {
 public:
  explicit CommonDialog(Form& owner);
  ~CommonDialog();
  CommonDialog(const CommonDialog&) = delete;
  CommonDialog& operator=(const CommonDialog&) = delete;

  void SetDialogTitle(std::u16string_view value);
  void SetFilter(std::u16string_view value);  // "description|patterns|..."
  void SetFilterIndex(int value);
  void SetFlags(std::int32_t value);
  void SetCancelError(bool value);
  void SetFileName(std::u16string_view value);

  const std::u16string& DialogTitle() const { return dialogTitle_; }
  const std::u16string& Filter() const { return filter_; }
  int FilterIndex() const { return filterIndex_; }
  std::int32_t Flags() const { return flags_; }
  bool CancelError() const { return cancelError_; }
  const std::u16string& FileName() const { return fileName_; }

  // Shows the dialog modally. On OK, FileName holds the chosen full path and
  // FilterIndex the filter in use. On cancel, raises Failure(kErrCancel) when
  // CancelError is set. Any other failure of the dialog is raised too.
  void ShowOpen();

 private:
  Form& owner_;
  std::u16string dialogTitle_;
  std::u16string filter_;
  int filterIndex_ = 0;
  std::int32_t flags_ = 0;
  bool cancelError_ = false;
  std::u16string fileName_;
};

// Supplied by the program: its start-up window. The runtime creates it at
// start, raises its Load event and runs until it is unloaded.
std::unique_ptr<Form> CreateStartupForm();

}  // namespace platform
