// The plant test's control: a program that imports version.dll, as
// tamberlo.exe once did. With a marker DLL planted beside it under that name
// (and Wine told to prefer a native one), the mark must appear; if it did
// not, the test could not see a planted DLL being loaded at all.
#include <windows.h>

int wmain() {
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(L"C:\\windows\\system32\\kernel32.dll", &handle);
  return size > 0 ? 0 : 1;
}
