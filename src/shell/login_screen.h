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

class LoginScreen : public screens::Screen {
    Q_OBJECT
public:
    // The remember box starts ticked as remember says, read once by the application.
    explicit LoginScreen(bool remember, QWidget* parent = nullptr);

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

signals:
    // "Anmelden" was pressed, or the enter key in the password field: the texts as they stand.
    void login_requested(const QString& username, const QString& password);
    // The cog button was released.
    void settings_requested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place_children();
    void submit();

    QWidget* form_ = nullptr;
};

} // namespace shell
