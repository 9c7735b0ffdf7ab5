#include "platform/standin/standin.h"

namespace standin {
void ResetTray() {}
}  // namespace standin
