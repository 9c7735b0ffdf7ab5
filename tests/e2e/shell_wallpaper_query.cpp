// Asks the shell which wallpaper it holds (SPI_GETDESKWALLPAPER) and writes
// the answer's UTF-16 code units ("u16:0043,003A,...") to the file named by
// its argument. A process of its own: Wine keeps a process's first answer
// and does not see a change another program makes later.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  wchar_t held[MAX_PATH + 1] = L"";
  if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, held, 0)) return 1;
  std::string text = "u16:";
  for (const wchar_t* p = held; *p; ++p) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "%s%04X", p == held ? "" : ",", static_cast<unsigned>(*p));
    text += unit;
  }
  HANDLE f = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  return ok && written == text.size() ? 0 : 3;
}
