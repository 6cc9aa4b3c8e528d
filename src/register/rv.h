#pragma once

// RV: the register list of the overview screen. Shows the rows of its RegisterModel as row cards,
// newest first; its seven search fields narrow them; a left click selects the card's resident, a
// right click selects it and opens the context menu "Bearbeiten". It reads no file and shows no
// dialog: a double click and "Bearbeiten" are reported to the screen.
//
//   auto* rv = new register_file::RV;
//   connect(rv, &register_file::RV::record_requested, screen, &MainScreen::open_record);
//   rv->register_model()->load_csv_data();
//
// objectNames: the list "rv", search fields "search_" + column, the menu "context_menu".

#include <QListView>
#include <array>
#include <map>
#include <optional>
#include <string>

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

    explicit RV(QWidget* parent = nullptr);
    ~RV() override;

    // The search field of each column; the overview screen places them.
    std::map<std::string, widgets::TextField*> search_inputs;
    widgets::DropdownMenu* menu = nullptr;

    // Applies the seven search fields as they stand.
    void filter_table();
    // "Bearbeiten": reports the selected resident, when the list holds one, and closes the menu.
    void menu_callback(const QString& text_item);

    RegisterModel* register_model() const { return model_; }
    const std::optional<std::string>& selected_uuid() const;
    void select_uuid(const std::string& uuid);

signals:
    // A double click on the card of this resident.
    void record_requested(const QString& uuid);
    // "Bearbeiten" for the selected resident, whose row the model holds.
    void edit_requested(const QString& uuid);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void open_menu(const QModelIndex& index);

    RegisterModel* model_ = nullptr;
    Card* card_ = nullptr;
    QWidget* menu_anchor_ = nullptr;
};

} // namespace register_file
