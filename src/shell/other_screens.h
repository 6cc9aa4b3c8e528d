#pragma once

// The screens that exist after login: the overview, the statistics and the record screen.

#include "screens/screen.h"

#include <memory>

namespace shell {

class SharedScreenManager;

// Owned until they are registered, so that a constructor that throws leaves none behind.
struct OtherScreens {
    std::unique_ptr<screens::Screen> main_screen;
    std::unique_ptr<screens::Screen> statistik_screen;
    std::unique_ptr<screens::Screen> datensatz_screen;
};

// Constructs "main_screen", "statistik_screen" and "datensatz_screen" in this order; the caller
// registers them.
OtherScreens create_other_screens();

} // namespace shell
