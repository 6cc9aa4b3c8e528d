/*
 * Fills a two-column grid from a list of column and value pairs and reads the edited texts back.
 * show_details empties the grid through clear, adds the rows and records them in cells_, which
 * updated_details, key_labels and field consult later instead of searching the layout. The widgets
 * have the grid as Qt parent; cells_ and the button members hold plain pointers to them, which the
 * next show_details replaces. Button presses are only passed on as signals, so storing the values
 * or leaving edit mode is up to the receiver.
 */
#include "record/details_grid.h"

#include "widgets/buttons.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

#include <QGridLayout>
#include <QLabel>

namespace record {

namespace {

QString qstring(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* make_label(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFixedHeight(widgets::dp(DetailsGrid::label_height));
    // The text's own width is ignored, so a long value cannot widen its column at the cost of the
    // other.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

} // namespace

DetailsGrid::DetailsGrid(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("details_grid"));
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(10, 10, 10, 10);
    grid_->setHorizontalSpacing(30);
    grid_->setVerticalSpacing(20);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
}

void DetailsGrid::clear()
{
    while (QLayoutItem* item = grid_->takeAt(0)) {
        // A button of the grid may be the one whose press rebuilds it: it goes once its signal
        // has returned.
        if (QWidget* w = item->widget()) {
            // The old widget lives on until the event loop deletes it. Hidden and nameless, it
            // neither shows through the new rows nor answers a lookup by objectName in place of
            // its successor.
            w->hide();
            w->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
    cells_.clear();
    cancel_button_ = nullptr;
    save_button_ = nullptr;
    // rowCount does not shrink when items leave, so an old stretch would go on claiming space.
    // Four details in edit mode put the stretch on row 5; view mode then puts it on row 4, and
    // without this reset both rows would share the spare height.
    for (int r = 0; r < grid_->rowCount(); ++r)
        grid_->setRowStretch(r, 0);
}

void DetailsGrid::show_details(const register_file::DetailsMap& details, bool edit_mode)
{
    clear();
    edit_mode_ = edit_mode;
    int row = 0;
    for (const auto& [column, value] : details) {
        // The key column gets neither a row nor a cell, so updated_details leaves it out as well.
        if (column == register_file::key_column)
            continue;
        const QString name = qstring(column);
        QLabel* key = make_label(name + ':', "key_" + name, this);
        grid_->addWidget(key, row, 0);
        widgets::TextField* field = nullptr;
        if (edit_mode) {
            field = new widgets::TextField(QString(), this);
            field->setObjectName("value_" + name);
            field->setAccessibleName(name);
            field->set_mode(widgets::TextField::Mode::rectangle);
            field->setText(qstring(value));
            field->setFixedHeight(widgets::dp(field_height));
            field->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            grid_->addWidget(field, row, 1);
        } else {
            grid_->addWidget(make_label(qstring(value), "value_" + name, this), row, 1);
        }
        cells_.push_back({column, key, field});
        ++row;
    }
    if (edit_mode) {
        cancel_button_ = new widgets::RaisedButton(QStringLiteral("Abbrechen"), this);
        cancel_button_->setObjectName(QStringLiteral("cancel_edit_button"));
        save_button_ = new widgets::RaisedButton(QStringLiteral("Speichern"), this);
        save_button_->setObjectName(QStringLiteral("save_details_button"));
        for (auto* button : {cancel_button_, save_button_}) {
            button->setFixedHeight(widgets::dp(button_height));
            button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        }
        connect(cancel_button_, &QPushButton::pressed, this, &DetailsGrid::cancel_pressed);
        connect(save_button_, &QPushButton::pressed, this, &DetailsGrid::save_pressed);
        grid_->addWidget(cancel_button_, row, 0);
        grid_->addWidget(save_button_, row, 1);
        ++row;
    }
    // The rows keep their heights from the top; what is left stays empty below them.
    grid_->setRowStretch(row, 1);
}

register_file::DetailsMap DetailsGrid::updated_details() const
{
    register_file::DetailsMap values;
    // In view mode each cell's field is null and the result is empty.
    for (const Cell& cell : cells_) {
        if (cell.field)
            values.emplace_back(cell.column, cell.field->text().toStdString());
    }
    return values;
}

std::vector<QLabel*> DetailsGrid::key_labels() const
{
    std::vector<QLabel*> labels;
    for (const Cell& cell : cells_)
        labels.push_back(cell.key);
    return labels;
}

// Null means an unknown column or, in view mode, a column shown as a label.
widgets::TextField* DetailsGrid::field(const std::string& column) const
{
    for (const Cell& cell : cells_) {
        if (cell.column == column)
            return cell.field;
    }
    return nullptr;
}

} // namespace record
