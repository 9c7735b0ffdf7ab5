// Reading a text of a program's version information (the VERSIONINFO
// resource) straight from the resource's bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The value `name` (for example u"ProductName") of the string table for the
// first language listed under VarFileInfo\Translation that has it, else of
// the U.S. English Unicode table (040904b0); empty when there is none. Every
// length in the resource is checked against its bounds: a malformed or cut
// resource gives an empty or shorter text, never a read outside `resource`.
// The resource is expected to start on a 4-byte boundary, as resources do.
std::u16string VersionInfoString(std::span<const unsigned char> resource, std::u16string_view name);

}  // namespace platform
