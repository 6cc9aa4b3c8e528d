// dashboard-telva: the office application of the green-waste collection service.

#include "record/certificate/fonts.h"
#include "shell/login_app.h"
#include "shell/release_check.h"
#include "screens/sharedscreen.h"
#include "vouchers/service.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Plain mouse input: right and middle buttons are buttons, never an emulated second touch.
    QCoreApplication::setAttribute(Qt::AA_SynthesizeTouchForUnhandledMouseEvents, false);
    QApplication application(argc, argv);

    // A local run may name its own release server in place of the compiled-in one.
    const QByteArray release_server = qgetenv("TELVA_RELEASE_SERVER_URL");
    if (!release_server.isEmpty())
        shell::set_release_server_url(release_server.toStdString());

    // The certificate faces, once per process; a face that cannot be read is reported now and
    // again when a certificate is asked for.
    certificate::register_fonts();

    // The screen manager and its one reading of "config.ini" exist before the application object.
    screens::shared_sm();

    shell::LoginApp app;
    const int status = app.run();
    // The background refresh must not write the voucher file after the window is gone.
    vouchers::service::stop_background_refresh();
    return status;
}
