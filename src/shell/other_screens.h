#pragma once

// The screens that exist after login: the overview, the statistics and the record screen.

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
