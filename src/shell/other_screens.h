#pragma once

// The screens that exist after login. Until the overview, statistics and record screens are
// built, plain stand-ins of the same names keep the road from login to the sidebar open; each
// line of create_other_screens switches over to the real screen when it exists.

#include "shell/screen.h"

namespace shell {

class SharedScreenManager;

struct OtherScreens {
    Screen* main_screen = nullptr;
    Screen* statistik_screen = nullptr;
    Screen* datensatz_screen = nullptr;
};

// Constructs "main_screen", "statistik_screen" and "datensatz_screen" in this order; the caller
// registers them.
OtherScreens create_other_screens();

} // namespace shell
