#include "register/add_entry_popup.h"

#include "core/config.h"
#include "core/file_lock.h"
#include "core/uuid.h"
#include "register/rv.h"
#include "widgets/buttons.h"
#include "widgets/shared_dialogs.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

namespace register_file {

AddEntryPopup::AddEntryPopup(RV* rv, QWidget* window)
    : EntryPopup(rv, title_text, 470, widgets::theme::accent, window)
{
    setObjectName("add_entry_popup");
    text_inputs.at("Ort")->setText("Erlwiese");
    text_inputs.at("Postleitzahl")->setText("48900");
    connect(save_button(), &QPushButton::pressed, this, &AddEntryPopup::save_entry);
}

bool AddEntryPopup::validate_fields()
{
    for (const auto& column : RV::columns) {
        if (text_inputs.at(column)->text().trimmed().isEmpty()) {
            show_alert_dialog(QString::fromStdString("Bitte füllen Sie das Feld '" + column + "' aus."));
            return false;
        }
    }
    return true;
}

void AddEntryPopup::show_alert_dialog(const QString& message)
{
    widgets::show_missing_input_alert(covered_window(), message);
}

void AddEntryPopup::save_entry()
{
    if (!validate_fields())
        return;
    Row new_entry{core::uuid4()};
    for (auto& text : field_texts())
        new_entry.push_back(std::move(text));
    try {
        append_row(to_path(read_config().path_database), new_entry);
    } catch (const core::LockException&) {
        show_retry_dialog();
        return;
    } catch (const RegisterError& e) {
        // The dialog stays open with everything typed.
        widgets::show_error_alert(covered_window(), QString::fromUtf8(e.what()) + "\nDer Datensatz wurde nicht gespeichert.");
        return;
    } catch (const core::ConfigError& e) {
        widgets::show_error_alert(covered_window(), QString::fromUtf8(e.what()) + "\nDer Datensatz wurde nicht gespeichert.");
        return;
    }
    if (rv) {
        rv->original_data.push_back(std::move(new_entry));
        rv->update_table();
    }
    dismiss_dialog();
}

void AddEntryPopup::show_retry_dialog()
{
    QPointer<AddEntryPopup> self(this);
    widgets::show_lock_failure_dialog(covered_window(), [self] {
        if (self)
            self->retry_save_entry();
    });
}

void AddEntryPopup::retry_save_entry()
{
    // The lock-failure dialog is already closed; a fresh UUID is made.
    save_entry();
}

} // namespace register_file
