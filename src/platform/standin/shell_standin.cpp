#include "platform/standin/standin.h"

namespace standin {
void ResetShell() {}
}  // namespace standin
