#include "platform/standin/standin.h"

namespace standin {
void ResetRegistry() {}
}  // namespace standin
