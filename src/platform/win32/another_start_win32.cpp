#include "platform/win32/another_start_win32.h"

#include <sddl.h>

#include <memory>
#include <string>
#include <type_traits>

namespace platform::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"TamberloForm";
constexpr wchar_t kMarkerName[] = L"Local\\Tamberlo.Running";

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct LocalFreer {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

// The user of `process` as a SID in a buffer; empty when it cannot be read.
std::vector<unsigned char> ProcessUser(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  if (!::IsValidSid(user->User.Sid)) return {};
  const DWORD length = ::GetLengthSid(user->User.Sid);
  const auto* sid = static_cast<const unsigned char*>(user->User.Sid);
  return std::vector<unsigned char>(sid, sid + length);
}

const std::vector<unsigned char>& OwnUser() {
  static const std::vector<unsigned char> user = ProcessUser(::GetCurrentProcess());
  return user;
}

// The marker's name: per session by its namespace, per user by the SID, so
// that another user's copy in the same session (run as another user) is not
// taken for this user's.
std::wstring MarkerName() {
  std::wstring name = kMarkerName;
  std::vector<unsigned char> user = OwnUser();
  if (user.empty()) return name;
  wchar_t* text = nullptr;
  if (::ConvertSidToStringSidW(reinterpret_cast<PSID>(user.data()), &text) && text != nullptr) {
    const std::unique_ptr<wchar_t, LocalFreer> owned(text);
    name += L'.';
    name += text;
  }
  return name;
}

bool SameSessionAndUser(DWORD pid) {
  DWORD ownSession = 0;
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession) ||
      !::ProcessIdToSessionId(pid, &session) || session != ownSession) {
    return false;
  }
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) process.reset(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  if (!process) return false;
  const std::vector<unsigned char> user = ProcessUser(process.get());
  return !user.empty() && user == OwnUser();
}

// DecideStart's view of this session.
class SessionProbe final : public StartProbe {
 public:
  explicit SessionProbe(StartMarker& marker) : marker_(marker) {}

  Clock::time_point Now() override { return Clock::now(); }
  bool OthersMarked() override { return marker_.OthersMarked(); }
  bool MarkerFreed(std::chrono::milliseconds wait) override {
    return marker_.WaitFreed(static_cast<DWORD>(wait.count()));
  }
  std::vector<std::uintptr_t> RunningWindows() override {
    std::vector<std::uintptr_t> windows;
    for (HWND window : RunningCopyWindows()) windows.push_back(reinterpret_cast<std::uintptr_t>(window));
    return windows;
  }
  bool HandOver(std::uintptr_t window, std::chrono::milliseconds bound) override {
    DWORD_PTR answer = 0;
    // The new start has no window of its own yet: nothing to dispatch while
    // it waits (SMTO_BLOCK); a copy the system knows to hang fails at once.
    const LRESULT sent = ::SendMessageTimeoutW(
        reinterpret_cast<HWND>(window), AnotherStartMessage(), 0, 0, SMTO_BLOCK | SMTO_ABORTIFHUNG,
        static_cast<UINT>(bound.count()), &answer);
    return sent != 0 && static_cast<LRESULT>(answer) == kAnotherStartTaken;
  }

 private:
  StartMarker& marker_;
};

}  // namespace

UINT AnotherStartMessage() noexcept {
  static const UINT message = ::RegisterWindowMessageW(L"Tamberlo.AnotherStart");
  return message;
}

std::vector<HWND> RunningCopyWindows() {
  std::vector<HWND> found;
  const DWORD self = ::GetCurrentProcessId();
  // Top-level windows of this desktop only (HWND_DESKTOP's children).
  for (HWND window = ::FindWindowExW(nullptr, nullptr, kWindowClass, nullptr); window != nullptr;
       window = ::FindWindowExW(nullptr, window, kWindowClass, nullptr)) {
    DWORD pid = 0;
    if (::GetWindowThreadProcessId(window, &pid) == 0 || pid == self) continue;
    if (SameSessionAndUser(pid)) found.push_back(window);
  }
  return found;
}

StartMarker::StartMarker() {
  const std::wstring name = MarkerName();
  mutex_ = ::CreateMutexW(nullptr, TRUE, name.c_str());
  const DWORD error = ::GetLastError();
  if (mutex_ != nullptr) {
    othersMarked_ = error == ERROR_ALREADY_EXISTS;
    owned_ = !othersMarked_;
  } else {
    // Made by a copy this process may not open (an elevated one).
    othersMarked_ = error == ERROR_ACCESS_DENIED;
  }
}

StartMarker::~StartMarker() {
  if (mutex_ == nullptr) return;
  if (owned_) ::ReleaseMutex(mutex_);
  ::CloseHandle(mutex_);
}

bool StartMarker::WaitFreed(DWORD milliseconds) noexcept {
  if (mutex_ == nullptr || owned_) {
    ::Sleep(milliseconds);
    return false;
  }
  const DWORD waited = ::WaitForSingleObject(mutex_, milliseconds);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    owned_ = true;
    othersMarked_ = false;
    return true;
  }
  return false;
}

StartOutcome HandOverToRunningCopy(StartMarker& marker) {
  SessionProbe probe(marker);
  return DecideStart(probe);
}

}  // namespace platform::win32
