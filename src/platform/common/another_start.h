// A second start of the program in the same user session hands over to the
// copy that runs already instead of adding a second icon: the running copy
// applies today's picture as a start would (its AnotherStart event, held
// while it is busy like its other held requests), and the new start ends.
//
// Written once for both runtimes: a runtime tells what it finds (a marker
// that a copy runs, the windows of running copies, their answer) through a
// StartProbe, and DecideStart chooses. Every wait is bounded: a running copy
// that does not answer within the bound (hung), or a marker without any
// window of a running copy (the copy is still starting, or is ending) until
// the bound, lets the new start go on as a start does, so that the user is
// never left without the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace platform {

enum class StartOutcome {
  kFirst,       // no other copy runs: start as usual
  kHandedOver,  // a running copy took the start over: end without a window
  kGoOn,        // a copy seems to run but did not answer in time: start as usual
};

// What a runtime finds about other copies of the program in the session.
class StartProbe {
 public:
  using Clock = std::chrono::steady_clock;

  virtual Clock::time_point Now() = 0;
  // Whether another copy had marked the session before this start.
  virtual bool OthersMarked() = 0;
  // Waits up to `wait` for the copy that holds the marker to end; true when
  // it has ended and this start holds the marker now.
  virtual bool MarkerFreed(std::chrono::milliseconds wait) = 0;
  // The windows of running copies of this user in this session.
  virtual std::vector<std::uintptr_t> RunningWindows() = 0;
  // Asks `window` to take this start over; true when it answered so within
  // `bound`.
  virtual bool HandOver(std::uintptr_t window, std::chrono::milliseconds bound) = 0;

 protected:
  ~StartProbe() = default;
};

// How long a new start waits for a running copy, all steps together.
inline constexpr std::chrono::milliseconds kHandOverBound{5000};
// How often it looks again for the window of a copy that is still starting.
inline constexpr std::chrono::milliseconds kHandOverRetry{50};

StartOutcome DecideStart(StartProbe& probe,
                         std::chrono::milliseconds bound = kHandOverBound,
                         std::chrono::milliseconds retry = kHandOverRetry);

}  // namespace platform
