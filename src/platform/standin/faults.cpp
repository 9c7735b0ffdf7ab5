/*
 * Lets a test make named platform calls fail. FailWithStatus and Raise queue faults under a call's
 * name; Enter logs each call, counts its faults down and fires those that are due. The log, the
 * faults and the last error are globals that last until ResetFaults.
 */
#include <algorithm>
#include <map>

#include "platform/standin/standin.h"

namespace standin {
namespace {

struct Programmed {
  int remaining;  // calls to let through before this one fires
  bool raise;
  std::int32_t value;  // status to return, or last error to set
};

std::vector<std::string> gLog;
std::multimap<std::string, Programmed, std::less<>> gFaults;
std::int32_t gLastError = 0;

}  // namespace

void ResetFaults() {
  gLog.clear();
  gFaults.clear();
  gLastError = 0;
}

// nth starts at 1 and counts from now: with 3, remaining is 2, so two calls pass and the third
// gets the status.
void FailWithStatus(std::string_view call, std::int32_t status, int nth) {
  gFaults.emplace(std::string(call), Programmed{nth - 1, false, status});
}

void Raise(std::string_view call, std::int32_t lastError, int nth) {
  gFaults.emplace(std::string(call), Programmed{nth - 1, true, lastError});
}

const std::vector<std::string>& CallLog() { return gLog; }

std::size_t CallCount(std::string_view call) {
  return static_cast<std::size_t>(std::count(gLog.begin(), gLog.end(), call));
}

void SetLastError(std::int32_t code) { gLastError = code; }
std::int32_t LastError() { return gLastError; }

std::optional<std::int32_t> Enter(std::string_view call) {
  gLog.emplace_back(call);
  std::optional<std::int32_t> status;
  bool raise = false;
  std::int32_t lastError = 0;
  auto [first, last] = gFaults.equal_range(call);
  // Each fault under the name counts this call, so faults with nth 1 and 2 fire on successive
  // calls. A fired fault is erased and never repeats.
  for (auto it = first; it != last;) {
    if (it->second.remaining > 0) {
      --it->second.remaining;
      ++it;
      continue;
    }
    if (it->second.raise) {
      raise = true;
      lastError = it->second.value;
    } else if (!status) {
      status = it->second.value;
    }
    it = gFaults.erase(it);
  }
  // A raise wins over a status due on the same call; both are used up.
  if (raise) {
    gLastError = lastError;
    throw platform::Failure(lastError, u"The call " + std::u16string(call.begin(), call.end()) +
                                           u" could not be carried out.");
  }
  return status;
}

}  // namespace standin

namespace platform {

std::int32_t LastErrorCode() { return standin::LastError(); }

}  // namespace platform
