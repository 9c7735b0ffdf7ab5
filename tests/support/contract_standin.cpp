// The registry cases against the stand-in registry, under code page 936.
#include "support/contract.h"

#include "platform/platform.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/standin.h"

namespace contract {
namespace {
int gSandboxes = 0;
}  // namespace

RegistrySandbox::RegistrySandbox() {
  standin::Reset();
  standin::SetCodePage(936);
  const std::string n = std::to_string(++gSandboxes);
  keyPath_ = u"Software\\Ferrowind\\TamberloTests\\" + std::u16string(n.begin(), n.end());
}

RegistrySandbox::~RegistrySandbox() { standin::Reset(); }

std::uint32_t RegistrySandbox::CodePage() { return platform::AnsiCodePage(); }

void RegistrySandbox::PutRaw(std::u16string_view keyPath, std::u16string_view valueName,
                             std::uint32_t type, std::string_view data) {
  standin::PutRegValue(platform::ToAnsi(keyPath), platform::ToAnsi(valueName), type, data);
}

std::optional<RawValue> RegistrySandbox::GetRaw(std::u16string_view keyPath,
                                                std::u16string_view valueName) {
  const auto value = standin::GetRegValue(platform::ToAnsi(keyPath), platform::ToAnsi(valueName));
  if (!value) return std::nullopt;
  return RawValue{value->type, value->data};
}

bool RegistrySandbox::KeyExists(std::u16string_view keyPath) {
  return standin::RegKeyExists(platform::ToAnsi(keyPath));
}

}  // namespace contract
