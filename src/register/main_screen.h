#pragma once

// MainScreen: the overview screen "main_screen": the sidebar beside a column with the search bar
// (the register list's seven search fields and the plus button "add_button") above the register
// list. Every entry reloads the register; the first entry in the process starts the background
// voucher refresh.

#include "screens/resizable_screen.h"

#include <functional>

class QBoxLayout;
class QWidget;

namespace screens {
class Sidebar;
}
namespace widgets {
class IconButton;
}

namespace register_file {

class RV;

namespace testing {
// Starts the background refresh (true when this call started it); tests make it throw as a system
// that refuses a new thread would.
extern std::function<bool()> start_background_refresh;
} // namespace testing

class MainScreen : public screens::ResizableScreen {
    Q_OBJECT
public:
    static inline const QString window_title = QStringLiteral("Dashboard Telva - Übersicht");
    // The search bar's height on the system of that kernel name (QSysInfo::kernelType()):
    // taller on macOS, where the fields need more room.
    static int search_bar_height(const QString& kernel_type);

    explicit MainScreen(QWidget* parent = nullptr);

    void on_enter() override;
    void start_update_thread();
    void lade_datenbank_daten();
    void open_popup();

    // Set once the background refresh has been started; never reset while the process runs.
    static inline bool update_thread_started = false;

    screens::Sidebar* sidebar = nullptr;
    QWidget* search_bar = nullptr;
    widgets::IconButton* add_button = nullptr;
    RV* rv = nullptr;
};

} // namespace register_file
