// The notification area of the real shell. The logic hands over the 32-bit
// 488-byte NOTIFYICONDATAA layout; on 64-bit Windows the native record has
// 8-byte handles and other offsets, so the block is copied into it field by
// field.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "platform/platform.h"

namespace platform::win32 {

// The native NOTIFYICONDATAA for a block. On i686 its first 488 bytes are the
// block itself. On x86_64 every field is copied over, the window and icon
// handles sign-extended from their 32 bits (as Windows defines their 64-bit
// form), and a cbSize of 488 becomes NOTIFYICONDATAA_V2_SIZE, the size of the
// same fields in the 64-bit layout. The fields after dwInfoFlags are zero.
NOTIFYICONDATAA NativeNotifyIconData(const NotifyIconBlock& block);

}  // namespace platform::win32
