// Helpers shared by the end-to-end tests, which drive tamberlo.exe from a
// process of their own under the same Wine prefix.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/time_factor.h"

#ifndef TAMBERLO_EXE_PATH
#error "TAMBERLO_EXE_PATH must name the tamberlo.exe under test"
#endif

namespace tamberlo_e2e {

using testsupport::Scaled;
using testsupport::ScaledMs;

inline constexpr std::chrono::milliseconds kDeadline{30000};

// Polls until `done` holds or the bound (times TAMBERLO_TIME_FACTOR) has
// passed; true when it held.
template <class Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds bound = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + testsupport::Scaled(bound);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    Sleep(20);
  }
}

inline std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// A Unix path (the build tree) is reached through Wine's Z: drive.
inline std::wstring WindowsPath(const std::string& given) {
  std::wstring path = Widen(given);
  if (!path.empty() && path.front() == L'/') {
    for (auto& c : path) {
      if (c == L'/') c = L'\\';
    }
    path.insert(0, L"Z:");
  }
  return path;
}

// The program under test: TAMBERLO_E2E_EXE overrides the built one.
inline std::wstring ProgramPath() {
  const char* chosen = std::getenv("TAMBERLO_E2E_EXE");
  return WindowsPath(chosen && *chosen ? chosen : TAMBERLO_EXE_PATH);
}

// CreateProcessW for the program under test, tried once more when Wine
// answers ERROR_INTERNAL_ERROR: under Wine 8 at a heavy load that came once
// for a program that started before and after it in the same prefix. The
// second try is said on stderr; any other error is the caller's.
inline BOOL StartProcess(const std::wstring& exe, std::wstring& cmd, const wchar_t* folder,
                         STARTUPINFOW& si, PROCESS_INFORMATION& pi) {
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &si,
                       &pi)) {
      return TRUE;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 2) {
      SetLastError(error);
      return FALSE;
    }
    std::fprintf(stderr, "CreateProcessW(%s) failed with %lu; started once more\n",
                 Narrow(exe).c_str(), error);
    Sleep(ScaledMs(1000));
  }
}

}  // namespace tamberlo_e2e

// A failing case keeps its evidence (in every test program that includes this).
#include "e2e/case_evidence.h"
