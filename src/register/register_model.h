#pragma once

// The register list's rows: the register in memory as read at the last load (headers,
// original_data), changed since only by this workstation's dialogs, and the rows the list shows,
// as indices into it, so that a register of 100 000 residents costs only its visible cards. The
// filter scans lower-cased copies of the searched columns, made once per column after each change
// of the register. The view only paints these rows; the overview and the entry dialogs load,
// change and save them through here.
//
//   model.load_csv_data();                   // throws core::LockException, RegisterError, ConfigError
//   model.filter_table({{"Nachname", "mü"}});
//   model.replace_entry(row);                // in memory, every row shown again
//   model.save_row(row);                     // into the file under the lock

#include "files/register_file.h"
#include "files/register_rows.h"

#include <QAbstractListModel>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace register_file {

class RegisterModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        UuidRole = Qt::UserRole + 1, // QString: the row's first value
        ValuesRole,                  // QStringList: every stored value, UUID first
        SelectedRole,                // bool: the row carries the selected UUID
        FileRowRole,                 // int: position in the register's data rows
    };

    explicit RegisterModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // The list's layout asks for every row's index: without the base class's two virtual calls.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // --- the register file; each throws core::LockException, RegisterError or core::ConfigError,
    // and on a throw the rows in memory and the shown ones stay as they were.

    // Reads the file under the lock, prints "CSV Headers: " with the header, and shows every row,
    // newest first.
    void load_csv_data();
    // Writes this row into the file in place of the file's row with its UUID; RegisterError when
    // the file no longer holds one.
    void save_row(const Row& row);
    // save_row of the row in memory that carries the UUID (none: nothing happens).
    void save_to_csv(const std::string& uuid);
    // Appends the row to the file, then to the rows in memory, and shows every row.
    void add_entry(const Row& row);

    // --- in memory

    const Row& headers() const { return headers_; }
    const Rows& original_data() const { return original_data_; }
    // The stored values of the first row with this UUID.
    std::optional<Row> find_row(const std::string& uuid) const;
    // The first row with row[0]'s UUID takes the new values and every row is shown, newest first;
    // false when there is none.
    bool replace_entry(const Row& row);

    // Every row, the newest (the last of the file) first.
    void update_table();
    // The rows whose value in every named column contains its search text (lower-cased, UTF-8),
    // in file order. An empty search text matches every row; a column the header lacks none.
    void filter_table(const std::vector<std::pair<std::string, std::string>>& column_searches);

    // The shown row's position in the register's data rows.
    std::size_t file_row(int shown_row) const { return shown_[static_cast<std::size_t>(shown_row)]; }
    // The row a UUID's card shows first; -1 when it is not shown.
    int shown_row_of(const std::string& uuid) const;

    // The selected resident; it stays selected across loads and filters.
    const std::optional<std::string>& selected_uuid() const { return selected_; }
    void set_selected_uuid(std::optional<std::string> uuid);

    // The text of a card's row map: the values joined by ", ", UUID first.
    static std::string joined_text(const RowView& row);

private:
    // One column's values in lower case, end to end; a missing value has no bytes. The text goes
    // on for `slack` bytes of zeros past the last value, so that a value can be read 16 bytes
    // at a time.
    static constexpr std::size_t slack = 32;
    struct LoweredColumn {
        std::vector<char, UninitializedAllocator<char>> text;
        std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> ends;
    };
    const LoweredColumn& lowered(std::size_t column) const;
    void show_all_newest_first();
    // The rows changed: the lowered columns and the last filter's matches no longer hold.
    void forget_search_index();

    Row headers_;
    Rows original_data_;
    std::vector<std::uint32_t> shown_;
    std::optional<std::string> selected_;
    // Each column on its own, so that indexing a further column never moves one in use.
    mutable std::vector<std::unique_ptr<LoweredColumn>> lowered_;
    // The last filter: its lower-cased search texts by column (npos: a column the header lacks)
    // and the rows it matched. A filter whose texts each extend these only looks at those rows.
    struct LastFilter {
        std::vector<std::pair<std::size_t, std::string>> searches;
        std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> matches;
    };
    std::optional<LastFilter> last_filter_;
};

// Lower case by the Unicode rules, as UTF-8; ASCII and Latin-1 take a fast path.
std::string to_lower_utf8(std::string_view text);
void append_lower_utf8(std::string& out, std::string_view text);

} // namespace register_file
