#pragma once

// The login screen: logo, user name, password, "Benutzername merken", "Anmelden", and the cog
// button that opens the settings.

#include "screens/screen.h"

#include <string>

class QCheckBox;
class QLabel;
class QWidget;

namespace widgets {
class TextField;
class RaisedButton;
class IconButton;
}

namespace shell {

class LoginApp;

class LoginScreen : public screens::Screen {
    Q_OBJECT
public:
    // The remember box starts as app.load_remember_status() says, evaluated once here.
    explicit LoginScreen(LoginApp& app, QWidget* parent = nullptr);

    // Prints "Entered LoginScreen" and titles the window "Dashboard Telva - Anmeldung".
    void on_enter() override;
    // Stores in "config.ini" whether the name is remembered and, if so, the name itself.
    // Throws core::ConfigError when the file cannot be read or written.
    void remember_username(const QCheckBox* checkbox, const std::string& username);
    // The remembered login name, or an empty text when none is remembered.
    std::string load_username();

    // The form's widgets, by their ids.
    QLabel* logo = nullptr;
    widgets::TextField* username_entry = nullptr;
    widgets::TextField* password_entry = nullptr;
    QCheckBox* remember_checkbox = nullptr; // id "remember_username"
    widgets::RaisedButton* login_button = nullptr;
    widgets::IconButton* settings_button = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place_children();
    void submit();

    LoginApp& app_;
    QWidget* form_ = nullptr;
};

} // namespace shell
