// Failure descriptions of the stand-in: the English texts of the system
// messages the program can meet.
#include "platform/standin/standin.h"

namespace platform {

// An HRESULT failure is negative as a 32-bit signed number, so those cases are written as casts
// from the unsigned form. 0x80070005 and 0x80070057 repeat the texts of 5 and 87 because they are
// those codes wrapped as HRESULTs.
std::u16string DescribeError(std::int32_t number) {
  switch (number) {
    case 0: return {};
    case 2: return u"The system cannot find the file specified.";
    case 3: return u"The system cannot find the path specified.";
    case 5: return u"Access is denied.";
    case 6: return u"The handle is invalid.";
    case 8: return u"Not enough memory resources are available to process this command.";
    case 87: return u"The parameter is incorrect.";
    case 123: return u"The filename, directory name, or volume label syntax is incorrect.";
    case 127: return u"The specified procedure could not be found.";
    case 206: return u"The filename or extension is too long.";
    case 234: return u"More data is available.";
    case 336: return u"An operation is not supported on a directory.";
    case kErrCancel: return u"Cancel was selected.";
    case static_cast<std::int32_t>(0x80004001u): return u"Not implemented";
    case static_cast<std::int32_t>(0x80004005u): return u"Unspecified error";
    case static_cast<std::int32_t>(0x80040154u): return u"Class not registered";
    case static_cast<std::int32_t>(0x80070005u): return u"Access is denied.";
    case static_cast<std::int32_t>(0x80070057u): return u"The parameter is incorrect.";
    default: break;
  }
  // A number without a text still gets a description: 1400 gives "Error 1400". Widening char by
  // char is enough, as digits and a minus sign are ASCII.
  std::string digits = std::to_string(number);
  return u"Error " + std::u16string(digits.begin(), digits.end());
}

// Reads the last error without clearing it, so a second call throws the same number. If none was
// set, the Failure carries 0 and an empty description.
void RaiseLastError() {
  const std::int32_t code = standin::LastError();
  throw Failure(code, DescribeError(code));
}

}  // namespace platform
