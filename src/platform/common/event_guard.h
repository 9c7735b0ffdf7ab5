// The rules every form runtime applies to the events it raises, written once
// for both: the real window (win32/) and the stand-in (standin/). A runtime
// only turns what reaches its window into calls on these, as a window
// procedure of GLFW turns its messages into calls of the shared input
// functions.
//
// The busy rule: one event at a time. While an event (or a modal message
// box, popup menu or file-open dialog of ours) is in progress, mouse input
// for the window is dropped, and close requests and the taskbar's
// re-creation are held and handed back to the runtime once nothing is in
// progress any more.
//
// The guard: a failure that leaves an event is reported in the message box
//     "Run-time error '<number>':\n\n<description>"
// with style 16 (MB_ICONERROR) under the product name; the window's Unload
// event is then raised, unless it has completed already (a failure inside it
// is ignored), so that the tray icon goes, and the program ends with exit
// code 1. A platform::Failure is reported with its own number and text, any
// other std::exception as hresult::kUnexpected with its what() text, anything
// else as hresult::kUnexpected "Unexpected failure.". Once the program has
// ended, no event reaches the window. Nothing is ever thrown out of the guard.
//
// Running out of memory is no failing facility: a std::bad_alloc that leaves
// an event is reported as runtime_error::kOutOfMemory "Out of memory", the
// event is given up and the program goes on, its icon still there for the
// user to try again. Only at start-up does it end the program as any other
// failure does: before Load has added the icon, a program that went on would
// have neither icon nor window to be used or closed by.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A message that arrived while busy, kept to be handed back to its runtime:
// the runtime's own message number and parameters, for the runtime's window.
struct HeldMessage {
  const void* window = nullptr;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// The busy state of the windows' thread and the messages held meanwhile.
class BusyRule {
 public:
  // Hands a held message back to its runtime (on Windows: posts it again).
  using Repost = void (*)(const HeldMessage& message) noexcept;

  explicit BusyRule(Repost repost) noexcept : repost_(repost) {}
  BusyRule(const BusyRule&) = delete;
  BusyRule& operator=(const BusyRule&) = delete;

  bool Busy() const noexcept { return depth_ > 0; }

  // Keeps `message` until nothing is in progress; one of each kind (window,
  // message number, wParam) is enough.
  void Hold(const HeldMessage& message) noexcept;
  // Drops what is held for `window` (it is going away).
  void Forget(const void* window) noexcept;
  // Back to idle with nothing held.
  void Reset() noexcept;

 private:
  friend class BusyScope;
  friend class BusyLifted;
  void Leave() noexcept;

  Repost repost_;
  int depth_ = 0;
  std::vector<HeldMessage> held_;
};

// Busy for its lifetime: an event, or a modal dialog, message box or popup.
class BusyScope {
 public:
  explicit BusyScope(BusyRule& rule) noexcept : rule_(rule) { ++rule_.depth_; }
  ~BusyScope() { rule_.Leave(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  BusyRule& rule_;
};

// Not busy for its lifetime, whatever is in progress (the session ends).
class BusyLifted {
 public:
  explicit BusyLifted(BusyRule& rule) noexcept : rule_(rule), saved_(rule.depth_) {
    rule_.depth_ = 0;
  }
  ~BusyLifted() { rule_.depth_ = saved_; }
  BusyLifted(const BusyLifted&) = delete;
  BusyLifted& operator=(const BusyLifted&) = delete;

 private:
  BusyRule& rule_;
  int saved_;
};

// The description of a failure that tells nothing of itself.
inline constexpr char16_t kUnexpectedFailure[] = u"Unexpected failure.";

// The text an unguarded failure is reported with.
std::u16string RunTimeErrorText(std::int32_t number, std::u16string_view description);

// Shows the report of an unguarded failure; a report that cannot be shown
// is passed over.
void ReportUnguardedFailure(std::int32_t number, std::u16string_view description) noexcept;

// What a runtime does for the guard of its window.
class FormHost {
 public:
  // Raise the form's QueryUnload and Unload events.
  virtual void QueryUnload(bool& cancel, int unloadMode) = 0;
  virtual void Unload() = 0;
  // The window goes and the program ends with `exitCode`.
  virtual void End(int exitCode) noexcept = 0;

 protected:
  ~FormHost() = default;
};

// The guard of one window's events, and the unloading that ends it.
class EventGuard {
 public:
  EventGuard(FormHost& host, BusyRule& busy) noexcept : host_(host), busy_(busy) {}
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;

  bool Busy() const noexcept { return busy_.Busy(); }
  bool Ended() const noexcept { return ended_; }

  // Raises one event (a chosen menu item) under the guard.
  template <class Event>
  void Raise(Event&& event) noexcept {
    if (ended_) return;
    BusyScope busy(busy_);
    try {
      event();
    } catch (...) {
      EndAfterFailure(std::current_exception());
    }
  }

  // Raises the start-up event, Load, under the guard.
  template <class Event>
  void RaiseLoad(Event&& event) noexcept {
    starting_ = true;
    Raise(static_cast<Event&&>(event));
    starting_ = false;
  }

  // Mouse input (a move, a click on a link): dropped while busy.
  template <class Event>
  void Input(Event&& event) noexcept {
    if (busy_.Busy() || ended_) return;
    Raise(static_cast<Event&&>(event));
  }

  // A request that must not be lost (a close, the taskbar's re-creation):
  // held while busy, raised when `message` comes back.
  template <class Event>
  void Request(const HeldMessage& message, Event&& event) noexcept {
    if (busy_.Busy()) {
      busy_.Hold(message);
      return;
    }
    Raise(static_cast<Event&&>(event));
  }

  // A close for `unloadMode`, held while busy.
  void Close(const HeldMessage& message, int unloadMode) noexcept {
    Request(message, [this, unloadMode] { Unload(unloadMode); });
  }

  // The session is about to end: may it? Asks QueryUnload with
  // kUnloadAppWindows unless busy (then it may).
  bool QueryEndSession() noexcept;
  // The session ends whatever is in progress: the icon goes first.
  void EndSession() noexcept;

  // QueryUnload with `unloadMode`, then, unless it cancels, Unload and the
  // end of the program (exit code 0). Nothing while unloading or ended.
  void Unload(int unloadMode);
  // Unload and the end of the program, without asking.
  void FinishUnload();

 private:
  void EndAfterFailure(std::exception_ptr failure) noexcept;
  void EndAfterFailure(std::int32_t number, std::u16string_view description) noexcept;

  FormHost& host_;
  BusyRule& busy_;
  bool unloading_ = false;   // the Unload event is running or has run
  bool unloadDone_ = false;  // the Unload event has completed
  bool ended_ = false;       // no further events
  bool starting_ = false;    // the Load event is running
};

}  // namespace platform
