#include "shell/login_app.h"

#include "core/config.h"
#include "core/console.h"
#include "core/webservice.h"
#include "shell/app_config.h"
#include "shell/login_screen.h"
#include "shell/other_screens.h"
#include "shell/release_check.h"
#include "shell/settings_dialog.h"
#include "shell/token_file.h"
#include "shell/voucher_migration.h"
#include "widgets/accessibility.h"
#include "widgets/queued_input.h"
#include "widgets/snackbar.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"
#include "widgets/wait_cursor.h"

#include <QApplication>
#include <QScreen>
#include <QCheckBox>
#include <QGuiApplication>
#include <QIcon>
#include <QSaveFile>
#include <QMainWindow>

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <functional>

namespace shell {

namespace {

const QString app_title = QStringLiteral("Dashboard Telva");
const QString icon_path = QStringLiteral("res/img/icon.png");

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Set for as long as it lives.
class ScopedFlag {
public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

// A file as it stood before the login touched it, so that a login failing halfway can put it back.
class FileSnapshot {
public:
    explicit FileSnapshot(std::filesystem::path path) : path_(std::move(path))
    {
        std::error_code ec;
        existed_ = std::filesystem::exists(path_, ec) || ec;
        if (existed_)
            bytes_ = read_file_bytes(path_);
    }

    // write puts bytes at the path; a file that did not exist is removed again.
    void restore(const std::function<void(const std::filesystem::path&, const std::string&)>& write) const
    {
        try {
            if (!existed_) {
                std::error_code ec;
                std::filesystem::remove(path_, ec);
            } else if (bytes_ && read_file_bytes(path_) != bytes_) {
                write(path_, *bytes_);
            }
        } catch (const std::exception& e) {
            core::console::line(std::string("Wiederherstellen von ") + path_.string() + " fehlgeschlagen: " + e.what());
        }
    }

private:
    std::filesystem::path path_;
    bool existed_ = false;
    std::optional<std::string> bytes_;
};

void write_plain_file(const std::filesystem::path& path, const std::string& bytes)
{
    QSaveFile out(QString::fromStdString(path.string()));
    if (!out.open(QIODevice::WriteOnly)
        || out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())
        || !out.commit())
        throw std::runtime_error(out.errorString().toStdString());
}

// The answer without its token, in the console notation of maps; the compact JSON when it does
// not parse again.
std::string answer_line(const std::string& answer_without_jwt)
{
    const auto answer = nlohmann::ordered_json::parse(answer_without_jwt, nullptr, false);
    if (answer.is_discarded())
        return answer_without_jwt;
    return core::console::repr(answer);
}

} // namespace

LoginApp::LoginApp() : window_(std::make_unique<QMainWindow>())
{
    // A main window, so that assistive technology sees a window (a plain widget is a "filler").
    window_->setObjectName(QStringLiteral("main_window"));
    window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
    widgets::install_accessible_menus();
}

LoginApp::~LoginApp()
{
    // The window owns the screen manager and the screens; dialogs over it go first.
    if (update_dialog)
        delete update_dialog.data();
    if (settings_dialog)
        delete settings_dialog.data();
}

screens::SharedScreenManager* LoginApp::build()
{
    QApplication::setApplicationName(app_title);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        widgets::apply_theme(*app);
    const QIcon icon(icon_path);
    QApplication::setWindowIcon(icon);
    window_->setWindowIcon(icon);

    sm = &screens::shared_sm();
    window_->setCentralWidget(sm);

    login_screen = new LoginScreen(load_remember_status());
    connect(login_screen, &LoginScreen::login_requested, this, &LoginApp::login);
    connect(login_screen, &LoginScreen::settings_requested, this, &LoginApp::open_settings_popup);
    sm->add_widget(login_screen);
    sm->set_current(QStringLiteral("login_screen"));
    return sm;
}

void LoginApp::on_start()
{
    current_version = read_current_version();
    check_for_updates();
    update_qrcodes_csv_structure();

    // The screen manager carries no ids of its own.
    core::console::line("Verfügbare IDs in root: " + core::console::map_of({}));

    const std::string saved_username = login_screen->load_username();
    if (!saved_username.empty()) {
        login_screen->username_entry->setText(QString::fromStdString(saved_username));
        login_screen->remember_checkbox->setChecked(load_remember_status());
        login_screen->password_entry->setFocus(Qt::OtherFocusReason);
    } else {
        login_screen->username_entry->setFocus(Qt::OtherFocusReason);
    }
}

void LoginApp::initialize_other_screens()
{
    // Once per process: there is no way back to the login screen.
    if (main_screen)
        return;
    // All three are built before any is registered, so a constructor that fails leaves none behind.
    OtherScreens screens = create_other_screens();
    // The screen manager owns each from its registration on.
    sm->add_widget(screens.main_screen.get());
    main_screen = screens.main_screen.release();
    sm->add_widget(screens.statistik_screen.get());
    statistik_screen = screens.statistik_screen.release();
    sm->add_widget(screens.datensatz_screen.get());
    datensatz_screen = screens.datensatz_screen.release();
}

void LoginApp::reload_config()
{
    try {
        read_config();
    } catch (const core::ConfigError& e) {
        core::console::line(e.what());
    }
}

void LoginApp::fail_login(const std::string& console_text, const QString& snackbar_text)
{
    core::console::line(console_text);
    widgets::show_snackbar(window_.get(), snackbar_text);
}

void LoginApp::login(const QString& username_text, const QString& password_text)
{
    // One login per run: the login screen stays on screen during the slide to the overview, and an
    // enter key or a click queued meanwhile must neither log in again nor report a failure.
    if (main_screen || login_running_)
        return;
    const ScopedFlag running(login_running_);
    // Presses made while the request blocks are no second login.
    const widgets::DropQueuedInput drop;

    // The request blocks the interface until it ends.
    widgets::WaitCursor wait;
    const std::string username = utf8(username_text);
    const std::string password = utf8(password_text);

    AppConfig config;
    try {
        config = read_config();
    } catch (const core::ConfigError& e) {
        fail_login(e.what(), login_texts::config_unreadable);
        return;
    }

    core::HttpClient client(config.proxies, login_http_options);
    const core::webservice::LoginResult result = core::webservice::login(client, config.api_url, username, password);

    using Kind = core::webservice::Failure::Kind;
    if (result.failure) {
        const core::webservice::Failure& failure = *result.failure;
        switch (failure.kind) {
        case Kind::ErrorStatus:
            core::console::line("Error: Received status code " + std::to_string(result.status));
            // Another 2xx answer may still carry a token, which is never printed.
            core::console::line(core::webservice::body_without_token(result.body));
            widgets::show_snackbar(window_.get(), login_texts::refused);
            return;
        case Kind::Timeout:
            fail_login("Netzwerk-Timeout aufgetreten", login_texts::timeout);
            return;
        case Kind::BadBody:
            if (failure.not_json) {
                core::console::line("Failed to decode JSON from response.");
                core::console::line(core::webservice::body_without_token(result.body));
                widgets::show_snackbar(window_.get(), login_texts::not_json);
            } else {
                // The body is not printed: it may hold a token in an unexpected place.
                fail_login("Unerwartete Antwort bei der Anmeldung: " + failure.description, login_texts::bad_answer);
            }
            return;
        case Kind::NoAnswer:
        case Kind::Aborted:
            fail_login("Keine Verbindung bei der Anmeldung: " + failure.description, login_texts::no_connection);
            return;
        }
    }

    // From here on the files change; a failure puts both back as they were.
    const FileSnapshot token_before{std::filesystem::path(TOKEN_FILE)};
    const FileSnapshot config_before{core::config_path};
    const auto undo = [&] {
        token_before.restore(write_private_file);
        config_before.restore(write_plain_file);
    };

    try {
        save_token_to_file(result.jwt);
    } catch (const std::exception& e) {
        undo();
        fail_login(e.what(), login_texts::token_unwritable);
        return;
    }

    core::console::line(answer_line(result.answer_without_jwt));

    try {
        const core::webservice::LoginUser user = result.user.value_or(core::webservice::LoginUser{});
        core::set_config_values("USER", {{"firstname", user.firstname.value_or("")},
                                         {"lastname", user.lastname.value_or("")},
                                         {"telephone", user.telephone.value_or("")}});

        login_screen->remember_username(login_screen->remember_checkbox, username);
    } catch (const std::exception& e) {
        undo();
        fail_login(e.what(), login_texts::config_unwritable);
        return;
    }

    try {
        initialize_other_screens();
    } catch (const std::exception& e) {
        undo();
        fail_login(std::string("Fehler beim Erstellen der Bildschirme: ") + e.what(), login_texts::screens_failed);
        return;
    }

    sm->set_current(QStringLiteral("main_screen"));
}

bool LoginApp::load_remember_status()
{
    try {
        return core::IniConfig::read_file(core::config_path).getboolean("USER", "remember", false);
    } catch (const core::ConfigError& e) {
        core::console::line(e.what());
        return false;
    }
}

void LoginApp::save_token_to_file(const std::string& token)
{
    write_token_file(TOKEN_FILE, token);
}

void LoginApp::update_qrcodes_csv_structure()
{
    shell::update_qrcodes_csv_structure();
}

void LoginApp::open_settings_popup()
{
    settings_dialog = shell::open_settings_popup(window_.get(), [this] { reload_config(); });
}

std::optional<std::string> LoginApp::read_current_version()
{
    return shell::read_current_version();
}

void LoginApp::check_for_updates()
{
    update_dialog = shell::check_for_updates(window_.get(), current_version);
}

void LoginApp::start()
{
    build();
    // Without a window manager (a kiosk session, a bare X server) the maximised state is never
    // granted, so the window starts with the screen's free area as its size.
    if (QScreen* screen = window_->screen())
        window_->setGeometry(screen->availableGeometry());
    window_->showMaximized();
    on_start();
}

int LoginApp::run()
{
    start();
    return QApplication::exec();
}

} // namespace shell
