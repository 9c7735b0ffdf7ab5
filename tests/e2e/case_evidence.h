// A failing end-to-end case keeps what shows why, at the moment its first
// check fails (before its TearDown ends the program): in a folder of its
// own below TAMBERLO_EVIDENCE_DIR, which tests/support/with_evidence.sh
// sets (nothing is kept without it):
//   wine-trace.log  the lines of the Wine log (TAMBERLO_E2E_TRACE: the
//                   program's, this test's and the shell's channels, the
//                   notification area's records among them) written since
//                   the case began; the whole log is written on by the
//                   cases after it
//   hkcu.reg        HKEY_CURRENT_USER as it is then (reg export)
//   screen.png, wine-processes.txt   the display and the prefix's processes
//                   then: asked of the wrapper (screen.request), which takes
//                   them, waited for
// The case's failure is followed by a line that names the folder.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// (Included at the end of e2e/e2e_support.h, whose Widen and WindowsPath it uses.)
#include "support/time_factor.h"

namespace tamberlo_e2e_evidence {

using tamberlo_e2e::Widen;
using tamberlo_e2e::WindowsPath;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

inline long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

inline void MakeFolders(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryW(path.c_str(), nullptr);
}

// The bytes of `from` after `offset`, into `to`; a note on failure.
inline std::string CopyTail(const std::wstring& from, long long offset, const std::wstring& to) {
  Handle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (in.get() == INVALID_HANDLE_VALUE) return "the Wine log could not be opened";
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(in.get(), at, nullptr, FILE_BEGIN)) return "the Wine log could not be read";
  Handle out(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
  if (out.get() == INVALID_HANDLE_VALUE) return "the case's Wine log could not be written";
  char buf[65536];
  DWORD got = 0, put = 0;
  while (ReadFile(in.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    if (!WriteFile(out.get(), buf, got, &put, nullptr) || put != got) return "the case's Wine log is cut short";
  }
  return {};
}

// `command` run and waited for (bounded); a note when it did not end well.
inline std::string RunAndWait(std::wstring command) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &si, &pi)) {
    return "could not be started (error " + std::to_string(GetLastError()) + ")";
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (WaitForSingleObject(process.get(), testsupport::ScaledMs(15000)) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    return "did not end within its bound";
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return code == 0 ? std::string() : "ended with " + std::to_string(code);
}

class CaseEvidence : public ::testing::EmptyTestEventListener {
 public:
  CaseEvidence(const char* folder, const char* trace)
      : unixFolder_(folder), folder_(WindowsPath(folder)), trace_(trace && *trace ? WindowsPath(trace) : L"") {}

  void OnTestStart(const ::testing::TestInfo& info) override {
    kept_.clear();
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    for (auto& c : name_) {
      if (c == '/' || c == '\\' || c == ':') c = '.';
    }
    traceStart_ = FileSize(trace_);
  }

  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed() || !kept_.empty() || name_.empty()) return;
    kept_ = unixFolder_ + "/" + name_;
    const std::wstring here = folder_ + L"\\" + Widen(name_);
    MakeFolders(here);
    std::string notes;
    // The screen first: it changes as the case goes on.
    const std::wstring request = here + L"\\screen.request";
    if (Handle(CreateFileW(request.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr)).get() == INVALID_HANDLE_VALUE) {
      notes += "screen: the request could not be written\n";
    } else {
      // (Once no answer came, later cases do not wait for one: the waits of
      // a run whose cases all fail must stay within its bound.)
      const ULONGLONG end = GetTickCount64() + (screenAnswered_ ? testsupport::ScaledMs(15000) : 0);
      while (GetFileAttributesW(request.c_str()) != INVALID_FILE_ATTRIBUTES && GetTickCount64() < end) {
        Sleep(100);
      }
      if (GetFileAttributesW(request.c_str()) != INVALID_FILE_ATTRIBUTES) {
        DeleteFileW(request.c_str());
        screenAnswered_ = false;
        notes += "screen: not taken (nothing answered screen.request within its bound)\n";
      }
    }
    if (!trace_.empty()) {
      if (const std::string why = CopyTail(trace_, traceStart_, here + L"\\wine-trace.log"); !why.empty()) {
        notes += "wine-trace.log: " + why + "\n";
      }
    } else {
      notes += "wine-trace.log: no Wine log (TAMBERLO_E2E_TRACE); the test's output has it\n";
    }
    if (!exportEnds_) {
      notes += "hkcu.reg: not exported (an earlier case's export did not end)\n";
    } else if (const std::string why = RunAndWait(L"reg.exe export HKCU \"" + here + L"\\hkcu.reg\" /y");
               !why.empty()) {
      exportEnds_ = why.find("bound") == std::string::npos;
      notes += "hkcu.reg: reg export " + why + "\n";
    }
    if (!notes.empty()) {
      Handle out(CreateFileW((here + L"\\notes.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
      DWORD put = 0;
      if (out.get() != INVALID_HANDLE_VALUE) {
        WriteFile(out.get(), notes.data(), static_cast<DWORD>(notes.size()), &put, nullptr);
      }
    }
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    if (kept_.empty()) return;
    std::printf("[ evidence ] kept in %s\n", kept_.c_str());
    std::fflush(stdout);
  }

 private:
  std::string unixFolder_;
  std::wstring folder_, trace_;
  std::string name_, kept_;
  long long traceStart_ = 0;
  bool screenAnswered_ = true, exportEnds_ = true;
};

// Added to every end-to-end test program that includes this header, before
// its cases run; GoogleTest owns the listener.
inline bool ListenWhenAsked() {
  const char* folder = std::getenv("TAMBERLO_EVIDENCE_DIR");
  if (folder == nullptr || *folder != '/') return false;
  ::testing::UnitTest::GetInstance()->listeners().Append(
      std::make_unique<CaseEvidence>(folder, std::getenv("TAMBERLO_E2E_TRACE")).release());
  return true;
}
inline const bool kListening = ListenWhenAsked();

}  // namespace tamberlo_e2e_evidence
