// Control panel of the stand-in registry, for tests.
//
// The stand-in holds one tree under HKEY_CURRENT_USER (the only predefined
// root it knows; the others answer 6). Key and value names are compared
// without regard to case, as Windows does. Paths and names here are the ANSI
// bytes the registry functions receive, relative to HKEY_CURRENT_USER, with
// "\" between the levels. Values are held as type + bytes, exactly as
// RegSetValueExA was given them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace standin {

struct RegValue {
  std::uint32_t type = 0;
  std::string data;  // the bytes, as many as were stored
  bool operator==(const RegValue&) const = default;
};

// Creates the key and every missing key on its path.
void CreateRegKey(std::string_view keyPath);
bool RegKeyExists(std::string_view keyPath);
// Stores a value of any type and bytes, creating the key when missing.
void PutRegValue(std::string_view keyPath, std::string_view valueName, std::uint32_t type,
                 std::string_view data);
std::optional<RegValue> GetRegValue(std::string_view keyPath, std::string_view valueName);
std::size_t RegValueCount(std::string_view keyPath);
// Refuses every open and create of the key, and the creation of keys below
// it, with status 5 (ERROR_ACCESS_DENIED).
void DenyRegAccess(std::string_view keyPath, bool denied = true);

// Handles handed out by RegCreateKeyExA / RegOpenKeyExA and not yet closed.
std::size_t OpenRegHandleCount();

// One registry call as it reached the stand-in (after fault injection:
// a call that raised is not recorded; one failed with an injected status is).
struct RegCall {
  std::string function;           // "RegOpenKeyExA", ...
  platform::RegKey key = 0;       // root or key handle passed
  std::string name;               // sub key path or value name
  std::uint32_t reserved = 0;     // RegCreateKeyExA / RegSetValueExA: reserved
  bool reservedNull = true;       // RegQueryValueExA: reserved pointer was NULL
  bool classNull = true;          // RegCreateKeyExA: class was NULL
  bool securityNull = true;       // RegCreateKeyExA: security attributes were NULL
  std::uint32_t options = 0;      // RegCreateKeyExA / RegOpenKeyExA: options
  std::uint32_t access = 0;       // RegCreateKeyExA / RegOpenKeyExA
  std::uint32_t type = 0;         // RegSetValueExA: type passed
  bool dataNull = true;           // data pointer was NULL
  bool sizeNull = true;           // RegQueryValueExA: size pointer was NULL
  std::uint32_t sizeIn = 0;       // size passed in
  std::string dataIn;             // RegSetValueExA: the bytes passed
  std::int32_t status = 0;        // what the call returned
  std::uint32_t sizeOut = 0;      // RegQueryValueExA: size reported
  std::uint32_t typeOut = 0;      // RegQueryValueExA: type reported
  platform::RegKey handleOut = 0; // RegCreateKeyExA / RegOpenKeyExA: handle given
  std::uint32_t disposition = 0;  // RegCreateKeyExA: 1 created, 2 opened
};
const std::vector<RegCall>& RegCalls();
// Calls made to `function` since the last reset, in order.
std::vector<RegCall> RegCallsTo(std::string_view function);

// Runs after every registry call that reached the stand-in, with its record;
// lets a test change the registry between two calls. Cleared by a reset.
void OnRegCall(std::function<void(const RegCall&)> hook);

}  // namespace standin
