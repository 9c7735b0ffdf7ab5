// Control panel of the stand-in platform, for tests: the state that the real
// Windows facilities would hold (registry, notification area, Active Desktop,
// files, clock, window) lives here in memory and can be set and inspected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace standin {

// Back to a fresh machine: empty registry, nothing recorded, no faults,
// code page 1252, today = 2026-12-14 (a Monday), no files.
void Reset();

// ---- Faults: make a platform call fail. -----------------------------------
// `call` is the platform function's name as declared in platform.h
// ("RegOpenKeyExA", "Shell_NotifyIconA", "FileLength", "SetWallpaper", ...).
//
// FailWithStatus: the nth call from now (1 = the next) returns `status`
// (an HRESULT for the Active Desktop methods) instead of doing its work.
void FailWithStatus(std::string_view call, std::int32_t status, int nth = 1);
// Raise: the nth call from now is "not carried out at all": it sets the
// thread's last error to `lastError` and raises platform::Failure.
void Raise(std::string_view call, std::int32_t lastError = 127, int nth = 1);
// Every platform call made since Reset, by name, in order.
const std::vector<std::string>& CallLog();
std::size_t CallCount(std::string_view call);

// Used by the stand-in's own functions: records the call, then raises when a
// raise is programmed, or returns the status to fail with.
std::optional<std::int32_t> Enter(std::string_view call);
void SetLastError(std::int32_t code);
std::int32_t LastError();

// ---- Texts. -----------------------------------------------------------------
void SetCodePage(std::uint32_t codePage);  // 936, 1252, 65001, ...
std::uint32_t CodePage();

// ---- Clock. -----------------------------------------------------------------
void SetToday(int year, int month, int day);

// Per-area resets, called by Reset().
void ResetFaults();
void ResetText();
void ResetRegistry();
void ResetTray();
void ResetShell();
void ResetForm();

}  // namespace standin
