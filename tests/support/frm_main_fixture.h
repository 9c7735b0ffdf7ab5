// Shared fixture of the window tests: a fresh stand-in machine, the window
// and helpers to store settings and read the icon's last notice.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "main_window/frm_main.h"
#include "platform/standin/form_standin.h"
#include "platform/standin/shell_standin.h"
#include "platform/standin/standin.h"
#include "platform/standin/tray_standin.h"
#include "settings/registry.h"
#include "tray/tray_module.h"
#include "ui.h"

namespace tamberlo_test {

// A field of the icon record up to its NUL.
inline std::u16string FieldText(const std::u16string& field) {
  return field.substr(0, field.find(u'\0'));
}

struct Notice {
  std::u16string title;
  std::u16string text;
  std::uint32_t kind = 0;
  std::uint32_t timeout = 0;
};

inline Notice LastNotice() {
  const auto& record = TrayModule::TrayIconDataView();
  return {FieldText(record.szInfoTitle), FieldText(record.szInfo), record.dwInfoFlags,
          record.uTimeout};
}

// Names parameterised cases after their `name` field.
struct ByName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

inline std::u16string U16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

class FrmMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    TrayModule::ResetTrayIconData();
    BeforeWindow();
    form_ = std::make_unique<FrmMain>();
  }
  // Sets up the stand-in machine before the window is made.
  virtual void BeforeWindow() {}

  FrmMain& Form() { return *form_; }

  static void Store(std::u16string_view day, std::u16string_view path) {
    Registry::EnsureSettingsKey(Registry::SettingsKeyPath, platform::kHkeyCurrentUser);
    Registry::WriteSetting(platform::kHkeyCurrentUser, Registry::SettingsKeyPath, day,
                           Registry::SettingValue(std::u16string(path)), platform::kRegSz);
  }
  static std::u16string Stored(std::u16string_view day) {
    return Registry::ReadSetting(platform::kHkeyCurrentUser, Registry::SettingsKeyPath, day);
  }

  // Starts the program on the stand-in's Monday with a working picture, so
  // that the icon exists and the last notice is the success notice.
  void StartWithMondayPicture() {
    Store(u"Monday", kMondayPicture);
    standin::AddFile(kMondayPicture, 120'000);
    standin::FireLoad(Form());
  }

  static constexpr char16_t kMondayPicture[] = u"C:\\Pictures\\monday.jpg";

 private:
  std::unique_ptr<FrmMain> form_;
};

}  // namespace tamberlo_test
