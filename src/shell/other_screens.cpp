#include "shell/other_screens.h"

#include "register/main_screen.h"
#include "screens/record_target.h"
#include "screens/resizable_screen.h"
#include "screens/sharedscreen.h"
#include "vouchers/service.h"
#include "vouchers/statistik_screen.h"
#include "widgets/buttons.h"

#include <QLabel>
#include <QVBoxLayout>

namespace shell {

namespace {

// The record screen until its details, vouchers and certificates exist: it shows the resident
// handed over by the register list and leads back to the overview.
class RecordScreen : public screens::ResizableScreen, public screens::RecordTarget {
public:
    RecordScreen() : screens::ResizableScreen(QStringLiteral("datensatz_screen"))
    {
        auto* layout = new QVBoxLayout(this);
        auto* back_button = new widgets::IconButton(QStringLiteral("arrow-left"));
        back_button->setObjectName(QStringLiteral("back_button"));
        connect(back_button, &QAbstractButton::clicked, this, [] {
            auto& sm = screens::shared_sm();
            sm.set_transition({screens::SlideTransition::Direction::right});
            sm.set_current(QStringLiteral("main_screen"));
            sm.set_transition({screens::SlideTransition::Direction::left});
        });
        layout->addWidget(back_button, 0, Qt::AlignLeft);
        name_label_ = new QLabel;
        name_label_->setObjectName(QStringLiteral("name_label"));
        name_label_->setAlignment(Qt::AlignCenter);
        layout->addWidget(name_label_, 1);
    }

    void update_details(const register_file::DetailsMap& details) override
    {
        QString first, last;
        for (const auto& [key, value] : details) {
            if (key == "Vorname")
                first = QString::fromStdString(value);
            else if (key == "Nachname")
                last = QString::fromStdString(value);
        }
        name_label_->setText((first + ' ' + last).trimmed());
    }

    void on_enter() override
    {
        screens::ResizableScreen::on_enter();
        if (window())
            window()->setWindowTitle(QStringLiteral("Dashboard Telva - Datensatz"));
    }

private:
    QLabel* name_label_ = nullptr;
};

} // namespace

bool start_background_refresh()
{
    vouchers::service::start_background_refresh();
    return !vouchers::service::background_refresh().finished();
}

OtherScreens create_other_screens()
{
    OtherScreens screens;
    screens.main_screen = std::make_unique<register_file::MainScreen>(start_background_refresh);
    auto statistik = std::make_unique<vouchers::StatistikScreen>();
    statistik->set_name(QStringLiteral("statistik_screen"));
    screens.statistik_screen = std::move(statistik);
    screens.datensatz_screen = std::make_unique<RecordScreen>();
    return screens;
}

} // namespace shell
