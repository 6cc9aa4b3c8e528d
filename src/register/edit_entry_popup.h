#pragma once

// EditEntryPopup: the dialog that changes the seven values of one resident's row; the row keeps
// its UUID and its place in the file.

#include "register/entry_popup.h"

#include <string>
#include <vector>

namespace register_file {

class EditEntryPopup : public EntryPopup {
    Q_OBJECT
public:
    static inline const QString title_text = QStringLiteral("Datensatz bearbeiten");

    EditEntryPopup(RV* rv, std::vector<std::string> card_data, std::string uuid, QWidget* window = nullptr);

    void save_entry();

    const std::vector<std::string> card_data;
    const std::string uuid;
};

} // namespace register_file
