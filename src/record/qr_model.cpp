/*
 * Holds the owner's voucher rows and their ticks for the list view. load_qr_data fetches the
 * configured path and hands it to read, which parses the file into a local result and replaces the
 * stored rows only once a header was found; a missing, unreadable or headless file ends in
 * show_empty instead. Both ways end in update_table, which drops outdated ticks and resets the
 * model, so the view rereads its rows. set_ticked changes a tick and reports it through
 * dataChanged, without a reset.
 */
#include "record/qr_model.h"

#include "core/config.h"
#include "core/console.h"
#include "core/file_lock.h"
#include "files/voucher_file.h"
#include "record/record_config.h"
#include "record/voucher_list.h"

#include <QStringList>
#include <optional>

namespace record {

namespace {

QString qstring(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The key of ticked_: storing, looking up and dropping a tick all go through it, so they agree on
// the voucher.
std::string uuid_of(const Row& row) { return card_uuid(row); }

} // namespace

QRModel::QRModel(QObject* parent) : QAbstractListModel(parent) {}

int QRModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(original_data_.size());
}

QVariant QRModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& r = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return qstring(row_text(r));
    case ValuesRole: {
        QStringList values;
        for (const auto& value : r)
            values << qstring(value);
        return values;
    }
    case UuidRole:
        return qstring(voucher_uuid(r).value_or(std::string()));
    case TickedRole:
        return is_ticked(index.row());
    default:
        return {};
    }
}

bool QRModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != TickedRole || !index.isValid() || index.row() >= rowCount())
        return false;
    set_ticked(index.row(), value.toBool());
    return true;
}

std::optional<std::string> QRModel::load_qr_data()
{
    std::string path;
    try {
        path = read_config().path_qrcodes;
    } catch (const core::ConfigError& e) {
        std::string problem = std::string("Die Gutscheine können nicht geladen werden: ") + e.what();
        show_empty(problem);
        return problem;
    }
    return read(path);
}

std::optional<std::string> QRModel::read(const std::string& path)
{
    const std::string named = "Die Gutscheindatei '" + path + "'";
    VoucherListLoad load;
    try {
        // The line starts with the first piece, once the lock is granted: while the lock is waited
        // for, other lines may still go out.
        std::optional<core::console::LineWriter> line;
        VoucherListParser parser(owner_uuid_, [&](std::string_view piece) {
            if (!line)
                line.emplace();
            line->write(piece);
        });
        // The file is parsed while the lock is held, into the parser and not into the members, so
        // an exception from here leaves the old rows in place until a handler decides.
        voucher_file::read_voucher_list_locked(voucher_file::to_path(path), [&](core::LockedFile& file) { parser.read(file); });
        load = parser.take_load();
    } catch (const core::FileError& e) {
        std::string problem = e.not_found() ? named + " wurde nicht gefunden; es werden keine Gutscheine angezeigt."
                                            : named + " konnte nicht gelesen werden; es werden keine Gutscheine angezeigt.";
        show_empty(problem);
        return problem;
    }
    if (load.headers.empty()) {
        std::string problem = named + " hat keine Kopfzeile; es werden keine Gutscheine angezeigt.";
        show_empty(problem);
        return problem;
    }
    headers_ = std::move(load.headers);
    original_data_ = std::move(load.owner_rows);
    core::console::line(core::console::repr(original_data_));
    update_table();
    return std::nullopt;
}

void QRModel::show_empty(std::string problem)
{
    core::console::line(problem);
    headers_.clear();
    original_data_.clear();
    // With no rows left, this also drops every tick.
    update_table();
}

void QRModel::update_table()
{
    core::console::line("Update Table");
    core::console::line(data_line(original_data_));
    if (!original_data_.empty())
        core::console::line(last_element_line(original_data_.back()));
    // A tick lasts while its voucher's row reads as it did when it was ticked.
    std::unordered_map<std::string, std::string> kept;
    for (const Row& r : original_data_) {
        const std::string uuid = uuid_of(r);
        // Ticked with the text "a, b" and now read as "a, c": the UUID is found but the texts
        // differ, so the tick goes.
        auto found = ticked_.find(uuid);
        if (found != ticked_.end() && found->second == row_text(r))
            kept.insert(*found);
    }
    // Ticks are settled before the reset, because the view lays out its cards on modelReset and
    // asks is_ticked for each.
    ticked_ = std::move(kept);
    beginResetModel();
    endResetModel();
}

bool QRModel::is_ticked(int i) const
{
    // row() has no range check, so i must lie between 0 and rowCount() - 1.
    const Row& r = row(i);
    auto found = ticked_.find(uuid_of(r));
    return found != ticked_.end() && found->second == row_text(r);
}

void QRModel::set_ticked(int i, bool ticked)
{
    const Row& r = row(i);
    const std::string uuid = uuid_of(r);
    // One text is kept per UUID: ticking a second row of that UUID with a different text replaces
    // the first row's tick.
    if (ticked)
        ticked_[uuid] = row_text(r);
    else
        ticked_.erase(uuid);
    emit_ticks_changed(uuid);
}

void QRModel::emit_ticks_changed(const std::string& uuid)
{
    // Rows of the same voucher share its tick.
    for (int i = 0; i < rowCount(); ++i) {
        if (uuid_of(row(i)) == uuid)
            emit dataChanged(index(i), index(i), {TickedRole});
    }
}

std::vector<Row> QRModel::selected_vouchers() const
{
    std::vector<Row> rows;
    for (int i = 0; i < rowCount(); ++i) {
        if (is_ticked(i))
            rows.push_back(row(i));
    }
    return rows;
}

} // namespace record
