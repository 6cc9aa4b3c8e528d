#include "record/voucher_file.h"

#include "core/file_lock.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;
using core::LockedFile;
using core::LockKind;
using core::OpenMode;
namespace csv = core::csv;

namespace record {

namespace testing {
std::function<void()> before_lock;
} // namespace testing

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view lf = "\n";

// The lock of one access: taken on construction, released by release() at the normal end (where a
// failing unlock is reported) or, on the way out of an error, by the destructor.
class HeldLock {
public:
    HeldLock(LockedFile& file, LockKind kind) : file_(file)
    {
        if (testing::before_lock)
            testing::before_lock();
        file_.lock(kind);
    }
    ~HeldLock()
    {
        if (file_.locked()) {
            try {
                file_.unlock();
            } catch (...) {
                // closing the file releases it all the same
            }
        }
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release() { file_.unlock(); }

private:
    LockedFile& file_;
};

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
    return csv::parse(csv::translate_newlines(bytes));
}

bool matches(const Row& row, std::size_t position, const std::optional<std::string>& value)
{
    return value && row.size() > position && row[position] == *value;
}

bool has_data_rows(const VoucherTable& table) { return !table.rows.empty(); }

std::size_t column_of(const Row& header, std::string_view name)
{
    const auto it = std::find(header.begin(), header.end(), name);
    if (it == header.end())
        throw std::runtime_error("Die Kopfzeile hat keine Spalte \"" + std::string(name) + "\".");
    return static_cast<std::size_t>(it - header.begin());
}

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
        const auto found = updates.find(table.rows[i][*uuid]);
        if (found == updates.end())
            continue;
        table.set_value(i, use_date_column, found->second.use_date);
        table.set_value(i, status_column, found->second.status);
    }
}

// --- the status rewrite's pass over the file as it is now --------------------------------------------
//
// The same result as VoucherTable::parse, apply_updates and format, without building a row for every
// line: a line without any quote is written back as it stands (its values need no quotes), padded
// to the header's width; only quoted or updated records are parsed and formatted.

enum : unsigned char { plain = 0, line_break = 1, separator = 2, quote = 3 };

constexpr std::array<unsigned char, 256> make_classes()
{
    std::array<unsigned char, 256> t{};
    t[static_cast<unsigned char>('\r')] = line_break;
    t[static_cast<unsigned char>('\n')] = line_break;
    t[static_cast<unsigned char>(';')] = separator;
    t[static_cast<unsigned char>('"')] = quote;
    return t;
}
constexpr std::array<unsigned char, 256> classes = make_classes();

unsigned char class_of(char c) { return classes[static_cast<unsigned char>(c)]; }

// p at '\r' or '\n': past one line end ("\r\n", lone "\r" or "\n").
const char* past_line_end(const char* p, const char* end)
{
    if (*p == '\r' && p + 1 != end && p[1] == '\n')
        return p + 2;
    return p + 1;
}

// The end of the record that starts at p, past its line end, read the way the CSV reader reads it:
// a value that starts with a quote runs to its closing quote, across line ends.
const char* record_end(const char* p, const char* end)
{
    for (;;) {
        if (*p == '"') {
            ++p;
            for (;;) {
                const char* close = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                if (close == nullptr)
                    return end;
                p = close + 1;
                if (p == end || *p != '"')
                    break;
                ++p; // a doubled quote
            }
        }
        while (p != end && class_of(*p) != separator && class_of(*p) != line_break)
            ++p;
        if (p == end)
            return end;
        if (*p == ';') {
            ++p;
            if (p == end)
                return end;
            continue;
        }
        return past_line_end(p, end);
    }
}

struct MergeResult {
    std::string content;
    std::size_t data_rows = 0;
};

// A first sieve for the UUIDs of the updates: most rows of a large file have none, and one bit
// tells so without a hash-table lookup.
class UuidSieve {
public:
    UuidSieve(const StatusUpdates& updates, bool used) : bits_(used && !updates.empty() ? words : 0)
    {
        if (bits_.empty())
            return;
        for (const auto& entry : updates)
            set(entry.first);
    }
    bool may_hold(std::string_view uuid) const
    {
        if (bits_.empty())
            return false;
        const std::uint32_t slot = slot_of(uuid);
        return (bits_[slot >> 6] >> (slot & 63)) & 1u;
    }

private:
    static constexpr std::size_t words = 1024; // 65 536 bits
    static std::uint32_t slot_of(std::string_view uuid)
    {
        std::uint64_t x = uuid.size();
        std::memcpy(&x, uuid.data(), std::min<std::size_t>(uuid.size(), sizeof x));
        x ^= uuid.size() << 56;
        return static_cast<std::uint32_t>((x * 0x9E3779B97F4A7C15ull) >> 48);
    }
    void set(std::string_view uuid)
    {
        const std::uint32_t slot = slot_of(uuid);
        bits_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
    }
    std::vector<std::uint64_t> bits_;
};

void append_value(std::string& out, std::string_view value)
{
    if (!csv::needs_quoting(value)) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (char c : value) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

MergeResult merge_status(std::string_view bytes, const StatusUpdates& updates)
{
    MergeResult result;
    const bool bom = strip_bom(bytes);
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (p == end)
        return result;

    // The first record is the header, also when it is blank.
    const char* header_end = class_of(*p) == line_break ? past_line_end(p, end) : record_end(p, end);
    std::vector<Row> header_rows = csv::parse(std::string_view(p, static_cast<std::size_t>(header_end - p)));
    const Row header = header_rows.empty() ? Row() : std::move(header_rows.front());
    p = header_end;
    const auto uuid_at = std::find(header.begin(), header.end(), uuid_column);
    const std::size_t uuid_index = static_cast<std::size_t>(uuid_at - header.begin());
    const bool keyed = uuid_at != header.end() && !updates.empty();
    const UuidSieve sieve(updates, keyed);

    std::string& out = result.content;
    out.reserve(bytes.size() + bytes.size() / 16 + 64);
    if (bom)
        out.append(csv::bom);
    csv::append_row(out, header, crlf);

    auto update_for = [&](const std::vector<std::string_view>& values) -> const StatusUpdate* {
        if (!keyed)
            return nullptr;
        // A row too short to reach the column reads as an empty UUID there.
        const std::string_view uuid = uuid_index < values.size() ? values[uuid_index] : std::string_view();
        if (!sieve.may_hold(uuid))
            return nullptr;
        const auto found = updates.find(uuid);
        return found == updates.end() ? nullptr : &found->second;
    };
    // A record with new values, padded to the header's width, quoted where needed.
    auto write_updated = [&](const std::vector<std::string_view>& values, const StatusUpdate& update) {
        const std::size_t use_date = column_of(header, use_date_column);
        const std::size_t status = column_of(header, status_column);
        const std::size_t width = std::max(values.size(), header.size());
        for (std::size_t i = 0; i < width; ++i) {
            if (i > 0)
                out.push_back(';');
            append_value(out, i == use_date ? std::string_view(update.use_date)
                              : i == status ? std::string_view(update.status)
                              : i < values.size() ? values[i] : std::string_view());
        }
        out.append(crlf);
    };

    std::vector<std::string_view> values;
    while (p != end) {
        if (class_of(*p) == line_break) {
            p = past_line_end(p, end); // a blank line
            continue;
        }
        ++result.data_rows;
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* line_end = newline ? newline : end;
        const char* content_end = line_end;
        if (content_end != p && content_end[-1] == '\r')
            --content_end;
        const std::string_view line(p, static_cast<std::size_t>(content_end - p));
        values.clear();

        if (line.find('"') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
            // Quoted values (perhaps across lines) or a lone CR: the reader's own rules decide.
            const char* stop = record_end(p, end);
            std::vector<Row> rows = csv::parse(std::string_view(p, static_cast<std::size_t>(stop - p)));
            for (Row& row : rows) {
                values.assign(row.begin(), row.end());
                if (const StatusUpdate* update = update_for(values)) {
                    write_updated(values, *update);
                } else {
                    if (row.size() < header.size())
                        row.resize(header.size());
                    csv::append_row(out, row, crlf);
                }
            }
            p = stop;
            continue;
        }

        // No quote on the line: its values are the text between the ";" and need no quotes.
        for (std::size_t from = 0;;) {
            const std::size_t semicolon = line.find(';', from);
            if (semicolon == std::string_view::npos) {
                values.push_back(line.substr(from));
                break;
            }
            values.push_back(line.substr(from, semicolon - from));
            from = semicolon + 1;
        }
        if (const StatusUpdate* update = update_for(values)) {
            write_updated(values, *update);
        } else {
            out.append(line);
            if (values.size() < header.size())
                out.append(header.size() - values.size(), ';');
            out.append(crlf);
        }
        p = newline ? newline + 1 : end;
    }
    return result;
}

} // namespace

fs::path to_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

VoucherList load_voucher_list(const fs::path& path, const std::optional<std::string>& owner_uuid)
{
    std::string bytes;
    {
        LockedFile file(path, OpenMode::Read);
        HeldLock held(file, LockKind::Exclusive);
        bytes = file.read_all();
        held.release();
    }
    VoucherList list;
    list.rows = parse_translated(bytes);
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
    HeldLock held(file, LockKind::Shared);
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
    HeldLock held(file, LockKind::Exclusive);
    const std::string bytes = file.read_all();
    std::string_view text = bytes;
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
    HeldLock held(file, LockKind::Exclusive);
    std::string bytes;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size == 0) {
        bytes.append(voucher_header_line);
        bytes.append(crlf);
    } else if (!file.empty_or_ends_with_newline()) {
        bytes.append(crlf);
    }
    csv::append_row(bytes, row, crlf);
    file.append(bytes);
    held.release();
}

std::vector<Row> read_statistics_rows(const fs::path& path)
{
    LockedFile file(path, OpenMode::Read);
    std::vector<Row> rows = parse_translated(file.read_all());
    if (!rows.empty())
        rows.erase(rows.begin());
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
    for (; it != rows.end(); ++it) {
        if (it->empty())
            continue;
        if (it->size() < table.header.size())
            it->resize(table.header.size());
        table.rows.push_back(std::move(*it));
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
        HeldLock held(file, LockKind::Exclusive);
        bytes = file.read_all();
        held.release();
    }
    return VoucherTable::parse(bytes);
}

bool rewrite_voucher_status(const fs::path& path, const StatusUpdates& updates, const VoucherTable& as_read,
                            const std::function<bool()>& proceed)
{
    std::optional<LockedFile> file;
    try {
        file.emplace(path, OpenMode::ReadWrite);
    } catch (const core::FileError& e) {
        if (!e.not_found())
            throw;
        // The file went away since the refresh read it: create it, then take it like any other.
        LockedFile(path, OpenMode::Append);
        file.emplace(path, OpenMode::ReadWrite);
    }
    HeldLock held(*file, LockKind::Exclusive);
    if (proceed && !proceed()) {
        held.release();
        return false;
    }
    const std::string bytes = file->read_all();
    MergeResult merged = merge_status(bytes, updates);
    if (merged.data_rows == 0) {
        if (!has_data_rows(as_read)) {
            held.release();
            return false;
        }
        // Emptied in the meantime: the rows as read are the only copy left.
        VoucherTable restored = as_read;
        apply_updates(restored, updates);
        merged.content = restored.format();
    }
    // Most cycles find nothing new: a file that would get its own bytes back is left alone.
    if (merged.content != bytes)
        file->rewrite(merged.content);
    held.release();
    return true;
}

} // namespace record
