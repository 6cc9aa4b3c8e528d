#pragma once

// The picker dialog "Abholer bearbeiten" of a voucher card: one field with the voucher's current
// picker; "Abbrechen" closes it and changes nothing, "Speichern" emits save_requested. Only its
// buttons close it. It stays with its card after it has closed (it does not delete itself), so
// that a retry of a failed save takes the same name from its field.
//
//   dialog = new record::PickerDialog(current_picker, window());
//   connect(dialog, &record::PickerDialog::save_requested, this, [this] { save_picker_name(); });
//   dialog->open();

#include "widgets/dialog.h"

namespace widgets {
class RaisedButton;
class TextField;
} // namespace widgets

namespace record {

class PickerDialog : public widgets::Dialog {
    Q_OBJECT
public:
    static inline const QString title_text = QStringLiteral("Abholer bearbeiten");

    explicit PickerDialog(const QString& current_picker, QWidget* window = nullptr);

    // The field's text exactly as typed.
    QString picker_name() const;

    widgets::TextField* picker_field = nullptr;
    widgets::RaisedButton* save_button = nullptr;

signals:
    void save_requested();
};

} // namespace record
