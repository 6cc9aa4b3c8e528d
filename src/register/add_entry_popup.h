#pragma once

// AddEntryPopup: the dialog that adds a resident. Every field must hold something; the new row
// gets a fresh UUID and is appended to the register file under the exclusive lock. When the lock
// fails, "Erneut versuchen" saves again from the start, with a fresh UUID, from the fields as they
// stand then.

#include "register/entry_popup.h"

namespace register_file {

class AddEntryPopup : public EntryPopup {
    Q_OBJECT
public:
    static inline const QString title_text = QStringLiteral("Neuen Datensatz hinzufügen");

    explicit AddEntryPopup(RegisterModel* model, QWidget* window = nullptr);

    // True when every field holds more than white space; otherwise the missing-input alert names
    // the first empty field.
    bool validate_fields();
    void show_alert_dialog(const QString& message);
    void save_entry();

private:
    void append_entry();
};

} // namespace register_file
