#include "platform/common/event_guard.h"

#include <algorithm>
#include <new>
#include <string>

#include "platform/platform.h"

namespace platform {

// ---------------------------------------------------------------------------
// The busy rule
// ---------------------------------------------------------------------------

void BusyRule::Hold(const HeldMessage& message) noexcept {
  try {
    for (const HeldMessage& m : held_) {
      if (m.window == message.window && m.message == message.message &&
          m.wParam == message.wParam) {
        return;
      }
    }
    held_.push_back(message);
  } catch (...) {
  }
}

void BusyRule::Forget(const void* window) noexcept {
  std::erase_if(held_, [window](const HeldMessage& m) { return m.window == window; });
}

void BusyRule::Reset() noexcept {
  depth_ = 0;
  held_.clear();
}

void BusyRule::Leave() noexcept {
  if (--depth_ == 0 && !held_.empty()) {
    std::vector<HeldMessage> pending;
    pending.swap(held_);
    for (const HeldMessage& m : pending) repost_(m);
  }
}

// ---------------------------------------------------------------------------
// The report
// ---------------------------------------------------------------------------

std::u16string RunTimeErrorText(std::int32_t number, std::u16string_view description) {
  const std::string digits = std::to_string(number);
  std::u16string text = u"Run-time error '";
  text.append(digits.begin(), digits.end());
  text += u"':\n\n";
  text += description;
  return text;
}

void ReportUnguardedFailure(std::int32_t number, std::u16string_view description) noexcept {
  try {
    MsgBox(RunTimeErrorText(number, description), kMbIconError, ProductName());
  } catch (...) {
    // The program ends whether or not the message could be shown.
  }
}

// ---------------------------------------------------------------------------
// The guard
// ---------------------------------------------------------------------------

namespace {
constexpr char16_t kOutOfMemoryText[] = u"Out of memory";
}  // namespace

void EventGuard::EndAfterFailure(std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& f) {
    EndAfterFailure(f.Number(), f.Description());
  } catch (const std::bad_alloc&) {
    if (starting_) {
      EndAfterFailure(runtime_error::kOutOfMemory, kOutOfMemoryText);
    } else {
      ReportUnguardedFailure(runtime_error::kOutOfMemory, kOutOfMemoryText);
    }
  } catch (const std::exception& e) {
    std::u16string description;
    try {
      const std::string_view narrow = e.what() != nullptr ? e.what() : "";
      for (const unsigned char c : narrow) description += static_cast<char16_t>(c);
    } catch (...) {
      EndAfterFailure(hresult::kUnexpected, kUnexpectedFailure);
      return;
    }
    EndAfterFailure(hresult::kUnexpected, description);
  } catch (...) {
    EndAfterFailure(hresult::kUnexpected, kUnexpectedFailure);
  }
}

void EventGuard::EndAfterFailure(std::int32_t number, std::u16string_view description) noexcept {
  if (ended_) return;
  ended_ = true;  // no event runs from here on
  ReportUnguardedFailure(number, description);
  if (!unloadDone_) {
    // Remove the tray icon: a program that ends must not leave a dead one.
    unloading_ = true;
    try {
      host_.Unload();
    } catch (...) {
    }
    unloadDone_ = true;
  }
  host_.End(1);
}

bool EventGuard::QueryEndSession() noexcept {
  if (busy_.Busy() || ended_) return true;
  bool goesOn = true;
  Raise([&] {
    bool cancel = false;
    host_.QueryUnload(cancel, kUnloadAppWindows);
    goesOn = !cancel;
  });
  return goesOn;
}

void EventGuard::EndSession() noexcept {
  if (ended_) return;
  BusyLifted lifted(busy_);
  Raise([this] { FinishUnload(); });
}

void EventGuard::Unload(int unloadMode) {
  if (ended_ || unloading_) return;
  bool cancel = false;
  host_.QueryUnload(cancel, unloadMode);
  if (cancel) return;
  FinishUnload();
}

void EventGuard::FinishUnload() {
  if (ended_ || unloading_) return;
  unloading_ = true;
  host_.Unload();
  unloadDone_ = true;
  ended_ = true;
  host_.End(0);
}

}  // namespace platform
