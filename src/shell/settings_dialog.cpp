/*
 * Builds, fills, checks and stores the settings fields from one table, field_rows, so these steps
 * cannot disagree about a field's section and key. The constructor reads the config file and shows
 * the values interpolated; save_settings checks them all, writes them into a copy of config, saves
 * that copy and only then adopts it, closes the dialog and calls the reload callback. A failed
 * read sets read_failed_, which blocks saving for the life of the dialog.
 */
#include "settings_dialog.h"

#include "core/config.h"
#include "core/console.h"
#include "core/local8bit.h"
#include "widgets/buttons.h"
#include "widgets/shared_dialogs.h"
#include "widgets/theme.h"

#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace shell {

namespace {

// The field is a pointer to member, so one constant table serves every dialog instance:
// this->*row.field picks the widget of that instance.
struct FieldRow {
    widgets::TextField* SettingsDialog::* field;
    const char* object_name;
    const char* hint;
    const char* section;
    const char* key;
};

// The order here is the order on screen and the order of the checks on saving. A new row needs a
// matching public member and a larger array size.
const std::array<FieldRow, 5> field_rows{{
    {&SettingsDialog::api_url_field, "api_url_field", "API URL", "API", "url"},
    {&SettingsDialog::http_proxy_field, "http_proxy_field", "HTTP Proxy", "PROXY", "http"},
    {&SettingsDialog::https_proxy_field, "https_proxy_field", "HTTPS Proxy", "PROXY", "https"},
    {&SettingsDialog::path_database_field, "path_database_field", "Datenbank Pfad (csv)", "DATABASE", "path_database"},
    {&SettingsDialog::path_qrcodes_field, "path_qrcodes_field", "QRCodes Pfad (csv)", "DATABASE", "path_qrcodes"},
}};

constexpr int card_width = 450;

// What the user mends in the dialog, or an empty text when the file can hold the value.
QString refusal(const FieldRow& row, const QString& text)
{
    const QString name = QString::fromUtf8(row.hint);
    // Both characters are tested, so a lone carriage return is refused as well.
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return QStringLiteral("Der Wert im Feld „%1“ darf keinen Zeilenumbruch enthalten.").arg(name);
    // Only whether encoding succeeds matters here; the encoded bytes are dropped.
    if (!core::local8bit::encode(text.toStdString()))
        return QStringLiteral("Der Wert im Feld „%1“ enthält Zeichen, die in der Konfigurationsdatei "
                              "nicht gespeichert werden können.")
            .arg(name);
    return {};
}

// A value as every reader of the file gets it; one that no reader can interpolate as it stands.
QString shown_value(const core::IniConfig& config, const FieldRow& row)
{
    // A missing option shows as an empty field, and a later save stores it as an empty value.
    if (!config.has_option(row.section, row.key))
        return {};
    // get() resolves "%" and throws when it cannot. The raw text is shown then, so one bad value
    // doesn't keep the dialog from opening: a raw "50%" appears as "50%" and is saved as "50%%",
    // which reads back as "50%".
    try {
        return QString::fromStdString(config.get(row.section, row.key));
    } catch (const core::ConfigError&) {
        return QString::fromStdString(config.get_raw(row.section, row.key));
    }
}

} // namespace

SettingsDialog::SettingsDialog(QWidget* parent, std::function<void()> reload_config)
    : widgets::Dialog(parent), reload_config_(std::move(reload_config))
{
    setObjectName("settings_dialog");
    QString read_failure;
    try {
        config = core::IniConfig::read_file(core::config_path);
    } catch (const core::ConfigError& e) {
        read_failed_ = true;
        // Kept until the end of the constructor, because error_label_ doesn't exist yet.
        read_failure = QString::fromStdString(e.what());
        core::console::line(std::string("Die Konfiguration konnte nicht gelesen werden: ") + e.what());
    }

    auto* content = new QWidget;
    content->setObjectName("settings_content");
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    // 400 x 350; taller only when a message needs the room.
    content->setFixedWidth(400);
    content->setMinimumHeight(350);

    for (const FieldRow& row : field_rows) {
        auto* field = new widgets::TextField(QString::fromUtf8(row.hint));
        field->setObjectName(row.object_name);
        field->setFixedHeight(widgets::dp(40));
        field->setText(shown_value(config, row));
        layout->addWidget(field);
        // From here on save_settings reaches the widget through the same row.
        this->*row.field = field;
    }
    // Where a value is refused, so the user can mend it without losing the others.
    error_label_ = new QLabel;
    error_label_->setObjectName("settings_error");
    error_label_->setWordWrap(true);
    error_label_->setStyleSheet(QStringLiteral("color: #b00020;"));
    error_label_->hide();
    layout->addWidget(error_label_);
    // Takes up the spare height, so the fields stay together at the top.
    layout->addStretch(1);

    save_button_ = new widgets::RaisedButton(QStringLiteral("Speichern"));
    save_button_->setObjectName("save_button");
    save_button_->setFixedHeight(widgets::dp(40));
    connect(save_button_, &QPushButton::clicked, this, &SettingsDialog::save_settings);

    set_title(QStringLiteral("Einstellungen"));
    set_content(content);
    set_fixed_width(widgets::dp(card_width));
    auto* cancel_button = add_button(new widgets::FlatButton(QStringLiteral("Abbrechen")));
    cancel_button->setObjectName("cancel_button");
    connect(cancel_button, &QPushButton::clicked, this, &widgets::Dialog::dismiss);
    add_button(save_button_);

    if (read_failed_) {
        save_button_->setEnabled(false);
        show_error(read_failure
                   + QStringLiteral(" Die Einstellungen können erst gespeichert werden, wenn die Datei wieder "
                                    "gelesen werden kann."));
    }
}

// Replaces an earlier message; save_settings hides the label again once every field passes.
void SettingsDialog::show_error(const QString& message)
{
    error_label_->setText(message);
    error_label_->show();
}

void SettingsDialog::save_settings()
{
    // The method is public, so the disabled button alone would not stop a call.
    if (read_failed_)
        return;
    // Check every value before anything is set, so a refusal leaves the file and config alone.
    for (const FieldRow& row : field_rows) {
        widgets::TextField* field = this->*row.field;
        // Stops at the first refused field and puts the focus there; problems in later rows show
        // up at the next attempt.
        if (const QString problem = refusal(row, field->text()); !problem.isEmpty()) {
            show_error(problem);
            field->setFocus();
            return;
        }
    }
    error_label_->hide();
    // Stored so that it reads back as typed: "%" doubled.
    core::IniConfig updated = config;
    for (const FieldRow& row : field_rows) {
        // The section must exist before set(). In a file without PROXY the "http" row adds it, and
        // the "https" row then finds it.
        if (!updated.has_section(row.section))
            updated.add_section(row.section);
        // A typed "a%20b" is stored as "a%%20b", which get() turns back into "a%20b".
        updated.set(row.section, row.key, core::escape_percent((this->*row.field)->text().toStdString()));
    }

    try {
        // Writes the copy with all its other settings. If this fails, config still holds the old
        // values and the fields keep what was typed, so the user can try again.
        updated.write_file(core::config_path);
    } catch (const core::ConfigError& e) {
        core::console::line(std::string("Die Einstellungen konnten nicht gespeichert werden: ") + e.what());
        widgets::show_message(covered_window(), QStringLiteral("settings_failed_dialog"),
                              QStringLiteral("Speichern fehlgeschlagen"),
                              QStringLiteral("Die Einstellungen konnten nicht in „config.ini“ gespeichert werden. "
                                             "Bitte prüfen Sie, ob die Datei beschreibbar ist.\n\n")
                                  + QString::fromStdString(e.what()),
                              true);
        return;
    }
    config = std::move(updated);
    // The callback below is a member, so this object must still be alive after dismiss(): the
    // deletion may only happen later.
    dismiss();
    if (reload_config_) {
        // The settings are already on disk, so a failing reload is only logged; the exception must
        // not leave a slot and reach Qt's event loop.
        try {
            reload_config_();
        } catch (const std::exception& e) {
            core::console::line(std::string("Die Konfiguration konnte nicht gelesen werden: ") + e.what());
        }
    }
}

// The callback moves into the dialog and lives as long as it does; the returned pointer becomes
// null once the dialog is deleted.
QPointer<SettingsDialog> open_settings_popup(QWidget* parent, std::function<void()> reload_config)
{
    auto* dialog = new SettingsDialog(parent, std::move(reload_config));
    dialog->open();
    return dialog;
}

} // namespace shell
