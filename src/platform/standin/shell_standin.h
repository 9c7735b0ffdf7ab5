// Test controls of the stand-in shell: the Active Desktop object, the files
// the program can measure, short path names, program starts and message
// boxes. Faults are injected through standin::FailWithStatus / Raise with the
// call names "CreateActiveDesktop", "GetDesktopItemOptions",
// "SetWallpaperOptions", "SetWallpaper", "ApplyChanges",
// "ReleaseActiveDesktop", "SetShellWallpaperStyle", "SetShellWallpaper",
// "ShellWallpaper", "ShellWallpaperStyle", "FileLength", "FullPathName", "ShortPathName", "WindowsDirectory",
// "StartProgram", "ProductName", "MsgBox", "Today" and
// "RegisterApplicationRestart". A status programmed
// for an Active Desktop call is the HRESULT it returns; for the calls that
// raise (FileLength, StartProgram, the shell's wallpaper setting, ...) it
// becomes Failure(status).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/standin/standin.h"

namespace standin {

// ---- Active Desktop ---------------------------------------------------------

// One method call on an Active Desktop object, with what it was given.
struct DesktopCall {
  std::string method;      // "GetDesktopItemOptions", "SetWallpaperOptions", ...
  std::uint32_t size = 0;  // dwSize of the record passed (12 or 8), else 0
  std::uint32_t flags = 0;  // COMPONENTSOPT flags given in, dwStyle, or ApplyChanges flags
  std::u16string path;     // SetWallpaper's path
  std::uint32_t reserved = 0;
  int object = 0;  // which object (1 = the first created since the reset)
};
const std::vector<DesktopCall>& DesktopCalls();
// Calls of one method, in order.
std::vector<DesktopCall> DesktopCallsOf(std::string_view method);

int DesktopObjectsCreated();
int DesktopObjectsAlive();

// What GetDesktopItemOptions reports.
void SetDesktopItemOptions(bool enableComponents, bool activeDesktop);

// The desktop as the user sees it: changed only by ApplyChanges after a
// SetWallpaper / SetWallpaperOptions on the same object.
std::u16string CurrentWallpaper();
std::uint32_t CurrentWallpaperStyle();
void SetCurrentWallpaper(std::u16string path, std::uint32_t style);
// How many times ApplyChanges changed the desktop.
int WallpaperApplications();

// ---- The shell's own wallpaper setting ---------------------------------------
// SetShellWallpaper changes the same desktop as ApplyChanges: afterwards
// CurrentWallpaper() is the path it was given, CurrentWallpaperStyle() the
// style the two values below stand for, and ShellWallpaper() answers the
// path. The stand-in's Active Desktop does not touch the two values.

// The values WallpaperStyle and TileWallpaper under
// HKCU\Control Panel\Desktop; nothing until stored.
using ShellStyleValues = platform::ShellStyleValues;
ShellStyleValues ShellWallpaperStyleValues();
void SetShellWallpaperStyleValues(ShellStyleValues values);

// Each SPI_SETDESKWALLPAPER the shell was asked for, with its flags.
struct ShellWallpaperSet {
  std::u16string path;
  std::uint32_t winIni = 0;
  int desktopObjectsAlive = 0;  // Active Desktop objects not yet released then
};
const std::vector<ShellWallpaperSet>& ShellWallpaperSets();

// A shell that answers "done" to SPI_SETDESKWALLPAPER but keeps the picture it
// had (as a policy-locked wallpaper does).
void SetShellKeepsOldWallpaper(bool keeps);
// The shell saves at most this many characters of a path it is given and
// answers "done" all the same, as Wine's does; MAX_PATH less its NUL unless set.
void SetShellSavedPathLimit(std::size_t characters);

// ---- Files ------------------------------------------------------------------

// Paths are compared as Windows does: ASCII letters without regard to case.
void AddFile(std::u16string path, std::int64_t length);
void AddFolder(std::u16string path);
void RemoveFile(std::u16string_view path);
// Every path FileLength was asked about, as given.
const std::vector<std::u16string>& FileLengthQueries();

// The current folder, from which FullPathName (and so FileLength and
// AddFile) takes a relative path; "C:\" unless set.
void SetCurrentFolder(std::u16string folder);

// ShortPathName answers from this table (nothing for other paths).
void SetShortPathName(std::u16string longPath, std::u16string shortPath);

// ---- Programs and message boxes ---------------------------------------------

struct ProgramStart {
  std::u16string application;
  std::u16string commandLine;
  int show = 0;
};
const std::vector<ProgramStart>& ProgramStarts();

struct MessageBoxShown {
  std::u16string prompt;
  int style = 0;
  std::u16string title;
};
const std::vector<MessageBoxShown>& MessageBoxes();

// ---- Restart Manager -----------------------------------------------------------

// Each registration that went through (a failing one is not recorded).
struct RestartRegistration {
  std::u16string commandLine;
  std::uint32_t flags = 0;
};
const std::vector<RestartRegistration>& RestartRegistrations();

}  // namespace standin
