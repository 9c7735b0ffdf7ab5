// The stand-in form runtime: one window without a screen. Tests raise its
// events; what it shows, hides and pops up is recorded. The events go
// through the same guard and busy rule as on Windows.
#include "platform/standin/form_standin.h"

#include <array>
#include <deque>
#include <utility>
#include <variant>

#include "platform/common/about_colours.h"
#include "platform/common/event_guard.h"
#include "platform/common/menu_theme.h"
#include "ui.h"

namespace standin {
namespace {

// A dialog closed with OK. A filterIndex of 0 means the script names no filter, and ShowOpen then
// keeps the index the dialog already had.
struct Chosen {
  std::u16string path;
  int filterIndex;
};
// Also what ShowOpen assumes when no outcome was scripted, so an unscripted dialog behaves as
// cancelled.
struct Cancelled {};
struct Failed {
  std::int32_t number;
  std::u16string description;
};
using DialogOutcome = std::variant<Chosen, Cancelled, Failed>;

// The stand-in's messages that are held while busy (HeldMessage::message).
constexpr std::uint32_t kCloseMessage = 1;          // wParam: the unload mode
constexpr std::uint32_t kTaskbarCreatedMessage = 2;
constexpr std::uint32_t kAnotherStartMessage = 3;
constexpr std::uint32_t kDisplayChangeMessage = 4;
constexpr std::uint32_t kAppModeChangeMessage = 5;

// A scripted popup choice: the user goes to another window.
constexpr int kLeaveMenu = -1;

// The handles of icons made anew: apart from the constants of the header.
constexpr std::int32_t kFirstRemadeIcon = 0x00040100;

// The system's icon sizes at `dpi`, rounded as MulDiv rounds.
int SizeAt(int sizeAt96, int dpi) { return (sizeAt96 * dpi + 48) / 96; }

// Everything a test can set or read back about the window, apart from the busy rule, which Busy()
// keeps separately. The initial values here are what ResetForm restores, so a new field needs a
// default that suits a fresh test.
struct FormState {
  std::int32_t hWnd = kFormHwnd;
  std::int32_t icon = kFormIconHandle;
  int scaleMode = platform::kScalePixels;
  float twipsPerPixelX = 15.0f;
  std::vector<std::string> actions;
  bool unloaded = false;
  bool ended = false;
  std::vector<PopupShown> popups;
  // Taken from the front, one for each popup shown. An empty queue or a 0 counts as closing the
  // menu without a choice.
  std::deque<int> popupChoices;
  std::vector<DialogPropertySet> propertySets;
  std::vector<DialogShown> dialogs;
  std::deque<DialogOutcome> dialogOutcomes;
  // Held messages handed back when the window's thread became idle, to be
  // raised before the Fire call returns (as a message loop would).
  std::deque<platform::HeldMessage> posted;
  // Runs once, inside the next modal call that completes; RunModal empties it before calling it.
  std::function<void()> whileModal;
  // The window's copy as a new start finds it.
  platform::Form* running = nullptr;
  RunningCopy runningCopy = RunningCopy::kAnswers;
  // Moves only when a test advances it or a simulated start waits, so SteadyTime() stands still
  // between those steps.
  std::chrono::milliseconds clock{0};
  std::chrono::milliseconds lastStartWaited{0};
  int dpi = 96;
  // The first entry comes from building the window, so a test that counts remade icons has to
  // start after it.
  std::vector<IconsMade> iconsMade;
  std::int32_t nextIcon = kFirstRemadeIcon;
  platform::SystemVersion version{10, 0, 19045};
  bool appModeEntries = true;
  bool refreshPolicyEntry = true;
  std::vector<std::string> menuThemeLog;
  bool highContrast = false;
  // By GetSysColor's number (only those of platform::SystemColour are read).
  std::array<std::uint32_t, 31> sysColours = [] {
    std::array<std::uint32_t, 31> c{};
    c[static_cast<int>(platform::SystemColour::kWindowText)] = 0x000000;
    c[static_cast<int>(platform::SystemColour::kButtonFace)] = 0xF0F0F0;
    c[static_cast<int>(platform::SystemColour::kButtonText)] = 0x000000;
    c[static_cast<int>(platform::SystemColour::kHotLight)] = 0xCC6600;
    return c;
  }();
  std::vector<AboutDrawing> drawings;
};

FormState& State() {
  static FormState state;
  return state;
}

// The callback the busy rule uses to hand a held message back. It may not throw, so a message that
// finds no memory for its queue entry is dropped.
void Post(const platform::HeldMessage& message) noexcept {
  try {
    State().posted.push_back(message);
  } catch (...) {
  }
}

// One rule is shared by each window's guard and by RunModal. That sharing is what makes an open
// dialog or menu count as busy for the window's events.
platform::BusyRule& Busy() {
  static platform::BusyRule rule(&Post);
  return rule;
}

// Callers run this before they record or change anything, so a call made to fail leaves no trace:
// a failing Show adds no "Show" action and leaves the window's visibility as it was.
void EnterRaising(std::string_view call) {
  if (auto status = Enter(call)) {
    throw platform::Failure(*status, platform::DescribeError(*status));
  }
}

std::u16string Widen(std::string_view text) {
  std::u16string out;
  // The unsigned type matters where char is signed: byte 0xE9 becomes U+00E9, while a signed char
  // would be sign-extended to 0xFFE9. Bytes are widened one by one, so this suits ASCII and
  // Latin-1 but does not decode UTF-8.
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

std::u16string Decimal(std::int64_t number) { return Widen(std::to_string(number)); }

// The system's side of the menu's theme, as set by the test.
class StandinAppMode final : public platform::AppModeSystem {
 public:
  platform::SystemVersion Version() noexcept override { return State().version; }
  platform::AppModeEntries FindEntries() noexcept override {
    Log("FindEntries");
    // The refresh entry is reported only together with the app mode entries; switching those off
    // hides both, whatever refreshPolicyEntry says.
    return {State().appModeEntries, State().appModeEntries && State().refreshPolicyEntry};
  }
  void RefreshImmersiveColorPolicyState() noexcept override {
    Log("RefreshImmersiveColorPolicyState");
  }
  void SetPreferredAppMode(int mode) noexcept override {
    Log(mode == platform::kAppModeAllowDark ? "SetPreferredAppMode 1"
                                            : "SetPreferredAppMode " + std::to_string(mode));
  }
  void FlushMenuThemes() noexcept override { Log("FlushMenuThemes"); }

  // Static so that FormRuntime::PopupMenu can write to the same log. A test can then check that
  // the theme calls came before the menu was shown. An entry that finds no memory is lost, since
  // the callers may not throw.
  static void Log(std::string entry) noexcept {
    try {
      State().menuThemeLog.push_back(std::move(entry));
    } catch (...) {
    }
  }
};

// The system's side of the About window's colours, as set by the test.
class StandinContrast final : public platform::ContrastSystem {
 public:
  explicit StandinContrast(std::function<void()> redraw) : redraw_(std::move(redraw)) {}
  bool HighContrastOn() noexcept override { return State().highContrast; }
  void Redraw() noexcept override { redraw_(); }

 private:
  std::function<void()> redraw_;
};

std::uint32_t Resolve(const platform::Colour& colour) {
  // System colours are looked up at the moment of drawing, so a drawing already recorded keeps its
  // old values. The index is not checked and must stay below the table's 31 entries.
  return colour.fromSystem ? State().sysColours[static_cast<std::size_t>(colour.system)]
                           : colour.rgb;
}

void RecordProperty(const char* property, std::u16string value) {
  State().propertySets.push_back({property, std::move(value)});
}

}  // namespace
}  // namespace standin

namespace platform {

// The window's side of the guard: the Fire functions pass events to the guard, and the guard calls
// back through FormHost to ask about, carry out and finish an unload. It registers itself as the
// running copy, and its destructor has to undo every place that holds the form's address.
class FormRuntime final : public FormHost {
 public:
  explicit FormRuntime(Form& form) : form_(form), guard_(*this, standin::Busy()) {
    // As on Windows: before any menu.
    menuTheme_.Follow();
    auto& state = standin::State();
    // The first icon keeps the handle already in the state, so SetFormHandles called before the
    // window is built decides it. Only later icons take handles from nextIcon.
    made_ = {standin::SizeAt(32, state.dpi), standin::SizeAt(16, state.dpi), state.icon};
    state.iconsMade.push_back(made_);
    // The window built last is the one a new start finds.
    state.running = &form_;
  }
  ~FormRuntime() {
    // A newer window may have taken this place already, and its entry must stay.
    if (standin::State().running == &form_) standin::State().running = nullptr;
    standin::Busy().Forget(&form_);
    // Messages already handed back carry the form's address too. Left in the queue, they would
    // make DeliverPosted use a destroyed window.
    std::erase_if(standin::State().posted,
                  [this](const HeldMessage& m) { return m.window == &form_; });
  }
  FormRuntime(const FormRuntime&) = delete;
  FormRuntime& operator=(const FormRuntime&) = delete;

  EventGuard& Guard() { return guard_; }
  MenuTheme& Theme() { return menuTheme_; }
  bool visible = false;

  // As the Windows runtime: new icons only when the sizes changed, then the
  // event.
  void CheckDisplayScale() {
    auto& state = standin::State();
    const int large = standin::SizeAt(32, state.dpi);
    const int small = standin::SizeAt(16, state.dpi);
    // Compares rounded sizes, not the dpi. Going from 96 to 97 dpi still gives 32 and 16, so
    // nothing happens; 100 dpi gives (3200 + 48) / 96 = 33 and (1600 + 48) / 96 = 17, so new icons
    // are made.
    if (large == made_.largeSize && small == made_.smallSize) return;
    made_ = {large, small, state.nextIcon};
    state.nextIcon += 0x10;
    // Must come before the event, because IconHandle() reads this value and the handler is
    // promised the new icon. With made_ updated as well, a further check from inside the handler
    // finds nothing to do.
    state.icon = made_.smallHandle;
    state.iconsMade.push_back(made_);
    form_.OnDisplayScaleChanged();
  }

  void Show() {
    standin::EnterRaising("Show");
    standin::State().actions.emplace_back("Show");
    // The colours are read before the window counts as visible and is drawn. Draw does nothing
    // while the window is hidden, so the flag has to be set before that call.
    colours_.Read();
    visible = true;
    Draw();
  }

  AboutColours& Colours() { return colours_; }

  void Hide() {
    standin::EnterRaising("Hide");
    standin::State().actions.emplace_back("Hide");
    visible = false;
  }

  // The shown window drawn as the Windows runtime draws it: its labels'
  // colours by the rule of about_colours.h, the system's as they are now.
  void Draw() noexcept {
    // Colour changes reach this through the redraw callback even while the window is hidden; they
    // must not record a drawing then.
    if (!visible) return;
    try {
      const auto layout = [](int id) -> const ui::LabelLayout& {
        for (const ui::LabelLayout& label : ui::kLabels) {
          if (label.id == id) return label;
        }
        // An id that is not in the table falls back to the first label, so the returned reference
        // is valid as long as the table has an entry.
        return ui::kLabels[0];
      };
      const ui::LabelLayout& title = layout(ui::kLabel1);
      const ui::LabelLayout& link = layout(ui::kLabel3);
      standin::State().drawings.push_back(
          {standin::Resolve(colours_.Background()),
           standin::Resolve(colours_.Text(title.textColor, title.link)),
           standin::Resolve(colours_.Text(link.textColor, link.link))});
    } catch (...) {
    }
  }

  PopupOutcome PopupMenu(int menu, int defaultItem) {
    auto& state = standin::State();
    standin::EnterRaising("PopupMenu");
    int choice = 0;
    // The choice is taken inside the modal part, but its click is raised only after RunModal has
    // returned and its busy scope has ended.
    standin::RunModal([&] {
      state.actions.emplace_back("PopupMenu");
      standin::StandinAppMode::Log("PopupMenu");
      state.popups.push_back({menu, defaultItem});
      if (!state.popupChoices.empty()) {
        choice = state.popupChoices.front();
        state.popupChoices.pop_front();
      }
    });
    if (choice == standin::kLeaveMenu) return PopupOutcome::kLeft;
    // An action set with WhileModal may have ended the program while the menu was open; that
    // counts as leaving the menu, not as dismissing it.
    if (choice == 0) return guard_.Ended() ? PopupOutcome::kLeft : PopupOutcome::kDismissed;
    // The chosen item's click is part of the event that showed the menu.
    form_.OnMenuClick(choice);
    return PopupOutcome::kChosen;
  }

  // FormHost
  void QueryUnload(bool& cancel, int unloadMode) override {
    // Appended rather than "QueryUnload " + std::to_string(...): GCC 12 at -O2
    // warns (-Wrestrict) inside libstdc++ about that operator+.
    std::string action = "QueryUnload ";
    action += std::to_string(unloadMode);
    standin::State().actions.push_back(std::move(action));
    // Recorded before the handler runs, so whatever the handler itself does appears after this
    // entry in the actions.
    form_.OnQueryUnload(cancel, unloadMode);
  }
  void Unload() override {
    standin::State().actions.emplace_back("Unload");
    form_.OnUnload();
  }
  // May not throw, so the two flags are set before the log entries that need memory: FormUnloaded
  // and ProgramEnded are right even if the log is cut short. Messages still held for the window
  // are forgotten first.
  void End(int /*exitCode*/) noexcept override {
    auto& state = standin::State();
    standin::Busy().Forget(&form_);
    state.unloaded = true;
    // The window was the program's only one: the program ends with it.
    state.ended = true;
    try {
      state.actions.emplace_back("unloaded");
      state.actions.emplace_back("ended");
    } catch (...) {
    }
  }

 private:
  Form& form_;
  // Members are built in the order declared here: the theme takes appMode_ and the colours take
  // contrast_, so each of those must stay above its user.
  standin::StandinAppMode appMode_;
  MenuTheme menuTheme_{appMode_};
  standin::StandinContrast contrast_{[this] { Draw(); }};
  AboutColours colours_{contrast_};
  standin::IconsMade made_;
  EventGuard guard_;
};

}  // namespace platform

namespace standin {
namespace {

// Describes a request so that it can be raised later. Only the number and wParam survive the wait,
// not the code to run, so DeliverPosted needs a branch for each number used here.
platform::HeldMessage Held(platform::Form& form, std::uint32_t message, std::uintptr_t wParam) {
  platform::HeldMessage m;
  m.window = &form;
  m.message = message;
  m.wParam = wParam;
  return m;
}

// Raises what was handed back once nothing is in progress any more.
void DeliverPosted() {
  auto& state = State();
  // Busy is tested again on each turn, because a delivered event can change it. Messages added by
  // a handler are delivered in the same loop; if something is still in progress, the rest wait for
  // a later call.
  while (!Busy().Busy() && !state.posted.empty()) {
    // Copied and removed before it is raised. A handler that fires another event enters this
    // function again, and would otherwise find the same message still at the front.
    const platform::HeldMessage m = state.posted.front();
    state.posted.pop_front();
    auto& form = *static_cast<platform::Form*>(const_cast<void*>(m.window));
    if (m.message == kCloseMessage) {
      form.Runtime().Guard().Close(m, static_cast<int>(m.wParam));
    } else if (m.message == kTaskbarCreatedMessage) {
      form.Runtime().Guard().Request(m, [&form] {
        form.OnTaskbarCreated();
        form.Runtime().CheckDisplayScale();
      });
    } else if (m.message == kDisplayChangeMessage) {
      form.Runtime().Guard().Request(m, [&form] { form.Runtime().CheckDisplayScale(); });
    } else if (m.message == kAppModeChangeMessage) {
      form.Runtime().Guard().Request(m, [&form] { form.Runtime().Theme().ModeChanged(); });
    } else if (m.message == kAnotherStartMessage) {
      form.Runtime().Guard().Request(m, [&form] { form.OnAnotherStart(); });
    }
  }
}

}  // namespace

void ResetForm() {
  // Replaces the whole state at once, including the pointer to the running copy, so a window built
  // before the reset is no longer found by StartAgain.
  State() = FormState{};
  Busy().Reset();
}

void SetFormHandles(std::int32_t hWnd, std::int32_t iconHandle) {
  State().hWnd = hWnd;
  State().icon = iconHandle;
}
void SetScaleMode(int scaleMode) { State().scaleMode = scaleMode; }
void SetTwipsPerPixelX(float twips) { State().twipsPerPixelX = twips; }

void FireLoad(platform::Form& form) {
  form.Runtime().Guard().RaiseLoad([&] { form.OnLoad(); });
  DeliverPosted();
}

// The arguments are reordered for the handler, which takes button and shift before the
// coordinates.
void FireMouseMove(platform::Form& form, float x, int button, int shift, float y) {
  form.Runtime().Guard().Input([&] { form.OnMouseMove(button, shift, x, y); });
  DeliverPosted();
}

bool FireQueryUnload(platform::Form& form, int unloadMode) {
  // The mode is passed twice: directly for a close handled now, and in wParam for one that is
  // held, from which DeliverPosted reads it back.
  form.Runtime().Guard().Close(Held(form, kCloseMessage, static_cast<std::uintptr_t>(unloadMode)),
                               unloadMode);
  DeliverPosted();
  // Tells whether the window is unloaded by now, not what this request achieved: false when the
  // handler cancelled or the close is still held, and true if the window had been unloaded
  // earlier.
  return State().unloaded;
}

void FireMenuClick(platform::Form& form, int item) {
  form.Runtime().Guard().Raise([&] { form.OnMenuClick(item); });
  DeliverPosted();
}

void FireControlClick(platform::Form& form, int control) {
  form.Runtime().Guard().Input([&] { form.OnControlClick(control); });
  DeliverPosted();
}

void FireTaskbarCreated(platform::Form& form) {
  // The icons are added again before the scale is checked. DeliverPosted repeats these two steps
  // for a held message, so a change here has to be made there too.
  form.Runtime().Guard().Request(Held(form, kTaskbarCreatedMessage, 0), [&] {
    form.OnTaskbarCreated();
    form.Runtime().CheckDisplayScale();
  });
  DeliverPosted();
}

void FireEndSession(platform::Form& form) {
  form.Runtime().Guard().EndSession();
  DeliverPosted();
}

// Changes only the value. The window notices at its next scale check, for example through
// FireDisplayChange.
void SetDisplayDpi(int dpi) { State().dpi = dpi; }
const std::vector<IconsMade>& IconsMadeByWindow() { return State().iconsMade; }

void FireDisplayChange(platform::Form& form) {
  form.Runtime().Guard().Request(Held(form, kDisplayChangeMessage, 0),
                                 [&] { form.Runtime().CheckDisplayScale(); });
  DeliverPosted();
}

void FireSettingChange(platform::Form& form, std::u16string_view area) {
  if (platform::IsAppModeChange(area)) {
    form.Runtime().Guard().Request(Held(form, kAppModeChangeMessage, 0),
                                   [&] { form.Runtime().Theme().ModeChanged(); });
  }
  // Requested for any area, so an app mode change makes two requests, the theme first.
  form.Runtime().Guard().Request(Held(form, kDisplayChangeMessage, 0),
                                 [&] { form.Runtime().CheckDisplayScale(); });
  DeliverPosted();
}

void SetHighContrast(bool on) { State().highContrast = on; }
void SetSystemColour(platform::SystemColour which, std::uint32_t rgb) {
  State().sysColours[static_cast<std::size_t>(which)] = rgb;
}
void FireSysColorChange(platform::Form& form) {
  // Goes straight to the colours and not through the guard, so unlike the scale check it is not
  // held while a dialog or menu is open.
  form.Runtime().Colours().Changed();
  DeliverPosted();
}
void FireSystemSettingChange(platform::Form& form, std::uintptr_t setting) {
  if (platform::IsHighContrastChange(setting)) form.Runtime().Colours().Changed();
  form.Runtime().Guard().Request(Held(form, kDisplayChangeMessage, 0),
                                 [&] { form.Runtime().CheckDisplayScale(); });
  DeliverPosted();
}
const std::vector<AboutDrawing>& AboutDrawings() { return State().drawings; }

void SetSystemVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
  State().version = {major, minor, build};
}
void SetAppModeEntries(bool present) { State().appModeEntries = present; }
void SetRefreshPolicyEntry(bool present) { State().refreshPolicyEntry = present; }
const std::vector<std::string>& MenuThemeLog() { return State().menuThemeLog; }

namespace {

// A new start's view of the stand-in: the window's copy as scripted.
class StandinProbe final : public platform::StartProbe {
 public:
  Clock::time_point Now() override { return Clock::time_point(State().clock); }
  bool OthersMarked() override { return Copy() != nullptr; }
  bool MarkerFreed(std::chrono::milliseconds wait) override {
    // No real time passes: the full wait is added to the scripted clock, even when the answer is
    // that the other copy has ended.
    State().clock += wait;
    return State().runningCopy == RunningCopy::kEndsMeanwhile;
  }
  std::vector<std::uintptr_t> RunningWindows() override {
    platform::Form* copy = Copy();
    const RunningCopy how = State().runningCopy;
    // In these two cases OthersMarked still says yes, so the new start sees a marked copy that has
    // no window to hand over to.
    if (copy == nullptr || how == RunningCopy::kNoWindowYet || how == RunningCopy::kEndsMeanwhile) {
      return {};
    }
    // The form's address serves as the window number, and HandOver casts it back. Only numbers
    // returned from here may be passed to it.
    return {reinterpret_cast<std::uintptr_t>(copy)};
  }
  bool HandOver(std::uintptr_t window, std::chrono::milliseconds bound) override {
    auto& form = *reinterpret_cast<platform::Form*>(window);
    // A hanging copy uses up the whole time limit before the hand-over fails: a bound of 200 ms
    // moves the clock by 200 ms.
    if (State().runningCopy == RunningCopy::kHangs) {
      State().clock += bound;
      return false;
    }
    // A program that is ending takes nothing over.
    if (form.Runtime().Guard().Ended()) return false;
    form.Runtime().Guard().Request(Held(form, kAnotherStartMessage, 0),
                                   [&form] { form.OnAnotherStart(); });
    // Accepted even if the running copy is busy and the event is only held for later.
    return true;
  }

 private:
  static platform::Form* Copy() {
    platform::Form* copy = State().running;
    // After the program has ended the form object may still exist in the test, but a new start
    // must no longer find it.
    return copy != nullptr && !State().ended ? copy : nullptr;
  }
};

}  // namespace

void SetRunningCopy(RunningCopy how) { State().runningCopy = how; }

platform::StartOutcome StartAgain() {
  StandinProbe probe;
  const auto began = State().clock;
  const platform::StartOutcome outcome = platform::DecideStart(probe);
  // The simulated waits are the difference on the scripted clock. This is read before
  // DeliverPosted, so handlers run there cannot add to it.
  State().lastStartWaited = State().clock - began;
  DeliverPosted();
  return outcome;
}

std::chrono::milliseconds LastStartWaited() { return State().lastStartWaited; }

void AdvanceClock(std::chrono::milliseconds by) { State().clock += by; }

void WhileModal(std::function<void()> act) { State().whileModal = std::move(act); }

// Keeps the busy rule engaged for the whole call, so requests fired from the WhileModal action are
// held as they would be behind an open dialog. The scripted outcome is taken first; the action can
// therefore script only the next dialog or menu, not this one.
void RunModal(const std::function<void()>& modal) {
  platform::BusyScope busy(Busy());
  modal();
  // Emptied before it is called, so an action that opens another modal call does not run itself
  // again, and may set a new action for it. If modal() throws, the action stays in place.
  if (auto act = std::exchange(State().whileModal, nullptr)) act();
}

const std::vector<std::string>& FormActions() { return State().actions; }
bool FormUnloaded() { return State().unloaded; }
bool ProgramEnded() { return State().ended; }
const std::vector<PopupShown>& Popups() { return State().popups; }
// Item 0 reads as a dismissal and -1 as leaving the menu, so a real choice needs another number.
void ScriptPopupChoice(int item) { State().popupChoices.push_back(item); }
void ScriptPopupLeft() { State().popupChoices.push_back(kLeaveMenu); }

const std::vector<DialogPropertySet>& DialogPropertySets() { return State().propertySets; }
const std::vector<DialogShown>& DialogsShown() { return State().dialogs; }
void ScriptDialogChoose(std::u16string path, int filterIndex) {
  State().dialogOutcomes.emplace_back(Chosen{std::move(path), filterIndex});
}
void ScriptDialogCancel() { State().dialogOutcomes.emplace_back(Cancelled{}); }
void ScriptDialogFailure(std::int32_t number, std::u16string description) {
  State().dialogOutcomes.emplace_back(Failed{number, std::move(description)});
}

}  // namespace standin

namespace platform {

// Runs before the derived window class is built, so the runtime may keep the reference here but
// must raise no event: a virtual call would reach only the empty handlers of Form.
Form::Form() : runtime_(std::make_unique<FormRuntime>(*this)) {}
// Defined here because the header only declares FormRuntime, and unique_ptr needs the complete
// type to destroy it.
Form::~Form() = default;

std::int32_t Form::hWnd() const { return standin::State().hWnd; }
std::u16string Form::Caption() const { return ui::kCaption; }
std::int32_t Form::IconHandle() const { return standin::State().icon; }
int Form::ScaleMode() const { return standin::State().scaleMode; }
bool Form::Visible() const { return runtime_->visible; }
void Form::Show() { runtime_->Show(); }
void Form::Hide() { runtime_->Hide(); }
void Form::Unload() { runtime_->Guard().Unload(kUnloadFormCode); }
PopupOutcome Form::PopupMenu(int menu, int defaultItem) {
  return runtime_->PopupMenu(menu, defaultItem);
}

float TwipsPerPixelX() { return standin::State().twipsPerPixelX; }

// Not among the calls that can be made to fail: the system's steady clock
// cannot fail.
std::chrono::milliseconds SteadyTime() { return standin::State().clock; }

CommonDialog::CommonDialog(Form& owner) : owner_(owner) {}
CommonDialog::~CommonDialog() = default;

void CommonDialog::SetDialogTitle(std::u16string_view value) {
  dialogTitle_ = value;
  standin::RecordProperty("DialogTitle", dialogTitle_);
}
void CommonDialog::SetFilter(std::u16string_view value) {
  filter_ = value;
  standin::RecordProperty("Filter", filter_);
}
void CommonDialog::SetFilterIndex(int value) {
  filterIndex_ = value;
  standin::RecordProperty("FilterIndex", standin::Decimal(value));
}
void CommonDialog::SetFlags(std::int32_t value) {
  flags_ = value;
  standin::RecordProperty("Flags", standin::Decimal(value));
}
void CommonDialog::SetCancelError(bool value) {
  cancelError_ = value;
  standin::RecordProperty("CancelError", value ? u"True" : u"False");
}
// Records only what the program sets; the name ShowOpen stores after OK does not appear among the
// property sets.
void CommonDialog::SetFileName(std::u16string_view value) {
  fileName_ = value;
  standin::RecordProperty("FileName", fileName_);
}

void CommonDialog::ShowOpen() {
  auto& state = standin::State();
  standin::EnterRaising("ShowOpen");
  (void)owner_;  // the dialog would be owned by this window
  standin::DialogOutcome outcome = standin::Cancelled{};
  standin::RunModal([&] {
    // Taken before the outcome is applied, so the record shows the properties as the program left
    // them, not the chosen file.
    state.dialogs.push_back({dialogTitle_, filter_, filterIndex_, flags_, cancelError_, fileName_});
    if (!state.dialogOutcomes.empty()) {
      outcome = std::move(state.dialogOutcomes.front());
      state.dialogOutcomes.pop_front();
    }
  });
  if (auto* chosen = std::get_if<standin::Chosen>(&outcome)) {
    fileName_ = chosen->path;
    if (chosen->filterIndex != 0) filterIndex_ = chosen->filterIndex;
  } else if (auto* failed = std::get_if<standin::Failed>(&outcome)) {
    // Raised whether or not CancelError is set; that flag governs only the cancelled case. With it
    // off, a cancel returns normally and leaves FileName as it was.
    throw Failure(failed->number, failed->description);
  } else if (cancelError_) {
    throw Failure(kErrCancel, DescribeError(kErrCancel));
  }
}

}  // namespace platform
