#include "settings_dialog.h"

#include "core/config.h"
#include "core/console.h"
#include "core/local8bit.h"
#include "widgets/buttons.h"
#include "widgets/theme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace shell {

namespace {

struct FieldSpec {
    widgets::TextField* SettingsDialog::* field;
    const char* object_name;
    const char* hint;
    const char* section;
    const char* key;
};

const std::array<FieldSpec, 5> field_specs{{
    {&SettingsDialog::api_url_field, "api_url_field", "API URL", "API", "url"},
    {&SettingsDialog::http_proxy_field, "http_proxy_field", "HTTP Proxy", "PROXY", "http"},
    {&SettingsDialog::https_proxy_field, "https_proxy_field", "HTTPS Proxy", "PROXY", "https"},
    {&SettingsDialog::path_database_field, "path_database_field", "Datenbank Pfad (csv)", "DATABASE", "path_database"},
    {&SettingsDialog::path_qrcodes_field, "path_qrcodes_field", "QRCodes Pfad (csv)", "DATABASE", "path_qrcodes"},
}};

constexpr int card_width = 450;

// The value a field shows: the key's value as read; a stored value that cannot be interpolated is
// shown as it stands, so the dialog still opens.
QString shown_value(const core::IniConfig& config, const FieldSpec& spec)
{
    if (!config.has_option(spec.section, spec.key))
        return {};
    try {
        return QString::fromStdString(config.get(spec.section, spec.key));
    } catch (const core::ConfigError&) {
        return QString::fromStdString(config.get_raw(spec.section, spec.key));
    }
}

void show_write_failure(QWidget* window, const QString& reason)
{
    auto* alert = new widgets::Dialog(window);
    alert->setObjectName("settings_failed_dialog");
    alert->set_title(QStringLiteral("Speichern fehlgeschlagen"));
    alert->set_text(QStringLiteral("Die Einstellungen konnten nicht in „config.ini“ gespeichert werden. "
                                   "Bitte prüfen Sie, ob die Datei beschreibbar ist.\n\n")
                    + reason);
    auto* ok = alert->add_button(new widgets::FlatButton(QStringLiteral("OK")));
    ok->setObjectName("ok_button");
    QObject::connect(ok, &QPushButton::clicked, alert, &widgets::Dialog::dismiss);
    alert->open();
}

} // namespace

SettingsDialog::SettingsDialog(QWidget* parent, std::function<void()> reload_config)
    : widgets::Dialog(parent), reload_config_(std::move(reload_config))
{
    setObjectName("settings_dialog");
    try {
        config = core::IniConfig::read_file(core::config_path);
    } catch (const core::ConfigError& e) {
        // Opens empty; saving writes the five settings afresh.
        core::console::line(std::string("Die Konfiguration konnte nicht gelesen werden: ") + e.what());
    }

    auto* content = new QWidget;
    content->setObjectName("settings_content");
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    content->setFixedSize(400, 350);

    for (const FieldSpec& spec : field_specs) {
        auto* field = new widgets::TextField(QString::fromUtf8(spec.hint));
        field->setObjectName(spec.object_name);
        field->setFixedHeight(widgets::dp(40));
        field->setText(shown_value(config, spec));
        layout->addWidget(field);
        this->*spec.field = field;
    }
    // Where a value is refused, so the user can mend it without losing the others.
    error_label_ = new QLabel;
    error_label_->setObjectName("settings_error");
    error_label_->setWordWrap(true);
    error_label_->setStyleSheet(QStringLiteral("color: #b00020;"));
    error_label_->hide();
    layout->addWidget(error_label_);
    layout->addStretch(1);

    auto* save_button = new widgets::RaisedButton(QStringLiteral("Speichern"));
    save_button->setObjectName("save_button");
    save_button->setFixedHeight(widgets::dp(40));
    connect(save_button, &QPushButton::clicked, this, &SettingsDialog::save_settings);

    set_title(QStringLiteral("Einstellungen"));
    set_content(content);
    auto* cancel_button = add_button(new widgets::FlatButton(QStringLiteral("Abbrechen")));
    cancel_button->setObjectName("cancel_button");
    connect(cancel_button, &QPushButton::clicked, this, &widgets::Dialog::dismiss);
    add_button(save_button);

    shown_.reserve(field_specs.size());
    for (const FieldSpec& spec : field_specs)
        shown_.push_back((this->*spec.field)->text());
}

void SettingsDialog::save_settings()
{
    // Check every value before anything is set, so a refusal leaves the file and config alone.
    core::IniConfig updated = config;
    for (std::size_t i = 0; i < field_specs.size(); ++i) {
        const FieldSpec& spec = field_specs[i];
        widgets::TextField* field = this->*spec.field;
        const QString text = field->text();
        const bool had_key = updated.has_option(spec.section, spec.key);
        // An untouched field keeps the stored text, "%%" and references included.
        if (had_key && text == shown_[i])
            continue;
        const QString name = QString::fromUtf8(spec.hint);
        QString problem;
        const std::string value = text.toStdString();
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
            problem = QStringLiteral("Der Wert im Feld „%1“ darf keinen Zeilenumbruch enthalten.").arg(name);
        } else if (!core::local8bit::encode(value)) {
            problem = QStringLiteral("Der Wert im Feld „%1“ enthält Zeichen, die in der Konfigurationsdatei "
                                     "nicht gespeichert werden können.")
                          .arg(name);
        } else {
            try {
                if (!updated.has_section(spec.section))
                    updated.add_section(spec.section);
                updated.set(spec.section, spec.key, value);
                // A reference to a missing key would make the file unreadable for everyone.
                (void)updated.get(spec.section, spec.key);
            } catch (const core::ConfigError&) {
                problem = QStringLiteral("Der Wert im Feld „%1“ enthält ein „%“, das so nicht gespeichert werden "
                                         "kann. Ein Prozentzeichen wird als „%%“ geschrieben.")
                              .arg(name);
            }
        }
        if (!problem.isEmpty()) {
            error_label_->setText(problem);
            error_label_->show();
            field->setFocus();
            return;
        }
    }
    error_label_->hide();

    try {
        updated.write_file(core::config_path);
    } catch (const core::ConfigError& e) {
        core::console::line(std::string("Die Einstellungen konnten nicht gespeichert werden: ") + e.what());
        show_write_failure(covered_window(), QString::fromStdString(e.what()));
        return;
    }
    config = std::move(updated);
    dismiss();
    if (reload_config_) {
        try {
            reload_config_();
        } catch (const std::exception& e) {
            core::console::line(std::string("Die Konfiguration konnte nicht gelesen werden: ") + e.what());
        }
    }
}

bool SettingsDialog::event(QEvent* event)
{
    const bool handled = widgets::Dialog::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        fit_card();
    return handled;
}

void SettingsDialog::fit_card()
{
    // The dialog is 450 wide whatever the window's width; its height follows the content.
    QWidget* box = card();
    const int height = box->hasHeightForWidth() ? box->heightForWidth(card_width) : box->sizeHint().height();
    box->setGeometry((width() - card_width) / 2, (this->height() - height) / 2, card_width, height);
}

QPointer<SettingsDialog> open_settings_popup(QWidget* parent, std::function<void()> reload_config)
{
    auto* dialog = new SettingsDialog(parent, std::move(reload_config));
    dialog->open();
    return dialog;
}

} // namespace shell
