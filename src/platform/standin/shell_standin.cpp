// The stand-in shell: an Active Desktop object that records its calls, a
// settable clock, a table of files, short path names, program starts and
// message boxes.
#include "platform/standin/shell_standin.h"

#include <algorithm>
#include <map>

#include "platform/standin/form_standin.h"
#include "ui.h"

namespace standin {
namespace {

constexpr platform::LocalDate kDefaultToday{2026, 12, 14};  // a Monday

// Folders get entries too, so FileLength can tell a folder from a path that is absent; a folder's
// length stays 0 and is not read.
struct FileEntry {
  bool folder = false;
  std::int64_t length = 0;
};

// Windows compares file names without regard to the case of ASCII letters.
std::u16string FoldCase(std::u16string_view path) {
  std::u16string out(path);
  for (auto& c : out) {
    // Letters outside a to z pass unchanged, so "é" and "É" give different keys.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

// Every default sits on its field, so a field added here with an initializer is covered by
// ResetShell without further work.
struct ShellState {
  std::vector<DesktopCall> desktopCalls;
  int created = 0;
  int alive = 0;
  bool enableComponents = false;
  bool activeDesktop = false;
  std::u16string wallpaper;
  std::uint32_t wallpaperStyle = 0;
  int applications = 0;
  ShellStyleValues shellStyle;
  std::vector<ShellWallpaperSet> shellSets;
  bool shellKeepsOld = false;
  std::size_t shellPathLimit = platform::kShellWallpaperMaxPath;
  std::u16string currentFolder = u"C:\\";
  platform::LocalDate today = kDefaultToday;
  std::map<std::u16string, FileEntry> files;  // by folded path
  std::vector<std::u16string> lengthQueries;
  std::map<std::u16string, std::u16string> shortNames;  // by folded path
  std::vector<ProgramStart> starts;
  std::vector<MessageBoxShown> boxes;
  std::vector<RestartRegistration> restarts;
};

// Built on first use, so no initialization order between source files matters. ResetShell assigns
// to this same object, which keeps references to it, and to its lists, valid across a reset.
ShellState& State() {
  static ShellState state;
  return state;
}

// A path made full as GetFullPathNameW does: relative to the current folder
// (or its drive, for "\\..."), "." and ".." resolved, "/" read as "\\".
std::u16string Resolve(std::u16string_view path) {
  std::u16string text(path);
  for (auto& c : text) {
    if (c == u'/') c = u'\\';
  }
  const std::u16string& folder = State().currentFolder;
  std::u16string root;  // "C:" or "\\\\server\\share"
  std::u16string rest;
  // For "\\srv\share\a\b" the separators found are at 5 and 11, so root is "\\srv\share" and rest
  // is "\a\b". With no separator after the share, the whole text is the root and rest is empty.
  if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') {
    const auto server = text.find(u'\\', 2);
    const auto share = server == std::u16string::npos ? server : text.find(u'\\', server + 1);
    root = text.substr(0, share);
    rest = share == std::u16string::npos ? u"" : text.substr(share);
  } else if (text.size() >= 2 && text[1] == u':') {
    root = text.substr(0, 2);
    rest = text.substr(2);
    if (rest.empty() || rest[0] != u'\\') {
      // Relative to the drive's current folder: the current folder on its drive.
      const bool sameDrive = FoldCase(folder.substr(0, 2)) == FoldCase(root);
      // With the current folder "C:\pics", "C:a.bmp" gives "\pics\a.bmp" here, while "D:a.bmp"
      // starts at the root of D:.
      rest = (sameDrive ? folder.substr(2) : u"") + u"\\" + rest;
    }
  } else if (!text.empty() && text[0] == u'\\') {
    root = folder.substr(0, 2);
    rest = text;
  } else {
    // The first two characters of the current folder are taken as its drive, so SetCurrentFolder
    // needs a full path that begins with a drive letter and a colon.
    root = folder.substr(0, 2);
    // The default folder "C:\" yields a doubled separator here ("\\a.bmp"); the empty part between
    // the two is dropped by the loop below.
    rest = folder.substr(2) + u"\\" + text;
  }
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  // Splits rest at the separators. When start equals the size, one last empty part is read and
  // dropped, then end + 1 passes the size and the loop stops.
  while (start <= rest.size()) {
    auto end = rest.find(u'\\', start);
    if (end == std::u16string::npos) end = rest.size();
    const std::u16string part = rest.substr(start, end - start);
    if (part == u"..") {
      // At the root there is nothing to remove, so "C:\..\x" becomes "C:\x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string full = root;
  for (const auto& part : parts) full += u"\\" + part;
  // A separator at the end is kept, and a bare root gains one. "C:\pics" and "C:\pics\" therefore
  // stay different keys in the file table.
  const bool endsInSeparator = !rest.empty() && rest.back() == u'\\';
  if (parts.empty() || endsInSeparator) full += u"\\";
  return full;
}

// Enter for calls that report trouble by raising: a programmed status
// becomes a failure with that number.
void EnterRaising(std::string_view call) {
  // The test is whether a status is present, not its value, so even a programmed 0 raises. A
  // programmed raise leaves from Enter itself.
  if (auto status = Enter(call)) {
    throw platform::Failure(*status, platform::DescribeError(*status));
  }
}

// The setters only store values in the object; ApplyChanges copies them to State(), so an object
// released before that leaves the desktop as it was. Each method records its call before Enter, so
// calls made to fail appear in DesktopCalls as well.
class StandinDesktop final : public platform::ActiveDesktop {
 public:
  // The raised counter is the object's number, 1 for the first after a reset. Release objects
  // before ResetShell: it sets alive to 0, and a later release would take it to -1.
  StandinDesktop() : object_(++State().created) { ++State().alive; }
  ~StandinDesktop() override {
    --State().alive;
    try {
      // A programmed raise throws here, and an exception leaving a destructor would end the
      // process. The count is lowered first, so it holds either way; a programmed status is
      // ignored.
      Enter("ReleaseActiveDesktop");
    } catch (...) {
      // Release has nothing to report to its caller.
    }
  }
  StandinDesktop(const StandinDesktop&) = delete;
  StandinDesktop& operator=(const StandinDesktop&) = delete;

  std::int32_t GetDesktopItemOptions(platform::ComponentsOpt& options,
                                     std::uint32_t reserved) override {
    // Recorded before the answers overwrite the two flags. They are packed as bit 0 and bit 1, so
    // both set to 1 gives 1 | (1 << 1) = 3.
    Record({"GetDesktopItemOptions", options.dwSize,
            options.fEnableComponents | (options.fActiveDesktop << 1), {}, reserved, object_});
    if (auto status = Enter("GetDesktopItemOptions")) return *status;
    options.fEnableComponents = State().enableComponents ? 1 : 0;
    options.fActiveDesktop = State().activeDesktop ? 1 : 0;
    return 0;
  }

  std::int32_t SetWallpaperOptions(const platform::WallpaperOpt& options,
                                   std::uint32_t reserved) override {
    Record({"SetWallpaperOptions", options.dwSize, options.dwStyle, {}, reserved, object_});
    if (auto status = Enter("SetWallpaperOptions")) return *status;
    pendingStyle_ = options.dwStyle;
    return 0;
  }

  std::int32_t SetWallpaper(std::u16string_view path, std::uint32_t reserved) override {
    Record({"SetWallpaper", 0, 0, std::u16string(path), reserved, object_});
    if (auto status = Enter("SetWallpaper")) return *status;
    pendingPath_ = std::u16string(path);
    return 0;
  }

  std::int32_t ApplyChanges(std::uint32_t flags) override {
    Record({"ApplyChanges", 0, flags, {}, 0, object_});
    if (auto status = Enter("ApplyChanges")) return *status;
    // A style without a path changes nothing and is not counted. The pending values are kept, so a
    // second ApplyChanges applies and counts them again.
    if (pendingPath_) {
      State().wallpaper = *pendingPath_;
      if (pendingStyle_) State().wallpaperStyle = *pendingStyle_;
      ++State().applications;
    }
    return 0;
  }

 private:
  static void Record(DesktopCall call) { State().desktopCalls.push_back(std::move(call)); }

  int object_;
  // Optional, so that "never set" differs from an empty path or style 0, which are applied like
  // other values.
  std::optional<std::u16string> pendingPath_;
  std::optional<std::uint32_t> pendingStyle_;
};

}  // namespace

void ResetShell() { State() = ShellState{}; }

void SetToday(int year, int month, int day) { State().today = {year, month, day}; }

// The list itself, not a copy: later calls show up in it, and a reference to one of its elements
// may not outlive the next recorded call.
const std::vector<DesktopCall>& DesktopCalls() { return State().desktopCalls; }

std::vector<DesktopCall> DesktopCallsOf(std::string_view method) {
  std::vector<DesktopCall> out;
  for (const auto& call : State().desktopCalls) {
    if (call.method == method) out.push_back(call);
  }
  return out;
}

int DesktopObjectsCreated() { return State().created; }
int DesktopObjectsAlive() { return State().alive; }

void SetDesktopItemOptions(bool enableComponents, bool activeDesktop) {
  State().enableComponents = enableComponents;
  State().activeDesktop = activeDesktop;
}

std::u16string CurrentWallpaper() { return State().wallpaper; }
std::uint32_t CurrentWallpaperStyle() { return State().wallpaperStyle; }
// Does not raise the applications count, which only ApplyChanges and SetShellWallpaper do.
void SetCurrentWallpaper(std::u16string path, std::uint32_t style) {
  State().wallpaper = std::move(path);
  State().wallpaperStyle = style;
}
int WallpaperApplications() { return State().applications; }

ShellStyleValues ShellWallpaperStyleValues() { return State().shellStyle; }
void SetShellWallpaperStyleValues(ShellStyleValues values) {
  State().shellStyle = std::move(values);
}
const std::vector<ShellWallpaperSet>& ShellWallpaperSets() { return State().shellSets; }
void SetShellKeepsOldWallpaper(bool keeps) { State().shellKeepsOld = keeps; }

void AddFile(std::u16string path, std::int64_t length) {
  // The path is resolved now, so a later SetCurrentFolder does not move the entry: with "C:\pics"
  // current, "a.bmp" is stored under "C:\PICS\A.BMP". Adding a path again replaces its entry.
  State().files[FoldCase(Resolve(path))] = FileEntry{false, length};
}
void AddFolder(std::u16string path) { State().files[FoldCase(Resolve(path))] = FileEntry{true, 0}; }
// Removes a folder's entry as well, but not the entries below it; an unknown path is ignored.
void RemoveFile(std::u16string_view path) { State().files.erase(FoldCase(Resolve(path))); }
void SetCurrentFolder(std::u16string folder) { State().currentFolder = std::move(folder); }
void SetShellSavedPathLimit(std::size_t characters) { State().shellPathLimit = characters; }
const std::vector<std::u16string>& FileLengthQueries() { return State().lengthQueries; }

void SetShortPathName(std::u16string longPath, std::u16string shortPath) {
  // Folded but not resolved, just as ShortPathName looks it up, so both must spell the path alike
  // except for case.
  State().shortNames[FoldCase(longPath)] = std::move(shortPath);
}

const std::vector<ProgramStart>& ProgramStarts() { return State().starts; }
const std::vector<MessageBoxShown>& MessageBoxes() { return State().boxes; }
const std::vector<RestartRegistration>& RestartRegistrations() { return State().restarts; }

}  // namespace standin

namespace platform {

std::int32_t CreateActiveDesktop(std::unique_ptr<ActiveDesktop>& object) {
  if (auto status = standin::Enter("CreateActiveDesktop")) {
    // Only a negative status, a failing HRESULT, stops the creation, and it leaves object
    // untouched. A programmed 1 is dropped: the object is made and the answer is 0.
    if (*status < 0) return *status;
  }
  object = std::make_unique<standin::StandinDesktop>();
  return 0;
}

ShellStyleValues ShellWallpaperStyle() {
  standin::EnterRaising("ShellWallpaperStyle");
  return standin::State().shellStyle;
}

void SetShellWallpaperStyle(const ShellStyleValues& values) {
  standin::EnterRaising("SetShellWallpaperStyle");
  // The desktop's drawn style does not follow until the next SetShellWallpaper.
  standin::State().shellStyle = values;
}

void SetShellWallpaper(std::u16string_view path, std::uint32_t winIni) {
  auto& state = standin::State();
  standin::EnterRaising("SetShellWallpaper");
  // Comes after EnterRaising, so a failed request is not listed, and before the shellKeepsOld
  // test, so an ignored one is. The list holds the whole path even when the line below cuts it.
  state.shellSets.push_back({std::u16string(path), winIni, state.alive});
  if (state.shellKeepsOld) return;
  state.wallpaper = std::u16string(path.substr(0, state.shellPathLimit));
  // How the shell draws it: TileWallpaper "1" tiles; otherwise WallpaperStyle
  // "2" stretches and "0" centres.
  const auto& style = state.shellStyle;
  // Tiling wins: "1" here with WallpaperStyle "2" gives style 1. Values that match none of the
  // branches leave the previous style in place.
  if (style.tileWallpaper == u"1") {
    state.wallpaperStyle = 1;
  } else if (style.wallpaperStyle == u"2") {
    state.wallpaperStyle = 2;
  } else if (style.wallpaperStyle == u"0") {
    state.wallpaperStyle = 0;
  }
  ++state.applications;
}

std::u16string ShellWallpaper() {
  standin::EnterRaising("ShellWallpaper");
  return standin::State().wallpaper;
}

LocalDate Today() {
  standin::EnterRaising("Today");
  return standin::State().today;
}

std::int64_t FileLength(std::u16string_view path) {
  // Noted before anything can fail, so refused queries are listed too.
  standin::State().lengthQueries.emplace_back(path);
  standin::EnterRaising("FileLength");
  if (path.empty()) throw Failure(kErrPathNotFound, DescribeError(kErrPathNotFound));
  // The length 7 is given because the set contains a NUL, at which a plain literal would end.
  if (path.find_first_of(std::u16string_view(u"<>\"|?*\0", 7)) != std::u16string_view::npos) {
    throw Failure(123, DescribeError(123));  // ERROR_INVALID_NAME
  }
  const auto& files = standin::State().files;
  const auto it = files.find(standin::FoldCase(standin::Resolve(path)));
  if (it == files.end()) throw Failure(kErrFileNotFound, DescribeError(kErrFileNotFound));
  if (it->second.folder) {
    throw Failure(kErrDirectoryNotSupported, DescribeError(kErrDirectoryNotSupported));
  }
  return it->second.length;
}

std::u16string FullPathName(std::u16string_view path) {
  standin::EnterRaising("FullPathName");
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) {
    throw Failure(win_error::kInvalidName, DescribeError(win_error::kInvalidName));
  }
  // The file table is not consulted, so the path need not exist.
  return standin::Resolve(path);
}

std::optional<std::u16string> ShortPathName(std::u16string_view path) {
  standin::EnterRaising("ShortPathName");
  const auto& names = standin::State().shortNames;
  const auto it = names.find(standin::FoldCase(path));
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::u16string WindowsDirectory() {
  standin::EnterRaising("WindowsDirectory");
  return u"C:\\Windows";
}

void StartProgram(std::u16string_view application, std::u16string_view commandLine, int show) {
  standin::EnterRaising("StartProgram");
  // Reached only when no fault was programmed; the start is noted and nothing is run.
  standin::State().starts.push_back(
      {std::u16string(application), std::u16string(commandLine), show});
}

std::u16string ProductName() {
  standin::EnterRaising("ProductName");
  // The empty u"" literal joins with the macro's text into one UTF-16 literal, so the macro must
  // expand to a string literal.
  return u"" TAMBERLO_PRODUCT_NAME;
}

std::int32_t RegisterApplicationRestart(std::u16string_view commandLine, std::uint32_t flags) {
  if (auto status = standin::Enter("RegisterApplicationRestart")) return *status;
  standin::State().restarts.push_back({std::u16string(commandLine), flags});
  return 0;  // S_OK
}

int MsgBox(std::u16string_view prompt, int style, std::u16string_view title) {
  // The lambda captures by reference, so RunModal has to call it before MsgBox returns.
  standin::RunModal([&] {
    standin::EnterRaising("MsgBox");
    standin::State().boxes.push_back({std::u16string(prompt), style, std::u16string(title)});
  });
  // The answer is the same whatever buttons style asks for.
  return 1;  // IDOK
}

}  // namespace platform
