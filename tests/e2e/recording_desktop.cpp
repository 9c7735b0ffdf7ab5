// A recording Active Desktop object for the end-to-end tests: an in-process
// COM server of CLSID_ActiveDesktop whose object implements IUnknown and
// IActiveDesktop as the shell publishes them (IID, method order). The table
// of methods is written out here from the published order, not taken from a
// header, so a program that calls a wrong slot is seen doing so.
//
// Every call it receives is appended, one line each, to the file named by
// the environment variable TAMBERLO_DESKTOP_RECORD, with its arguments:
//   #1 SetWallpaper reserved=0 path=u16:0043,003A,... -> 0x00000000
// It answers S_OK, except that TAMBERLO_DESKTOP_SCRIPT = "<method>=<hresult>"
// (hexadecimal) makes that one method, or the factory's "CreateInstance",
// answer the given HRESULT every time.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

namespace {

// {75048700-EF1F-11D0-9888-006097DEACF9}
constexpr GUID kClsidActiveDesktop = {
    0x75048700, 0xEF1F, 0x11D0, {0x98, 0x88, 0x00, 0x60, 0x97, 0xDE, 0xAC, 0xF9}};
// {F490EB00-1240-11D1-9888-006097DEACF9}
constexpr GUID kIidActiveDesktop = {
    0xF490EB00, 0x1240, 0x11D1, {0x98, 0x88, 0x00, 0x60, 0x97, 0xDE, 0xAC, 0xF9}};
// {00000000-0000-0000-C000-000000000046}
constexpr GUID kIidUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
constexpr GUID kIidClassFactory = {1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// IsEqualGUID yields a BOOL, so the comparison with FALSE turns it into a real bool.
bool Same(REFGUID a, const GUID& b) { return IsEqualGUID(a, b) != FALSE; }

// Data4 is split as the usual text form has it: its first two bytes make the fourth group, the
// other six the last. The result is 38 characters with braces and dashes, well within the buffer.
std::string GuidText(REFGUID id) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0],
                id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                id.Data4[7]);
  return text;
}

// HRESULT is signed, so it goes through unsigned long to print as eight plain hex digits:
// E_NOINTERFACE becomes 0x80004002.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

std::string Number(unsigned long value) { return std::to_string(value); }

// Appends one line to the record; opened and closed each time, so the test
// reads whole lines while the program still runs.
void Record(const std::string& line) {
  wchar_t path[1024];
  const DWORD n = GetEnvironmentVariableW(L"TAMBERLO_DESKTOP_RECORD", path, 1024);
  // Zero means the variable is unset or empty; 1024 or more means the path did not fit and the
  // buffer is not usable. Either way nothing is recorded, and the calling method still answers as
  // usual.
  if (n == 0 || n >= 1024) return;
  // FILE_APPEND_DATA without FILE_WRITE_DATA sends each write to the current end of the file, so
  // earlier lines are kept. The share flags let another handle read or write meanwhile, and
  // OPEN_ALWAYS creates the file on the first call.
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // The newline is joined on first so that the whole line goes out in a single WriteFile.
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// The scripted answer of `method`: S_OK unless the script names it.
HRESULT Answer(const char* method) {
  char script[256];
  const DWORD n = GetEnvironmentVariableA("TAMBERLO_DESKTOP_SCRIPT", script, sizeof script);
  // An unset, empty or overlong script counts as no script.
  if (n == 0 || n >= sizeof script) return S_OK;
  const std::string text(script, n);
  const auto equals = text.find('=');
  // The whole part before '=' must equal the method name, so a script for SetWallpaper does not
  // also catch SetWallpaperOptions.
  if (equals == std::string::npos || text.compare(0, equals, method) != 0) return S_OK;
  // With "SetWallpaper=80004005", equals is 12 and parsing starts at the 8, giving 0x80004005
  // (E_FAIL). Base 16 also accepts a 0x prefix. The unsigned parse matters, since failure codes
  // have the top bit set and would overflow a signed long.
  return static_cast<HRESULT>(std::strtoul(text.c_str() + equals + 1, nullptr, 16));
}

// The text of a wide string as its UTF-16 code units, exactly.
std::string Units(const wchar_t* text) {
  // A null pointer stays distinct from an empty string, which is recorded as a bare "u16:".
  if (text == nullptr) return "null";
  std::string out = "u16:";
  for (const wchar_t* p = text; *p; ++p) {
    char unit[8];
    // The comma goes before every unit but the first. A character outside the BMP shows up as its
    // two surrogates, because nothing is decoded here.
    std::snprintf(unit, sizeof unit, "%s%04X", p == text ? "" : ",", static_cast<unsigned>(*p));
    out += unit;
  }
  return out;
}

// The records handed over (COMPONENTSOPT, WALLPAPEROPT): 32-bit fields.
struct ComponentsOpt {
  // Filled in by the caller; GetDesktopItemOptions compares it with the size of this struct before
  // writing the other fields.
  DWORD dwSize;
  BOOL fEnableComponents;
  BOOL fActiveDesktop;
};
struct WallpaperOpt {
  DWORD dwSize;
  DWORD dwStyle;
};

struct Desktop;

// IUnknown, then IActiveDesktop in its published order.
struct DesktopTable {
  // The explicit Desktop* stands where a C++ method has its hidden this pointer. The order of the
  // members is the binary contract: a caller picks a method by its position alone, so moving one
  // would send calls to the wrong function.
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Desktop*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(Desktop*);
  ULONG(STDMETHODCALLTYPE* Release)(Desktop*);
  HRESULT(STDMETHODCALLTYPE* ApplyChanges)(Desktop*, DWORD);
  HRESULT(STDMETHODCALLTYPE* GetWallpaper)(Desktop*, LPWSTR, UINT, DWORD);
  HRESULT(STDMETHODCALLTYPE* SetWallpaper)(Desktop*, LPCWSTR, DWORD);
  HRESULT(STDMETHODCALLTYPE* GetWallpaperOptions)(Desktop*, WallpaperOpt*, DWORD);
  HRESULT(STDMETHODCALLTYPE* SetWallpaperOptions)(Desktop*, const WallpaperOpt*, DWORD);
  HRESULT(STDMETHODCALLTYPE* GetPattern)(Desktop*, LPWSTR, UINT, DWORD);
  HRESULT(STDMETHODCALLTYPE* SetPattern)(Desktop*, LPCWSTR, DWORD);
  HRESULT(STDMETHODCALLTYPE* GetDesktopItemOptions)(Desktop*, ComponentsOpt*, DWORD);
  HRESULT(STDMETHODCALLTYPE* SetDesktopItemOptions)(Desktop*, const ComponentsOpt*, DWORD);
  HRESULT(STDMETHODCALLTYPE* AddDesktopItem)(Desktop*, const void*, DWORD);
  HRESULT(STDMETHODCALLTYPE* AddDesktopItemWithUI)(Desktop*, HWND, void*, DWORD);
  HRESULT(STDMETHODCALLTYPE* ModifyDesktopItem)(Desktop*, const void*, DWORD);
  HRESULT(STDMETHODCALLTYPE* RemoveDesktopItem)(Desktop*, const void*, DWORD);
  HRESULT(STDMETHODCALLTYPE* GetDesktopItemCount)(Desktop*, int*, DWORD);
  HRESULT(STDMETHODCALLTYPE* GetDesktopItem)(Desktop*, int, void*, DWORD);
  HRESULT(STDMETHODCALLTYPE* GetDesktopItemByID)(Desktop*, ULONG_PTR, void*, DWORD);
  HRESULT(STDMETHODCALLTYPE* GenerateDesktopItemHtml)(Desktop*, LPCWSTR, void*, DWORD);
  HRESULT(STDMETHODCALLTYPE* AddUrl)(Desktop*, HWND, LPCWSTR, void*, DWORD);
  HRESULT(STDMETHODCALLTYPE* GetDesktopItemBySource)(Desktop*, LPCWSTR, void*, DWORD);
};

struct Desktop {
  // Must stay the first member: a COM caller reads the method table pointer from the start of the
  // object.
  const DesktopTable* table;
  int number;  // 1 = the first object made in this process
  // Starts at 1 in CreateInstance. Zero marks a released object, which Finish notes in its lines
  // and DllCanUnloadNow no longer counts as in use.
  ULONG references;
};

// Objects stay allocated until the DLL is unloaded, so a call through a
// released one is recorded rather than a crash.
std::list<Desktop> gObjects;
// Balance of LockServer calls; DllCanUnloadNow refuses while it is not zero.
LONG gLocks = 0;

// Starts each line about an object with its number and a trailing space, such as "#1 ", so calls
// on different objects can be told apart.
std::string Tag(const Desktop* self) {
  // Appended, not "#" + std::to_string(...): GCC 12 warns (-Wrestrict) inside
  // libstdc++ about that operator+ when optimising for i686.
  std::string tag = "#";
  tag += std::to_string(self->number);
  tag += ' ';
  return tag;
}

// Common end of the methods that can be scripted: looks up the answer, records the call with it
// and returns the same value, so the record shows what the caller got. `method` must be spelled as
// in the script, since it serves both as lookup key and as recorded name.
HRESULT Finish(const Desktop* self, const char* method, const std::string& arguments) {
  const HRESULT hr = Answer(method);
  Record(Tag(self) + method + (arguments.empty() ? "" : " " + arguments) + " -> " + Hex(hr) +
         (self->references == 0 ? " (released)" : ""));
  return hr;
}

HRESULT STDMETHODCALLTYPE QueryInterface(Desktop* self, REFIID iid, void** out) {
  // One pointer serves both interfaces, because the IActiveDesktop table begins with the three
  // IUnknown slots. The script is not consulted here.
  const bool known = Same(iid, kIidUnknown) || Same(iid, kIidActiveDesktop);
  if (out != nullptr) *out = known ? self : nullptr;
  if (known) ++self->references;
  const HRESULT hr = out == nullptr ? E_POINTER : known ? S_OK : E_NOINTERFACE;
  Record(Tag(self) + "QueryInterface " + GuidText(iid) + " -> " + Hex(hr) +
         " refs=" + Number(self->references));
  return hr;
}

ULONG STDMETHODCALLTYPE AddRef(Desktop* self) {
  ++self->references;
  // The recorded count is the one after the change, here and in Release.
  Record(Tag(self) + "AddRef refs=" + Number(self->references));
  return self->references;
}

ULONG STDMETHODCALLTYPE Release(Desktop* self) {
  // The count is unsigned, so one more decrement would wrap to 4294967295 and DllCanUnloadNow
  // would see the object as in use from then on. The extra call is recorded under its own wording
  // instead.
  if (self->references == 0) {
    Record(Tag(self) + "Release refs=already-0");
    return 0;
  }
  --self->references;
  Record(Tag(self) + "Release refs=" + Number(self->references));
  return self->references;
}

HRESULT STDMETHODCALLTYPE ApplyChanges(Desktop* self, DWORD flags) {
  return Finish(self, "ApplyChanges", "flags=" + Number(flags));
}

HRESULT STDMETHODCALLTYPE SetWallpaper(Desktop* self, LPCWSTR path, DWORD reserved) {
  // The path comes last, as it has no fixed length.
  return Finish(self, "SetWallpaper", "reserved=" + Number(reserved) + " path=" + Units(path));
}

HRESULT STDMETHODCALLTYPE SetWallpaperOptions(Desktop* self, const WallpaperOpt* options,
                                              DWORD reserved) {
  // Null is answered before any field is read; the call still appears in the record.
  if (options == nullptr) return Finish(self, "SetWallpaperOptions", "options=null");
  return Finish(self, "SetWallpaperOptions",
                "dwSize=" + Number(options->dwSize) + " dwStyle=" + Number(options->dwStyle) +
                    " reserved=" + Number(reserved));
}

HRESULT STDMETHODCALLTYPE GetDesktopItemOptions(Desktop* self, ComponentsOpt* options,
                                                DWORD reserved) {
  if (options == nullptr) return Finish(self, "GetDesktopItemOptions", "options=null");
  // Built before anything is written back, so the line shows the values the caller passed in. The
  // BOOLs are printed as unsigned numbers: 1 stays 1, while -1 would read 4294967295.
  const std::string given = "dwSize=" + Number(options->dwSize) +
                            " fEnableComponents=" + Number(static_cast<ULONG>(options->fEnableComponents)) +
                            " fActiveDesktop=" + Number(static_cast<ULONG>(options->fActiveDesktop)) +
                            " reserved=" + Number(reserved);
  const HRESULT hr = Finish(self, "GetDesktopItemOptions", given);
  // The fields are filled only on success and only for a dwSize of 12, the size of three 32-bit
  // fields. A scripted failure leaves the caller's struct as it was.
  if (SUCCEEDED(hr) && options->dwSize == sizeof(ComponentsOpt)) {
    options->fEnableComponents = FALSE;
    options->fActiveDesktop = FALSE;
  }
  return hr;
}

// The methods the program has no business calling: recorded by name.
template <const char* Name, typename... Args>
HRESULT STDMETHODCALLTYPE Unexpected(Desktop* self, Args...) {
  // Args gives each instance the exact signature of its slot, which matters on 32-bit x86, where a
  // stdcall function pops its own arguments and a wrong list would unbalance the stack. The
  // arguments themselves are neither read nor written.
  return Finish(self, Name, "");
}

// Named arrays, because a string literal cannot be a template argument; these have static storage,
// so their addresses can. The text must match the method name used in the script.
constexpr char kGetWallpaper[] = "GetWallpaper";
constexpr char kGetWallpaperOptions[] = "GetWallpaperOptions";
constexpr char kGetPattern[] = "GetPattern";
constexpr char kSetPattern[] = "SetPattern";
constexpr char kSetDesktopItemOptions[] = "SetDesktopItemOptions";
constexpr char kAddDesktopItem[] = "AddDesktopItem";
constexpr char kAddDesktopItemWithUI[] = "AddDesktopItemWithUI";
constexpr char kModifyDesktopItem[] = "ModifyDesktopItem";
constexpr char kRemoveDesktopItem[] = "RemoveDesktopItem";
constexpr char kGetDesktopItemCount[] = "GetDesktopItemCount";
constexpr char kGetDesktopItem[] = "GetDesktopItem";
constexpr char kGetDesktopItemByID[] = "GetDesktopItemByID";
constexpr char kGenerateDesktopItemHtml[] = "GenerateDesktopItemHtml";
constexpr char kAddUrl[] = "AddUrl";
constexpr char kGetDesktopItemBySource[] = "GetDesktopItemBySource";

// Entries are matched to DesktopTable by position. The compiler rejects a wrong signature but not
// a swap of equal ones: AddDesktopItem, ModifyDesktopItem and RemoveDesktopItem all take (const
// void*, DWORD).
constexpr DesktopTable kDesktopTable = {
    QueryInterface,
    AddRef,
    Release,
    ApplyChanges,
    Unexpected<kGetWallpaper, LPWSTR, UINT, DWORD>,
    SetWallpaper,
    Unexpected<kGetWallpaperOptions, WallpaperOpt*, DWORD>,
    SetWallpaperOptions,
    Unexpected<kGetPattern, LPWSTR, UINT, DWORD>,
    Unexpected<kSetPattern, LPCWSTR, DWORD>,
    GetDesktopItemOptions,
    Unexpected<kSetDesktopItemOptions, const ComponentsOpt*, DWORD>,
    Unexpected<kAddDesktopItem, const void*, DWORD>,
    Unexpected<kAddDesktopItemWithUI, HWND, void*, DWORD>,
    Unexpected<kModifyDesktopItem, const void*, DWORD>,
    Unexpected<kRemoveDesktopItem, const void*, DWORD>,
    Unexpected<kGetDesktopItemCount, int*, DWORD>,
    Unexpected<kGetDesktopItem, int, void*, DWORD>,
    Unexpected<kGetDesktopItemByID, ULONG_PTR, void*, DWORD>,
    Unexpected<kGenerateDesktopItemHtml, LPCWSTR, void*, DWORD>,
    Unexpected<kAddUrl, HWND, LPCWSTR, void*, DWORD>,
    Unexpected<kGetDesktopItemBySource, LPCWSTR, void*, DWORD>,
};

// The class factory: one static object, alive as long as the DLL is.
struct Factory;
// The IUnknown slots, then CreateInstance and LockServer, in the order of IClassFactory; callers
// go by position here too.
struct FactoryTable {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Factory*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(Factory*);
  ULONG(STDMETHODCALLTYPE* Release)(Factory*);
  HRESULT(STDMETHODCALLTYPE* CreateInstance)(Factory*, IUnknown*, REFIID, void**);
  HRESULT(STDMETHODCALLTYPE* LockServer)(Factory*, BOOL);
};
struct Factory {
  const FactoryTable* table;
};

// Writes no line itself; DllGetClassObject records the outcome when it calls this. No reference is
// counted, as the factory is never freed.
HRESULT STDMETHODCALLTYPE FactoryQueryInterface(Factory* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (Same(iid, kIidUnknown) || Same(iid, kIidClassFactory)) {
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
// Fixed non-zero counts: the factory keeps none, and references to it do not hold the DLL loaded.
ULONG STDMETHODCALLTYPE FactoryAddRef(Factory*) { return 2; }
ULONG STDMETHODCALLTYPE FactoryRelease(Factory*) { return 1; }

HRESULT STDMETHODCALLTYPE CreateInstance(Factory*, IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The script is asked first, so a scripted failure wins over the aggregation and interface
  // checks below.
  HRESULT hr = Answer("CreateInstance");
  if (SUCCEEDED(hr) && outer != nullptr) hr = CLASS_E_NOAGGREGATION;
  if (SUCCEEDED(hr) && !Same(iid, kIidUnknown) && !Same(iid, kIidActiveDesktop)) {
    hr = E_NOINTERFACE;
  }
  if (FAILED(hr)) {
    Record("CreateInstance " + GuidText(iid) + " -> " + Hex(hr));
    return hr;
  }
  // The size is read before the insertion, so the first object gets number 1, and numbers are not
  // reused because objects are never removed. A list keeps its elements in place as it grows, so
  // pointers already handed out stay valid. The initial count of 1 is the caller's reference.
  Desktop& made = gObjects.emplace_back(Desktop{&kDesktopTable, static_cast<int>(gObjects.size()) + 1, 1});
  *out = &made;
  Record("CreateInstance " + GuidText(iid) + " -> " + Hex(S_OK) + " " + Tag(&made) + "refs=1");
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LockServer(Factory*, BOOL lock) {
  if (lock) {
    // Interlocked, as lock calls may come from several threads.
    InterlockedIncrement(&gLocks);
  } else {
    InterlockedDecrement(&gLocks);
  }
  return S_OK;
}

constexpr FactoryTable kFactoryTable = {FactoryQueryInterface, FactoryAddRef, FactoryRelease,
                                        CreateInstance, LockServer};
Factory gFactory{&kFactoryTable};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid,
                                                                           REFIID iid,
                                                                           void** out) {
  // Stands for a class other than the one served here; the last branch below only clears the out
  // pointer.
  HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
  if (out == nullptr) {
    hr = E_POINTER;
  } else if (Same(clsid, kClsidActiveDesktop)) {
    hr = FactoryQueryInterface(&gFactory, iid, out);
  } else {
    *out = nullptr;
  }
  // Reached on every path, so failed requests, even those with a null out, are recorded too.
  Record("DllGetClassObject " + GuidText(clsid) + " " + GuidText(iid) + " -> " + Hex(hr));
  return hr;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  for (const Desktop& object : gObjects) {
    // Released objects are still in the list, so the count decides and not whether the list is
    // empty. A single live object is enough to keep the DLL loaded.
    if (object.references != 0) return S_FALSE;
  }
  return gLocks == 0 ? S_OK : S_FALSE;
}
