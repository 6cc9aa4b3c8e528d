#pragma once

// DataTable: a read-only table of text cells with column headers, no pagination.
//
//   auto* table = new widgets::DataTable;
//   table->setObjectName("data_table");
//   table->set_column_data({{"Monat", 30}, {"Verwendet", 30}});
//   table->set_row_data({{"Januar", "3"}, ...});
//   table->cell_text(0, 1);   // "3"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QTableView>

class QStandardItemModel;

namespace widgets {

class DataTable : public QTableView {
    Q_OBJECT
public:
    explicit DataTable(QWidget* parent = nullptr);

    // Column titles with their minimum widths in dp.
    void set_column_data(const QList<QPair<QString, int>>& columns);
    void set_row_data(const QList<QStringList>& rows);

    int row_count() const;
    int column_count() const;
    QString header_text(int column) const;
    QString cell_text(int row, int column) const;

private:
    QStandardItemModel* model_;
};

} // namespace widgets
