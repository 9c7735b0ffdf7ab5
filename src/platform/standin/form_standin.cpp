// The stand-in form runtime: one window without a screen. Tests raise its
// events; what it shows, hides and pops up is recorded.
#include "platform/standin/form_standin.h"

#include <deque>
#include <new>
#include <variant>

#include "ui.h"

namespace standin {
namespace {

struct Chosen {
  std::u16string path;
  int filterIndex;
};
struct Cancelled {};
struct Failed {
  std::int32_t number;
  std::u16string description;
};
using DialogOutcome = std::variant<Chosen, Cancelled, Failed>;

struct FormState {
  std::int32_t hWnd = kFormHwnd;
  std::int32_t icon = kFormIconHandle;
  int scaleMode = platform::kScalePixels;
  float twipsPerPixelX = 15.0f;
  std::vector<std::string> actions;
  bool unloaded = false;
  bool ended = false;
  std::vector<PopupShown> popups;
  std::deque<int> popupChoices;
  std::vector<DialogPropertySet> propertySets;
  std::vector<DialogShown> dialogs;
  std::deque<DialogOutcome> dialogOutcomes;
  int eventDepth = 0;
  bool unloadRaised = false;  // the Unload event has been raised
};

FormState& State() {
  static FormState state;
  return state;
}

// Thrown after the program has ended inside a nested event, to leave the
// outer handlers as the real program would by not returning to them.
struct ProgramEnd {};

void EnterRaising(std::string_view call) {
  if (auto status = Enter(call)) {
    throw platform::Failure(*status, platform::DescribeError(*status));
  }
}

std::u16string Widen(std::string_view text) {
  std::u16string out;
  for (unsigned char c : text) out += static_cast<char16_t>(c);
  return out;
}

std::u16string Decimal(std::int64_t number) { return Widen(std::to_string(number)); }

void EndAfterFailure(platform::Form& form, std::int32_t number, const std::u16string& description) {
  auto& state = State();
  try {
    platform::MsgBox(u"Run-time error '" + Decimal(number) + u"':\n\n" + description,
                     platform::kMbIconError, platform::ProductName());
  } catch (...) {
    // The program ends whether or not the message could be shown.
  }
  if (!state.unloadRaised) {
    state.unloadRaised = true;
    state.actions.emplace_back("Unload");
    try {
      form.OnUnload();
    } catch (...) {
      // Ending anyway.
    }
  }
  state.unloaded = true;
  state.actions.emplace_back("unloaded");
  state.ended = true;
  state.actions.emplace_back("ended");
}

// Raises one event under the runtime's guard.
template <typename Handler>
void RaiseEvent(platform::Form& form, Handler&& handler) {
  auto& state = State();
  if (state.ended || state.unloaded) return;
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  } depth(state.eventDepth);
  try {
    handler();
    return;
  } catch (const ProgramEnd&) {
    if (state.eventDepth > 1) throw;
    return;
  } catch (const platform::Failure& failure) {
    EndAfterFailure(form, failure.Number(), failure.Description());
  } catch (const std::bad_alloc&) {
    // Not a failing facility: the event is given up with its message, and the
    // program goes on, as the real runtime does.
    try {
      platform::MsgBox(u"Run-time error '7':\n\nOut of memory", platform::kMbIconError,
                       platform::ProductName());
    } catch (...) {
    }
    return;
  } catch (const std::exception& e) {
    EndAfterFailure(form, static_cast<std::int32_t>(0x8000FFFFu), Widen(e.what()));  // E_UNEXPECTED
  }
  if (state.eventDepth > 1) throw ProgramEnd{};
}

void MarkUnloaded() {
  auto& state = State();
  state.unloaded = true;
  state.actions.emplace_back("unloaded");
  // The window was the program's only one: the program ends with it.
  state.ended = true;
  state.actions.emplace_back("ended");
}

void RecordProperty(const char* property, std::u16string value) {
  State().propertySets.push_back({property, std::move(value)});
}

}  // namespace

void ResetForm() { State() = FormState{}; }

void SetFormHandles(std::int32_t hWnd, std::int32_t iconHandle) {
  State().hWnd = hWnd;
  State().icon = iconHandle;
}
void SetScaleMode(int scaleMode) { State().scaleMode = scaleMode; }
void SetTwipsPerPixelX(float twips) { State().twipsPerPixelX = twips; }

void FireLoad(platform::Form& form) {
  RaiseEvent(form, [&] { form.OnLoad(); });
}

void FireMouseMove(platform::Form& form, float x, int button, int shift, float y) {
  RaiseEvent(form, [&] { form.OnMouseMove(button, shift, x, y); });
}

bool FireQueryUnload(platform::Form& form, int unloadMode) {
  auto& state = State();
  bool cancel = false;
  bool raised = false;
  RaiseEvent(form, [&] {
    raised = true;
    state.actions.push_back("QueryUnload " + std::to_string(unloadMode));
    form.OnQueryUnload(cancel, unloadMode);
  });
  if (!raised || cancel || state.ended) return state.unloaded;
  RaiseEvent(form, [&] {
    state.unloadRaised = true;
    state.actions.emplace_back("Unload");
    form.OnUnload();
  });
  if (!state.unloaded) MarkUnloaded();
  return true;
}

void FireMenuClick(platform::Form& form, int item) {
  RaiseEvent(form, [&] { form.OnMenuClick(item); });
}

void FireControlClick(platform::Form& form, int control) {
  RaiseEvent(form, [&] { form.OnControlClick(control); });
}

void FireTaskbarCreated(platform::Form& form) {
  RaiseEvent(form, [&] { form.OnTaskbarCreated(); });
}

const std::vector<std::string>& FormActions() { return State().actions; }
bool FormUnloaded() { return State().unloaded; }
bool ProgramEnded() { return State().ended; }
const std::vector<PopupShown>& Popups() { return State().popups; }
void ScriptPopupChoice(int item) { State().popupChoices.push_back(item); }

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

class FormRuntime {
 public:
  explicit FormRuntime(Form& form) : form_(form) {}

  bool visible = false;

  void Show() {
    standin::EnterRaising("Show");
    standin::State().actions.emplace_back("Show");
    visible = true;
  }

  void Hide() {
    standin::EnterRaising("Hide");
    standin::State().actions.emplace_back("Hide");
    visible = false;
  }

  void Unload() {
    auto& state = standin::State();
    if (state.unloaded) return;
    bool cancel = false;
    // Appended rather than "QueryUnload " + std::to_string(...): GCC 12 at -O2
    // warns (-Wrestrict) inside libstdc++ about that operator+.
    std::string action = "QueryUnload ";
    action += std::to_string(kUnloadFormCode);
    state.actions.push_back(std::move(action));
    form_.OnQueryUnload(cancel, kUnloadFormCode);
    if (cancel) return;
    state.unloadRaised = true;
    state.actions.emplace_back("Unload");
    form_.OnUnload();
    standin::MarkUnloaded();
  }

  void PopupMenu(int menu, int defaultItem) {
    auto& state = standin::State();
    standin::EnterRaising("PopupMenu");
    state.actions.emplace_back("PopupMenu");
    state.popups.push_back({menu, defaultItem});
    int choice = 0;
    if (!state.popupChoices.empty()) {
      choice = state.popupChoices.front();
      state.popupChoices.pop_front();
    }
    if (choice != 0) {
      standin::RaiseEvent(form_, [&] { form_.OnMenuClick(choice); });
    }
  }

 private:
  Form& form_;
};

Form::Form() : runtime_(std::make_unique<FormRuntime>(*this)) {}
Form::~Form() = default;

std::int32_t Form::hWnd() const { return standin::State().hWnd; }
std::u16string Form::Caption() const { return ui::kCaption; }
std::int32_t Form::IconHandle() const { return standin::State().icon; }
int Form::ScaleMode() const { return standin::State().scaleMode; }
bool Form::Visible() const { return runtime_->visible; }
void Form::Show() { runtime_->Show(); }
void Form::Hide() { runtime_->Hide(); }
void Form::Unload() { runtime_->Unload(); }
void Form::PopupMenu(int menu, int defaultItem) { runtime_->PopupMenu(menu, defaultItem); }

float TwipsPerPixelX() { return standin::State().twipsPerPixelX; }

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
void CommonDialog::SetFileName(std::u16string_view value) {
  fileName_ = value;
  standin::RecordProperty("FileName", fileName_);
}

void CommonDialog::ShowOpen() {
  auto& state = standin::State();
  standin::EnterRaising("ShowOpen");
  (void)owner_;  // the dialog would be owned by this window
  state.dialogs.push_back({dialogTitle_, filter_, filterIndex_, flags_, cancelError_, fileName_});
  standin::DialogOutcome outcome = standin::Cancelled{};
  if (!state.dialogOutcomes.empty()) {
    outcome = std::move(state.dialogOutcomes.front());
    state.dialogOutcomes.pop_front();
  }
  if (auto* chosen = std::get_if<standin::Chosen>(&outcome)) {
    fileName_ = chosen->path;
    if (chosen->filterIndex != 0) filterIndex_ = chosen->filterIndex;
  } else if (auto* failed = std::get_if<standin::Failed>(&outcome)) {
    throw Failure(failed->number, failed->description);
  } else if (cancelError_) {
    throw Failure(kErrCancel, DescribeError(kErrCancel));
  }
}

}  // namespace platform
