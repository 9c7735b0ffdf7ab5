#include "platform/win32/com_win32.h"

namespace platform::win32 {

ComScope::ComScope() noexcept : ole32_(L"ole32.dll") {
  if (!ole32_) {
    result_ = HRESULT_FROM_WIN32(ole32_.Error());
    return;
  }
  const std::optional<dyn::ComCalls> calls = dyn::Com(ole32_);
  if (!calls) {
    result_ = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return;
  }
  calls_ = *calls;
  const HRESULT hr = calls_.initialize(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) {
    // S_FALSE too: the thread was ready already, and each call is undone.
    entered_ = true;
    result_ = S_OK;
  } else if (hr == RPC_E_CHANGED_MODE) {
    // The thread is in the multithreaded apartment already: COM works there,
    // and that apartment is not ours to leave.
    result_ = S_OK;
  } else {
    result_ = hr;
  }
}

// GCC 14's optimiser, following ComKeeper's std::optional<ComScope> into
// this destructor, warns that entered_ and calls_ "may be used
// uninitialized": they never are (each has its initialiser, and the
// optional destroys only a scope it holds), so the warning is silenced here
// alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
ComScope::~ComScope() {
  if (entered_) calls_.uninitialize();
}

namespace {
thread_local ComKeeper* t_keeper = nullptr;  // the innermost one of the thread
}  // namespace

ComKeeper::ComKeeper() noexcept : outer_(t_keeper) { t_keeper = this; }

ComKeeper::~ComKeeper() {
  t_keeper = outer_;
  kept_.reset();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void ComKeeper::Keep() noexcept {
  ComKeeper* keeper = t_keeper;
  if (keeper == nullptr || keeper->kept_) return;
  keeper->kept_.emplace();
  // Not ready: nothing to keep, and the next dialog tries again.
  if (FAILED(keeper->kept_->Result())) keeper->kept_.reset();
}

}  // namespace platform::win32
