#pragma once

// "Einstellungen": the five settings that say where the application finds its data.

#include "core/config.h"
#include "widgets/dialog.h"
#include "widgets/text_field.h"

#include <QPointer>

#include <functional>

class QLabel;
class QPushButton;

namespace shell {

class SettingsDialog : public widgets::Dialog {
    Q_OBJECT
public:
    // Reads "config.ini" now; reload_config is called after a successful save. A file that exists
    // but cannot be read is named in the dialog, and saving stays off: writing the five fields
    // alone would wipe every other setting.
    explicit SettingsDialog(QWidget* parent, std::function<void()> reload_config = {});

    // Stores the five fields, writes the whole file, closes the dialog and reloads the
    // configuration. The fields show the values as the application reads them and are stored so
    // that they read back as typed ("%" doubled in the file); a line break or a character the code
    // page cannot hold is refused with a message in the dialog; a failed write shows an alert and
    // keeps the dialog open.
    void save_settings();

    core::IniConfig config;
    widgets::TextField* api_url_field = nullptr;
    widgets::TextField* http_proxy_field = nullptr;
    widgets::TextField* https_proxy_field = nullptr;
    widgets::TextField* path_database_field = nullptr;
    widgets::TextField* path_qrcodes_field = nullptr;

private:
    void show_error(const QString& message);

    std::function<void()> reload_config_;
    QLabel* error_label_ = nullptr;
    QPushButton* save_button_ = nullptr;
    bool read_failed_ = false;
};

// A new dialog over parent at every call, opened at once; it deletes itself when closed.
QPointer<SettingsDialog> open_settings_popup(QWidget* parent, std::function<void()> reload_config = {});

} // namespace shell
