/*
 * Shows the register list with a sidebar, search fields and an add button, and leads from a row to
 * its edit popup or to the record screen. The list widget rv holds the model, and its signals
 * carry a row's UUID, from which open_record looks the row up in the file and open_edit_popup in
 * the loaded list. The list is loaded once during construction and again on each entry. The first
 * entry also starts the background refresh through the callback given to the constructor.
 */
#include "register/main_screen.h"

#include "core/config.h"
#include "core/console.h"
#include "files/register_file.h"
#include "register/add_entry_popup.h"
#include "register/edit_entry_popup.h"
#include "register/register_access.h"
#include "register/register_model.h"
#include "register/rv.h"
#include "screens/record_target.h"
#include "screens/sharedscreen.h"
#include "screens/sidebar.h"
#include "widgets/buttons.h"
#include "widgets/shared_dialogs.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QSysInfo>
#include <QVBoxLayout>

namespace register_file {

int MainScreen::search_bar_height(const QString& kernel_type)
{
    return kernel_type == QLatin1String("darwin") ? 110 : 60;
}

MainScreen::MainScreen(StartRefresh start_refresh, QWidget* parent)
    : screens::ResizableScreen("main_screen", parent), start_refresh_(std::move(start_refresh))
{
    set_name("main_screen");
    auto* full_layout = new QHBoxLayout(this);
    full_layout->setContentsMargins(0, 0, 0, 0);
    full_layout->setSpacing(0);

    sidebar = new screens::Sidebar(screens::shared_sm(), this);
    full_layout->addWidget(sidebar);

    auto* main_widget = new QWidget(this);
    main_widget->setObjectName("main_layout");
    auto* main_layout = new QVBoxLayout(main_widget);
    main_layout->setContentsMargins(20, 20, 20, 20);
    main_layout->setSpacing(0);

    rv = new RV(main_widget);
    connect(rv, &RV::record_requested, this, &MainScreen::open_record);
    connect(rv, &RV::edit_requested, this, &MainScreen::open_edit_popup);
    // Needs rv, whose model it fills. The screen is not visible yet, so dialog_window gives no
    // window for an alert at this point.
    lade_datenbank_daten();

    search_bar = new QWidget(main_widget);
    search_bar->setObjectName("search_bar_layout");
    search_bar->setFixedHeight(search_bar_height(QSysInfo::kernelType()));
    auto* search_bar_layout = new QHBoxLayout(search_bar);
    search_bar_layout->setContentsMargins(0, 10, 0, 10);
    search_bar_layout->setSpacing(10);
    // The search fields are created by rv and only placed here; the layout moves them into the
    // bar, and the equal stretch gives them equal shares of its width.
    for (const auto& column : RV::columns)
        search_bar_layout->addWidget(rv->search_inputs.at(column), 1);

    add_button = new widgets::IconButton("plus-circle-outline");
    add_button->setObjectName("add_button");
    add_button->set_icon_size(widgets::sp(44));
    connect(add_button, &QPushButton::pressed, this, &MainScreen::open_popup);
    auto* button_box = new QWidget(search_bar);
    button_box->setObjectName("button_box");
    button_box->setFixedSize(widgets::dp(48), widgets::dp(48));
    auto* button_box_layout = new QHBoxLayout(button_box);
    button_box_layout->setContentsMargins(0, 0, 0, 0);
    button_box_layout->addWidget(add_button, 0, Qt::AlignCenter);
    search_bar_layout->addWidget(button_box, 0, Qt::AlignVCenter);

    main_layout->addWidget(search_bar);
    main_layout->addWidget(rv, 1);
    full_layout->addWidget(main_widget, 1);
}

// An alert gets a window to cover only while this screen is showing; otherwise the callers pass on
// a null window.
QWidget* MainScreen::dialog_window()
{
    return isVisible() ? window() : nullptr;
}

void MainScreen::on_enter()
{
    screens::ResizableScreen::on_enter();
    core::console::line("Entering MainScreen");
    window()->setWindowTitle(window_title);
    start_update_thread();
    // Reads the file again, so changes made since the last load appear on entry.
    lade_datenbank_daten();
}

void MainScreen::start_update_thread()
{
    // The flag belongs to this screen object and is set after the first attempt, whatever its
    // outcome, so later entries end here.
    if (update_thread_started) {
        core::console::line("Update-Thread läuft bereits, kein Neustart erforderlich.");
        return;
    }
    core::console::line("Starte Thread...");
    bool running = false;
    try {
        // An unset callback counts as not running and is not called.
        running = start_refresh_ && start_refresh_();
    } catch (const std::exception& e) {
        // The system refused a new thread; the overview works on without the refresh. The service
        // counts a refused start as its one start, so a later entry does not try again.
        update_thread_started = true;
        core::console::line(std::string("Der Aktualisierungs-Thread konnte nicht gestartet werden: ") + e.what());
        return;
    }
    update_thread_started = true;
    core::console::line(core::console::repr(running));
    core::console::line("Thread gestartet.");
}

void MainScreen::lade_datenbank_daten()
{
    // The list keeps what it showed when the load fails; the retry loads again.
    QPointer<RegisterModel> model(rv->register_model());
    // The action may run again on a retry, so it holds the model through a QPointer and does
    // nothing once the model is gone.
    run_register_access(dialog_window(), [model] {
        if (model)
            model->load_csv_data();
    });
}

void MainScreen::open_popup()
{
    auto* popup = new AddEntryPopup(rv->register_model(), window());
    popup->open();
}

// Reads the row from the file and not from the list. A register or config error ends in an alert,
// and the current screen stays.
void MainScreen::open_record(const QString& uuid)
{
    DetailsMap result;
    try {
        if (auto found = lookup_row(to_path(read_config().path_database), uuid.toStdString()))
            result = std::move(*found);
    } catch (const RegisterError& e) {
        widgets::show_error_alert(dialog_window(), QString::fromUtf8(e.what()));
        return;
    } catch (const core::ConfigError& e) {
        widgets::show_error_alert(dialog_window(), QString::fromUtf8(e.what()));
        return;
    }
    auto& sm = screens::shared_sm();
    // The cast gives null when the screen is absent or is no RecordTarget, and the update is then
    // skipped. The details are handed over before the switch, so the screen already has them when
    // it becomes current.
    if (auto* target = dynamic_cast<screens::RecordTarget*>(sm.get_screen("datensatz_screen")))
        target->update_details(result);
    core::console::line("Datensatz: " + core::console::repr(result));
    core::console::line("Aktueller Bildschirm vor dem Wechsel: " + sm.current().toStdString());
    sm.set_current("datensatz_screen");
    core::console::line("Aktueller Bildschirm nach dem Wechsel: " + sm.current().toStdString());
}

void MainScreen::open_edit_popup(const QString& uuid)
{
    // The row can be missing when the list was reloaded after the signal's UUID was taken; no
    // popup opens then.
    const auto row = rv->register_model()->find_row(uuid.toStdString());
    if (!row)
        return;
    // The stored values, so that a value with a comma reaches the dialog whole.
    std::vector<std::string> card_data(row->begin() + 1, row->end());
    // The popup gets the UUID separately, since card_data starts at the first value after it and
    // so matches RV::columns index by index.
    auto* popup = new EditEntryPopup(rv->register_model(), std::move(card_data), uuid.toStdString(), dialog_window());
    popup->open();
}

} // namespace register_file
