// The rule both form runtimes raise their events under (the guard and the
// busy rule of platform/common/event_guard.h), driven through the stand-in
// runtime with a bare window whose handlers fail or act on cue.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/standin/form_standin.h"
#include "platform/standin/shell_standin.h"
#include "platform/standin/standin.h"
#include "ui.h"

namespace {

// A window that records its events; `fail` runs in the event named by
// `failIn`, `act` in every MouseMove.
class GuardedForm : public platform::Form {
 public:
  std::vector<std::string> events;
  std::string failIn;
  std::function<void()> fail;
  std::function<void()> act;
  bool refuseClose = false;

 private:
  void Event(const std::string& name) {
    events.push_back(name);
    if (name == failIn && fail) fail();
  }
  void OnLoad() override { Event("Load"); }
  void OnMouseMove(int, int, float x, float) override {
    Event("MouseMove");
    if (x == 516.0f) PopupMenu(ui::kMnuOptions, ui::kMnuAbout);
    if (act) act();
    events.push_back("MouseMove end");
  }
  void OnMenuClick(int item) override { Event("MenuClick " + std::to_string(item)); }
  void OnControlClick(int control) override { Event("ControlClick " + std::to_string(control)); }
  void OnQueryUnload(bool& cancel, int mode) override {
    Event("QueryUnload " + std::to_string(mode));
    cancel = refuseClose;
  }
  void OnUnload() override { Event("Unload"); }
  void OnTaskbarCreated() override { Event("TaskbarCreated"); }
  void OnAnotherStart() override { Event("AnotherStart"); }
};

class EventGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::Reset(); }
};

struct FailureKind {
  const char* name;
  std::function<void()> fail;
  std::u16string report;
};

struct Place {
  const char* name;
  std::string failIn;                         // the event that fails
  std::function<void(GuardedForm&)> fire;     // what reaches the window
  std::vector<std::string> events;            // the window's events, up to the end
};

TEST_F(EventGuardTest, AFailureLeavingAnyEventIsReportedUnloadsAndEnds) {
  const FailureKind kinds[] = {
      {"platform failure", [] { throw platform::Failure(5, u"Access is denied."); },
       u"Run-time error '5':\n\nAccess is denied."},
      {"standard exception", [] { throw std::runtime_error("bad state"); },
       u"Run-time error '-2147418113':\n\nbad state"},
      {"anything else", [] { throw 42; },
       u"Run-time error '-2147418113':\n\nUnexpected failure."},
  };
  const std::string about = "MenuClick " + std::to_string(ui::kMnuAbout);
  const Place places[] = {
      {"Load", "Load", [](GuardedForm& f) { standin::FireLoad(f); }, {"Load", "Unload"}},
      {"MouseMove", "MouseMove", [](GuardedForm& f) { standin::FireMouseMove(f, 512); },
       {"MouseMove", "Unload"}},
      {"menu click", about, [](GuardedForm& f) { standin::FireMenuClick(f, ui::kMnuAbout); },
       {about, "Unload"}},
      // The chosen item's click is part of the event that showed the popup:
      // that event does not go on after it.
      {"click chosen in the popup", about,
       [](GuardedForm& f) {
         standin::ScriptPopupChoice(ui::kMnuAbout);
         standin::FireMouseMove(f, 516);
       },
       {"MouseMove", about, "Unload"}},
      {"QueryUnload", "QueryUnload 3",
       [](GuardedForm& f) { standin::FireQueryUnload(f, platform::kUnloadAppTaskManager); },
       {"QueryUnload 3", "Unload"}},
      // An Unload that fails has not completed: the ending raises it again
      // (and ignores that it fails again), so that the icon still goes.
      {"Unload", "Unload",
       [](GuardedForm& f) { standin::FireQueryUnload(f, platform::kUnloadAppTaskManager); },
       {"QueryUnload 3", "Unload", "Unload"}},
  };
  for (const FailureKind& kind : kinds) {
    for (const Place& place : places) {
      SCOPED_TRACE(std::string(kind.name) + " in " + place.name);
      standin::Reset();
      GuardedForm form;
      form.failIn = place.failIn;
      form.fail = kind.fail;
      place.fire(form);

      ASSERT_EQ(standin::MessageBoxes().size(), 1u);
      EXPECT_EQ(standin::MessageBoxes()[0].prompt, kind.report);
      EXPECT_EQ(standin::MessageBoxes()[0].style, platform::kMbIconError);
      EXPECT_EQ(standin::MessageBoxes()[0].title, u"" TAMBERLO_PRODUCT_NAME);
      EXPECT_EQ(form.events, place.events);
      EXPECT_TRUE(standin::FormUnloaded());
      EXPECT_TRUE(standin::ProgramEnded());

      // Nothing reaches the window any more.
      form.fail = nullptr;
      standin::FireLoad(form);
      standin::FireMouseMove(form, 515);
      standin::FireMenuClick(form, ui::kMnuAbout);
      standin::FireControlClick(form, ui::kLabel3);
      standin::FireTaskbarCreated(form);
      standin::FireQueryUnload(form, platform::kUnloadAppWindows);
      EXPECT_EQ(form.events, place.events);
      EXPECT_EQ(standin::MessageBoxes().size(), 1u);
    }
  }
}

// Out of memory gives up the event it leaves, with its report, and the
// program goes on; only the start-up, which has not yet put the icon up,
// ends as for any other failure.
TEST_F(EventGuardTest, OutOfMemoryGivesUpTheEventAndEndsOnlyAtStartUp) {
  const std::string about = "MenuClick " + std::to_string(ui::kMnuAbout);
  struct OutOfMemoryPlace {
    Place place;
    bool ends;
  };
  const OutOfMemoryPlace places[] = {
      {{"Load", "Load", [](GuardedForm& f) { standin::FireLoad(f); }, {"Load", "Unload"}}, true},
      {{"MouseMove", "MouseMove", [](GuardedForm& f) { standin::FireMouseMove(f, 512); },
        {"MouseMove"}},
       false},
      {{"menu click", about, [](GuardedForm& f) { standin::FireMenuClick(f, ui::kMnuAbout); },
        {about}},
       false},
      // The whole event that showed the popup is given up, as on Windows.
      {{"click chosen in the popup", about,
        [](GuardedForm& f) {
          standin::ScriptPopupChoice(ui::kMnuAbout);
          standin::FireMouseMove(f, 516);
        },
        {"MouseMove", about}},
       false},
      {{"QueryUnload", "QueryUnload 3",
        [](GuardedForm& f) { standin::FireQueryUnload(f, platform::kUnloadAppTaskManager); },
        {"QueryUnload 3"}},
       false},
  };
  for (const OutOfMemoryPlace& p : places) {
    SCOPED_TRACE(p.place.name);
    standin::Reset();
    GuardedForm form;
    form.failIn = p.place.failIn;
    form.fail = [] { throw std::bad_alloc(); };
    p.place.fire(form);

    ASSERT_EQ(standin::MessageBoxes().size(), 1u);
    EXPECT_EQ(standin::MessageBoxes()[0].prompt, u"Run-time error '7':\n\nOut of memory");
    EXPECT_EQ(standin::MessageBoxes()[0].style, platform::kMbIconError);
    EXPECT_EQ(form.events, p.place.events);
    EXPECT_EQ(standin::ProgramEnded(), p.ends);

    // With memory again, the next event runs (unless the program ended).
    form.fail = nullptr;
    standin::FireMenuClick(form, ui::kMnuRefresh);
    const bool ran = !form.events.empty() &&
                     form.events.back() == "MenuClick " + std::to_string(ui::kMnuRefresh);
    EXPECT_EQ(ran, !p.ends);
  }
}

TEST_F(EventGuardTest, AReportThatCannotBeShownStillEndsTheProgram) {
  GuardedForm form;
  form.failIn = "MouseMove";
  form.fail = [] { throw platform::Failure(5, u"Access is denied."); };
  standin::Raise("MsgBox", 1400);
  standin::FireMouseMove(form, 512);
  EXPECT_TRUE(standin::MessageBoxes().empty());
  EXPECT_EQ(form.events, (std::vector<std::string>{"MouseMove", "Unload"}));
  EXPECT_TRUE(standin::ProgramEnded());
}

// What arrives while an event shows a modal message box or popup menu.
struct WhileBusyCase {
  const char* name;
  float x;  // 512: the event shows a message box; 516: the popup menu
  std::function<void(GuardedForm&)> meanwhile;
  std::vector<std::string> events;
  bool ended;
};

// A new start while the window is busy is taken over at once, without a
// wait: the window's event comes later.
void ExpectHandedOverAtOnce(GuardedForm& form) {
  EXPECT_EQ(standin::StartAgain(), platform::StartOutcome::kHandedOver);
  EXPECT_EQ(standin::LastStartWaited().count(), 0);
  EXPECT_EQ(std::count(form.events.begin(), form.events.end(), "AnotherStart"), 0)
      << "raised while busy";
}

TEST_F(EventGuardTest, WhileBusyMouseInputIsDroppedAndRequestsWaitForTheEnd) {
  const std::vector<std::string> box = {"MouseMove", "MouseMove end"};
  const auto plus = [&box](std::vector<std::string> after) {
    std::vector<std::string> all = box;
    all.insert(all.end(), after.begin(), after.end());
    return all;
  };
  const WhileBusyCase cases[] = {
      {"mouse input", 512, [](GuardedForm& f) { standin::FireMouseMove(f, 515); }, box, false},
      {"a click on the link", 512,
       [](GuardedForm& f) { standin::FireControlClick(f, ui::kLabel3); }, box, false},
      {"a close from outside", 512,
       [](GuardedForm& f) {
         EXPECT_FALSE(standin::FireQueryUnload(f, platform::kUnloadAppTaskManager));
       },
       plus({"QueryUnload 3", "Unload"}), true},
      {"the taskbar's re-creation", 512,
       [](GuardedForm& f) { standin::FireTaskbarCreated(f); }, plus({"TaskbarCreated"}), false},
      {"the same close twice", 512,
       [](GuardedForm& f) {
         f.refuseClose = true;
         standin::FireQueryUnload(f, platform::kUnloadFormControlMenu);
         standin::FireQueryUnload(f, platform::kUnloadFormControlMenu);
       },
       plus({"QueryUnload 0"}), false},
      {"another start of the program", 512, ExpectHandedOverAtOnce, plus({"AnotherStart"}), false},
      {"two more starts while the popup is open", 516,
       [](GuardedForm& f) {
         ExpectHandedOverAtOnce(f);
         ExpectHandedOverAtOnce(f);
       },
       {"MouseMove", "MouseMove end", "AnotherStart"}, false},
      {"a close while the popup is open", 516,
       [](GuardedForm& f) { standin::FireQueryUnload(f, platform::kUnloadAppTaskManager); },
       plus({"QueryUnload 3", "Unload"}), true},
  };
  for (const WhileBusyCase& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Reset();
    GuardedForm form;
    if (c.x == 512) {
      form.act = [] { platform::MsgBox(u"busy", platform::kMbOk, u"Quessaly"); };
    }
    standin::WhileModal([&form, &c] { c.meanwhile(form); });
    standin::FireMouseMove(form, c.x);
    EXPECT_EQ(form.events, c.events);
    EXPECT_EQ(standin::ProgramEnded(), c.ended);
  }
}

TEST_F(EventGuardTest, ARequestHeldByAnEventThatFailsIsDropped) {
  GuardedForm form;
  form.act = [] {
    platform::MsgBox(u"busy", platform::kMbOk, u"Quessaly");
    throw platform::Failure(5, u"Access is denied.");
  };
  standin::WhileModal([&form] { standin::FireTaskbarCreated(form); });
  standin::FireMouseMove(form, 512);
  EXPECT_EQ(form.events, (std::vector<std::string>{"MouseMove", "Unload"}));
  EXPECT_EQ(standin::MessageBoxes().size(), 2u);
  EXPECT_TRUE(standin::ProgramEnded());
}

}  // namespace
