#pragma once

// The common form of the add-entry and edit-entry dialogs: a title, one text field per shown
// column of the register list (hint "Geben Sie <column> ein", objectName the column name) and the
// buttons "Abbrechen" (objectName "cancel_button") and "Speichern" ("save_button").

#include "widgets/dialog.h"

#include <QPointer>
#include <map>
#include <string>

namespace widgets {
class RaisedButton;
class TextField;
} // namespace widgets

namespace register_file {

class RegisterModel;

class EntryPopup : public widgets::Dialog {
    Q_OBJECT
public:
    // The field texts in column order, exactly as typed.
    std::vector<std::string> field_texts() const;

    // The register list's rows, which the dialog changes.
    QPointer<RegisterModel> model;
    std::map<std::string, widgets::TextField*> text_inputs;

public slots:
    void dismiss_dialog();

protected:
    EntryPopup(RegisterModel* model, const QString& title, int content_height, const QColor& save_color, QWidget* window);
    widgets::RaisedButton* save_button() const { return save_button_; }

private:
    widgets::RaisedButton* save_button_ = nullptr;
};

} // namespace register_file
