/*
 * Runs the per-area resets in turn; an area not called here keeps its state.
 */
#include "platform/standin/standin.h"

namespace standin {

void Reset() {
  ResetFaults();
  ResetText();
  ResetRegistry();
  ResetTray();
  ResetShell();
  ResetForm();
}

}  // namespace standin
