#include "register/edit_entry_popup.h"

#include "register/register_access.h"
#include "register/register_model.h"
#include "register/rv.h"
#include "widgets/buttons.h"
#include "widgets/shared_dialogs.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

namespace register_file {

EditEntryPopup::EditEntryPopup(RegisterModel* model, std::vector<std::string> card_data_, std::string uuid_,
                               QWidget* window)
    : EntryPopup(model, title_text, 420, widgets::theme::blue, window),
      card_data(std::move(card_data_)),
      uuid(std::move(uuid_))
{
    setObjectName("edit_entry_popup");
    for (std::size_t i = 0; i < RV::columns.size() && i < card_data.size(); ++i) {
        auto* field = text_inputs.at(RV::columns[i]);
        field->setText(QString::fromStdString(card_data[i]));
        shown_.push_back(field->text());
    }
    connect(save_button(), &QPushButton::pressed, this, &EditEntryPopup::save_entry);
}

void EditEntryPopup::save_entry()
{
    if (!model) {
        dismiss_dialog();
        return;
    }
    const std::optional<Row> stored = model->find_row(uuid);
    if (!stored) {
        // The list was reloaded without this resident; the dialog keeps what was typed.
        widgets::show_error_alert(covered_window(),
                                  "Der Datensatz ist nicht mehr in der Liste vorhanden. Die Änderung wurde nicht gespeichert.");
        return;
    }
    Row updated_entry{uuid};
    for (std::size_t k = 0; k < RV::columns.size(); ++k) {
        const QString text = text_inputs.at(RV::columns[k])->text();
        if (k < shown_.size() && text == shown_[k])
            updated_entry.push_back(card_data[k]);
        else
            updated_entry.push_back(text.toStdString());
    }
    // Values beyond the eight columns are no part of the form and stay as stored.
    for (std::size_t k = updated_entry.size(); k < stored->size(); ++k)
        updated_entry.push_back((*stored)[k]);
    model->replace_entry(updated_entry);
    // The list shows the edit already; the file is unchanged until the row is in. A retry writes
    // the same row, also once this dialog is gone.
    QPointer<RegisterModel> list(model);
    run_register_access(covered_window(), [list, updated_entry] {
        if (list)
            list->save_row(updated_entry);
    }, "Die Änderung wurde nicht gespeichert.");
    dismiss_dialog();
}

} // namespace register_file
