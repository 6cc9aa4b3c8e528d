/*
 * Builds the screens shown after login as one owning bundle and gives the overview the function
 * that starts the voucher refresh.
 */
#include "shell/other_screens.h"

#include "record/datensatz_screen.h"
#include "register/main_screen.h"
#include "vouchers/service.h"
#include "vouchers/statistik_screen.h"

namespace shell {

bool start_background_refresh()
{
    vouchers::service::start_background_refresh();
    return !vouchers::service::background_refresh().finished();
}

OtherScreens create_other_screens()
{
    OtherScreens screens;
    // The function is passed uncalled, so the screen decides when the refresh begins.
    screens.main_screen = std::make_unique<register_file::MainScreen>(start_background_refresh);
    auto statistik = std::make_unique<vouchers::StatistikScreen>();
    statistik->set_name(QStringLiteral("statistik_screen"));
    screens.statistik_screen = std::move(statistik);
    screens.datensatz_screen = std::make_unique<record::DatensatzScreen>();
    return screens;
}

} // namespace shell
