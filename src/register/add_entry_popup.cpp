/*
 * Collects a new resident's values and appends them as one row. Pressing save runs save_entry,
 * which hands append_entry to run_register_access; append_entry validates, builds the row, gives
 * it to the model and closes the popup.
 */
#include "register/add_entry_popup.h"

#include "core/uuid.h"
#include "register/register_access.h"
#include "register/register_model.h"
#include "register/rv.h"
#include "widgets/buttons.h"
#include "widgets/shared_dialogs.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

namespace register_file {

AddEntryPopup::AddEntryPopup(RegisterModel* model, QWidget* window)
    : EntryPopup(model, title_text, 470, widgets::theme::accent, window)
{
    setObjectName("add_entry_popup");
    text_inputs.at("Ort")->setText("Erlwiese");
    text_inputs.at("Postleitzahl")->setText("48900");
    connect(save_button(), &QPushButton::pressed, this, &AddEntryPopup::save_entry);
}

bool AddEntryPopup::validate_fields()
{
    for (const auto& column : RV::columns) {
        // Trimming serves the test alone; the row later takes the text with its outer spaces as
        // typed.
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
    // The dialog stays open with everything typed until the row is in the file.
    QPointer<AddEntryPopup> self(this);
    // A retry can come after the popup is gone; the QPointer is null then and nothing is appended.
    run_register_access(covered_window(), [self] {
        if (self)
            self->append_entry();
    }, "Der Datensatz wurde nicht gespeichert.");
}

void AddEntryPopup::append_entry()
{
    if (!validate_fields())
        return;
    // The UUID takes position 0, so the value of column k lands at position k + 1.
    Row new_entry{core::uuid4()};
    for (auto& text : field_texts())
        new_entry.push_back(std::move(text));
    if (model)
        model->add_entry(new_entry);
    // An exception from add_entry skips this line, which keeps the popup and its input.
    dismiss_dialog();
}

} // namespace register_file
