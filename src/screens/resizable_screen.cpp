/*
 * Applies the configured window size when a screen is entered, working on the configuration object
 * shared through sharedscreen::config(). A finished resize is recorded first in that object, then
 * in the file, so later entries return early. A ConfigError thrown on the way ends as a console
 * line and the screen stays usable.
 */
#include "screens/resizable_screen.h"

#include "core/config.h"
#include "core/console.h"
#include "screens/sharedscreen.h"

#include <QWidget>

namespace screens {

ResizableScreen::ResizableScreen(const QString& name, QWidget* parent) : Screen(name, parent) {}

void ResizableScreen::on_enter()
{
    Screen::on_enter();
    core::IniConfig& config = sharedscreen::config();
    try {
        // Without the key (no file at start) the size counts as set.
        if (config.getboolean("WINDOW", "size_set", true))
            return;
        const long long width = config.getint("WINDOW", "width");
        const long long height = config.getint("WINDOW", "height");
        if (width < 1 || height < 1 || width > QWIDGETSIZE_MAX || height > QWIDGETSIZE_MAX) {
            core::console::line("Ungültige Fenstergröße in " + core::config_path.string() + ": "
                                + std::to_string(width) + " x " + std::to_string(height));
            // size_set stays false here, so the next entry checks the values again.
            return;
        }

        QWidget* top = window();
        if (top->isMaximized() || top->isFullScreen())
            top->showNormal();
        top->resize(static_cast<int>(width), static_cast<int>(height));

        // Set in memory before the file is written, so this run does not resize again even if the
        // write throws.
        config.set("WINDOW", "size_set", "True");

        // Everything else in the file stays as it stands now.
        core::set_config_values("WINDOW", {{"size_set", "True"}});
    } catch (const core::ConfigError& error) {
        core::console::line(error.what());
    }
}

} // namespace screens
