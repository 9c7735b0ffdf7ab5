#include "platform/standin/standin.h"

namespace standin {
void ResetForm() {}
}  // namespace standin
