#pragma once

// The voucher-options dialog of "QR-Code erstellen": who collects with the new voucher, the
// resident in person or a named alternative picker. The two options share one group, so at most
// one is ticked and the ticked one can be unticked again; the name field is editable exactly
// while "Alternativer Abholer" is ticked and keeps its text when it is disabled again. Only its
// buttons close it: "Abbrechen" does, "Erstellen" emits create_requested and leaves the checks
// and the closing to the record screen.
//
//   dialog = new record::VoucherOptionsDialog(window());
//   connect(dialog, &record::VoucherOptionsDialog::create_requested, this, &DatensatzScreen::handle_qr_code_creation);
//   dialog->open();

#include "record/voucher_creation.h"
#include "widgets/dialog.h"

#include <optional>
#include <string>

class QCheckBox;

namespace widgets {
class CheckBox;
class CheckBoxGroup;
class RaisedButton;
class TextField;
} // namespace widgets

namespace record {

class VoucherOptionsDialog : public widgets::Dialog {
    Q_OBJECT
public:
    static inline const QString title_text = QStringLiteral("Optionen auswählen");

    explicit VoucherOptionsDialog(QWidget* window = nullptr);

    // The missing-input message of the current choice, or none when "Erstellen" may go on.
    std::optional<std::string> check() const;
    // The choice as create_qr_code takes it.
    CreationOptions options() const;

    QWidget* dialog_content = nullptr;
    widgets::CheckBox* option1 = nullptr; // "Anwohner persönlich"
    widgets::CheckBox* option2 = nullptr; // "Alternativer Abholer"
    widgets::TextField* name_field = nullptr;
    widgets::RaisedButton* create_button = nullptr;

signals:
    void create_requested();

private:
    void on_checkbox_active(QCheckBox* checkbox, bool value);
};

} // namespace record
