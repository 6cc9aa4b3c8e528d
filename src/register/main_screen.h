#pragma once

// MainScreen: the overview screen "main_screen": the sidebar beside a column with the search bar
// (the register list's seven search fields and the plus button "add_button") above the register
// list. Every entry reloads the register; the first entry in the process starts the background
// voucher refresh through the function the application hands over. A double click on a card
// opens that resident's record; "Bearbeiten" opens the edit-entry dialog.

#include "screens/resizable_screen.h"

#include <functional>
#include <string>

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

class MainScreen : public screens::ResizableScreen {
    Q_OBJECT
public:
    static inline const QString window_title = QStringLiteral("Dashboard Telva - Übersicht");
    // The search bar's height on the system of that kernel name (QSysInfo::kernelType()):
    // taller on macOS, where the fields need more room.
    static int search_bar_height(const QString& kernel_type);

    // Starts the background refresh (once per process) and says whether its thread runs now.
    // Throws when the system refuses a new thread.
    using StartRefresh = std::function<bool()>;

    // Reads the register at once.
    explicit MainScreen(StartRefresh start_refresh, QWidget* parent = nullptr);

    void on_enter() override;
    void start_update_thread();
    // Reloads the register list; a failed lock offers "Erneut versuchen", other failures an alert.
    void lade_datenbank_daten();
    void open_popup();
    // Looks the resident up in the register file, hands the row to "datensatz_screen" and shows it.
    void open_record(const QString& uuid);
    // The edit-entry dialog for the resident's stored values.
    void open_edit_popup(const QString& uuid);

    // Set once the background refresh has been started; never reset while the process runs.
    static inline bool update_thread_started = false;

    screens::Sidebar* sidebar = nullptr;
    QWidget* search_bar = nullptr;
    widgets::IconButton* add_button = nullptr;
    RV* rv = nullptr;

private:
    // The window for dialogs; none while the screen is not shown (its construction at login).
    QWidget* dialog_window();

    StartRefresh start_refresh_;
};

} // namespace register_file
