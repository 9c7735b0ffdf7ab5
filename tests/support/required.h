// What a test needs of the machine it runs on (an X display, the shell's
// taskbar, the ANSI code page 936): without it, a developer's run skips the
// test and says why. The test command sets TAMBERLO_REQUIRE_ALL=1, under
// which the same lack fails the test, so that no proof is dropped unseen.
#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace testsupport {

inline bool AllRequired() {
  const char* value = std::getenv("TAMBERLO_REQUIRE_ALL");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace testsupport

// Skips the test (or fails it under TAMBERLO_REQUIRE_ALL=1); `why` is
// streamed into the message. Returns from the current function.
#define TAMBERLO_SKIP_OR_FAIL(why)                                               \
  do {                                                                           \
    if (::testsupport::AllRequired()) {                                          \
      FAIL() << "needed under TAMBERLO_REQUIRE_ALL=1, but " << why;              \
    } else {                                                                     \
      GTEST_SKIP() << why;                                                       \
    }                                                                            \
  } while (false)
