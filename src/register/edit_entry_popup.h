#pragma once

// EditEntryPopup: the dialog that changes the seven values of one resident's row; the row keeps
// its UUID and its place in the file. "Speichern" changes the row in the list, closes the dialog
// and writes the row into the file; when the lock fails, "Erneut versuchen" writes the same row.

#include "register/entry_popup.h"

#include <string>
#include <vector>

namespace register_file {

class EditEntryPopup : public EntryPopup {
    Q_OBJECT
public:
    static inline const QString title_text = QStringLiteral("Datensatz bearbeiten");

    EditEntryPopup(RegisterModel* model, std::vector<std::string> card_data, std::string uuid, QWidget* window = nullptr);

    void save_entry();

    const std::vector<std::string> card_data;
    const std::string uuid;

private:
    // What each field showed when the dialog opened; a field that still shows it saves the stored
    // bytes, which a text field may not hold exactly (its length limit).
    std::vector<QString> shown_;
};

} // namespace register_file
