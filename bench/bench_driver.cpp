// Drives a running tamberlo.exe from outside, the way the user and the shell
// do (the icon's callback message posted to its hidden window, menu items
// chosen by their access keys, the file-open dialog filled in and confirmed
// or cancelled), and measures it. Every wait is bounded.
//
//   tamberlo_bench soak <exe> <minimal exe> <refreshes> <assignments> <picture dir> <trace file>
//       Refresh and weekday assignments (cancelled and confirmed in turn);
//       the process's kernel handles, GDI and USER objects and private bytes
//       of the first hundred rounds against the last hundred. The minimal
//       tray program then shows the same dialog as often: what it keeps
//       growing is the system's, and allowed for.
//   tamberlo_bench startup <exe> <minimal exe> <runs> <picture dir> <trace file>
//       Time from process start to the first notice handed to the
//       notification area, and the working set once started, of tamberlo.exe
//       against the minimal tray program, runs taken in turn; medians.
//   tamberlo_bench idle <exe> <minimal exe> <seconds> <picture dir> <trace file>
//       CPU time and wake-ups (context switches) of the started program over
//       <seconds> of idling, then the minimal tray program's over as long.
//
// The trace file is where Wine writes the programs' debug channels (the
// standard error this driver was started with); each program is started
// with the systray channel on, which logs each notification-area request.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 30s;
constexpr UINT kSendTimeoutMs = 10000;
constexpr wchar_t kSettingsKey[] = L"Software\\Ferrowind\\Settings";
constexpr const wchar_t* kDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                    L"Thursday", L"Friday", L"Saturday"};
constexpr wchar_t kDayKeys[] = L"smtwhfa";  // access keys of the weekday items
constexpr wchar_t kRefreshKey = L'r';
// How long a notice may take to show in the trace once the program is idle.
constexpr auto kNoticeBound = 5s;

template <class Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds bound = kBound) {
  const auto end = Clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    Sleep(2);
  }
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stdout, "FAIL: %s\n", why.c_str());
  std::fflush(stdout);
  std::exit(2);
}

std::wstring Widen(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
}

// A Unix path is reached through Wine's Z: drive.
std::wstring WindowsPath(const char* given) {
  std::wstring path = Widen(given);
  if (!path.empty() && path.front() == L'/') {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    path.insert(0, L"Z:");
  }
  return path;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buf[256] = L"";
  const int n = GetClassNameW(hwnd, buf, 256);
  return std::wstring(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::wstring TitleOf(HWND hwnd) {
  wchar_t buf[512] = L"";
  GetWindowTextW(hwnd, buf, 512);
  return buf;
}

// Calls `visit` for each top-level window of `pid` until it answers false.
void ForEachWindowOf(DWORD pid, const std::function<bool(HWND)>& visit) {
  struct Walk {
    DWORD pid;
    const std::function<bool(HWND)>& visit;
  } walk{pid, visit};
  EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        const auto& w = *reinterpret_cast<const Walk*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        return owner != w.pid || w.visit(hwnd);
      },
      reinterpret_cast<LPARAM>(&walk));
}

// The first top-level window of `pid` that matches.
HWND FindWindowOf(DWORD pid, const std::wstring& className, const std::wstring& title,
                  bool visibleOnly) {
  HWND found = nullptr;
  ForEachWindowOf(pid, [&](HWND hwnd) {
    if (visibleOnly && !IsWindowVisible(hwnd)) return true;
    if (!className.empty() && ClassOf(hwnd) != className) return true;
    if (!title.empty() && TitleOf(hwnd) != title) return true;
    found = hwnd;
    return false;
  });
  return found;
}

// Wine's debug output, read from where this driver's standard error goes.
class TraceFile {
 public:
  explicit TraceFile(std::wstring path) : path_(std::move(path)) {}

  // True once process `pid` has asked the shell for `request` (0 add, 1
  // modify) since `from` bytes into the file.
  bool Requested(DWORD pid, int request, std::uint64_t from) const {
    char needle[96];
    std::snprintf(needle, sizeof needle, "%04lx:", static_cast<unsigned long>(pid));
    char call[64];
    std::snprintf(call, sizeof call, "Shell_NotifyIconW dwMessage = %d,", request);
    const std::string text = Read(from);
    for (std::size_t begin = 0; begin < text.size();) {
      std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) break;  // a line still being written
      const std::string line = text.substr(begin, end - begin);
      if (line.rfind(needle, 0) == 0 && line.find(call) != std::string::npos) return true;
      begin = end + 1;
    }
    return false;
  }

  // How many requests `request` process `pid` made in the complete lines
  // from `from` on; `from` moves past the last complete line read, so that
  // a long run reads each line once.
  int CountSince(DWORD pid, int request, std::uint64_t& from) const {
    char needle[96];
    std::snprintf(needle, sizeof needle, "%04lx:", static_cast<unsigned long>(pid));
    char call[64];
    std::snprintf(call, sizeof call, "Shell_NotifyIconW dwMessage = %d,", request);
    const std::string text = Read(from);
    int n = 0;
    std::size_t begin = 0;
    for (;;) {
      const std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) break;  // a line still being written
      const std::string_view line(text.data() + begin, end - begin);
      if (line.starts_with(needle) && line.find(call) != std::string_view::npos) ++n;
      begin = end + 1;
    }
    from += begin;
    return n;
  }

  std::uint64_t Size() const {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (!GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &a)) return 0;
    return (std::uint64_t{a.nFileSizeHigh} << 32) | a.nFileSizeLow;
  }

 private:
  std::string Read(std::uint64_t from) const {
    std::string text;
    HANDLE f = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(from);
    if (SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) {
      char buf[8192];
      DWORD got = 0;
      while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    }
    CloseHandle(f);
    return text;
  }

  std::wstring path_;
};

class Program {
 public:
  // Starts `exe` with the systray channel on; `started` is taken just before
  // the process is created.
  void Start(const std::wstring& exe) {
    std::wstring cmd = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // More of Wine's channels on request (bench/loads.sh asks for +loaddll);
    // the systray channel stays, the start-up time is read from it.
    std::wstring channels = L"-all,+pid,+systray";
    if (const wchar_t* extra = _wgetenv(L"TAMBERLO_BENCH_WINEDEBUG"); extra != nullptr && *extra != L'\0') {
      channels += L",";
      channels += extra;
    }
    SetEnvironmentVariableW(L"WINEDEBUG", channels.c_str());
    started_ = Clock::now();
    const BOOL ok =
        CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"WINEDEBUG", L"-all");
    if (!ok) Fail("cannot start the program: error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
  }

  ~Program() { End(); }
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void End() {
    if (process_ == nullptr) return;
    if (Running()) {
      if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(process_, 3000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
    process_ = nullptr;
  }

  bool Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  HANDLE Handle() const { return process_; }
  DWORD Pid() const { return pid_; }
  Clock::time_point Started() const { return started_; }

  HWND WaitForMainWindow(const std::wstring& title) {
    WaitUntil([&] { return (window_ = FindWindowOf(pid_, L"", title, false)) != nullptr || !Running(); });
    if (!window_) Fail("no window titled the program's name");
    return window_;
  }

  // A round trip through the program's window thread: everything posted
  // before it has been handled when this returns.
  bool Idle() const {
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &r) != 0;
  }

  HWND Window() const { return window_; }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND window_ = nullptr;
  Clock::time_point started_;
};

// ---- Driving tamberlo.exe --------------------------------------------------

void ChooseFromPopup(const Program& p, wchar_t key) {
  PostMessageW(p.Window(), WM_MOUSEMOVE, 0, WM_RBUTTONDOWN);
  HWND menu = nullptr;
  if (!WaitUntil([&] { return (menu = FindWindowOf(p.Pid(), L"#32768", L"", true)) != nullptr; })) {
    Fail("no popup menu after the right-button press");
  }
  PostMessageW(menu, WM_CHAR, key, 0);
  if (!WaitUntil([&] { return !IsWindow(menu) || !IsWindowVisible(menu); })) {
    Fail("the popup menu stayed open");
  }
}

HWND FileNameBox(HWND dialog) {
  if (HWND edit = GetDlgItem(dialog, 0x480)) return edit;
  if (HWND combo = GetDlgItem(dialog, 0x47C)) {
    if (HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr)) return edit;
    return combo;
  }
  return nullptr;
}

// One assignment: the weekday item of tamberlo.exe's popup, or, for the
// minimal tray program, its WM_APP request for the same dialog.
void Assign(const Program& p, int day, const std::wstring& picture, bool confirm, bool minimal = false) {
  if (minimal) {
    PostMessageW(p.Window(), WM_APP, static_cast<WPARAM>(day), 0);
  } else {
    ChooseFromPopup(p, kDayKeys[day]);
  }
  const std::wstring title = std::wstring(L"Choose wallpaper to use for ") + kDays[day];
  HWND dialog = nullptr;
  if (!WaitUntil([&] { return (dialog = FindWindowOf(p.Pid(), L"#32770", title, true)) != nullptr; })) {
    Fail("no file dialog");
  }
  HWND box = nullptr;
  if (!WaitUntil([&] { return (box = FileNameBox(dialog)) != nullptr; })) Fail("no file-name box");
  DWORD_PTR r = 0;
  SendMessageTimeoutW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(picture.c_str()), SMTO_ABORTIFHUNG,
                      kSendTimeoutMs, &r);
  const int button = confirm ? IDOK : IDCANCEL;
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
  if (!WaitUntil([&] { return !IsWindow(dialog); })) Fail("the file dialog stayed open");
  if (!p.Idle()) Fail("the program stopped answering");
}

std::wstring Stored(const wchar_t* day) {
  wchar_t buf[1024] = L"";
  DWORD bytes = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, day, RRF_RT_REG_SZ, nullptr, buf, &bytes) != 0) return {};
  return buf;
}

// A 2 x 2 pixel, 24-bit picture.
std::wstring WritePicture(const std::wstring& dir, const wchar_t* name) {
  const std::uint8_t bmp[] = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
      0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0, 0,
  };
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring path = dir + L"\\" + name;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) Fail("cannot write the picture");
  DWORD written = 0;
  WriteFile(f, bmp, sizeof bmp, &written, nullptr);
  CloseHandle(f);
  return path;
}

// Every weekday names the picture, so that each Refresh goes all the way to
// the wallpaper call.
void AssignAllDays(const std::wstring& picture) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != 0) {
    Fail("cannot create the settings key");
  }
  for (const wchar_t* day : kDays) {
    RegSetValueExW(key, day, 0, REG_SZ, reinterpret_cast<const BYTE*>(picture.c_str()),
                   static_cast<DWORD>((picture.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

// ---- Measurements ----------------------------------------------------------

// A figure that has no source is NaN: it is reported as not measured and
// judges nothing.
constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();

struct Sample {
  double handles = 0, gdi = 0, user = 0, privateKiB = 0;
};

// SYSTEM_PROCESS_INFORMATION up to the memory counters (x64 layout).
struct ProcessEntry {
  ULONG NextEntryOffset;
  ULONG NumberOfThreads;
  LARGE_INTEGER Reserved[3];
  LARGE_INTEGER CreateTime, UserTime, KernelTime;
  UNICODE_STRING ImageName;
  LONG BasePriority;
  HANDLE UniqueProcessId;
  HANDLE InheritedFromUniqueProcessId;
  ULONG HandleCount;
  ULONG SessionId;
  ULONG_PTR PageDirectoryBase;
  SIZE_T PeakVirtualSize, VirtualSize;
  ULONG PageFaultCount;
  SIZE_T PeakWorkingSetSize, WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage, QuotaPagedPoolUsage, QuotaPeakNonPagedPoolUsage, QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage, PeakPagefileUsage;
};

// A function of ntdll, looked up by name.
template <class Function>
Function Ntdll(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// One class of the system's information (NtQuerySystemInformation), in a
// buffer grown until it fits; nothing when the system does not answer.
std::optional<std::vector<char>> SystemInformation(ULONG informationClass) {
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  static const auto query = Ntdll<Query>("NtQuerySystemInformation");
  if (!query) return std::nullopt;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ULONG got = 0;
    const LONG status = query(informationClass, buffer.data(), static_cast<ULONG>(buffer.size()), &got);
    if (status == 0) return buffer;
    if (status != static_cast<LONG>(0xC0000004 /* STATUS_INFO_LENGTH_MISMATCH */) ||
        buffer.size() >= (64u << 20)) {
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// What the system's process list says of `pid`: under Wine the per-process
// queries of another process answer 0, the list does not. Its handle count
// is there the size of the process's handle table, which grows with the
// handles in use.
std::optional<ProcessEntry> ProcessListEntry(DWORD pid) {
  const std::optional<std::vector<char>> list = SystemInformation(5 /* SystemProcessInformation */);
  if (!list) return std::nullopt;
  for (std::size_t at = 0;;) {
    ProcessEntry entry;
    std::memcpy(&entry, list->data() + at, sizeof entry);
    if (reinterpret_cast<ULONG_PTR>(entry.UniqueProcessId) == pid) return entry;
    if (entry.NextEntryOffset == 0) return std::nullopt;
    at += entry.NextEntryOffset;
  }
}

// One entry of the system's handle list (SYSTEM_HANDLE_TABLE_ENTRY_INFO).
struct HandleEntry {
  ULONG OwnerPid;
  BYTE ObjectType;
  BYTE Flags;
  USHORT Value;
  PVOID Object;
  ULONG Access;
};

// The handles `pid` holds, from the system's handle list; nothing when the
// system has no such list.
std::optional<std::vector<HandleEntry>> HandleList(DWORD pid) {
  const std::optional<std::vector<char>> list = SystemInformation(16 /* SystemHandleInformation */);
  if (!list) return std::nullopt;
  ULONG count = 0;
  std::memcpy(&count, list->data(), sizeof count);
  const std::size_t first = sizeof(ULONG_PTR);
  std::vector<HandleEntry> held;
  for (ULONG i = 0; i < count && first + (i + 1) * sizeof(HandleEntry) <= list->size(); ++i) {
    HandleEntry e;
    std::memcpy(&e, list->data() + first + i * sizeof(HandleEntry), sizeof e);
    if (e.OwnerPid == pid) held.push_back(e);
  }
  return held;
}

// What a handle's object is: its type name (information class 2) or its
// own name (class 1), read through a copy of the handle.
std::string ObjectText(HANDLE process, const HandleEntry& e, ULONG what) {
  using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  static const auto queryObject = Ntdll<QueryObject>("NtQueryObject");
  HANDLE copy = nullptr;
  if (!queryObject || !DuplicateHandle(process, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(e.Value)),
                                       GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  alignas(8) char info[2048] = {};
  std::string text;
  if (queryObject(copy, what, info, sizeof info, nullptr) == 0) {
    const auto* u = reinterpret_cast<const UNICODE_STRING*>(info);
    for (USHORT c = 0; c < u->Length / 2; ++c) {
      const wchar_t ch = u->Buffer[c];
      text += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
  }
  CloseHandle(copy);
  return text;
}

// The handles of `pid` counted by type, then the objects it holds more than
// four handles to, by name: where a growing handle table comes from.
std::string HandleCensus(HANDLE process, DWORD pid) {
  const std::optional<std::vector<HandleEntry>> held = HandleList(pid);
  if (!held) return "(no handle list)";
  std::vector<std::pair<int, HandleEntry>> kinds;  // count and one example per type
  std::vector<std::pair<int, std::string>> names;
  for (const HandleEntry& e : *held) {
    auto it = std::find_if(kinds.begin(), kinds.end(),
                           [&](const auto& k) { return k.second.ObjectType == e.ObjectType; });
    if (it == kinds.end()) kinds.push_back({1, e});
    else ++it->first;
    const std::string name = ObjectText(process, e, 1 /* ObjectNameInformation */);
    if (name.empty()) continue;
    auto n = std::find_if(names.begin(), names.end(), [&](const auto& k) { return k.second == name; });
    if (n == names.end()) names.push_back({1, name});
    else ++n->first;
  }
  const auto most = [](const auto& a, const auto& b) { return a.first > b.first; };
  std::sort(kinds.begin(), kinds.end(), most);
  std::sort(names.begin(), names.end(), most);
  std::string out = std::to_string(held->size());
  const char* sep = ": ";
  for (const auto& [n, e] : kinds) {
    std::string type = ObjectText(process, e, 2 /* ObjectTypeInformation */);
    if (type.empty()) type = "type " + std::to_string(e.ObjectType);
    out += sep + type + " " + std::to_string(n);
    sep = ", ";
  }
  for (const auto& [n, name] : names) {
    if (n > 4) out += "; " + std::to_string(n) + " of " + name;
  }
  return out;
}

// Windows of `pid`, top-level and child: what the program has of USER
// objects that can be seen from outside.
double WindowCount(DWORD pid) {
  double n = 0;
  ForEachWindowOf(pid, [&](HWND hwnd) {
    n += 1;
    EnumChildWindows(
        hwnd, [](HWND, LPARAM inner) -> BOOL { *reinterpret_cast<double*>(inner) += 1; return TRUE; },
        reinterpret_cast<LPARAM>(&n));
    return true;
  });
  return n;
}

// Which source each figure came from, printed once.
struct Sources {
  const char* handles = "GetProcessHandleCount";
  const char* gdi = "GetGuiResources";
  const char* user = "GetGuiResources";
  const char* privateBytes = "GetProcessMemoryInfo PrivateUsage";
} sources;

Sample Measure(HANDLE process, DWORD pid) {
  Sample s;
  DWORD handles = 0;
  GetProcessHandleCount(process, &handles);
  s.handles = handles;
  s.gdi = GetGuiResources(process, GR_GDIOBJECTS);
  s.user = GetGuiResources(process, GR_USEROBJECTS);
  PROCESS_MEMORY_COUNTERS_EX m{};
  m.cb = sizeof m;
  if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m)) {
    s.privateKiB = static_cast<double>(m.PrivateUsage) / 1024.0;
  }
  const std::optional<ProcessEntry> entry = ProcessListEntry(pid);
  if (s.handles == 0) {
    if (const auto held = HandleList(pid)) {
      s.handles = static_cast<double>(held->size());
      sources.handles = "system handle list";
    } else if (entry) {
      s.handles = entry->HandleCount;
      sources.handles = "process list (handle table size)";
    } else {
      s.handles = kNotMeasured;
      sources.handles = "none (GetProcessHandleCount answers 0, no handle or process list)";
    }
  }
  if (s.privateKiB == 0) {
    if (entry) {
      s.privateKiB = static_cast<double>(entry->PagefileUsage) / 1024.0;
      sources.privateBytes = "process list PagefileUsage";
    } else {
      s.privateKiB = kNotMeasured;
      sources.privateBytes = "none (GetProcessMemoryInfo answers 0, no process list)";
    }
  }
  if (s.user == 0) {
    // Only windows can be counted from outside: menus, icons, cursors and
    // other USER objects are not.
    s.user = WindowCount(pid);
    sources.user = "counted as the windows of the process, top-level and child (no other USER object is seen)";
  }
  if (s.gdi == 0) {
    // A process with a window holds GDI objects: 0 means no figure (under
    // Wine, GetGuiResources answers 0 for every process), and nothing else
    // counts them from outside.
    s.gdi = kNotMeasured;
    sources.gdi = "none (GetGuiResources answers 0, as under Wine)";
  }
  return s;
}

double WorkingSetKiB(HANDLE process, DWORD pid) {
  PROCESS_MEMORY_COUNTERS m{};
  m.cb = sizeof m;
  if (GetProcessMemoryInfo(process, &m, sizeof m) && m.WorkingSetSize != 0) {
    return static_cast<double>(m.WorkingSetSize) / 1024.0;
  }
  const std::optional<ProcessEntry> entry = ProcessListEntry(pid);
  return entry ? static_cast<double>(entry->WorkingSetSize) / 1024.0 : 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Largest value of one figure over a range of samples; NaN when any sample
// of the range has no figure.
double Peak(const std::vector<Sample>& samples, std::size_t from, std::size_t to, double Sample::*field) {
  double peak = 0;
  for (std::size_t i = from; i < to && i < samples.size(); ++i) {
    if (std::isnan(samples[i].*field)) return kNotMeasured;
    peak = std::max(peak, samples[i].*field);
  }
  return peak;
}

// Growth of each figure from the first hundred rounds to the last hundred
// (NaN for a figure not measured).
Sample Growth(const std::vector<Sample>& samples) {
  const std::size_t n = samples.size();
  const std::size_t window = std::min<std::size_t>(100, n / 2);
  Sample g;
  for (double Sample::*field : {&Sample::handles, &Sample::gdi, &Sample::user, &Sample::privateKiB}) {
    const double first = Peak(samples, 0, window, field), last = Peak(samples, n - window, n, field);
    g.*field = std::isnan(first) || std::isnan(last) ? kNotMeasured : std::max(0.0, last - first);
  }
  return g;
}

struct Bound {
  const char* name;
  double Sample::*field;
  double allowed;
  const char* unit;
};

constexpr Bound kBounds[] = {
    {"kernel handles", &Sample::handles, 4, ""},
    {"GDI objects", &Sample::gdi, 4, ""},
    {"USER objects (windows)", &Sample::user, 4, ""},
    {"private bytes", &Sample::privateKiB, 512, " KiB"},
};

std::string Figure(double value, const char* unit, bool sign = false) {
  if (std::isnan(value)) return "not measured";
  char buf[64];
  std::snprintf(buf, sizeof buf, sign ? "%+.0f%s" : "%.0f%s", value, unit);
  return buf;
}

void PrintSources(const char* what) {
  std::printf("%s: figures from: kernel handles: %s; GDI objects: %s; USER objects: %s; private bytes: %s\n",
              what, sources.handles, sources.gdi, sources.user, sources.privateBytes);
}

// The growth of a baseline, which is measured, not judged.
void ReportGrowth(const char* what, const std::vector<Sample>& samples) {
  const Sample g = Growth(samples);
  std::string out;
  for (const Bound& b : kBounds) {
    out += (out.empty() ? "" : ", ") + std::string(b.name) + " " + Figure(g.*b.field, b.unit, true);
  }
  std::printf("%s: growth of the peaks, first rounds to last: %s\n", what, out.c_str());
}

// First hundred rounds against the last hundred: the peak of the last may
// exceed the peak of the first by no more than the bound. A figure without
// a source is reported as not measured and left out of the verdict; the
// verdict says which figures it rests on.
bool CheckGrowth(const char* what, const std::vector<Sample>& samples, const Sample& allowance = {}) {
  PrintSources(what);
  const std::size_t n = samples.size();
  const std::size_t window = std::min<std::size_t>(100, n / 2);
  bool ok = true;
  std::string judged, unjudged;
  for (const Bound& b : kBounds) {
    const double first = Peak(samples, 0, window, b.field);
    const double last = Peak(samples, n - window, n, b.field);
    const double allowed = b.allowed + (std::isnan(allowance.*b.field) ? 0 : allowance.*b.field);
    if (std::isnan(first) || std::isnan(last)) {
      std::printf("%s: %s: not measured (no source), left out of the verdict\n", what, b.name);
      unjudged += (unjudged.empty() ? "" : ", ") + std::string(b.name);
      continue;
    }
    const bool held = last - first <= allowed;
    ok = ok && held;
    judged += (judged.empty() ? "" : ", ") + std::string(b.name);
    std::printf("%s: %s, peak of the first %zu rounds %.0f%s, of the last %zu %.0f%s (growth %+.0f, bound %.0f) %s\n",
                what, b.name, window, first, b.unit, window, last, b.unit, last - first, allowed,
                held ? "ok" : "GREW");
  }
  if (judged.empty()) {
    std::printf("%s: no figure was measured: nothing to judge\n", what);
    return false;
  }
  std::printf("%s: judged on %s%s%s\n", what, judged.c_str(), unjudged.empty() ? "" : "; not measured: ",
              unjudged.c_str());
  return ok;
}

int Soak(const std::wstring& exe, const std::wstring& minimal, long refreshes, long assignments,
         const std::wstring& dir, const TraceFile& trace) {
  const std::wstring picture = WritePicture(dir, L"soak.bmp");
  const std::wstring other = WritePicture(dir, L"soak2.bmp");
  AssignAllDays(picture);
  Program p;
  const std::uint64_t from = trace.Size();
  p.Start(exe);
  if (WaitForInputIdle(p.Handle(), 30000) != 0) Fail("the program never went idle");
  p.WaitForMainWindow(L"Tamberlo");
  if (!WaitUntil([&] { return trace.Requested(p.Pid(), 1, from); })) Fail("no start-up notice");
  if (!p.Idle()) Fail("the program does not answer");

  const auto census = [](const char* when, const Program& of) {
    std::printf("soak: handles %s: %s\n", when, HandleCensus(of.Handle(), of.Pid()).c_str());
  };
  census("after start-up", p);
  bool ok = true;
  std::vector<Sample> samples;
  const auto began = Clock::now();
  // Each Refresh ends with one notice (the day's wallpaper set, or why not):
  // one icon change asked of the shell per round, counted in Wine's trace,
  // so that rounds in which the program did nothing cannot pass.
  std::uint64_t seen = trace.Size();
  long notices = 0;
  for (long i = 0; i < refreshes; ++i) {
    ChooseFromPopup(p, kRefreshKey);
    if (!p.Idle()) Fail("the program stopped answering during Refresh " + std::to_string(i + 1));
    int n = 0;
    WaitUntil([&] { return (n += trace.CountSince(p.Pid(), 1, seen)) >= 1; }, kNoticeBound);
    if (!p.Idle()) Fail("the program stopped answering during Refresh " + std::to_string(i + 1));
    n += trace.CountSince(p.Pid(), 1, seen);
    if (n != 1) {
      Fail("Refresh " + std::to_string(i + 1) + " made " + std::to_string(n) +
           " notices, not 1 (icon changes asked of the shell, from Wine's systray trace)");
    }
    notices += n;
    samples.push_back(Measure(p.Handle(), p.Pid()));
  }
  std::printf("soak: %ld notices for %ld Refresh commands\n", notices, refreshes);
  const double refreshSeconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf("soak: %ld Refresh commands in %.1f s (%.1f ms each)\n", refreshes, refreshSeconds,
              refreshes ? 1000.0 * refreshSeconds / static_cast<double>(refreshes) : 0.0);
  if (refreshes > 0) ok = CheckGrowth("Refresh", samples) && ok;
  if (refreshes > 0) census("after the Refresh commands", p);

  samples.clear();
  const auto assignBegan = Clock::now();
  for (long i = 0; i < assignments; ++i) {
    const int day = static_cast<int>(i % 7);
    const bool confirm = i % 2 == 1;
    const std::wstring& chosen = (i / 2) % 2 ? other : picture;
    const std::wstring before = Stored(kDays[day]);
    Assign(p, day, chosen, confirm);
    const std::wstring after = Stored(kDays[day]);
    if (after != (confirm ? chosen : before)) {
      Fail("assignment " + std::to_string(i + 1) + (confirm ? " did not store the path" : " stored on cancel"));
    }
    samples.push_back(Measure(p.Handle(), p.Pid()));
    if ((i + 1) % 100 == 0 && i + 1 < assignments) {
      census(("after " + std::to_string(i + 1) + " assignments").c_str(), p);
    }
  }
  const double assignSeconds = std::chrono::duration<double>(Clock::now() - assignBegan).count();
  std::printf("soak: %ld assignments, cancelled and confirmed in turn, in %.1f s (%.1f ms each)\n",
              assignments, assignSeconds,
              assignments ? 1000.0 * assignSeconds / static_cast<double>(assignments) : 0.0);
  if (!p.Running()) Fail("the program ended");
  if (assignments > 0) census("after the assignments", p);
  p.End();

  // The same dialog, as many times, shown by the minimal tray program: what
  // the system's own dialog takes and keeps is allowed for.
  std::vector<Sample> baseline;
  if (assignments > 0) {
    Program m;
    m.Start(minimal);
    if (WaitForInputIdle(m.Handle(), 30000) != 0) Fail("the minimal program never went idle");
    m.WaitForMainWindow(L"Minimal tray");
    census("of the minimal program, before its dialogs", m);
    const auto baseBegan = Clock::now();
    for (long i = 0; i < assignments; ++i) {
      Assign(m, static_cast<int>(i % 7), (i / 2) % 2 ? other : picture, i % 2 == 1, true);
      baseline.push_back(Measure(m.Handle(), m.Pid()));
      if ((i + 1) % 100 == 0 && i + 1 < assignments) {
        census(("of the minimal program after " + std::to_string(i + 1) + " dialogs").c_str(), m);
      }
    }
    std::printf("soak: the same %ld dialogs shown by the minimal tray program in %.1f s\n", assignments,
                std::chrono::duration<double>(Clock::now() - baseBegan).count());
    census("of the minimal program, after its dialogs", m);
    ReportGrowth("minimal program's dialogs (baseline)", baseline);
    ok = CheckGrowth("assignment, beyond the baseline's growth", samples, Growth(baseline)) && ok;
  }
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

// Time to the first notice, and the working set once the program is idle.
struct StartupFigures {
  double toNoticeMs = 0;
  double workingSetKiB = 0;
  DWORD pid = 0;  // to pick the program's lines out of Wine's trace
};

StartupFigures MeasureStart(const std::wstring& exe, const std::wstring& title, const TraceFile& trace) {
  Program p;
  const std::uint64_t from = trace.Size();
  p.Start(exe);
  if (!WaitUntil([&] { return trace.Requested(p.Pid(), 1, from) || !p.Running(); }) || !p.Running()) {
    Fail("no notice from the program");
  }
  StartupFigures f;
  f.pid = p.Pid();
  f.toNoticeMs = std::chrono::duration<double, std::milli>(Clock::now() - p.Started()).count();
  p.WaitForMainWindow(title);
  if (!p.Idle()) Fail("the program does not answer");
  Sleep(500);
  p.Idle();
  f.workingSetKiB = WorkingSetKiB(p.Handle(), p.Pid());
  p.End();
  return f;
}

int Startup(const std::wstring& exe, const std::wstring& minimal, int runs, const std::wstring& dir,
            const TraceFile& trace) {
  AssignAllDays(WritePicture(dir, L"startup.bmp"));
  std::vector<double> ours, base, oursWs, baseWs;
  for (int i = 0; i < runs; ++i) {
    // Taken in turn so that a slow moment of the machine weighs on both.
    const StartupFigures a = MeasureStart(exe, L"Tamberlo", trace);
    const StartupFigures b = MeasureStart(minimal, L"Minimal tray", trace);
    ours.push_back(a.toNoticeMs);
    base.push_back(b.toNoticeMs);
    oursWs.push_back(a.workingSetKiB);
    baseWs.push_back(b.workingSetKiB);
    std::printf("startup run %d: tamberlo %.0f ms, %.0f KiB; minimal %.0f ms, %.0f KiB\n", i + 1,
                a.toNoticeMs, a.workingSetKiB, b.toNoticeMs, b.workingSetKiB);
    // Wine writes each line of its trace after "pid:tid:" in hexadecimal.
    std::printf("startup run %d: Wine process ids: tamberlo %04lx, minimal %04lx\n", i + 1,
                static_cast<unsigned long>(a.pid), static_cast<unsigned long>(b.pid));
  }
  const double t = Median(ours), tb = Median(base), w = Median(oursWs), wb = Median(baseWs);
  std::printf("startup: median time to the first notice: tamberlo %.0f ms, minimal %.0f ms, ratio %.2f\n",
              t, tb, tb > 0 ? t / tb : 0.0);
  std::printf("startup: median working set once started: tamberlo %.0f KiB, minimal %.0f KiB, ratio %.2f\n",
              w, wb, wb > 0 ? w / wb : 0.0);
  return 0;
}

// CPU time in ms; nothing when no source answers.
std::optional<double> CpuMs(HANDLE process, DWORD pid) {
  FILETIME created, exited, kernel, user;
  const auto ticks = [](const FILETIME& f) { return (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
  if (GetProcessTimes(process, &created, &exited, &kernel, &user) && ticks(kernel) + ticks(user) != 0) {
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
  }
  const std::optional<ProcessEntry> entry = ProcessListEntry(pid);
  if (!entry) return std::nullopt;
  return static_cast<double>(entry->UserTime.QuadPart + entry->KernelTime.QuadPart) / 10000.0;
}

// SYSTEM_THREAD_INFORMATION (x64 layout), which follows each process entry
// of the list, one per thread.
struct ThreadEntry {
  LARGE_INTEGER KernelTime, UserTime, CreateTime;
  ULONG WaitTime;
  PVOID StartAddress;
  HANDLE UniqueProcess, UniqueThread;
  LONG Priority, BasePriority;
  ULONG ContextSwitches;
  ULONG ThreadState, WaitReason;
};
static_assert(sizeof(void*) == 8, "the list's layout is the x64 one");
constexpr std::size_t kThreadsOffset = 0x100;  // size of the x64 process entry

// The context switches of all the threads of `pid`, from the process list;
// nothing when the list has no such figure (Wine leaves it 0).
std::optional<unsigned long long> ContextSwitches(DWORD pid) {
  const std::optional<std::vector<char>> list = SystemInformation(5 /* SystemProcessInformation */);
  if (!list) return std::nullopt;
  for (std::size_t at = 0;;) {
    ProcessEntry entry;
    std::memcpy(&entry, list->data() + at, sizeof entry);
    if (reinterpret_cast<ULONG_PTR>(entry.UniqueProcessId) == pid) {
      unsigned long long total = 0;
      for (ULONG t = 0; t < entry.NumberOfThreads; ++t) {
        const std::size_t off = at + kThreadsOffset + t * sizeof(ThreadEntry);
        if (off + sizeof(ThreadEntry) > list->size()) return std::nullopt;
        ThreadEntry thread;
        std::memcpy(&thread, list->data() + off, sizeof thread);
        total += thread.ContextSwitches;
      }
      if (total == 0) return std::nullopt;  // a running program has switched at least once
      return total;
    }
    if (entry.NextEntryOffset == 0) return std::nullopt;
    at += entry.NextEntryOffset;
  }
}

// One idle spell of one program: its CPU time and its threads' context
// switches (wake-ups) over `seconds`, as the system's lists give them. The
// lines "<name>: ... after start-up" and "<name>: ... idle" mark the
// spell's ends for the measurements from outside (bench/idle.sh).
struct Spell {
  std::optional<double> cpuBefore, cpuAfter;
  std::optional<unsigned long long> switchesBefore, switchesAfter;
};

Spell IdleSpell(const char* name, const std::wstring& exe, const std::wstring& title, int seconds,
                const TraceFile& trace) {
  Program p;
  const std::uint64_t from = trace.Size();
  p.Start(exe);
  if (!WaitUntil([&] { return trace.Requested(p.Pid(), 1, from); })) Fail(std::string("no start-up notice from ") + name);
  p.WaitForMainWindow(title);
  if (!p.Idle()) Fail(std::string(name) + " does not answer");
  // Start-up is over once the CPU time holds still for a second (bounded):
  // the notice's balloon is shown and Wine has finished its own start.
  Spell s;
  s.cpuBefore = CpuMs(p.Handle(), p.Pid());
  for (int i = 0; i < 20; ++i) {
    Sleep(1000);
    const std::optional<double> now = CpuMs(p.Handle(), p.Pid());
    if (now == s.cpuBefore) break;
    s.cpuBefore = now;
  }
  s.switchesBefore = ContextSwitches(p.Pid());
  const auto figure = [](const auto& v) { return v ? std::to_string(*v) : std::string("not measured"); };
  std::printf("idle: %s: pid %lu, after start-up: CPU time %s ms, context switches %s\n", name,
              static_cast<unsigned long>(p.Pid()), figure(s.cpuBefore).c_str(), figure(s.switchesBefore).c_str());
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  s.cpuAfter = CpuMs(p.Handle(), p.Pid());
  s.switchesAfter = ContextSwitches(p.Pid());
  std::printf("idle: %s: after %d s idle: CPU time %s ms, context switches %s\n", name, seconds,
              figure(s.cpuAfter).c_str(), figure(s.switchesAfter).c_str());
  std::fflush(stdout);
  Sleep(2000);  // the program stays a moment, for measurements from outside
  return s;
}

// The program sets no timer: over the spell its CPU time must change no more
// than the minimal tray program's over a spell as long. Its wake-ups (context switches of its threads) are judged against the
// minimal tray program's over a spell of the same length, measured in the
// same run; where the system's lists have no figure, it is reported as not
// measured and fails nothing here (bench/idle.sh judges the figure it reads
// from /proc).
int Idle(const std::wstring& exe, const std::wstring& minimal, int seconds, const std::wstring& dir,
         const TraceFile& trace) {
  AssignAllDays(WritePicture(dir, L"idle.bmp"));
  const Spell ours = IdleSpell("tamberlo", exe, L"Tamberlo", seconds, trace);
  const Spell base = IdleSpell("minimal", minimal, L"Minimal tray", seconds, trace);
  bool ok = true;
  if (!ours.cpuBefore || !ours.cpuAfter || !base.cpuBefore || !base.cpuAfter) {
    std::printf("idle: CPU time: not measured (no source answered): FAIL\n");
    ok = false;
  } else {
    // The process list counts CPU time in steps of the system's tick (10 ms
    // under Wine), and an idle process of Wine's crosses a step now and then
    // (the minimal program does too): the program may exceed the minimal
    // program's change over the same spell by at most one step.
    constexpr double kStepMs = 10.0;
    const double change = *ours.cpuAfter - *ours.cpuBefore;
    const double baseChange = *base.cpuAfter - *base.cpuBefore;
    const bool held = change <= baseChange + kStepMs;
    std::printf("idle: CPU time change over %d s: tamberlo %.1f ms, minimal %.1f ms (bound: the minimal's + %.0f ms) %s\n",
                seconds, change, baseChange, kStepMs, held ? "ok" : "CHANGED");
    ok = ok && held;
  }
  if (ours.switchesBefore && ours.switchesAfter && base.switchesBefore && base.switchesAfter) {
    const auto mine = *ours.switchesAfter - *ours.switchesBefore;
    const auto theirs = *base.switchesAfter - *base.switchesBefore;
    const bool held = mine <= theirs + static_cast<unsigned long long>(seconds);
    std::printf("idle: context switches over the spell: tamberlo %llu, minimal %llu (bound: the minimal's + 1 a second) %s\n",
                mine, theirs, held ? "ok" : "TOO MANY");
    ok = ok && held;
  } else {
    std::printf("idle: context switches from the system's process list: not measured (no figure for the threads)\n");
  }
  return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  const auto arg = [&](int i) -> std::string {
    if (i >= argc) Fail("missing argument");
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
    return s;
  };
  const auto path = [&](int i) { return WindowsPath(arg(i).c_str()); };
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (mode == L"soak" && argc == 8) {
    return Soak(path(2), path(3), std::atol(arg(4).c_str()), std::atol(arg(5).c_str()), path(6),
                TraceFile(path(7)));
  }
  if (mode == L"startup" && argc == 7) {
    return Startup(path(2), path(3), std::atoi(arg(4).c_str()), path(5), TraceFile(path(6)));
  }
  if (mode == L"idle" && argc == 7) {
    return Idle(path(2), path(3), std::atoi(arg(4).c_str()), path(5), TraceFile(path(6)));
  }
  std::fputs("usage: tamberlo_bench soak|startup|idle ... (see bench/README.md)\n", stderr);
  return 64;
}
