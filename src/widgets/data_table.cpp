/*
 * Shows plain strings in a table view backed by its own item model. Columns and rows are set
 * separately and each call replaces what that part held before, while the getters read straight
 * from the model. Editing, selection and focus are switched off, so the content changes through
 * the setters rather than by user input.
 */
#include "widgets/data_table.h"

#include <QHeaderView>
#include <QStandardItemModel>

namespace widgets {

DataTable::DataTable(QWidget* parent) : QTableView(parent), model_(new QStandardItemModel(this))
{
    setModel(model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setAlternatingRowColors(false);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->setDefaultSectionSize(52);
    setStyleSheet(QStringLiteral("QTableView { background: white; } QTableView::item { padding-left: 16px; "
                                 "border-bottom: 1px solid rgba(0, 0, 0, 0.12); }"
                                 "QHeaderView::section { background: white; border: none; "
                                 "border-bottom: 1px solid rgba(0, 0, 0, 0.12); padding-left: 16px; "
                                 "height: 56px; font-weight: bold; }"));
}

void DataTable::set_column_data(const QList<QPair<QString, int>>& columns)
{
    model_->setColumnCount(static_cast<int>(columns.size()));
    for (int c = 0; c < columns.size(); ++c)
        model_->setHorizontalHeaderItem(c, new QStandardItem(columns[c].first));
    int min_width = 0;
    for (const auto& column : columns)
        min_width += column.second;
    // The widths count only as a sum, since the header stretches the columns evenly: 30 and 30 ask
    // for at least 60. A later, narrower set of columns does not lower the minimum again.
    setMinimumWidth(std::max(minimumWidth(), min_width));
}

void DataTable::set_row_data(const QList<QStringList>& rows)
{
    // Dropping the rows this way keeps the column headers, which clear() on the model would remove
    // too.
    model_->setRowCount(0);
    for (const QStringList& row : rows) {
        QList<QStandardItem*> items;
        for (const QString& cell : row)
            items.append(new QStandardItem(cell));
        // The model takes ownership of the items. A row longer than the current column count adds
        // columns.
        model_->appendRow(items);
    }
}

int DataTable::row_count() const { return model_->rowCount(); }
int DataTable::column_count() const { return model_->columnCount(); }

QString DataTable::header_text(int column) const
{
    const QStandardItem* item = model_->horizontalHeaderItem(column);
    return item ? item->text() : QString();
}

QString DataTable::cell_text(int row, int column) const
{
    const QStandardItem* item = model_->item(row, column);
    // There is no item outside the table or where a row was shorter than the columns; both read as
    // an empty string.
    return item ? item->text() : QString();
}

} // namespace widgets
