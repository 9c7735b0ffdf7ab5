// The program's start-up window.
#include "main_window/frm_main.h"

std::unique_ptr<platform::Form> platform::CreateStartupForm() { return std::make_unique<FrmMain>(); }
