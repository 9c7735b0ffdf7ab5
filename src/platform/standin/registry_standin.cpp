// The stand-in registry: an in-memory tree under HKEY_CURRENT_USER that
// answers the ANSI registry functions with the statuses Windows gives.
#include "platform/standin/registry_standin.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/standin/standin.h"

namespace standin {
namespace {

// Keeps a tree of keys and values in memory and runs the ANSI registry calls against it, while
// tests fill, inspect and deny parts of the same tree directly. A platform call first passes fault
// injection, notes its arguments in a record, checks them, resolves its handle to a key and acts
// on it. Once injection has let it go on, it leaves through Finish, which logs the record and runs
// the test's hook. Tree, handle table, call log and hook are globals shared by both halves, and
// ResetRegistry puts them back to the start between tests.
constexpr std::int32_t kErrorFileNotFound = 2;
constexpr std::int32_t kErrorInvalidParameter = 87;
constexpr std::int32_t kErrorBadPathname = 161;
constexpr std::uint32_t kCreatedNewKey = 1;
constexpr std::uint32_t kOpenedExistingKey = 2;
constexpr std::uint32_t kAllAccess = 0xF003F;
constexpr platform::RegKey kFirstHandle = 0x100;

struct Value {
  std::string name;  // as first stored
  RegValue value;
};

// One node of the tree. Children are held by pointer, so a node keeps its address while siblings
// are added, which the raw pointers in Handle depend on.
struct Key {
  std::string name;  // as first created
  std::map<std::string, std::unique_ptr<Key>> children;  // by folded name
  std::map<std::string, Value> values;                   // by folded name
  // Looked at only when a key is opened or created, so a handle obtained before the denial goes on
  // reading and writing.
  bool denied = false;
};

// What an open handle stands for: the key, not owned, and the rights asked for at opening, which
// reads and writes are checked against.
struct Handle {
  Key* key;
  std::uint32_t access;
};

Key gRoot;
// The key pointers in here stay valid because keys are removed only by ResetRegistry, which
// empties this table as well.
std::map<platform::RegKey, Handle> gHandles;
platform::RegKey gNextHandle = kFirstHandle;
std::vector<RegCall> gCalls;
std::function<void(const RegCall&)> gHook;

// Lead bytes of the double-byte code pages: such a byte and the next one
// form one character, and the second may look like '\' or a letter.
bool IsLeadByte(unsigned char c) {
  switch (CodePage()) {
    case 932: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950: return c >= 0x81 && c <= 0xFE;
    default: return false;
  }
}

// Upper-cases the single-byte letters; double-byte characters stay as they are.
std::string Fold(std::string_view name) {
  std::string out(name);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (IsLeadByte(c)) {
      // Steps over the second byte of the pair. In code page 932 the bytes 0x83 0x61 are one
      // character, and upper-casing the 0x61 as if it were 'a' would turn it into another.
      ++i;
    } else if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// Splits a key path at its backslashes. Empty parts are refused (nullopt);
// the empty path has no parts.
std::optional<std::vector<std::string>> Split(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  std::string part;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (IsLeadByte(c) && i + 1 < path.size()) {
      part += path[i];
      // Takes the second byte along unseen, since it may be 0x5C: in code page 932, 0x83 0x5C is
      // one character and not the end of a level.
      part += path[++i];
    } else if (c == '\\') {
      if (part.empty()) return std::nullopt;
      parts.push_back(std::move(part));
      // A moved-from string has no specified content, so it is emptied before the next level is
      // gathered.
      part.clear();
    } else {
      part += path[i];
    }
  }
  // Reached with an empty part when the path ends in a backslash: "A\" is refused, just as "\A"
  // and "A\\B" are refused in the loop.
  if (part.empty()) return std::nullopt;
  parts.push_back(std::move(part));
  return parts;
}

Key* Child(Key& key, const std::string& name) {
  auto it = key.children.find(Fold(name));
  return it == key.children.end() ? nullptr : it->second.get();
}

// Returns the child, making it when missing. An existing child keeps the spelling it was created
// with: adding "SOFTWARE" after "Software" gives the same node, still named "Software".
Key& AddChild(Key& key, const std::string& name) {
  auto& slot = key.children[Fold(name)];
  if (!slot) {
    slot = std::make_unique<Key>();
    slot->name = name;
  }
  return *slot;
}

// Walks down from the given key without creating anything. A malformed path and a missing key both
// give nullptr, so a caller that must tell them apart has to call Split itself; the empty path
// gives the starting key.
Key* Find(Key& from, std::string_view path) {
  const auto parts = Split(path);
  if (!parts) return nullptr;
  Key* key = &from;
  for (const auto& part : *parts) {
    key = Child(*key, part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

Key& Make(std::string_view path) {
  const auto parts = Split(path);
  Key* key = &gRoot;
  if (parts) {
    for (const auto& part : *parts) key = &AddChild(*key, part);
  }
  return *key;
}

// The key behind a root or key handle with the rights it carries; nullptr for
// a null, closed or unknown handle.
const Handle* Resolve(platform::RegKey handle) {
  // Holds the address of gRoot for the whole run, which works because a reset empties the root in
  // place instead of replacing it.
  static Handle root{&gRoot, kAllAccess};
  if (handle == platform::kHkeyCurrentUser) return &root;
  auto it = gHandles.find(handle);
  return it == gHandles.end() ? nullptr : &it->second;
}

// Numbers rise by 4 (0x100, 0x104, 0x108) and are not given out again before a reset, so a closed
// handle stays unknown instead of reaching a key opened later.
platform::RegKey NewHandle(Key* key, std::uint32_t access) {
  const platform::RegKey handle = gNextHandle;
  gNextHandle += 4;
  gHandles.emplace(handle, Handle{key, access});
  return handle;
}

// The common way out of the platform calls. The status is set before the record is logged, and the
// hook runs last, when the call has done its work but its caller has not yet seen the status;
// changes made by the hook therefore show from the next call on.
std::int32_t Finish(RegCall& call, std::int32_t status) {
  call.status = status;
  gCalls.push_back(call);
  if (gHook) {
    auto hook = gHook;  // the hook may replace itself
    hook(gCalls.back());
  }
  return status;
}

}  // namespace

void ResetRegistry() {
  gRoot.children.clear();
  gRoot.values.clear();
  gRoot.denied = false;
  gHandles.clear();
  gNextHandle = kFirstHandle;
  gCalls.clear();
  gHook = nullptr;
}

void CreateRegKey(std::string_view keyPath) { Make(keyPath); }

bool RegKeyExists(std::string_view keyPath) { return Find(gRoot, keyPath) != nullptr; }

// Writes straight into the tree: no handle or rights are needed, nothing is logged and the hook
// does not run. The other direct helpers bypass the calls in the same way.
void PutRegValue(std::string_view keyPath, std::string_view valueName, std::uint32_t type,
                 std::string_view data) {
  Key& key = Make(keyPath);
  auto& slot = key.values[Fold(valueName)];
  // The first spelling of the name is kept when the value is overwritten; only type and bytes are
  // replaced.
  if (slot.name.empty()) slot.name = std::string(valueName);
  slot.value = RegValue{type, std::string(data)};
}

std::optional<RegValue> GetRegValue(std::string_view keyPath, std::string_view valueName) {
  Key* key = Find(gRoot, keyPath);
  if (key == nullptr) return std::nullopt;
  auto it = key->values.find(Fold(valueName));
  if (it == key->values.end()) return std::nullopt;
  return it->second.value;
}

// Gives 0 for a missing key as well as for one without values; RegKeyExists tells the two apart.
std::size_t RegValueCount(std::string_view keyPath) {
  Key* key = Find(gRoot, keyPath);
  return key == nullptr ? 0 : key->values.size();
}

// Creates the key when it is missing, even when called to lift a denial.
void DenyRegAccess(std::string_view keyPath, bool denied) { Make(keyPath).denied = denied; }

std::size_t OpenRegHandleCount() { return gHandles.size(); }

const std::vector<RegCall>& RegCalls() { return gCalls; }

std::vector<RegCall> RegCallsTo(std::string_view function) {
  std::vector<RegCall> out;
  std::copy_if(gCalls.begin(), gCalls.end(), std::back_inserter(out),
               [&](const RegCall& call) { return call.function == function; });
  return out;
}

void OnRegCall(std::function<void(const RegCall&)> hook) { gHook = std::move(hook); }

}  // namespace standin

namespace platform {

std::int32_t RegCreateKeyExA(RegKey root, const std::string& subKey, std::uint32_t reserved,
                             const char* keyClass, std::uint32_t options, std::uint32_t samDesired,
                             const void* securityAttributes, RegKey* result,
                             std::uint32_t* disposition) {
  // Comes before the record is built, so a call that raises here leaves no trace in the log.
  const auto injected = standin::Enter("RegCreateKeyExA");
  standin::RegCall call;
  call.function = "RegCreateKeyExA";
  call.key = root;
  call.name = subKey;
  call.reserved = reserved;
  call.classNull = keyClass == nullptr;
  call.options = options;
  call.access = samDesired;
  call.securityNull = securityAttributes == nullptr;
  // Cleared ahead of every check, so that a failed call, an injected failure included, leaves 0
  // and not an old handle.
  if (result != nullptr) *result = 0;
  if (injected) return standin::Finish(call, *injected);
  if (result == nullptr) return standin::Finish(call, standin::kErrorInvalidParameter);

  const standin::Handle* from = standin::Resolve(root);
  if (from == nullptr) return standin::Finish(call, kErrorInvalidHandle);
  const auto parts = standin::Split(subKey);
  if (!parts) return standin::Finish(call, standin::kErrorBadPathname);

  standin::Key* key = from->key;
  bool created = false;
  for (const auto& part : *parts) {
    standin::Key* next = standin::Child(*key, part);
    if (next == nullptr) {
      // Only adding below a denied key is refused; passing through it to an existing child is
      // allowed. Keys made on the way are never denied themselves, so a refusal can come only
      // before the first one is added, and a refused call leaves the tree unchanged.
      if (key->denied) return standin::Finish(call, kErrorAccessDenied);
      next = &standin::AddChild(*key, part);
      created = true;
    } else {
      // The last level alone decides the disposition. With "A" present, creating "A\B" goes from
      // false to true and reports 1; a second call finds both and reports 2. An empty sub key
      // skips the loop and opens the starting key, which also reports 2.
      created = false;
    }
    key = next;
  }
  if (key->denied) return standin::Finish(call, kErrorAccessDenied);

  *result = standin::NewHandle(key, samDesired);
  call.handleOut = *result;
  call.disposition = created ? standin::kCreatedNewKey : standin::kOpenedExistingKey;
  if (disposition != nullptr) *disposition = call.disposition;
  return standin::Finish(call, kErrorSuccess);
}

std::int32_t RegOpenKeyExA(RegKey root, const std::string& subKey, std::uint32_t options,
                           std::uint32_t samDesired, RegKey* result) {
  const auto injected = standin::Enter("RegOpenKeyExA");
  standin::RegCall call;
  call.function = "RegOpenKeyExA";
  call.key = root;
  call.name = subKey;
  call.options = options;
  call.access = samDesired;
  if (result != nullptr) *result = 0;
  if (injected) return standin::Finish(call, *injected);
  if (result == nullptr) return standin::Finish(call, standin::kErrorInvalidParameter);

  const standin::Handle* from = standin::Resolve(root);
  if (from == nullptr) return standin::Finish(call, kErrorInvalidHandle);
  // Checked apart from the search, because Find answers nullptr for a malformed path too, and that
  // must give 161 and not 2.
  if (!standin::Split(subKey)) return standin::Finish(call, standin::kErrorBadPathname);
  standin::Key* key = standin::Find(*from->key, subKey);
  if (key == nullptr) return standin::Finish(call, standin::kErrorFileNotFound);
  // Tests the target key alone; a denied key higher up the path does not stop the opening.
  if (key->denied) return standin::Finish(call, kErrorAccessDenied);

  *result = standin::NewHandle(key, samDesired);
  call.handleOut = *result;
  return standin::Finish(call, kErrorSuccess);
}

std::int32_t RegQueryValueExA(RegKey key, const std::string& valueName, std::uint32_t* reserved,
                              std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) {
  const auto injected = standin::Enter("RegQueryValueExA");
  standin::RegCall call;
  call.function = "RegQueryValueExA";
  call.key = key;
  call.name = valueName;
  call.reservedNull = reserved == nullptr;
  call.dataNull = data == nullptr;
  call.sizeNull = dataSize == nullptr;
  // Noted now because the caller's size is overwritten with the stored size further down.
  call.sizeIn = dataSize != nullptr ? *dataSize : 0;
  if (injected) return standin::Finish(call, *injected);

  const standin::Handle* handle = standin::Resolve(key);
  if (handle == nullptr) return standin::Finish(call, kErrorInvalidHandle);
  // The reserved pointer has to be null, and a buffer without a size is refused because its
  // capacity would be unknown. Both pointers null is allowed and just tests for the value or
  // fetches its type.
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
    return standin::Finish(call, standin::kErrorInvalidParameter);
  }
  if ((handle->access & kKeyQueryValue) == 0) return standin::Finish(call, kErrorAccessDenied);
  auto it = handle->key->values.find(standin::Fold(valueName));
  if (it == handle->key->values.end()) return standin::Finish(call, standin::kErrorFileNotFound);

  const standin::RegValue& value = it->second.value;
  const auto size = static_cast<std::uint32_t>(value.data.size());
  if (type != nullptr) *type = value.type;
  call.typeOut = value.type;
  call.sizeOut = size;
  std::int32_t status = kErrorSuccess;
  if (data != nullptr) {
    // A buffer that is too small gets no bytes at all, but type and size are still reported. With
    // 5 bytes stored and room for 4, the caller gets kErrorMoreData and size 5, and can call again
    // with enough room.
    if (*dataSize < size) {
      status = kErrorMoreData;
    } else {
      std::copy(value.data.begin(), value.data.end(), data);
    }
  }
  // Written after the comparison above, which needs the caller's capacity. With a null buffer this
  // is the size query: success, and the number of bytes to provide.
  if (dataSize != nullptr) *dataSize = size;
  return standin::Finish(call, status);
}

std::int32_t RegSetValueExA(RegKey key, const std::string& valueName, std::uint32_t reserved,
                            std::uint32_t type, const std::uint8_t* data, std::uint32_t dataSize) {
  const auto injected = standin::Enter("RegSetValueExA");
  standin::RegCall call;
  call.function = "RegSetValueExA";
  call.key = key;
  call.name = valueName;
  call.reserved = reserved;
  call.type = type;
  call.dataNull = data == nullptr;
  call.sizeIn = dataSize;
  // Copied before the injected status is looked at, so the log shows what a failed write tried to
  // store.
  if (data != nullptr) call.dataIn.assign(reinterpret_cast<const char*>(data), dataSize);
  if (injected) return standin::Finish(call, *injected);

  const standin::Handle* handle = standin::Resolve(key);
  if (handle == nullptr) return standin::Finish(call, kErrorInvalidHandle);
  // A null pointer is accepted with size 0 and stores a value without bytes.
  if (data == nullptr && dataSize != 0) return standin::Finish(call, standin::kErrorInvalidParameter);
  if ((handle->access & kKeySetValue) == 0) return standin::Finish(call, kErrorAccessDenied);

  auto& slot = handle->key->values[standin::Fold(valueName)];
  if (slot.name.empty()) slot.name = valueName;
  slot.value = standin::RegValue{type, call.dataIn};
  return standin::Finish(call, kErrorSuccess);
}

std::int32_t RegCloseKey(RegKey key) {
  const auto injected = standin::Enter("RegCloseKey");
  standin::RegCall call;
  call.function = "RegCloseKey";
  call.key = key;
  // A close that fails by injection leaves the handle in the table, so it still works and still
  // counts in OpenRegHandleCount.
  if (injected) return standin::Finish(call, *injected);
  // The predefined root is not in the handle table; closing it succeeds without effect and it
  // stays usable.
  if (key == kHkeyCurrentUser) return standin::Finish(call, kErrorSuccess);
  // Closing the same handle twice ends here the second time, as its entry is already gone.
  if (standin::gHandles.erase(key) == 0) return standin::Finish(call, kErrorInvalidHandle);
  return standin::Finish(call, kErrorSuccess);
}

}  // namespace platform
