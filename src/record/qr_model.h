#pragma once

// The rows of the voucher list: the owner's voucher rows as the last load read them, and the
// ticks, which belong to the voucher (its UUID) and to the row text it was ticked with. A tick
// stays while the list scrolls and across loads of an unchanged row; a row whose text changed
// comes back unticked.
//
//   QRModel model;
//   model.set_owner_uuid(uuid);
//   if (auto problem = model.load_qr_data())    // German text, already on the console
//       ...;
//   model.set_ticked(0, true);
//   model.selected_vouchers();                  // every ticked row, in list order

#include "core/csv.h"

#include <QAbstractListModel>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace record {

using Row = core::csv::Row;

class QRModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TextRole = Qt::UserRole + 1, // QString: the row text, the values joined by ", "
        ValuesRole,                  // QStringList: the stored values
        UuidRole,                    // QString: the voucher's UUID, empty when the row has none
        TickedRole,                  // bool; settable
    };

    explicit QRModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    const std::optional<std::string>& owner_uuid() const { return owner_uuid_; }
    void set_owner_uuid(std::optional<std::string> uuid) { owner_uuid_ = std::move(uuid); }

    // The voucher file's header row as last read, and the owner's rows in file order.
    const Row& headers() const { return headers_; }
    const std::vector<Row>& original_data() const { return original_data_; }
    const Row& row(int i) const { return original_data_[static_cast<std::size_t>(i)]; }

    // Reads the configured voucher file under its lock and shows the owner's rows, with the console
    // lines of the load. A failed lock call throws core::LockException and changes nothing. A
    // missing, unreadable or headless file, or a configuration that cannot be read, leaves the
    // list empty; the German text that says so is printed and returned.
    std::optional<std::string> load_qr_data();
    // Shows original_data again, with its console lines; ticks of rows that are gone or changed
    // are dropped.
    void update_table();

    bool is_ticked(int i) const;
    void set_ticked(int i, bool ticked);
    // Every ticked row in list order, scrolled into view or not.
    std::vector<Row> selected_vouchers() const;

private:
    std::optional<std::string> read(const std::string& path);
    void show_empty(std::string problem);
    void emit_ticks_changed(const std::string& uuid);

    std::optional<std::string> owner_uuid_;
    Row headers_;
    std::vector<Row> original_data_;
    std::unordered_map<std::string, std::string> ticked_; // voucher UUID -> row text when ticked
};

} // namespace record
