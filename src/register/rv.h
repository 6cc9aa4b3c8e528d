#pragma once

// RV: the register list of the overview screen. Holds the register in memory (headers,
// original_data), shows it as row cards newest first, filters it by seven search fields, keeps the
// selected resident by UUID, opens a resident's record on a double click and offers "Bearbeiten"
// in a context menu.
//
// objectNames: the list "rv", search fields "search_" + column, the menu "context_menu".

#include "files/register_file.h"
#include "files/register_rows.h"

#include <QListView>
#include <QPointer>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace widgets {
class DropdownMenu;
class TextField;
} // namespace widgets

namespace register_file {

class Card;
class RegisterModel;

class RV : public QListView {
    Q_OBJECT
public:
    // The shown columns, in the order of the search fields and the entry dialogs.
    static inline const std::array<std::string, 7> columns = {"Anrede",     "Vorname", "Nachname",    "Strasse",
                                                              "Hausnummer", "Ort",     "Postleitzahl"};

    // Loads the register at once.
    explicit RV(QWidget* parent = nullptr);
    ~RV() override;

    // The register as read at the last load, changed since only by this workstation's dialogs.
    Row headers;
    Rows original_data;
    // The search field of each column; the overview screen places them.
    std::map<std::string, widgets::TextField*> search_inputs;
    widgets::DropdownMenu* menu = nullptr;

    // Reads the register file under the lock and shows every row, newest first.
    void load_csv_data();
    // Shows every row of original_data, newest first (after an add or an edit).
    void update_table();
    // Writes the row of original_data with this UUID into the file in place of the file's row.
    void save_to_csv(const std::string& uuid);
    // Applies the seven search fields as they stand.
    void filter_table();
    void menu_callback(const QString& text_item);

    RegisterModel* register_model() const { return model_; }
    // The selected resident; it stays selected across loads and filters.
    const std::optional<std::string>& selected_uuid() const;
    void select_uuid(const std::string& uuid);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void save_row(const Row& row);
    void open_record(const QModelIndex& index);
    void open_menu(const QModelIndex& index);
    QWidget* dialog_window();

    RegisterModel* model_ = nullptr;
    Card* card_ = nullptr;
    QWidget* menu_anchor_ = nullptr;
};

} // namespace register_file
