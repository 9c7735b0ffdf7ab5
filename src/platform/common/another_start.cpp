#include "platform/common/another_start.h"

#include <algorithm>

namespace platform {

StartOutcome DecideStart(StartProbe& probe, std::chrono::milliseconds bound,
                         std::chrono::milliseconds retry) {
  if (!probe.OthersMarked()) return StartOutcome::kFirst;
  const auto end = probe.Now() + bound;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - probe.Now());
  };
  for (;;) {
    bool asked = false;
    for (const std::uintptr_t window : probe.RunningWindows()) {
      if (left().count() <= 0) return StartOutcome::kGoOn;
      asked = true;
      if (probe.HandOver(window, left())) return StartOutcome::kHandedOver;
    }
    // A running copy was asked and none answered: it hangs.
    if (asked || left().count() <= 0) return StartOutcome::kGoOn;
    // Marked, but no window yet (the copy is starting) or any more (it is
    // ending): look again, unless it has ended meanwhile.
    if (probe.MarkerFreed(std::min(retry, left()))) return StartOutcome::kFirst;
  }
}

}  // namespace platform
