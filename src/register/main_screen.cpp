#include "register/main_screen.h"

#include "core/console.h"
#include "register/add_entry_popup.h"
#include "register/rv.h"
#include "screens/sharedscreen.h"
#include "screens/sidebar.h"
#include "vouchers/service.h"
#include "widgets/buttons.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QSysInfo>
#include <QVBoxLayout>

namespace register_file {

namespace testing {
std::function<bool()> start_background_refresh = vouchers::service::start_background_refresh;
} // namespace testing

int MainScreen::search_bar_height(const QString& kernel_type)
{
    return kernel_type == QLatin1String("darwin") ? 110 : 60;
}

MainScreen::MainScreen(QWidget* parent) : screens::ResizableScreen("main_screen", parent)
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

    search_bar = new QWidget(main_widget);
    search_bar->setObjectName("search_bar_layout");
    search_bar->setFixedHeight(search_bar_height(QSysInfo::kernelType()));
    auto* search_bar_layout = new QHBoxLayout(search_bar);
    search_bar_layout->setContentsMargins(0, 10, 0, 10);
    search_bar_layout->setSpacing(10);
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

void MainScreen::on_enter()
{
    screens::ResizableScreen::on_enter();
    core::console::line("Entering MainScreen");
    window()->setWindowTitle(window_title);
    start_update_thread();
    lade_datenbank_daten();
}

void MainScreen::start_update_thread()
{
    if (update_thread_started) {
        core::console::line("Update-Thread läuft bereits, kein Neustart erforderlich.");
        return;
    }
    core::console::line("Starte Thread...");
    bool running = false;
    try {
        running = testing::start_background_refresh();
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
    rv->load_csv_data();
}

void MainScreen::open_popup()
{
    auto* popup = new AddEntryPopup(rv, window());
    popup->open();
}

} // namespace register_file
