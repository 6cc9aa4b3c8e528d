#pragma once

// The screens that exist after login: the overview, the statistics and the record screen.

#include "screens/screen.h"

#include <memory>

namespace shell {

// Owned until they are registered, so that a constructor that throws leaves none behind.
struct OtherScreens {
    std::unique_ptr<screens::Screen> main_screen;
    std::unique_ptr<screens::Screen> statistik_screen;
    std::unique_ptr<screens::Screen> datensatz_screen;
};

// Constructs "main_screen", "statistik_screen" and "datensatz_screen" in this order; the caller
// registers them.
OtherScreens create_other_screens();

// What the overview starts on its first entry: the application's one background refresh, started
// once per process; true while its thread runs (false once it has ended, for want of a token for
// instance). Throws when the system refuses a new thread.
bool start_background_refresh();

} // namespace shell
