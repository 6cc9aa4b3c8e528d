#pragma once

// The application: its one window with the shared screen manager as root, the start-up steps,
// the login and what follows it.

#include "core/http_client.h"
#include "screens/sharedscreen.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace widgets {
class Dialog;
}

namespace shell {

class LoginScreen;
class SettingsDialog;

class LoginApp : public QObject {
    Q_OBJECT
public:
    LoginApp();
    ~LoginApp() override;

    // Title, theme, icon; registers the login screen (its on_enter runs now) and returns the root.
    screens::SharedScreenManager* build();
    // Release check, voucher file migration, the pre-filled login form.
    void on_start();
    // Creates and registers "main_screen", "statistik_screen" and "datensatz_screen".
    void initialize_other_screens();
    // Reads the configuration for its effect alone: writes the default file when it is missing.
    void reload_config();
    // Sends the login; on success stores the token and the clerk's data and shows "main_screen".
    // Every failure is shown as a snackbar and leaves "token.txt" and "config.ini" as they were.
    // Does nothing after a successful login and while a login runs.
    void login(const QString& username, const QString& password);
    bool load_remember_status();
    // Throws TokenFileError.
    void save_token_to_file(const std::string& token);
    void update_qrcodes_csv_structure();
    void open_settings_popup();
    std::optional<std::string> read_current_version();
    void check_for_updates();

    // build, show the window maximised, on_start: what run does before it handles events.
    void start();
    // start, then the event loop until the window is closed; the exit status.
    int run();

    // The top-level window.
    QWidget* window() const { return window_.get(); }

    // Time limits of the login request (tests shorten them).
    core::HttpOptions login_http_options;

    screens::SharedScreenManager* sm = nullptr;
    LoginScreen* login_screen = nullptr;
    screens::Screen* main_screen = nullptr;
    screens::Screen* statistik_screen = nullptr;
    screens::Screen* datensatz_screen = nullptr;
    std::optional<std::string> current_version;
    QPointer<widgets::Dialog> update_dialog;
    QPointer<SettingsDialog> settings_dialog;

private:
    void fail_login(const std::string& console_text, const QString& snackbar_text);

    std::unique_ptr<QMainWindow> window_;
    bool login_running_ = false;
};

// What a login shows when it fails in a way the web service's answer does not decide.
namespace login_texts {
inline const QString refused = QStringLiteral("Anmeldung fehlgeschlagen. Bitte überprüfen Sie Ihre Anmeldedaten.");
inline const QString timeout = QStringLiteral("Netzwerk-Timeout. Bitte überprüfen Sie Ihre Internetverbindung.");
inline const QString not_json = QStringLiteral("Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut.");
inline const QString no_connection = QStringLiteral(
    "Keine Verbindung zum Server. Bitte überprüfen Sie Ihre Internetverbindung und die Einstellungen.");
inline const QString bad_answer =
    QStringLiteral("Unerwartete Antwort des Servers. Bitte versuchen Sie es später erneut.");
inline const QString config_unreadable =
    QStringLiteral("Die Einstellungen in config.ini konnten nicht gelesen werden. Bitte überprüfen Sie die Datei.");
inline const QString config_unwritable = QStringLiteral(
    "Die Anmeldedaten konnten nicht in config.ini gespeichert werden. Bitte überprüfen Sie die Datei und die Schreibrechte.");
inline const QString token_unwritable = QStringLiteral(
    "Das Anmeldetoken konnte nicht gespeichert werden. Bitte überprüfen Sie die Schreibrechte im Programmordner.");
inline const QString screens_failed =
    QStringLiteral("Die Anwendung konnte nicht vollständig geladen werden. Bitte versuchen Sie es erneut.");
} // namespace login_texts

} // namespace shell
