#pragma once

// The rows the register list shows: indices into the register in memory, so that a register of
// 100 000 residents costs only its visible cards. The filter scans lower-cased copies of the
// searched columns, made once per column after each change of the register.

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

    // headers and rows belong to the list; the model reads them, never copies them.
    RegisterModel(const Row& headers, const Rows& rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // No row: before the register in memory is replaced.
    void show_nothing();
    // Every row, the newest (the last of the file) first.
    void show_all_newest_first();
    // The rows whose value in every named column contains its search text (lower-cased, UTF-8),
    // in file order. An empty search text matches every row.
    void show_filtered(const std::vector<std::pair<std::string, std::string>>& column_searches);
    // The register in memory changed: the lower-cased copies are stale.
    void invalidate_index();

    // The shown row's position in the register's data rows.
    std::size_t file_row(int shown_row) const { return shown_[static_cast<std::size_t>(shown_row)]; }
    // The row a UUID's card shows first; -1 when it is not shown.
    int shown_row_of(const std::string& uuid) const;

    const std::optional<std::string>& selected_uuid() const { return selected_; }
    void set_selected_uuid(std::optional<std::string> uuid);

    // The text of a card's row map: the values joined by ", ", UUID first.
    static std::string joined_text(const RowView& row);

private:
    // One column's values in lower case, end to end; a missing value has no bytes and is marked.
    struct LoweredColumn {
        std::string text;
        std::vector<std::uint32_t> ends;
        std::vector<bool> missing;
    };
    const LoweredColumn& lowered(std::size_t column) const;

    const Row& headers_;
    const Rows& rows_;
    std::vector<std::uint32_t> shown_;
    std::optional<std::string> selected_;
    // Each column on its own, so that indexing a further column never moves one in use.
    mutable std::vector<std::unique_ptr<LoweredColumn>> lowered_;
};

// Lower case by the Unicode rules, as UTF-8; ASCII and Latin-1 take a fast path.
std::string to_lower_utf8(std::string_view text);
void append_lower_utf8(std::string& out, std::string_view text);

} // namespace register_file
