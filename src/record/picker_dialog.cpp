/*
 * Builds a dialog with one text field and two buttons. Cancel is wired straight to dismiss, while
 * save only emits a signal: the receiver reads picker_name and closes the dialog itself.
 */
#include "record/picker_dialog.h"

#include "widgets/buttons.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

namespace record {

PickerDialog::PickerDialog(const QString& current_picker, QWidget* window) : widgets::Dialog(window)
{
    setObjectName("picker_dialog");
    // Closing must only hide the dialog, since picker_name is read again when a failed save is
    // retried.
    setAttribute(Qt::WA_DeleteOnClose, false);

    picker_field = new widgets::TextField(QStringLiteral("Name des Abholers"));
    picker_field->setObjectName("picker_field");
    // Room for the hint above the text once the field is filled.
    picker_field->setFixedHeight(widgets::dp(48));
    picker_field->setText(current_picker);

    set_title(title_text);
    set_content(picker_field);
    auto* cancel = add_button(new widgets::FlatButton(QStringLiteral("Abbrechen")));
    cancel->setObjectName("cancel_button");
    connect(cancel, &QPushButton::clicked, this, &widgets::Dialog::dismiss);
    save_button = add_button(new widgets::RaisedButton(QStringLiteral("Speichern")));
    save_button->setObjectName("save_button");
    save_button->set_md_bg_color(widgets::theme::accent);
    connect(save_button, &QPushButton::clicked, this, &PickerDialog::save_requested);
    // A click beside the dialog must not discard a typed name.
    set_auto_dismiss(false);
}

QString PickerDialog::picker_name() const { return picker_field->text(); }

} // namespace record
