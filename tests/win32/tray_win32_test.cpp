// The notification block on the real Windows platform: the copy into the
// native NOTIFYICONDATAA, and requests to the shell's notification area.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The module's header first: shellapi.h defines the NIF_ names as macros.
#include "tray/tray_module.h"
#include "platform/win32/tray_win32.h"
#include "support/required.h"
#include "support/time_factor.h"

namespace {

constexpr std::uint32_t kFlagsTip = 7;    // NIF_MESSAGE | NIF_ICON | NIF_TIP
constexpr std::uint32_t kFlagsInfo = 19;  // NIF_MESSAGE | NIF_ICON | NIF_INFO

// A text as the module places it: the text, NUL, spaces to the width.
std::u16string Placed(std::u16string_view text, std::size_t width) {
  std::u16string field(text);
  field += u'\0';
  field.resize(width, u' ');
  return field;
}

TrayModule::NotifyIconData SampleRecord(std::int32_t hWnd, std::int32_t hIcon) {
  TrayModule::NotifyIconData record;
  record.cbSize = 488;
  record.hWnd = hWnd;
  record.uID = 1;
  record.uFlags = kFlagsInfo;
  record.uCallbackMessage = TrayModule::kCallbackMessage;
  record.hIcon = hIcon;
  record.szTip = Placed(u"Tamberlo", 128);
  record.dwState = 0x11223344;
  record.dwStateMask = 0x55667788;
  record.szInfo = Placed(u"Using C:\\a.bmp", 256);
  record.uTimeout = 5000;
  record.szInfoTitle = Placed(u"Wallpaper set", 64);
  record.dwInfoFlags = 3;
  return record;
}

std::string Bytes(const void* data, std::size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

#ifdef _WIN64

TEST(TrayWin32Test, NativeRecordHasTheSizeOfTheSameFieldsIn64Bits) {
  EXPECT_EQ(NOTIFYICONDATAA_V2_SIZE, 504u);
  EXPECT_EQ(offsetof(NOTIFYICONDATAA, hWnd), 8u);
  EXPECT_EQ(offsetof(NOTIFYICONDATAA, szTip), 40u);
  EXPECT_EQ(offsetof(NOTIFYICONDATAA, dwInfoFlags), 500u);
}

TEST(TrayWin32Test, BlockIsCopiedFieldByFieldWithHandlesSignExtended) {
  struct Handles {
    std::int32_t hWnd;
    std::int32_t hIcon;
    std::uintptr_t nativeWnd;
    std::uintptr_t nativeIcon;
  };
  const Handles cases[] = {
      {0x00012345, 0x7FFFFFFF, 0x12345u, 0x7FFFFFFFu},
      {static_cast<std::int32_t>(0xFFFF1234u), static_cast<std::int32_t>(0x80000000u),
       0xFFFFFFFFFFFF1234u, 0xFFFFFFFF80000000u},
      {0, -1, 0u, 0xFFFFFFFFFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hWnd);
    const platform::NotifyIconBlock block =
        TrayModule::BuildNotifyIconBlock(SampleRecord(c.hWnd, c.hIcon));
    const NOTIFYICONDATAA data = platform::win32::NativeNotifyIconData(block);
    EXPECT_EQ(data.cbSize, NOTIFYICONDATAA_V2_SIZE);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data.hWnd), c.nativeWnd);
    EXPECT_EQ(data.uID, 1u);
    EXPECT_EQ(data.uFlags, 19u);
    EXPECT_EQ(data.uCallbackMessage, 512u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data.hIcon), c.nativeIcon);
    EXPECT_EQ(Bytes(data.szTip, 128), Bytes(block.data() + 24, 128));
    EXPECT_EQ(Bytes(data.szTip, 10), std::string("Tamberlo\0 ", 10));
    EXPECT_EQ(data.dwState, 0x11223344u);
    EXPECT_EQ(data.dwStateMask, 0x55667788u);
    EXPECT_EQ(Bytes(data.szInfo, 256), Bytes(block.data() + 160, 256));
    EXPECT_EQ(data.uTimeout, 5000u);
    EXPECT_EQ(Bytes(data.szInfoTitle, 64), Bytes(block.data() + 420, 64));
    EXPECT_EQ(data.dwInfoFlags, 3u);
    // Nothing beyond the fields of the block.
    const std::string after = Bytes(reinterpret_cast<const char*>(&data) + NOTIFYICONDATAA_V2_SIZE,
                                    sizeof data - NOTIFYICONDATAA_V2_SIZE);
    EXPECT_EQ(after, std::string(after.size(), '\0'));
  }
}

#else

TEST(TrayWin32Test, NativeRecordIsTheBlockItself) {
  const platform::NotifyIconBlock block =
      TrayModule::BuildNotifyIconBlock(SampleRecord(0x12345, -2));
  const NOTIFYICONDATAA data = platform::win32::NativeNotifyIconData(block);
  EXPECT_EQ(Bytes(&data, block.size()), Bytes(block.data(), block.size()));
}

#endif

// ---- The shell's notification area ----------------------------------------

// A hidden window of our own to own the icon.
class OwnerWindow {
 public:
  OwnerWindow() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = kClass;
    atom_ = RegisterClassW(&cls);
    if (atom_ != 0) {
      hwnd_ = CreateWindowExW(0, kClass, L"Tamberlo tray test", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                              100, nullptr, nullptr, cls.hInstance, nullptr);
    }
  }
  ~OwnerWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    if (atom_ != 0) UnregisterClassW(kClass, GetModuleHandleW(nullptr));
  }
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;

  HWND Handle() const { return hwnd_; }

 private:
  static constexpr const wchar_t* kClass = L"TamberloTrayTestOwner";
  ATOM atom_ = 0;
  HWND hwnd_ = nullptr;
};

// Waits (bounded) for the shell's taskbar window, pumping our own messages.
bool WaitForTaskbar(std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + testsupport::Scaled(bound);
  for (;;) {
    if (FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(TrayWin32ShellTest, IconIsAddedChangedAndRemoved) {
  // Wine draws its notification area only on an X display.
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0) {
    TAMBERLO_SKIP_OR_FAIL("no X display: the shell has no notification area");
  }
  OwnerWindow window;
  if (window.Handle() == nullptr) TAMBERLO_SKIP_OR_FAIL("no window could be created");
  if (!WaitForTaskbar(std::chrono::seconds(20))) {
    TAMBERLO_SKIP_OR_FAIL("the shell shows no taskbar");
  }
  const auto hWnd = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(window.Handle()));
  const auto hIcon =
      static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(LoadIconW(nullptr, IDI_APPLICATION)));

  TrayModule::NotifyIconData record = SampleRecord(hWnd, hIcon);
  record.uFlags = kFlagsTip;
  record.dwState = 0;
  record.dwStateMask = 0;
  const platform::NotifyIconBlock add = TrayModule::BuildNotifyIconBlock(record);
  record.uFlags = kFlagsInfo;
  const platform::NotifyIconBlock balloon = TrayModule::BuildNotifyIconBlock(record);

  ASSERT_TRUE(platform::Shell_NotifyIconA(platform::kNimAdd, add));
  // The shell knows the icon by its window and number: a second add is refused.
  EXPECT_FALSE(platform::Shell_NotifyIconA(platform::kNimAdd, add));
  EXPECT_TRUE(platform::Shell_NotifyIconA(platform::kNimModify, balloon));
  EXPECT_TRUE(platform::Shell_NotifyIconA(platform::kNimDelete, balloon));
  // Gone: neither a change nor a second removal finds it.
  EXPECT_FALSE(platform::Shell_NotifyIconA(platform::kNimModify, balloon));
  EXPECT_FALSE(platform::Shell_NotifyIconA(platform::kNimDelete, balloon));
}

// ---- The record as shell32 receives it ------------------------------------

// Replaces this program's import of `function` from `dll` (its import address
// table slot) with `replacement` while it lives: every call the platform
// layer makes through the import reaches `replacement` first.
class ImportHook {
 public:
  ImportHook(const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return;
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         imp->Name != 0 && slot_ == nullptr; ++imp) {
      if (lstrcmpiA(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
      const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
          base + (imp->OriginalFirstThunk != 0 ? imp->OriginalFirstThunk : imp->FirstThunk));
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* byName =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
        slot_ = reinterpret_cast<void**>(&slots->u1.Function);
        original_ = *slot_;
        Write(replacement);
        break;
      }
    }
  }
  ~ImportHook() {
    if (slot_ != nullptr) Write(original_);
  }
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  bool Installed() const { return slot_ != nullptr; }
  void* Original() const { return original_; }

 private:
  void Write(void* value) {
    DWORD was = 0;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &was);
    *slot_ = value;
    VirtualProtect(slot_, sizeof *slot_, was, &was);
  }
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

// What shell32's Shell_NotifyIconA received: the message and the record's
// bytes (as many as its cbSize says, at most the SDK's whole record).
struct Received {
  DWORD message;
  std::string bytes;
};
std::vector<Received> gReceived;
using NotifyIconA = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAA);
NotifyIconA gRealNotifyIconA = nullptr;

BOOL WINAPI RecordingNotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  const std::size_t size = data == nullptr ? 0 : std::min<std::size_t>(data->cbSize, sizeof *data);
  gReceived.push_back({message, std::string(reinterpret_cast<const char*>(data), size)});
  return gRealNotifyIconA(message, data);
}

// The record's layout in this architecture, as Windows defines it (32-bit:
// the 488-byte NOTIFYICONDATAA_V2 record).
struct Layout {
  std::size_t size, hWnd, uFlags, hIcon, szTip, szInfo, uTimeout, szInfoTitle, dwInfoFlags;
};
#ifdef _WIN64
constexpr Layout kLayout{504, 8, 20, 32, 40, 176, 432, 436, 500};
#else
constexpr Layout kLayout{488, 4, 12, 20, 24, 160, 416, 420, 484};
#endif

std::uint32_t U32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
// The NUL-ended text at `at` (nothing when no NUL comes before `width`).
std::string TextAt(const std::string& bytes, std::size_t at, std::size_t width) {
  if (at + width > bytes.size()) return "(outside the record)";
  const std::string field = bytes.substr(at, width);
  const std::size_t end = field.find('\0');
  return end == std::string::npos ? "(no NUL)" : field.substr(0, end);
}

// The module's add, change and removal, through the platform layer into
// shell32, field by field as shell32 reads them. The shell's answer does not
// matter here (with no taskbar it refuses), only what it was given.
TEST(TrayWin32ShellTest, Shell32ReceivesTheRecordOfThisArchitecture) {
  ImportHook hook("shell32.dll", "Shell_NotifyIconA", reinterpret_cast<void*>(&RecordingNotifyIconA));
  ASSERT_TRUE(hook.Installed()) << "no import of shell32's Shell_NotifyIconA in this program";
  gRealNotifyIconA = reinterpret_cast<NotifyIconA>(hook.Original());
  gReceived.clear();
  OwnerWindow window;
  ASSERT_NE(window.Handle(), nullptr);
  const auto hWnd = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(window.Handle()));
  const auto hIcon =
      static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(LoadIconW(nullptr, IDI_APPLICATION)));

  TrayModule::ResetTrayIconData();
  TrayModule::TrayAdd(hWnd, hIcon, u"Tamberlo", u"", u"", 0, 0);
  TrayModule::TrayModify(hWnd, hIcon, u"", u"Wallpaper set", u"Using C:\\\u58c1\u7eb8.bmp",
                         3 /* NIIF_ERROR */, 10000);
  TrayModule::TrayRemove();
  TrayModule::ResetTrayIconData();

  ASSERT_EQ(gReceived.size(), 3u);
  const DWORD messages[] = {NIM_ADD, NIM_MODIFY, NIM_DELETE};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string& r = gReceived[i].bytes;
    EXPECT_EQ(gReceived[i].message, messages[i]);
    EXPECT_EQ(U32At(r, 0), kLayout.size) << "cbSize";
    ASSERT_EQ(r.size(), kLayout.size);
    EXPECT_EQ(U32At(r, kLayout.hWnd), static_cast<std::uint32_t>(hWnd));
    EXPECT_EQ(U32At(r, kLayout.hIcon), static_cast<std::uint32_t>(hIcon));
    EXPECT_EQ(TextAt(r, kLayout.szTip, 128), "Tamberlo");
  }
  EXPECT_EQ(U32At(gReceived[0].bytes, kLayout.uFlags), kFlagsTip);
  const std::string& notice = gReceived[1].bytes;
  EXPECT_EQ(U32At(notice, kLayout.uFlags), kFlagsInfo);
  EXPECT_EQ(TextAt(notice, kLayout.szInfoTitle, 64), "Wallpaper set");
  // The text in the ANSI code page: 936 holds the Chinese name.
  std::string ansi(64, '\0');
  ansi.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_ACP, 0, L"Using C:\\\u58c1\u7eb8.bmp", -1, ansi.data(), 64, nullptr, nullptr) - 1));
  EXPECT_EQ(TextAt(notice, kLayout.szInfo, 256), ansi);
  EXPECT_EQ(U32At(notice, kLayout.uTimeout), 10000u);
  EXPECT_EQ(U32At(notice, kLayout.dwInfoFlags), 3u);
}

}  // namespace
