#pragma once

// The details grid of the record screen: two columns, one row per column of the resident's
// register row except "UUID": the column name with a colon, then the value as a label (view mode)
// or in a text field (edit mode, closed by the buttons "Abbrechen" and "Speichern").
//
//   grid->show_details(details, /*edit_mode=*/true);
//   connect(grid, &DetailsGrid::save_pressed, ...);
//   grid->updated_details();     // the fields' texts by column name
//
// objectNames: "details_grid"; "key_<column>", "value_<column>" (label or field),
// "cancel_edit_button", "save_details_button".

#include "files/register_file.h"

#include <QWidget>
#include <vector>

class QGridLayout;
class QLabel;

namespace widgets {
class RaisedButton;
class TextField;
} // namespace widgets

namespace record {

class DetailsGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int label_height = 30;
    static constexpr int field_height = 20;
    static constexpr int button_height = 30;

    explicit DetailsGrid(QWidget* parent = nullptr);

    // Rebuilds every cell from the map, in its order; typed text not saved is dropped.
    void show_details(const register_file::DetailsMap& details, bool edit_mode);
    bool edit_mode() const { return edit_mode_; }

    // In edit mode: every field's text under its column name, in grid order.
    register_file::DetailsMap updated_details() const;

    // The column names and values shown, the key labels' texts without their colon.
    std::vector<QLabel*> key_labels() const;
    widgets::TextField* field(const std::string& column) const;
    widgets::RaisedButton* cancel_button() const { return cancel_button_; }
    widgets::RaisedButton* save_button() const { return save_button_; }

signals:
    void cancel_pressed();
    void save_pressed();

private:
    void clear();

    QGridLayout* grid_ = nullptr;
    bool edit_mode_ = false;
    struct Cell {
        std::string column;
        QLabel* key;
        widgets::TextField* field; // null in view mode
    };
    std::vector<Cell> cells_;
    widgets::RaisedButton* cancel_button_ = nullptr;
    widgets::RaisedButton* save_button_ = nullptr;
};

} // namespace record
