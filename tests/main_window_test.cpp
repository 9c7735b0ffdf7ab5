// The window: clicks on the icon, the popup menu, closing, Exit, the link,
// a re-created taskbar, and what the runtime does with a failure that leaves
// an event.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "support/frm_main_fixture.h"

namespace tamberlo_test {
namespace {

class MainWindowTest : public FrmMainTest {
 protected:
  // Starts the program before each test body, so the tests count from a known state: one wallpaper
  // application, one notice, and two requests to the shell, the add and the notice. Tests that
  // loop call SetUp() again to get the same state for their next pass.
  void SetUp() override {
    FrmMainTest::SetUp();
    StartWithMondayPicture();
  }

  static bool IconShown() { return standin::IconPresent(standin::kFormHwnd); }
  // Adds up the comparison results as 0 or 1, so a delete request counts whether or not the shell
  // carried it out. This lets a test tell an icon removed once from one asked away twice.
  static std::size_t DeleteRequests() {
    std::size_t n = 0;
    for (const auto& call : standin::NotifyCalls()) n += call.message == platform::kNimDelete;
    return n;
  }
};

// x is not a position. The icon is registered with callback message 512, the plain mouse move, so
// what happened on the icon reaches the window as a mouse move whose x holds the real message
// number, such as 516 for a right press.
struct MouseCase {
  float x;
  bool popup;
  bool shows;
};
void PrintTo(const MouseCase& c, std::ostream* os) { *os << "x=" << c.x; }

class IconMouseTest : public MainWindowTest, public ::testing::WithParamInterface<MouseCase> {};

// No popup choice is scripted, so the menu opens and closes without running a command. That is why
// the right press expects a popup but a window that is still hidden, and why only 515 may show it.
TEST_P(IconMouseTest, RightPressOpensThePopupAndDoubleClickShowsTheWindow) {
  standin::FireMouseMove(Form(), GetParam().x);

  if (GetParam().popup) {
    // This has to be an ASSERT: the next lines index the list, and element 0 of an empty one would
    // be undefined behaviour.
    ASSERT_EQ(standin::Popups().size(), 1u);
    EXPECT_EQ(standin::Popups()[0].menu, ui::kMnuOptions);
    EXPECT_EQ(standin::Popups()[0].defaultItem, ui::kMnuAbout);
  } else {
    EXPECT_TRUE(standin::Popups().empty());
  }
  EXPECT_EQ(Form().Visible(), GetParam().shows);
  EXPECT_TRUE(IconShown());
}

INSTANTIATE_TEST_SUITE_P(MouseMessages, IconMouseTest,
                         ::testing::Values(MouseCase{516, true, false},   // right press
                                           MouseCase{515, false, true},   // left double-click
                                           MouseCase{512, false, false},  // plain move
                                           MouseCase{513, false, false},  // left press
                                           MouseCase{514, false, false},  // left release
                                           MouseCase{517, false, false},  // right release
                                           MouseCase{341, false, false},  // over the shown window
                                           MouseCase{0, false, false}));

// The second double-click is recorded as another Show, with nothing in between. The handler
// therefore shows the window whatever its state and must not toggle it, or a second double-click
// would hide it.
TEST_F(MainWindowTest, DoubleClickOnAShownWindowKeepsItShown) {
  standin::FireMouseMove(Form(), 515);
  standin::FireMouseMove(Form(), 515);
  EXPECT_TRUE(Form().Visible());
  EXPECT_EQ(standin::FormActions(), (std::vector<std::string>{"Show", "Show"}));
}

struct PopupChoiceCase {
  const char* name;
  int item;
};
// Cases print as their name, which keeps the listed test names stable.
void PrintTo(const PopupChoiceCase& c, std::ostream* os) { *os << c.name; }

class PopupChoiceTest : public MainWindowTest,
                        public ::testing::WithParamInterface<PopupChoiceCase> {};

// The choice is scripted before the mouse event because the popup is modal: by the time
// FireMouseMove returns, the menu has closed and the chosen command has run. Scripted afterwards,
// the choice would come too late for this popup.
TEST_P(PopupChoiceTest, ChosenItemRunsItsCommand) {
  standin::ScriptPopupChoice(GetParam().item);
  standin::FireMouseMove(Form(), 516);

  const int item = GetParam().item;
  if (item == ui::kMnuRefresh) {
    // The start-up applied the picture once, so a count of 2 means that Refresh ran exactly once.
    EXPECT_EQ(standin::WallpaperApplications(), 2);
  } else if (item == ui::kMnuAbout) {
    EXPECT_TRUE(Form().Visible());
  } else if (item == ui::kMnuExit) {
    EXPECT_TRUE(standin::FormUnloaded());
    EXPECT_FALSE(IconShown());
  } else {
    ASSERT_EQ(standin::DialogsShown().size(), 1u);
    // Day names are indexed from 1, in step with the menu items. For Wednesday the item is
    // kMnuDayBase + 4, the difference is 4, and slot 4 has to hold Wednesday, with Sunday in slot
    // 1.
    EXPECT_EQ(standin::DialogsShown()[0].dialogTitle,
              u"Choose wallpaper to use for " + Form().DayNamesView()[item - ui::kMnuDayBase]);
  }
}

INSTANTIATE_TEST_SUITE_P(Items, PopupChoiceTest,
                         ::testing::Values(PopupChoiceCase{"Refresh", ui::kMnuRefresh},
                                           PopupChoiceCase{"Sunday", ui::kMnuDayBase + 1},
                                           PopupChoiceCase{"Wednesday", ui::kMnuDayBase + 4},
                                           PopupChoiceCase{"Saturday", ui::kMnuDayBase + 7},
                                           PopupChoiceCase{"About", ui::kMnuAbout},
                                           PopupChoiceCase{"Exit", ui::kMnuExit}),
                         ByName());

// How the popup menu closes, and whether the keyboard focus goes back to the
// notification area after it: only when it was closed without a choice while
// the window stayed in front (Esc), so that a keyboard user goes on from the
// icon. After a choice the focus goes where the choice leads; after a click
// on another window it stays there.
struct PopupCloseCase {
  const char* name;
  // Runs before the menu opens and sets up how it will close. It gets the window because the
  // SessionEnds case has to fire an event at it from inside the open menu.
  std::function<void(FrmMain&)> script;
  bool focusBack;
  std::function<void(FrmMain&)> check;  // what the choice did
};
void PrintTo(const PopupCloseCase& c, std::ostream* os) { *os << c.name; }

class PopupCloseTest : public MainWindowTest,
                       public ::testing::WithParamInterface<PopupCloseCase> {};

// Sets up one way of closing, opens the menu with a right press, then looks at what was asked of
// the shell from that moment on. The focus request is expected only where focusBack is set, and
// the case's own check then confirms that the choice took effect.
TEST_P(PopupCloseTest, TheFocusGoesBackToTheIconOnlyAfterEsc) {
  // Plain auto makes a copy, so the comparison further down sees a change to the program's record.
  // A reference would compare the record with itself and could not fail.
  const auto record = TrayModule::TrayIconDataView();
  const std::size_t before = standin::NotifyCalls().size();
  GetParam().script(Form());
  standin::FireMouseMove(Form(), 516);
  ASSERT_EQ(standin::Popups().size(), 1u);

  std::vector<standin::NotifyCall> focus;
  // Begins at the count taken before the menu opened, so the start-up's add and notice are left
  // out.
  for (std::size_t i = before; i < standin::NotifyCalls().size(); ++i) {
    if (standin::NotifyCalls()[i].message == platform::kNimSetFocus) {
      focus.push_back(standin::NotifyCalls()[i]);
    }
  }
  if (GetParam().focusBack) {
    // What names the icon, once, as the last request; nothing else asked.
    ASSERT_EQ(focus.size(), 1u);
    EXPECT_EQ(standin::NotifyCalls().size(), before + 1);
    ASSERT_NE(FieldText(record.szInfo), u"") << "no notice in the record: the test proves nothing";
    // The expected block is built from a new record in which only the size, the window and the
    // icon's id are set. Comparing whole blocks makes the test fail if any other field, such as
    // the last notice's text, travels with the focus request.
    TrayModule::NotifyIconData identity;
    identity.cbSize = 488;
    identity.hWnd = record.hWnd;
    identity.uID = 1;
    EXPECT_EQ(focus[0].block, TrayModule::BuildNotifyIconBlock(identity));
    const standin::NotifyBlockFields sent = focus[0].Fields();
    EXPECT_EQ(sent.hWnd, standin::kFormHwnd);
    EXPECT_EQ(sent.uFlags, 0u);
    EXPECT_EQ(sent.szTip, "");
    EXPECT_EQ(sent.szInfo, "") << "the last notice's text went along";
    EXPECT_EQ(sent.szInfoTitle, "");
    EXPECT_EQ(TrayModule::TrayIconDataView().szInfo, record.szInfo) << "the record changed";
    EXPECT_TRUE(focus[0].answer) << "the shell had no such icon";
    // PopupMenu as the sole action shows that closing with Esc neither showed the window nor began
    // an unload.
    EXPECT_EQ(standin::FormActions(), std::vector<std::string>{"PopupMenu"});
  } else {
    EXPECT_TRUE(focus.empty()) << "the focus was taken back";
  }
  // A case may carry nullptr here, as Esc does. An empty std::function tests false, and calling
  // one would throw std::bad_function_call.
  if (GetParam().check) GetParam().check(Form());
  EXPECT_TRUE(standin::MessageBoxes().empty());
}

// Application counts include the start-up's, so a click elsewhere leaves 1 and Refresh gives 2.
// Esc needs no check of its own because the focusBack branch already looks at the request, the
// record and the window's actions.
INSTANTIATE_TEST_SUITE_P(
    Closes, PopupCloseTest,
    ::testing::Values(
        PopupCloseCase{"Esc", [](FrmMain&) { standin::ScriptPopupChoice(0); }, true, nullptr},
        PopupCloseCase{"ClickOnAnotherWindow", [](FrmMain&) { standin::ScriptPopupLeft(); }, false,
                       [](FrmMain&) { EXPECT_EQ(standin::WallpaperApplications(), 1); }},
        PopupCloseCase{"About", [](FrmMain&) { standin::ScriptPopupChoice(ui::kMnuAbout); }, false,
                       [](FrmMain& f) { EXPECT_TRUE(f.Visible()); }},
        PopupCloseCase{"Refresh", [](FrmMain&) { standin::ScriptPopupChoice(ui::kMnuRefresh); }, false,
                       [](FrmMain&) { EXPECT_EQ(standin::WallpaperApplications(), 2); }},
        PopupCloseCase{"Weekday", [](FrmMain&) { standin::ScriptPopupChoice(ui::kMnuDayBase + 3); }, false,
                       [](FrmMain&) { EXPECT_EQ(standin::DialogsShown().size(), 1u); }},
        PopupCloseCase{"Exit", [](FrmMain&) { standin::ScriptPopupChoice(ui::kMnuExit); }, false,
                       [](FrmMain&) { EXPECT_TRUE(standin::ProgramEnded()); }},
        // The session ends while the menu is open: the menu closes with the
        // program, which hands nothing back.
        PopupCloseCase{"SessionEnds",
                       [](FrmMain& f) { standin::WhileModal([&f] { standin::FireEndSession(f); }); }, false,
                       [](FrmMain&) { EXPECT_TRUE(standin::ProgramEnded()); }}),
    ByName());

// Focus that cannot be handed back is no failure: the program goes on.
TEST_F(MainWindowTest, FocusTheShellRefusesOrCannotTakeIsPassedOver) {
  // Each pass starts the program anew, and only then programs the fault. The add and the notice
  // have gone through by that time, so the fault meets the third shell call, the one that hands
  // the focus back. Set earlier, it would hit the icon's add instead.
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "cannot be carried out" : "refused");
    SetUp();
    if (raise) {
      standin::Raise("Shell_NotifyIconA");
    } else {
      standin::FailWithStatus("Shell_NotifyIconA", 0);
    }
    // No choice is scripted, so the menu closes as with Esc, which is the one way of closing that
    // asks for the focus.
    standin::FireMouseMove(Form(), 516);
    EXPECT_EQ(standin::CallCount("Shell_NotifyIconA"), 3u) << "the add, the notice and the focus";
    EXPECT_TRUE(standin::MessageBoxes().empty());
    EXPECT_FALSE(standin::ProgramEnded());
    EXPECT_TRUE(IconShown());
    // A second right press, this time with a choice, shows that the failed request left no state
    // behind that blocks the menu.
    standin::ScriptPopupChoice(ui::kMnuAbout);
    standin::FireMouseMove(Form(), 516);
    EXPECT_TRUE(Form().Visible()) << "the menu works on";
  }
}

TEST_F(MainWindowTest, SeparatorsAndTheHiddenMenuRunNothing) {
  // The weekday items are kMnuDayBase + 1 to + 7, so kMnuDayBase and kMnuDayBase + 8 are the ids
  // just outside both ends. A range check that is off by one would open a file dialog here, for a
  // day that does not exist.
  for (int item : {ui::kSep1, ui::kSep2, ui::kMnuOptions, ui::kMnuDayBase, ui::kMnuDayBase + 8}) {
    standin::FireMenuClick(Form(), item);
  }
  EXPECT_TRUE(standin::FormActions().empty());
  EXPECT_TRUE(standin::DialogsShown().empty());
  // The one application is the start-up's own.
  EXPECT_EQ(standin::WallpaperApplications(), 1);
}

struct CloseCase {
  int mode;
  bool unloads;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class CloseRuleTest : public MainWindowTest, public ::testing::WithParamInterface<CloseCase> {};

// The window is shown first so that the outcomes can be told apart: a refused close must hide it
// and keep the icon and the program, while an accepted one unloads it, removes the icon with a
// single delete request and ends the program.
TEST_P(CloseRuleTest, OnlyTheUsersCloseIsRefused) {
  standin::FireMenuClick(Form(), ui::kMnuAbout);
  ASSERT_TRUE(Form().Visible());

  EXPECT_EQ(standin::FireQueryUnload(Form(), GetParam().mode), GetParam().unloads);

  EXPECT_EQ(standin::FormUnloaded(), GetParam().unloads);
  EXPECT_EQ(standin::ProgramEnded(), GetParam().unloads);
  EXPECT_EQ(IconShown(), !GetParam().unloads);
  EXPECT_EQ(DeleteRequests(), GetParam().unloads ? 1u : 0u);
  if (!GetParam().unloads) {
    EXPECT_FALSE(Form().Visible());
    // Shows that a refused close only hid the window: the same form still answers its menu and can
    // come back.
    standin::FireMenuClick(Form(), ui::kMnuAbout);
    EXPECT_TRUE(Form().Visible()) << "About shows the same window again";
  }
  EXPECT_TRUE(standin::MessageBoxes().empty());
}

// The control menu is the user's own close and the only mode refused. Unloading from code, the end
// of the session and the task manager must go through, since a refusal there would keep the
// program alive against Exit or the system.
INSTANTIATE_TEST_SUITE_P(UnloadModes, CloseRuleTest,
                         ::testing::Values(CloseCase{platform::kUnloadFormControlMenu, false},
                                           CloseCase{platform::kUnloadFormCode, true},
                                           CloseCase{platform::kUnloadAppWindows, true},
                                           CloseCase{platform::kUnloadAppTaskManager, true}));

TEST_F(MainWindowTest, ExitRemovesTheIconAndEndsWhetherShownOrHidden) {
  // Exit ends the program, so each pass needs a fresh start before it. The delete count of 1
  // therefore belongs to that pass alone.
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    SetUp();
    if (shown) standin::FireMenuClick(Form(), ui::kMnuAbout);
    standin::FireMenuClick(Form(), ui::kMnuExit);

    EXPECT_TRUE(standin::ProgramEnded());
    EXPECT_FALSE(IconShown());
    EXPECT_EQ(DeleteRequests(), 1u);
    EXPECT_TRUE(standin::MessageBoxes().empty());
    const auto& actions = standin::FormActions();
    // Keeps end() - 4 inside the list. Only the last four actions are compared because the shown
    // pass has a Show ahead of them. The 1 in "QueryUnload 1" is the mode, so Exit passes through
    // the same close rule as the other ways of closing.
    ASSERT_GE(actions.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(actions.end() - 4, actions.end()),
              (std::vector<std::string>{"QueryUnload 1", "Unload", "unloaded", "ended"}));
  }
}

// The program to start is given by its full path below the Windows directory, and the same path is
// repeated in quotes at the head of the command line. The address follows as one quoted argument
// with a slash added.
TEST_F(MainWindowTest, LinkStartsExplorerFromTheWindowsDirectory) {
  standin::FireControlClick(Form(), ui::kLabel3);

  ASSERT_EQ(standin::ProgramStarts().size(), 1u);
  const auto& start = standin::ProgramStarts()[0];
  EXPECT_EQ(start.application, u"C:\\Windows\\explorer.exe");
  EXPECT_EQ(start.commandLine, u"\"C:\\Windows\\explorer.exe\" \"" +
                                   std::u16string(ui::kPublisherAddress) + u"/\"");
  EXPECT_EQ(start.show, 2);
  EXPECT_FALSE(standin::ProgramEnded());
}

struct LinkCase {
  const char16_t* address;
  const char16_t* commandLine;  // nullptr: refused
};
// Texts of the cases print with their ASCII characters ("?" for the rest).
std::string CaseText(const char16_t* text) {
  // Works on UTF-16 units: a null pointer gives an empty text, and a character stored as a
  // surrogate pair prints as two question marks.
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += (*text < 0x80) ? static_cast<char>(*text) : '?';
  return out;
}
void PrintTo(const LinkCase& c, std::ostream* os) { *os << CaseText(c.address); }

// Needs no window or start-up: the function under test gets the Windows directory and the address
// as arguments and returns the command line.
class LinkAddressTest : public ::testing::TestWithParam<LinkCase> {};

// A refused address comes back as an empty string, which nullptr stands for in the table. A caller
// has to look for the empty result before starting anything.
TEST_P(LinkAddressTest, OnlyPlainWebAddressesMakeACommandLine) {
  const std::u16string result = PublisherLinkCommandLine(u"C:\\Windows", GetParam().address);
  if (GetParam().commandLine) {
    EXPECT_EQ(result, GetParam().commandLine);
  } else {
    EXPECT_EQ(result, u"");
  }
}

// A slash is added after the address as it stands, so ".../shop" becomes ".../shop/". The scheme
// matches in either case and keeps its spelling. Refused are other schemes, an empty host, blanks,
// tabs and line breaks, and a quotation mark: it would close the quoted argument, so that the
// /select behind it would reach explorer.exe as an argument of its own.
INSTANTIATE_TEST_SUITE_P(
    Addresses, LinkAddressTest,
    ::testing::Values(
        LinkCase{u"https://www.ferrowind.example",
                 u"\"C:\\Windows\\explorer.exe\" \"https://www.ferrowind.example/\""},
        LinkCase{u"http://ferrowind.example/shop",
                 u"\"C:\\Windows\\explorer.exe\" \"http://ferrowind.example/shop/\""},
        LinkCase{u"HTTPS://ferrowind.example",
                 u"\"C:\\Windows\\explorer.exe\" \"HTTPS://ferrowind.example/\""},
        LinkCase{u"", nullptr}, LinkCase{u"https://", nullptr}, LinkCase{u"http:///x", nullptr},
        LinkCase{u"ftp://ferrowind.example", nullptr},
        LinkCase{u"file:///C:/Windows/System32/calc.exe", nullptr},
        LinkCase{u"javascript:alert(1)", nullptr}, LinkCase{u"www.ferrowind.example", nullptr},
        LinkCase{u"https://a.example\" /select,C:\\x", nullptr},
        LinkCase{u"https://a.example /e", nullptr}, LinkCase{u"https://a.example\t", nullptr},
        LinkCase{u"https://a.example\r\ncalc", nullptr}));

// The program started again in the same session while this copy runs: the
// running window takes the start over and applies today's picture as Refresh
// does (here a new picture stored for the day since the first start). These
// starts come once the start-up's notice has stood its time.
class AnotherStartTest : public MainWindowTest {
 protected:
  // The order matters. The new picture is stored after the first start, so seeing it applied
  // proves that the setting was read again. The notices are counted next, as the base for
  // NewNotices(), and the clock moves last, to the moment at which a further start is no longer
  // passed over.
  void SetUp() override {
    MainWindowTest::SetUp();
    Store(u"Monday", kNewPicture);
    standin::AddFile(kNewPicture, 9'000);
    modifiesAtStart_ = Requests(platform::kNimModify);
    standin::AdvanceClock(kStartUpNoticeStands);
  }

  // Counts what was asked of the shell, whatever it answered. Each notice is a modify request, but
  // so is a change of the icon's picture, so the count stands for notices only while the scale
  // stays the same.
  static std::size_t Requests(std::uint32_t message) {
    std::size_t n = 0;
    for (const auto& call : standin::NotifyCalls()) n += call.message == message;
    return n;
  }
  // Notices since the first start's.
  std::size_t NewNotices() const { return Requests(platform::kNimModify) - modifiesAtStart_; }

  static constexpr char16_t kNewPicture[] = u"C:\\Pictures\\monday-2.jpg";

 private:
  std::size_t modifiesAtStart_ = 0;
};

// Follows a start that is handed over: the new copy returns without waiting, and the running
// window reads the setting again, applies the new picture and shows one notice. The single add is
// the first start's, so no second icon was asked for.
TEST_F(AnotherStartTest, TheRunningWindowAppliesTodaysPictureWithItsOneIcon) {
  EXPECT_EQ(standin::StartAgain(), platform::StartOutcome::kHandedOver);
  EXPECT_EQ(standin::LastStartWaited().count(), 0) << "the new start must not wait";
  EXPECT_EQ(Requests(platform::kNimAdd), 1u) << "a second icon";
  EXPECT_EQ(NewNotices(), 1u);
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
  EXPECT_EQ(LastNotice().text, u"Your wallpaper has been changed to your Monday preference");
  EXPECT_EQ(standin::CurrentWallpaper(), kNewPicture);
  EXPECT_TRUE(IconShown());
  EXPECT_FALSE(standin::ProgramEnded());
  EXPECT_FALSE(Form().Visible()) << "a start shows no window";
}

// busy is the operation that opens the modal. It returns once the modal has closed, so what it
// leaves behind can be checked straight after the call.
struct BusyStartCase {
  const char* name;
  std::function<void(FrmMain&)> busy;  // opens a modal with the WhileModal act in it
};
void PrintTo(const BusyStartCase& c, std::ostream* os) { *os << c.name; }

class AnotherStartWhileBusyTest : public AnotherStartTest,
                                  public ::testing::WithParamInterface<BusyStartCase> {};

// The second start happens inside the open modal, and its outcome and the notices so far are
// recorded there. The start must be taken over at once, with 0 notices at that point. Once the
// modal has closed the postponed Refresh runs, which makes it 1.
TEST_P(AnotherStartWhileBusyTest, TheNewStartEndsAtOnceAndTheRefreshWaitsForTheModal) {
  // Stays empty if no modal ever opened, which tells a callback that did not run from one that got
  // an unwelcome outcome.
  std::optional<platform::StartOutcome> outcome;
  std::size_t noticesMeanwhile = 0;
  standin::WhileModal([&] {
    outcome = standin::StartAgain();
    noticesMeanwhile = NewNotices();
  });
  GetParam().busy(Form());
  ASSERT_TRUE(outcome.has_value()) << "no modal was open";
  EXPECT_EQ(*outcome, platform::StartOutcome::kHandedOver);
  EXPECT_EQ(standin::LastStartWaited().count(), 0) << "the new start waited for the modal";
  EXPECT_EQ(noticesMeanwhile, 0u) << "Refresh ran inside the modal";
  EXPECT_EQ(NewNotices(), 1u);
  EXPECT_EQ(LastNotice().title, u"Wallpaper set");
  EXPECT_EQ(standin::CurrentWallpaper(), kNewPicture);
  EXPECT_EQ(Requests(platform::kNimAdd), 1u);
}

// Neither operation adds a modify request of its own. The popup closed without a choice asks for
// the focus, which is another message, so the single notice counted can only be the postponed
// Refresh.
INSTANTIATE_TEST_SUITE_P(
    Modals, AnotherStartWhileBusyTest,
    ::testing::Values(
        BusyStartCase{"PopupMenu", [](FrmMain& f) { standin::FireMouseMove(f, 516); }},
        // The Tuesday item's file dialog, cancelled: no notice of its own.
        BusyStartCase{"FileDialog",
                      [](FrmMain& f) { standin::FireMenuClick(f, ui::kMnuDayBase + 3); }}),
    ByName());

struct UnansweredStartCase {
  const char* name;
  standin::RunningCopy copy;
  platform::StartOutcome outcome;
  std::chrono::milliseconds waited;
};
void PrintTo(const UnansweredStartCase& c, std::ostream* os) { *os << c.name; }

class UnansweredStartTest : public AnotherStartTest,
                            public ::testing::WithParamInterface<UnansweredStartCase> {};

// Waiting times are compared exactly, not as upper limits, so a start that gives up too early
// fails as well as one that waits too long. Whatever the outcome, the window already running shows
// no new notice and keeps its icon.
TEST_P(UnansweredStartTest, TheNewStartGoesOnWithinTheBound) {
  standin::SetRunningCopy(GetParam().copy);
  EXPECT_EQ(standin::StartAgain(), GetParam().outcome);
  EXPECT_EQ(standin::LastStartWaited(), GetParam().waited);
  EXPECT_EQ(NewNotices(), 0u);
  EXPECT_TRUE(IconShown());
}

// The two outcomes differ in what was learnt. A copy that hangs or has no window uses up the whole
// bound, and the new start goes on beside it. A copy that ends is noticed after a single retry
// interval, so the new start becomes the first one.
INSTANTIATE_TEST_SUITE_P(
    Copies, UnansweredStartTest,
    ::testing::Values(
        UnansweredStartCase{"Hangs", standin::RunningCopy::kHangs,
                            platform::StartOutcome::kGoOn, platform::kHandOverBound},
        UnansweredStartCase{"NeverShowsAWindow", standin::RunningCopy::kNoWindowYet,
                            platform::StartOutcome::kGoOn, platform::kHandOverBound},
        UnansweredStartCase{"EndsWhileLookedFor", standin::RunningCopy::kEndsMeanwhile,
                            platform::StartOutcome::kFirst, platform::kHandOverRetry}),
    ByName());

TEST_F(AnotherStartTest, AStartAfterExitOrDuringTheFailureReportIsNotTakenOver) {
  {
    SCOPED_TRACE("while the report of a failure that ends the program is shown");
    std::optional<platform::StartOutcome> outcome;
    // The failing PopupMenu call never opens a menu, so the first modal to appear is the runtime's
    // error box, and the second start falls inside it. The window still exists then, but the
    // program is about to end and must not accept work it would never do.
    standin::WhileModal([&] { outcome = standin::StartAgain(); });
    standin::Raise("PopupMenu", 5);
    standin::FireMouseMove(Form(), 516);
    ASSERT_EQ(standin::MessageBoxes().size(), 1u);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, platform::StartOutcome::kGoOn) << "taken over by a program that ends";
    EXPECT_EQ(NewNotices(), 0u);
  }
  {
    SCOPED_TRACE("after Exit");
    // The first block ended the program, so this one begins with a new start.
    SetUp();
    standin::FireMenuClick(Form(), ui::kMnuExit);
    // Taken after Exit, so it already includes the delete request. An unchanged count shows that
    // the later start reached no window of the ended program.
    const std::size_t calls = standin::NotifyCalls().size();
    EXPECT_EQ(standin::StartAgain(), platform::StartOutcome::kFirst);
    EXPECT_EQ(standin::LastStartWaited().count(), 0);
    EXPECT_EQ(standin::NotifyCalls().size(), calls);
  }
}

// An update started through the package's interface starts the program
// twice at its end: a start handed over soon after the running copy's own
// start-up, on the same day, applies nothing and shows nothing; later, or on
// another date, it applies the day's picture as any start handed over.
struct StartAfterStartUpCase {
  const char* name;
  std::chrono::milliseconds after;  // since the start-up ended
  platform::LocalDate today;        // at the second start
  const char16_t* notice;           // nullptr: none
};
void PrintTo(const StartAfterStartUpCase& c, std::ostream* os) { *os << c.name; }

class StartAfterStartUpTest : public AnotherStartTest,
                              public ::testing::WithParamInterface<StartAfterStartUpCase> {
 protected:
  void SetUp() override {
    // Calls MainWindowTest::SetUp() and passes over the direct base, whose SetUp() moves the clock
    // to the end of the quiet time and would spoil the cases at its start. The base's own counter
    // therefore stays 0, so tests of this class have to use Modifies() and not NewNotices().
    MainWindowTest::SetUp();  // started on Monday 2026-12-14, the clock where it ended
    Store(u"Monday", kNewPicture);
    standin::AddFile(kNewPicture, 9'000);
    Store(u"Tuesday", kTuesdayPicture);
    standin::AddFile(kTuesdayPicture, 7'000);
    modifies_ = Requests(platform::kNimModify);
  }
  std::size_t Modifies() const { return Requests(platform::kNimModify) - modifies_; }
  static constexpr char16_t kTuesdayPicture[] = u"C:\\Pictures\\tuesday.jpg";

 private:
  std::size_t modifies_ = 0;
};

// The clock and the date are set separately, so that each condition can be broken by itself. A
// start that applies nothing must leave the first picture in place although a newer one is stored
// for Monday; that difference would give a second application away.
TEST_P(StartAfterStartUpTest, OnlyAStartSoonAfterOnTheSameDayLeavesTheFirstNotice) {
  const StartAfterStartUpCase& c = GetParam();
  const std::vector<standin::Balloon> balloonsBefore = standin::Balloons();
  standin::AdvanceClock(c.after);
  standin::SetToday(c.today.year, c.today.month, c.today.day);

  EXPECT_EQ(standin::StartAgain(), platform::StartOutcome::kHandedOver);

  EXPECT_EQ(Requests(platform::kNimAdd), 1u) << "a second icon";
  // With no new notice, the last one is still the start-up's, which also names Monday. The text
  // alone would prove nothing, so the request, balloon and application counts are checked too.
  if (c.notice == nullptr) {
    EXPECT_EQ(Modifies(), 0u);
    EXPECT_EQ(standin::Balloons().size(), balloonsBefore.size());
    EXPECT_EQ(LastNotice().title, u"Wallpaper set");
    EXPECT_EQ(LastNotice().text, u"Your wallpaper has been changed to your Monday preference");
    EXPECT_EQ(standin::CurrentWallpaper(), kMondayPicture) << "a picture applied again";
    EXPECT_EQ(standin::WallpaperApplications(), 1);
  } else {
    EXPECT_EQ(Modifies(), 1u);
    EXPECT_EQ(LastNotice().title, u"Wallpaper set");
    EXPECT_EQ(LastNotice().text, c.notice);
    EXPECT_EQ(standin::WallpaperApplications(), 2);
  }
  EXPECT_TRUE(IconShown());
}

// The first two rows after AtOnce fix the limit: one millisecond before kStartUpNoticeStands is
// still quiet, exactly kStartUpNoticeStands is not. The last two stay 1 ms after the start-up and
// change only the date, to the next day and to the same weekday a week on.
INSTANTIATE_TEST_SUITE_P(
    Starts, StartAfterStartUpTest,
    ::testing::Values(
        StartAfterStartUpCase{"AtOnce", std::chrono::milliseconds(0), {2026, 12, 14}, nullptr},
        StartAfterStartUpCase{"JustBeforeItsTimeIsUp",
                              kStartUpNoticeStands - std::chrono::milliseconds(1),
                              {2026, 12, 14}, nullptr},
        StartAfterStartUpCase{"WhenItsTimeIsUp", kStartUpNoticeStands, {2026, 12, 14},
                              u"Your wallpaper has been changed to your Monday preference"},
        // Midnight fell between: the new day's picture.
        StartAfterStartUpCase{"AtOnceOnTheNextDay", std::chrono::milliseconds(1), {2026, 12, 15},
                              u"Your wallpaper has been changed to your Tuesday preference"},
        // The same weekday is not the same day.
        StartAfterStartUpCase{"AtOnceAWeekLater", std::chrono::milliseconds(1), {2026, 12, 21},
                              u"Your wallpaper has been changed to your Monday preference"}),
    ByName());

// The quiet time is counted from the start-up, not from the last start handed over. The clock does
// not move between the two starts, so if a start renewed the quiet time, the second would show
// nothing and the count would stay at 1.
TEST_F(AnotherStartTest, EveryStartAfterTheFirstQuietTimeAppliesThePicture) {
  // Set up at the end of the quiet time: each start applies, however close
  // to the one before.
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(standin::StartAgain(), platform::StartOutcome::kHandedOver);
    EXPECT_EQ(NewNotices(), static_cast<std::size_t>(i));
  }
}

// A new taskbar knows none of the old icons, so the program has to add its own again from the
// record it keeps. The add must not carry the last notice along, yet the record must still hold it
// afterwards.
TEST_F(MainWindowTest, TaskbarRecreatedAddsTheIconAgain) {
  standin::RecreateTaskbar();
  ASSERT_FALSE(IconShown());
  // A copy again, since the record itself is read by reference after the event and compared with
  // it.
  const auto before = TrayModule::TrayIconDataView();

  standin::FireTaskbarCreated(Form());

  const auto icon = standin::FindIcon(standin::kFormHwnd);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->hIcon, standin::kFormIconHandle);
  EXPECT_EQ(icon->callbackMessage, 512u);
  EXPECT_EQ(icon->tooltip, u"Tamberlo");
  EXPECT_EQ(standin::NotifyCalls().back().message, platform::kNimAdd);
  const auto& after = TrayModule::TrayIconDataView();
  EXPECT_EQ(after.uFlags, before.uFlags);
  EXPECT_EQ(after.szInfoTitle, before.szInfoTitle);
  EXPECT_EQ(after.szInfo, before.szInfo);
  EXPECT_EQ(after.uTimeout, before.uTimeout);
  EXPECT_EQ(standin::Balloons().size(), 1u) << "the last notice is not repeated";
}

// A failure that leaves an event: the runtime reports it, removes the icon
// and ends the program.
struct UnguardedCase {
  // menuItem decides whether a popup choice is scripted. With 0 the mouse event alone has to reach
  // the failing call; otherwise the call fails inside the command chosen from the menu.
  const char* name;
  const char* call;
  int menuItem;   // 0: a mouse event
  float mouseX;
};
// Cases print as their name, which keeps the listed test names stable.
void PrintTo(const UnguardedCase& c, std::ostream* os) { *os << c.name; }

class UnguardedFailureTest : public MainWindowTest,
                             public ::testing::WithParamInterface<UnguardedCase> {};

// The fault is set after the start-up, so it meets the first such call made by the event. The
// error number given to Raise appears in the prompt, and the icon must go with one delete request
// before the program is gone.
TEST_P(UnguardedFailureTest, ShowsTheRunTimeErrorRemovesTheIconAndEnds) {
  const UnguardedCase& c = GetParam();
  standin::Raise(c.call, 1400);
  if (c.menuItem != 0) {
    standin::ScriptPopupChoice(c.menuItem);
  }
  standin::FireMouseMove(Form(), c.mouseX);

  ASSERT_EQ(standin::MessageBoxes().size(), 1u);
  const auto& box = standin::MessageBoxes()[0];
  EXPECT_EQ(box.prompt, u"Run-time error '1400':\n\nThe call " + U16(c.call) +
                            u" could not be carried out.");
  EXPECT_EQ(box.style, 16);
  EXPECT_EQ(box.title, u"Quessaly");
  EXPECT_FALSE(IconShown());
  EXPECT_EQ(DeleteRequests(), 1u);
  EXPECT_TRUE(standin::ProgramEnded());

  // Nothing reaches the window any more.
  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  // Still the start-up's single application, so the Refresh fired after the end did nothing.
  EXPECT_EQ(standin::WallpaperApplications(), 1);
}

// The last two rows fail inside a command run from the popup, so the error has to pass out through
// the menu handling and the mouse event before the runtime reports it. The last one fails on
// reading the date, which Refresh does not guard.
INSTANTIATE_TEST_SUITE_P(
    Events, UnguardedFailureTest,
    ::testing::Values(UnguardedCase{"ShowOnDoubleClick", "Show", 0, 515},
                      UnguardedCase{"PopupMenu", "PopupMenu", 0, 516},
                      UnguardedCase{"AboutFromThePopup", "Show", ui::kMnuAbout, 516},
                      UnguardedCase{"DateOfRefreshFromThePopup", "Today", ui::kMnuRefresh, 516}),
    ByName());

// Here the call answers with status 2 and is not made to raise. The status still has to become a
// run-time error, with the system's own text for that number, and end the program like the
// failures above.
TEST_F(MainWindowTest, FailingLinkStartIsReportedByTheRuntime) {
  standin::FailWithStatus("StartProgram", 2);
  standin::FireControlClick(Form(), ui::kLabel3);
  ASSERT_EQ(standin::MessageBoxes().size(), 1u);
  EXPECT_EQ(standin::MessageBoxes()[0].prompt,
            u"Run-time error '2':\n\nThe system cannot find the file specified.");
  EXPECT_TRUE(standin::ProgramEnded());
  EXPECT_FALSE(IconShown());
}

using StartUpFailureTest = FrmMainTest;

// Uses the fixture that has not yet started the program, so the fault can be set before the load
// event. The icon is added before the date is read, which means that it exists when the failure
// strikes and would be left behind if the runtime did not remove it.
TEST_F(StartUpFailureTest, FailureAtStartUpStillRemovesTheIcon) {
  standin::Raise("Today", 1400);
  standin::FireLoad(Form());
  EXPECT_TRUE(standin::ProgramEnded());
  EXPECT_EQ(standin::MessageBoxes().size(), 1u);
  EXPECT_EQ(standin::IconCount(), 0u);
}

// ---------------------------------------------------------------------------
// The screen's scale
// ---------------------------------------------------------------------------

// The program is unaware of the scale, but its icons are made at the sizes
// the shell draws them at the screen's real scale: the notification icon
// (the window's small icon) and the window's large icon.
struct ScaleCase {
  // The sizes grow in proportion to 96 dpi, from 16 and 32. At 144 dpi that is 16 * 144 / 96 = 24
  // and 32 * 144 / 96 = 48.
  const char* name;
  int dpi;
  int small;
  int large;
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class IconScaleTest : public FrmMainTest, public ::testing::WithParamInterface<ScaleCase> {
 protected:
  // The scale has to be in place before the window exists, because the window makes its icons as
  // it comes up. Set later, it would count as a change of scale and the icons would be made a
  // second time.
  void BeforeWindow() override { standin::SetDisplayDpi(GetParam().dpi); }
};

// One set of icons made shows that the sizes were right at once and not corrected afterwards. The
// handle of the small icon is then followed from the window into both start-up requests and on to
// the icon the shell holds.
TEST_P(IconScaleTest, TheIconsAreMadeAtTheSizesOfTheScreensScale) {
  StartWithMondayPicture();
  const ScaleCase& c = GetParam();
  ASSERT_EQ(standin::IconsMadeByWindow().size(), 1u);
  const standin::IconsMade& made = standin::IconsMadeByWindow()[0];
  EXPECT_EQ(made.smallSize, c.small);
  EXPECT_EQ(made.largeSize, c.large);
  EXPECT_EQ(Form().IconHandle(), made.smallHandle);
  // Every request of the start-up carries that icon.
  ASSERT_EQ(standin::NotifyCalls().size(), 2u);
  for (const auto& call : standin::NotifyCalls()) EXPECT_EQ(call.Fields().hIcon, made.smallHandle);
  const auto icon = standin::FindIcon(standin::kFormHwnd);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->hIcon, made.smallHandle);
}

INSTANTIATE_TEST_SUITE_P(Scales, IconScaleTest,
                         ::testing::Values(ScaleCase{"At100Percent", 96, 16, 32},
                                           ScaleCase{"At125Percent", 120, 20, 40},
                                           ScaleCase{"At150Percent", 144, 24, 48},
                                           ScaleCase{"At200Percent", 192, 32, 64}),
                         ByName());

// The scale changes while the program runs (started at 100 %): the icon is
// made anew and the notification icon takes it in one modify of its picture
// alone, without a notice; the record's notice and tooltip stay.
class ScaleChangeTest : public MainWindowTest, public ::testing::WithParamInterface<ScaleCase> {};

// Setting the scale only changes what the system reports; the program acts on the display change
// fired after it. For 120 dpi it must make one more pair of icons, 20 and 40, and send one modify
// with the new small one.
TEST_P(ScaleChangeTest, TheIconIsMadeAnewAndModifiedOnceWithoutANotice) {
  const ScaleCase& c = GetParam();
  const std::size_t callsBefore = standin::NotifyCalls().size();
  const std::size_t balloonsBefore = standin::Balloons().size();
  const Notice noticeBefore = LastNotice();
  const std::int32_t oldIcon = Form().IconHandle();

  standin::SetDisplayDpi(c.dpi);
  standin::FireDisplayChange(Form());

  ASSERT_EQ(standin::IconsMadeByWindow().size(), 2u);
  const standin::IconsMade& made = standin::IconsMadeByWindow().back();
  EXPECT_EQ(made.smallSize, c.small);
  EXPECT_EQ(made.largeSize, c.large);
  EXPECT_NE(made.smallHandle, oldIcon);
  EXPECT_EQ(Form().IconHandle(), made.smallHandle);

  ASSERT_EQ(standin::NotifyCalls().size(), callsBefore + 1);
  const standin::NotifyCall& call = standin::NotifyCalls().back();
  EXPECT_EQ(call.message, platform::kNimModify);
  EXPECT_TRUE(call.answer);
  const standin::NotifyBlockFields fields = call.Fields();
  // With NIF_ICON as the only flag the shell takes over the picture and leaves the rest of the
  // icon alone. That is why the tooltip and the callback message are still found unchanged below,
  // and why no balloon appears.
  EXPECT_EQ(fields.uFlags, TrayModule::NIF_ICON);
  EXPECT_EQ(fields.hWnd, standin::kFormHwnd);
  EXPECT_EQ(fields.uID, 1u);
  EXPECT_EQ(fields.hIcon, made.smallHandle);
  EXPECT_EQ(standin::Balloons().size(), balloonsBefore) << "a notice shown again";
  EXPECT_EQ(standin::IconCount(), 1u);
  const auto icon = standin::FindIcon(standin::kFormHwnd);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->hIcon, made.smallHandle);
  EXPECT_EQ(icon->tooltip, u"Tamberlo");
  EXPECT_EQ(icon->callbackMessage, 512u);
  EXPECT_EQ(LastNotice().title, noticeBefore.title);
  EXPECT_EQ(LastNotice().text, noticeBefore.text);

  // The same scale again: nothing is made and nothing asked of the shell.
  standin::FireDisplayChange(Form());
  EXPECT_EQ(standin::IconsMadeByWindow().size(), 2u);
  EXPECT_EQ(standin::NotifyCalls().size(), callsBefore + 1);

  // The next notice carries the new icon, and so does the icon added again
  // for a new taskbar.
  standin::FireMenuClick(Form(), ui::kMnuRefresh);
  EXPECT_EQ(standin::NotifyCalls().back().Fields().hIcon, made.smallHandle);
  EXPECT_EQ(standin::FindIcon(standin::kFormHwnd)->hIcon, made.smallHandle);
  standin::RecreateTaskbar();
  standin::FireTaskbarCreated(Form());
  ASSERT_TRUE(standin::FindIcon(standin::kFormHwnd));
  EXPECT_EQ(standin::FindIcon(standin::kFormHwnd)->hIcon, made.smallHandle);
}

// There is no row for 96 dpi, since the program starts at that scale and the change would be none.
// The test below covers that case.
INSTANTIATE_TEST_SUITE_P(Scales, ScaleChangeTest,
                         ::testing::Values(ScaleCase{"To125Percent", 120, 20, 40},
                                           ScaleCase{"To150Percent", 144, 24, 48},
                                           ScaleCase{"To200Percent", 192, 32, 64}),
                         ByName());

// The two events are told apart by their requests. The display change at an unchanged scale asks
// nothing, and the new-taskbar event tries one add. No modify may follow it, because the icon
// already has the right size.
TEST_F(MainWindowTest, ADisplayChangeAtTheSameScaleDoesNothing) {
  const std::size_t calls = standin::NotifyCalls().size();
  const std::int32_t icon = Form().IconHandle();
  standin::FireDisplayChange(Form());
  standin::FireTaskbarCreated(Form());  // the icon still there: the add is refused
  EXPECT_EQ(standin::IconsMadeByWindow().size(), 1u);
  EXPECT_EQ(Form().IconHandle(), icon);
  ASSERT_EQ(standin::NotifyCalls().size(), calls + 1);
  EXPECT_EQ(standin::NotifyCalls().back().message, platform::kNimAdd);
}

// Both display changes arrive while the menu is open and must be held back until it closes, then
// lead to one new pair of icons and one modify, not two. The menu is closed by a click elsewhere
// because Esc would add a focus request and blur the count.
TEST_F(MainWindowTest, AScaleChangeWhileTheMenuIsOpenWaitsForIt) {
  // Closed by a click elsewhere: the icon's change is the one request after.
  standin::ScriptPopupLeft();
  std::size_t callsMeanwhile = 0;
  const std::size_t callsBefore = standin::NotifyCalls().size();
  standin::WhileModal([&] {
    standin::SetDisplayDpi(144);
    standin::FireDisplayChange(Form());
    standin::FireDisplayChange(Form());
    callsMeanwhile = standin::NotifyCalls().size() - callsBefore;
  });
  standin::FireMouseMove(Form(), 516);
  ASSERT_EQ(standin::Popups().size(), 1u);
  EXPECT_EQ(callsMeanwhile, 0u) << "the icon changed while the menu was open";
  ASSERT_EQ(standin::NotifyCalls().size(), callsBefore + 1);
  EXPECT_EQ(standin::NotifyCalls().back().Fields().uFlags, TrayModule::NIF_ICON);
  EXPECT_EQ(standin::IconsMadeByWindow().size(), 2u);
  EXPECT_EQ(standin::IconsMadeByWindow().back().smallSize, 24);
}

// The new taskbar and the new scale are met in one event, in a fixed order: first the add, so that
// there is an icon, then the modify that gives it the picture made for 192 dpi, 32 wide. A modify
// sent first would find no icon to change.
TEST_F(MainWindowTest, ANewTaskbarOnAScreenOfAnotherScaleGetsTheIconAtItsSize) {
  standin::RecreateTaskbar();
  standin::SetDisplayDpi(192);
  const std::size_t callsBefore = standin::NotifyCalls().size();

  standin::FireTaskbarCreated(Form());

  ASSERT_EQ(standin::NotifyCalls().size(), callsBefore + 2);
  EXPECT_EQ(standin::NotifyCalls()[callsBefore].message, platform::kNimAdd);
  EXPECT_EQ(standin::NotifyCalls().back().message, platform::kNimModify);
  EXPECT_EQ(standin::NotifyCalls().back().Fields().uFlags, TrayModule::NIF_ICON);
  EXPECT_EQ(standin::IconCount(), 1u);
  const auto icon = standin::FindIcon(standin::kFormHwnd);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->hIcon, Form().IconHandle());
  EXPECT_EQ(standin::IconsMadeByWindow().back().smallSize, 32);
  EXPECT_EQ(standin::Balloons().size(), 1u) << "the last notice is not repeated";
}

// The count is taken after Exit and so includes the delete. A display change that still reached
// the window would make a second pair of icons and ask the shell to modify an icon that is gone.
TEST_F(MainWindowTest, AScaleChangeAfterExitReachesNothing) {
  standin::FireMenuClick(Form(), ui::kMnuExit);
  const std::size_t calls = standin::NotifyCalls().size();
  standin::SetDisplayDpi(144);
  standin::FireDisplayChange(Form());
  EXPECT_EQ(standin::NotifyCalls().size(), calls);
  EXPECT_EQ(standin::IconsMadeByWindow().size(), 1u);
}

}  // namespace
}  // namespace tamberlo_test
