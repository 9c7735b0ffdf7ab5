// The notification block on the real Windows platform: the copy into the
// native NOTIFYICONDATAA, and requests to the shell's notification area.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

// The module's header first: shellapi.h defines the NIF_ names as macros.
#include "tray/tray_module.h"
#include "platform/win32/tray_win32.h"
#include "support/required.h"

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
  const auto end = std::chrono::steady_clock::now() + bound;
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

}  // namespace
