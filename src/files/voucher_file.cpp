#include "files/voucher_file.h"
#include "core/paths.h"

#include "core/file_lock.h"
#include "core/record_reader.h"
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;
using core::LockedFile;
using core::LockKind;
using core::OpenMode;
namespace csv = core::csv;

namespace voucher_file {

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view lf = "\n";

// Removes a leading byte-order mark; true when there was one.
bool strip_bom(std::string_view& text)
{
    if (text.substr(0, csv::bom.size()) != csv::bom)
        return false;
    text.remove_prefix(csv::bom.size());
    return true;
}

// The rows as a reader with translated line ends sees them.
std::vector<Row> parse_translated(std::string_view bytes)
{
    strip_bom(bytes);
    return csv::parse_text_mode(bytes);
}

bool matches(const Row& row, std::size_t position, const std::optional<std::string>& value)
{
    return value && row.size() > position && row[position] == *value;
}

std::size_t column_of(const Row& header, std::string_view name)
{
    const auto it = std::find(header.begin(), header.end(), name);
    if (it == header.end())
        throw std::runtime_error("Die Kopfzeile hat keine Spalte \"" + std::string(name) + "\".");
    return static_cast<std::size_t>(it - header.begin());
}

// The value at a position; a row too short to reach it reads as empty there.
std::string_view value_at(const Row& row, std::optional<std::size_t> position)
{
    return position && *position < row.size() ? std::string_view(row[*position]) : std::string_view();
}

// One step of the digest of a sequence of UUIDs: eight bytes at a time, mixed so that the order
// counts.
std::uint64_t uuid_digest_step(std::uint64_t digest, std::string_view uuid)
{
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    auto mix = [&](std::uint64_t word) {
        digest = (digest ^ word) * k;
        digest ^= digest >> 29;
    };
    mix(uuid.size());
    std::size_t i = 0;
    for (; i + 8 <= uuid.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, uuid.data() + i, 8);
        mix(word);
    }
    std::uint64_t rest = 0;
    if (i < uuid.size())
        std::memcpy(&rest, uuid.data() + i, uuid.size() - i);
    mix(rest);
    return digest;
}

constexpr std::uint64_t uuid_digest_seed = 0x243F6A8885A308D3ull;

// Sets UseDate and Status of every row with an update; the columns are only needed when a row
// matches, as a file without them can still be written back unchanged.
void apply_updates(VoucherTable& table, const StatusUpdates& updates)
{
    if (updates.empty())
        return;
    const auto uuid = table.column(uuid_column);
    if (!uuid)
        return;
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const auto found = updates.find(value_at(table.rows[i], uuid));
        if (found == updates.end())
            continue;
        table.set_value(i, use_date_column, found->second.use_date);
        table.set_value(i, status_column, found->second.status);
    }
}

// --- the status rewrite's pass over the file as it is now --------------------------------------------
//
// The same result as VoucherTable::parse, apply_updates and format, without building a row for every
// line: a record without any quote is written back as it stands (its values need no quotes), padded
// to the header's width; only quoted or updated records are parsed and formatted.

struct MergeResult {
    std::string content;
    // How many leading bytes of content equal the file's; both are equal when that is all of them.
    std::size_t same = 0;
    bool unchanged(std::string_view file) const { return same == content.size() && same == file.size(); }
    std::size_t data_rows = 0;
    // The file's data rows begin with the rows as read, UUID for UUID in their order: nothing of
    // them went missing since the read (no access deletes or reorders rows).
    bool holds_as_read = true;
};

// A first sieve for the UUIDs of the updates: most rows of a large file have none, and one bit
// tells so without a hash-table lookup. About 16 bits per update keep it sparse at any number.
class UuidSieve {
public:
    UuidSieve(const StatusUpdates& updates, bool used)
    {
        if (!used || updates.empty())
            return;
        while ((std::size_t{1} << bits_log2_) < updates.size() * 16 && bits_log2_ < 40)
            ++bits_log2_;
        bits_.assign((std::size_t{1} << bits_log2_) / 64, 0);
        for (const auto& entry : updates)
            set(entry.first);
    }
    bool may_hold(std::string_view uuid) const
    {
        if (bits_.empty())
            return false;
        const std::uint64_t slot = slot_of(uuid);
        return (bits_[slot >> 6] >> (slot & 63)) & 1u;
    }

private:
    std::uint64_t slot_of(std::string_view uuid) const
    {
        std::uint64_t x = uuid.size();
        if (!uuid.empty()) // an empty value may have no bytes at all to copy from
            std::memcpy(&x, uuid.data(), std::min<std::size_t>(uuid.size(), sizeof x));
        x ^= static_cast<std::uint64_t>(uuid.size()) << 56;
        return (x * 0x9E3779B97F4A7C15ull) >> (64 - bits_log2_);
    }
    void set(std::string_view uuid)
    {
        const std::uint64_t slot = slot_of(uuid);
        bits_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
    }
    unsigned bits_log2_ = 16;
    std::vector<std::uint64_t> bits_;
};

// A quoted record that the CSV rules would write back byte for byte: on one line, every quoted
// value needs its quotes (it holds a ";" or a doubled quote) and ends at a separator or the line
// end, no bare value holds a quote, the UUID value is bare. Parsing it apart would give nothing
// new, so it is copied like a plain one.
struct AsItStands {
    std::size_t content_end = 0; // before its line end
    std::size_t values = 0;
    std::string_view uuid;       // empty where the record is too short to reach the column
};

// `uuid_index` is npos for a header without the column.
std::optional<AsItStands> quoted_as_it_stands(std::string_view text, std::size_t from, std::size_t end,
                                              std::size_t uuid_index)
{
    auto find = [&](std::size_t a, std::size_t b, char c) {
        const void* hit = std::memchr(text.data() + a, c, b - a);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : b;
    };
    AsItStands out;
    std::size_t stop = end;
    if (stop > from && text[stop - 1] == '\n')
        --stop;
    if (stop > from && text[stop - 1] == '\r')
        --stop;
    if (find(from, stop, '\n') != stop || find(from, stop, '\r') != stop)
        return std::nullopt;
    out.content_end = stop;
    for (std::size_t p = from;; ++out.values) {
        std::size_t value_end = 0;
        if (p < stop && text[p] == '"') {
            if (uuid_index == out.values)
                return std::nullopt;
            bool needs_quotes = false;
            std::size_t q = p + 1;
            for (;;) {
                q = find(q, stop, '"');
                if (q == stop)
                    return std::nullopt; // unterminated
                if (q + 1 < stop && text[q + 1] == '"') {
                    needs_quotes = true;
                    q += 2;
                    continue;
                }
                break;
            }
            if (!needs_quotes && find(p + 1, q, csv::separator) == q)
                return std::nullopt;
            value_end = q + 1;
            if (value_end < stop && text[value_end] != csv::separator)
                return std::nullopt; // text after the closing quote
        } else {
            value_end = find(p, stop, csv::separator);
            if (find(p, value_end, '"') != value_end)
                return std::nullopt;
            if (uuid_index == out.values)
                out.uuid = text.substr(p, value_end - p);
        }
        if (value_end == stop) {
            ++out.values;
            return out;
        }
        p = value_end + 1;
    }
}

// `on_first_change` learns the first byte where the new content parts from the file's bytes as
// soon as the pass has written it.
MergeResult merge_status(std::string_view bytes, const StatusUpdates& updates, const VoucherTable& as_read,
                         const std::function<void(std::size_t)>& on_first_change)
{
    MergeResult result;
    const std::string_view file = bytes;
    const bool bom = strip_bom(bytes);
    const auto read_uuid_at = as_read.column(uuid_column);
    if (bytes.empty()) {
        result.holds_as_read = as_read.rows.empty();
        return result;
    }

    // The first record is the header, also when it is blank.
    const std::size_t header_end = csv::record_end(bytes, 0);
    std::vector<Row> header_rows = csv::parse(bytes.substr(0, header_end));
    const Row header = header_rows.empty() ? Row() : std::move(header_rows.front());
    const auto uuid_at = std::find(header.begin(), header.end(), uuid_column);
    const std::size_t uuid_index = static_cast<std::size_t>(uuid_at - header.begin());
    const bool has_uuid = uuid_at != header.end();
    const bool keyed = has_uuid && !updates.empty();
    const UuidSieve sieve(updates, keyed);

    std::string& out = result.content;
    out.reserve(bytes.size() + bytes.size() / 16 + 64);
    if (bom)
        out.append(csv::bom);
    csv::append_row(out, header, crlf);
    std::size_t& same = result.same; // bytes of `out` known to equal the file's
    bool changed = false;
    auto note_change = [&] {
        if (changed)
            return;
        same = core::text::common_prefix(out, file, same);
        if (same < out.size()) {
            on_first_change(same);
            changed = true;
        }
    };
    note_change();

    // A row too short to reach the column reads as an empty UUID there.
    auto uuid_of = [&](const std::vector<std::string_view>& values) {
        return has_uuid && uuid_index < values.size() ? values[uuid_index] : std::string_view();
    };
    auto update_for = [&](std::string_view uuid) -> const StatusUpdate* {
        if (!keyed || !sieve.may_hold(uuid))
            return nullptr;
        const auto found = updates.find(uuid);
        return found == updates.end() ? nullptr : &found->second;
    };
    // Whether the file still holds, at each data row, the row read there: by the digest taken when
    // the rows were read, else row by row.
    const bool by_digest = as_read.uuid_digest && as_read.uuid_digest_rows == as_read.rows.size();
    std::uint64_t digest = uuid_digest_seed;
    std::size_t compared = 0;
    auto compare = [&](std::string_view uuid) {
        if (!read_uuid_at || compared == as_read.rows.size())
            return;
        if (by_digest)
            digest = uuid_digest_step(digest, uuid);
        else if (uuid != value_at(as_read.rows[compared], read_uuid_at))
            result.holds_as_read = false;
        ++compared;
    };
    // Looked up when a row first matches: a file without the columns is written back unchanged.
    std::optional<std::pair<std::size_t, std::size_t>> updated_columns;
    // A record with new values, padded to the header's width, quoted where needed.
    auto write_updated = [&](const std::vector<std::string_view>& values, const StatusUpdate& update) {
        if (!updated_columns)
            updated_columns.emplace(column_of(header, use_date_column), column_of(header, status_column));
        const auto [use_date, status] = *updated_columns;
        const std::size_t width = std::max(values.size(), header.size());
        for (std::size_t i = 0; i < width; ++i) {
            if (i > 0)
                out.push_back(csv::separator);
            csv::append_value(out, i == use_date ? std::string_view(update.use_date)
                                   : i == status ? std::string_view(update.status)
                                   : i < values.size() ? values[i] : std::string_view());
        }
        out.append(crlf);
    };

    // Copies a record as it stands, padded to the header's width.
    auto write_as_it_stands = [&](std::size_t from, std::size_t content_end, std::size_t count) {
        out.append(bytes.substr(from, content_end - from));
        if (count < header.size())
            out.append(header.size() - count, csv::separator);
        out.append(crlf);
    };
    const std::size_t uuid_column_index = has_uuid ? uuid_index : std::string_view::npos;

    std::vector<std::string_view> values;
    for (std::size_t at = header_end; at < bytes.size();) {
        const csv::RecordView record = csv::scan_record(bytes, at, values);
        if (record.plain && values.empty()) {
            at = record.end; // a blank line
            continue;
        }
        ++result.data_rows;
        std::optional<AsItStands> quoted;
        if (!record.plain)
            quoted = quoted_as_it_stands(bytes, at, record.end, uuid_column_index);
        if (quoted && !update_for(quoted->uuid)) {
            compare(quoted->uuid);
            write_as_it_stands(at, quoted->content_end, quoted->values);
        } else if (!record.plain) {
            // Quoted values, perhaps across lines: parsed and written by the CSV rules.
            std::vector<Row> rows = csv::parse(bytes.substr(at, record.end - at));
            for (Row& row : rows) {
                values.assign(row.begin(), row.end());
                const std::string_view uuid = uuid_of(values);
                compare(uuid);
                if (const StatusUpdate* update = update_for(uuid)) {
                    write_updated(values, *update);
                } else {
                    if (row.size() < header.size())
                        row.resize(header.size());
                    csv::append_row(out, row, crlf);
                }
            }
        } else {
            const std::string_view uuid = uuid_of(values);
            compare(uuid);
            if (const StatusUpdate* update = update_for(uuid))
                write_updated(values, *update);
            else
                write_as_it_stands(at, record.content_end, values.size());
        }
        at = record.end;
        note_change();
    }
    if (!read_uuid_at) {
        // Rows without a UUID column cannot be told apart: only a file without data rows lacks them.
        result.holds_as_read = as_read.rows.empty() || result.data_rows > 0;
    } else if (compared < as_read.rows.size() || (by_digest && digest != *as_read.uuid_digest)) {
        result.holds_as_read = false;
    }
    return result;
}

// The file lost rows that the refresh read (it vanished, was emptied or was replaced), and others
// may have written new ones since: the rows as read, each in its version in the file where the file
// still holds it, then the file's other rows, all with the updates. The file's header and
// byte-order mark stay where it has them. Nullopt when the file lacks none of the rows as read
// (it only holds them in another order).
std::optional<std::string> restore_lost_rows(std::string_view bytes, const StatusUpdates& updates,
                                             const VoucherTable& as_read)
{
    const VoucherTable current = VoucherTable::parse(bytes);
    const auto current_uuid = current.column(uuid_column);
    const auto read_uuid = as_read.column(uuid_column);

    // The file's rows by UUID, in file order; each is taken once.
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_uuid;
    if (current_uuid && read_uuid) {
        for (std::size_t i = current.rows.size(); i-- > 0;)
            by_uuid[value_at(current.rows[i], current_uuid)].push_back(i);
    }
    std::vector<bool> taken(current.rows.size(), false);
    VoucherTable merged;
    merged.bom = bytes.empty() ? as_read.bom : current.bom;
    merged.header = current.header.empty() ? as_read.header : current.header;
    bool lost = false;
    for (const Row& row : as_read.rows) {
        const auto found = read_uuid ? by_uuid.find(value_at(row, read_uuid)) : by_uuid.end();
        if (found == by_uuid.end() || found->second.empty()) {
            lost = true;
            merged.rows.push_back(row);
            continue;
        }
        taken[found->second.back()] = true;
        merged.rows.push_back(current.rows[found->second.back()]);
        found->second.pop_back();
    }
    if (!lost)
        return std::nullopt;
    for (std::size_t i = 0; i < current.rows.size(); ++i) {
        if (!taken[i])
            merged.rows.push_back(current.rows[i]);
    }
    for (Row& row : merged.rows) {
        if (row.size() < merged.header.size())
            row.resize(merged.header.size());
    }
    apply_updates(merged, updates);
    return merged.format();
}

} // namespace

fs::path to_path(const std::string& utf8) { return core::path_from_utf8(utf8); }

std::string read_voucher_list_bytes(const fs::path& path)
{
    LockedFile file(path, OpenMode::Read);
    core::LockGuard held(file, LockKind::Exclusive);
    std::string bytes = file.read_all();
    held.release();
    return bytes;
}

void read_voucher_list_pieces(const fs::path& path, const core::PieceVisitor& visit)
{
    read_voucher_list_locked(path, [&](LockedFile& file) { core::for_each_piece(file, visit); });
}

void read_voucher_list_locked(const fs::path& path, const std::function<void(LockedFile&)>& read)
{
    LockedFile file(path, OpenMode::Read);
    core::LockGuard held(file, LockKind::Exclusive);
    read(file);
    held.release();
}

VoucherList load_voucher_list(const fs::path& path, const std::optional<std::string>& owner_uuid)
{
    VoucherList list;
    list.rows = parse_translated(read_voucher_list_bytes(path));
    if (!list.rows.empty())
        list.headers = list.rows.front();
    for (std::size_t i = 1; i < list.rows.size(); ++i) {
        if (matches(list.rows[i], owner_position, owner_uuid))
            list.owner_rows.push_back(list.rows[i]);
    }
    return list;
}

std::string read_picker_name(const fs::path& path, const std::optional<std::string>& voucher_uuid)
{
    LockedFile file(path, OpenMode::Read);
    core::LockGuard held(file, LockKind::Shared);
    const std::vector<Row> rows = parse_translated(file.read_all());
    std::string picker;
    for (const Row& row : rows) {
        if (matches(row, uuid_position, voucher_uuid)) {
            if (row.size() > picker_position)
                picker = row[picker_position];
            break;
        }
    }
    held.release();
    return picker;
}

void rewrite_picker(const fs::path& path, const std::optional<std::string>& voucher_uuid,
                    const std::string& new_picker_name)
{
    LockedFile file(path, OpenMode::ReadWrite);
    core::LockGuard held(file, LockKind::Exclusive);
    // The rewrite takes its old bytes from this read: the file is read once.
    std::string_view text = file.read_for_rewrite();
    const bool bom = strip_bom(text);
    std::vector<Row> rows = csv::parse(text);
    for (Row& row : rows) {
        if (!matches(row, uuid_position, voucher_uuid))
            continue;
        if (row.size() > picker_position)
            row[picker_position] = new_picker_name;
        else
            row.push_back(new_picker_name);
    }
    std::string content = bom ? std::string(csv::bom) : std::string();
    content += csv::format(rows, lf);
    file.rewrite(content);
    held.release();
}

void append_voucher(const fs::path& path, const Row& row)
{
    LockedFile file(path, OpenMode::Append);
    core::LockGuard held(file, LockKind::Exclusive);
    // What the file holds is taken from the locked handle: the path may name another file by now.
    const std::uint64_t size = file.size();
    std::string bytes;
    if (size == 0 || (size == csv::bom.size() && file.read_all() == csv::bom)) {
        // A new or emptied file; a byte-order mark that another program left stays in front.
        bytes.append(voucher_header_line);
        bytes.append(crlf);
    } else if (!file.empty_or_ends_with_newline()) {
        bytes.append(crlf);
    }
    csv::append_row(bytes, row, crlf);
    file.append(bytes);
    held.release();
}

namespace {

// Runs a pass over the statistics' records under a shared lock, so that another workstation's
// rewrite is never seen half-way. `pass` gives the number of records it met, the header's
// included; returns the number of data rows.
template <typename Pass>
std::size_t statistics_pass(const fs::path& path, Pass&& pass)
{
    try {
        LockedFile file(path, OpenMode::Read);
        core::LockGuard held(file, LockKind::Shared);
        const std::size_t records = pass(file);
        held.release();
        return records == 0 ? 0 : records - 1;
    } catch (const core::LockException& e) {
        throw core::FileError(e.what(), false);
    }
}

// A record with a quote as a reader with translated line ends sees it.
Row parse_quoted_record(std::string_view text)
{
    std::vector<Row> parsed = csv::parse_text_mode(text);
    return parsed.empty() ? Row() : std::move(parsed.front());
}

} // namespace

std::size_t scan_statistics_rows(const fs::path& path, const ValuesVisitor& row)
{
    return statistics_pass(path, [&](LockedFile& file) {
        // Records without quotes are read in place; only a quoted one is parsed on its own.
        std::vector<std::string_view> values;
        bool header = true;
        return core::for_each_record(file, [&](const core::Record& record) {
            if (std::exchange(header, false))
                return;
            if (record.plain) {
                row(record.values);
                return;
            }
            const Row parsed = parse_quoted_record(record.text);
            values.assign(parsed.begin(), parsed.end());
            row(values);
        });
    });
}

namespace {

// A thread's tally of one span's data rows at a time.
class TallyWork : public core::RecordValueWork {
public:
    TallyWork(std::size_t position, ValueTally& total) : position_(position), total_(total), tally_(total.empty()) {}
    void start() override { tally_ = total_.empty(); }
    void visit(const core::RecordValue& record) override
    {
        if (record.first)
            return; // the header
        if (record.plain) {
            tally_->add(record.has_value ? std::optional(record.value) : std::nullopt);
            return;
        }
        const Row parsed = parse_quoted_record(record.text);
        tally_->add(parsed.size() > position_ ? std::optional<std::string_view>(parsed[position_]) : std::nullopt);
    }
    void deliver() override { total_.merge(*tally_); }

private:
    std::size_t position_;
    ValueTally& total_;
    std::unique_ptr<ValueTally> tally_;
};

} // namespace

std::size_t tally_statistics_values(const fs::path& path, std::size_t position, ValueTally& total, std::size_t threads,
                                    std::size_t span_bytes)
{
    if (span_bytes == 0)
        span_bytes = core::record_piece_bytes;
    return statistics_pass(path, [&](LockedFile& file) {
        return core::for_each_record_value_in_spans(
            file, position, threads == 0 ? core::span_threads(file.size(), span_bytes) : threads,
            [&] { return std::make_unique<TallyWork>(position, total); }, span_bytes);
    });
}

std::vector<Row> read_statistics_rows(const fs::path& path)
{
    std::vector<Row> rows;
    scan_statistics_rows(path, [&](std::span<const std::string_view> values) { rows.emplace_back(values.begin(), values.end()); });
    return rows;
}

std::optional<std::size_t> VoucherTable::column(std::string_view name) const
{
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name)
            return i;
    }
    return std::nullopt;
}

const std::string* VoucherTable::value(std::size_t row, std::string_view name) const
{
    const auto at = column(name);
    return at ? &rows.at(row)[*at] : nullptr;
}

void VoucherTable::set_value(std::size_t row, std::string_view name, std::string value)
{
    const auto at = column(name);
    if (!at)
        throw std::runtime_error("Die Kopfzeile hat keine Spalte \"" + std::string(name) + "\".");
    rows.at(row)[*at] = std::move(value);
}

VoucherTable VoucherTable::parse(std::string_view bytes)
{
    VoucherTable table;
    table.bom = strip_bom(bytes);
    std::vector<Row> rows = csv::parse(bytes);
    auto it = rows.begin();
    // The first line is the header, also when it is blank.
    if (it != rows.end())
        table.header = std::move(*it++);
    table.rows.reserve(static_cast<std::size_t>(rows.end() - it));
    const auto uuid = table.column(uuid_column);
    std::uint64_t digest = uuid_digest_seed;
    for (; it != rows.end(); ++it) {
        if (it->empty())
            continue;
        if (it->size() < table.header.size())
            it->resize(table.header.size());
        if (uuid)
            digest = uuid_digest_step(digest, value_at(*it, uuid));
        table.rows.push_back(std::move(*it));
    }
    if (uuid) {
        table.uuid_digest = digest;
        table.uuid_digest_rows = table.rows.size();
    }
    return table;
}

std::string VoucherTable::format() const
{
    std::string out = bom ? std::string(csv::bom) : std::string();
    std::size_t size = 0;
    for (const Row& row : rows) {
        size += row.size() + crlf.size();
        for (const std::string& value : row)
            size += value.size();
    }
    out.reserve(out.size() + size + size / 32 + 256);
    csv::append_row(out, header, crlf);
    for (const Row& row : rows)
        csv::append_row(out, row, crlf);
    return out;
}

VoucherTable read_voucher_table(const fs::path& path)
{
    std::string bytes;
    {
        LockedFile file(path, OpenMode::Read);
        core::LockGuard held(file, LockKind::Exclusive);
        bytes = file.read_all();
        held.release();
    }
    return VoucherTable::parse(bytes);
}

bool rewrite_voucher_status(const fs::path& path, const StatusUpdates& updates, const VoucherTable& as_read,
                            const std::function<bool()>& proceed)
{
    // A file that went away since the refresh read it is created again, also while the lock waits.
    std::optional<LockedFile> file;
    file.emplace(path, OpenMode::ReadWriteCreate);
    core::LockGuard held(*file, LockKind::Exclusive);
    if (proceed && !proceed()) {
        held.release();
        return false;
    }
    // The rewrite takes its old bytes from this read instead of reading the file again.
    const std::string_view bytes = file->read_for_rewrite();
    // The journal of the rewrite is written while the pass goes on.
    MergeResult merged = merge_status(bytes, updates, as_read, [&](std::size_t at) { file->prepare_rewrite(at); });
    if (!merged.holds_as_read) {
        if (std::optional<std::string> restored = restore_lost_rows(bytes, updates, as_read)) {
            merged.content = std::move(*restored);
            merged.same = 0;
        }
    } else if (merged.data_rows == 0) {
        held.release();
        return false;
    }
    // Most cycles find nothing new: a file that would get its own bytes back is left alone.
    if (!merged.unchanged(bytes))
        file->rewrite(merged.content, merged.same);
    held.release();
    return true;
}

} // namespace voucher_file
