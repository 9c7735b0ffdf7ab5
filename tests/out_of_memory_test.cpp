// Running out of memory anywhere in a start-up, a Refresh or an assignment:
// the nth allocation of the operation fails, for every n in turn until the
// operation needs no more. The program never ends over it once its icon is
// up, and the operation ends in at most one notice and at most one message box (an assignment whose
// current value cannot be read reports that in a box and goes on to its own
// notice, as it does for any failure of that read).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/standin/form_standin.h"
#include "platform/standin/registry_standin.h"
#include "support/frm_main_fixture.h"

namespace {

// Armed only around the operation under test; counts down to the
// allocation that fails.
long gFailAt = 0;      // 0: disarmed
long gAllocations = 0;  // allocations seen while armed
bool gFailed = false;

void* Allocate(std::size_t size) {
  if (gFailAt > 0 && ++gAllocations == gFailAt) {
    gFailed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// Over-aligned blocks (the C library of MinGW has no aligned_alloc): a block
// of malloc's with room to align, its own address kept just before the
// aligned one, for the aligned forms of delete.
void* AllocateAligned(std::size_t size, std::align_val_t a) {
  const auto alignment = static_cast<std::size_t>(a);
  auto* raw = static_cast<unsigned char*>(Allocate(size + alignment + sizeof(void*)));
  const auto start = reinterpret_cast<std::uintptr_t>(raw + sizeof(void*));
  auto* aligned = reinterpret_cast<unsigned char*>((start + alignment - 1) / alignment * alignment);
  std::memcpy(aligned - sizeof(void*), &raw, sizeof raw);
  return aligned;
}
void FreeAligned(void* p) noexcept {
  if (p == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<unsigned char*>(p) - sizeof(void*), sizeof raw);
  std::free(raw);
}

template <typename F>
void* OrNull(F allocate) noexcept {
  try {
    return allocate();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// Every form of the global allocation functions, so that whatever one form
// allocates (the library's nothrow and aligned ones included) is freed by the
// matching form here: a partial set frees malloc'ed blocks with the library's
// own operator delete, or the other way round.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return OrNull([size] { return Allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return OrNull([size] { return Allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return OrNull([size, a] { return AllocateAligned(size, a); });
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return OrNull([size, a] { return AllocateAligned(size, a); });
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { FreeAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  FreeAligned(p);
}

namespace tamberlo_test {
namespace {

constexpr std::string_view kKeyPath = "Software\\Ferrowind\\Settings";
constexpr char16_t kTuesdayPicture[] = u"C:\\Pictures\\tuesday.jpg";
// Thai letters: not in code page 936; stored by their short form.
constexpr char16_t kThaiPicture[] = u"C:\\Pictures\\\u0e20\u0e32\u0e1e.jpg";
constexpr char16_t kThaiShort[] = u"C:\\PICTUR~1\\8F2A~1.JPG";

enum class Operation { StartUp, Refresh, Assign };

struct OutOfMemoryCase {
  const char* name;
  bool mondayPicture;          // Monday's picture stored and present
  std::u16string chosen;       // what the dialog chooses (assignments)
  Operation before;            // run first, with memory enough (StartUp: nothing)
  Operation operation;         // run with the nth allocation failing
  // Whether a message box may report it: where the operation has unguarded
  // steps (the start-up's first, an assignment's first five) or reports a
  // current value it cannot read. A Refresh runs step by step throughout: out
  // of memory is that step's failure and its notice, never a box.
  bool boxAllowed;
};

void PrintTo(const OutOfMemoryCase& c, std::ostream* os) { *os << c.name; }

const OutOfMemoryCase kCases[] = {
    {"StartUpSettingThePicture", true, u"", Operation::StartUp, Operation::StartUp, true},
    {"StartUpWithNothingStored", false, u"", Operation::StartUp, Operation::StartUp, true},
    {"RefreshSettingThePicture", true, u"", Operation::StartUp, Operation::Refresh, false},
    {"RefreshWithNothingStored", false, u"", Operation::StartUp, Operation::Refresh, false},
    {"AssignmentStored", true, kTuesdayPicture, Operation::StartUp, Operation::Assign, true},
    {"AssignmentByShortName", true, kThaiPicture, Operation::StartUp, Operation::Assign, true},
};

class OutOfMemoryTest : public FrmMainTest, public ::testing::WithParamInterface<OutOfMemoryCase> {
 protected:
  static void Prepare(const OutOfMemoryCase& c) {
    standin::Reset();
    TrayModule::ResetTrayIconData();
    standin::SetCodePage(936);
    if (c.mondayPicture) {
      standin::PutRegValue(kKeyPath, "Monday", platform::kRegSz,
                           std::string("C:\\Pictures\\monday.jpg") + '\0');
      standin::AddFile(kMondayPicture, 120'000);
    }
    standin::AddFile(kTuesdayPicture, 80'000);
    standin::AddFile(kThaiPicture, 90'000);
    standin::SetShortPathName(kThaiPicture, kThaiShort);
    if (!c.chosen.empty()) standin::ScriptDialogChoose(c.chosen);
  }

  static void Run(FrmMain& window, Operation operation) {
    switch (operation) {
      case Operation::StartUp: standin::FireLoad(window); break;
      case Operation::Refresh: standin::FireMenuClick(window, ui::kMnuRefresh); break;
      case Operation::Assign: standin::FireMenuClick(window, ui::kMnuDayBase + 3); break;
    }
  }
};

TEST_P(OutOfMemoryTest, EveryAllocationFailingInTurn) {
  const OutOfMemoryCase& c = GetParam();
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation #" + std::to_string(n) + " fails");
    Prepare(c);
    auto window = std::make_unique<FrmMain>();
    if (c.operation != Operation::StartUp) Run(*window, c.before);
    ASSERT_FALSE(standin::ProgramEnded());
    const std::size_t callsBefore = standin::NotifyCalls().size();
    const std::size_t boxesBefore = standin::MessageBoxes().size();

    gAllocations = 0;
    gFailed = false;
    gFailAt = n;
    Run(*window, c.operation);
    gFailAt = 0;

    const std::size_t boxes = standin::MessageBoxes().size() - boxesBefore;
    std::size_t notices = 0;
    for (std::size_t i = callsBefore; i < standin::NotifyCalls().size(); ++i) {
      if (standin::NotifyCalls()[i].message == platform::kNimModify) ++notices;
    }
    if (c.operation == Operation::StartUp && standin::ProgramEnded()) {
      // Only a start-up that ran out of memory before its icon was up ends
      // the program (nothing would be left to use or close it by), with its
      // report and without a dead icon.
      EXPECT_EQ(standin::IconCount(), 0u) << "the program ended with its icon up";
      ASSERT_EQ(boxes, 1u);
      EXPECT_EQ(standin::MessageBoxes().back().prompt, u"Run-time error '7':\n\nOut of memory");
    } else {
      EXPECT_FALSE(standin::ProgramEnded()) << "the program ended";
    }
    EXPECT_LE(notices, 1u) << "more than one notice";
    EXPECT_LE(boxes, c.boxAllowed ? 1u : 0u) << "message boxes shown";
    if (!gFailed) {
      // The operation needed fewer than n allocations: this run had memory
      // enough and must end in exactly its one notice.
      EXPECT_EQ(notices, 1u);
      EXPECT_EQ(boxes, 0u);
      EXPECT_GT(n, 1) << "the operation allocates nothing: the test proves nothing";
      break;
    }
    if (::testing::Test::HasFailure()) break;  // one report per case is enough
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, OutOfMemoryTest, ::testing::ValuesIn(kCases), ByName{});

}  // namespace
}  // namespace tamberlo_test
