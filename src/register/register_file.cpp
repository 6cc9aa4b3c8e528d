/*
 * Reads and changes the register, a CSV file whose first row holds the column names and whose
 * other rows are the residents. Bytes read from the file are parsed and their header checked; the
 * list then gets Rows, while the rewrite and the lookup work on plain strings. Replacing and
 * appending each hold one exclusive lock from before the content is examined until the write is
 * done, so the two cannot interleave between workstations that take the same lock. Failures to
 * open, read or write become RegisterError.
 */
#include "register/register_file.h"

#include "core/config.h"
#include "core/console.h"
#include "core/file_lock.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace register_file {

namespace testing {
// Empty unless a hook is set. It runs with the file already open but not yet locked, so a hook can
// act in exactly that gap.
std::function<void()> before_lock;
} // namespace testing

namespace {

std::string shown(const fs::path& path)
{
    // In C++20 u8string() yields char8_t text, which does not convert to std::string, hence the
    // copy unit by unit.
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string file_named(const fs::path& path) { return "Die Registerdatei '" + shown(path) + "'"; }

RegisterError open_error(const fs::path& path, const core::FileError& e)
{
    if (e.not_found())
        return RegisterError(file_named(path) + " wurde nicht gefunden. Bitte prüfen Sie den Pfad in den Einstellungen.");
    return RegisterError(file_named(path) + " konnte nicht geöffnet werden.");
}

RegisterError read_error(const fs::path& path) { return RegisterError(file_named(path) + " konnte nicht gelesen werden."); }

// Runs right before each lock; every lock here is exclusive, waits until it is granted and is
// released (by its LockGuard) before the file closes.
void lock_seam()
{
    if (testing::before_lock)
        testing::before_lock();
}

std::vector<Row> parse_rows(std::string_view bytes)
{
    // Text-mode reading: CR LF and a lone CR become LF, also inside quoted values.
    return core::csv::parse(core::csv::translate_newlines(bytes));
}

} // namespace

Config read_config()
{
    const auto config = core::load_config(true);
    return {config.get("DATABASE", "path_database"), config.get("DATABASE", "path_qrcodes")};
}

// Going through char8_t makes the path read the bytes as UTF-8; plain char would be taken in the
// platform's native encoding, which on Windows can garble umlauts.
fs::path to_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string_view bare_name(std::string_view header)
{
    // substr shortens itself to the text's length, so a header shorter than the mark is compared
    // without harm.
    if (header.substr(0, core::csv::bom.size()) == core::csv::bom)
        header.remove_prefix(core::csv::bom.size());
    return header;
}

// Position of the first column with this name, ignoring a byte-order mark; without that, a marked
// first column would not be found.
std::optional<std::size_t> column_of(const Row& headers, std::string_view name)
{
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (bare_name(headers[i]) == name)
            return i;
    }
    return std::nullopt;
}

namespace {

void check_header(const Row* header, const fs::path& path)
{
    // Null stands for a file without rows; a first row without fields gets the same message.
    if (header == nullptr || header->empty())
        throw RegisterError(file_named(path) + " ist leer: Es fehlt die Kopfzeile mit den Spaltennamen.");
    if (!column_of(*header, key_column))
        throw RegisterError(file_named(path) + " hat keine Spalte 'UUID' und ist keine gültige Registerdatei.");
}

// Header and data rows as separate strings, for the rewrite and the lookup.
struct PlainTable {
    Row headers;
    std::vector<Row> rows;
};

PlainTable parse_plain(std::string_view bytes, const fs::path& path)
{
    auto rows = parse_rows(bytes);
    check_header(rows.empty() ? nullptr : &rows.front(), path);
    PlainTable table;
    table.headers = std::move(rows.front());
    // The header's strings were moved out above; the emptied row must go too, or it would count as
    // a resident.
    rows.erase(rows.begin());
    table.rows = std::move(rows);
    return table;
}

} // namespace

Row header_of(std::string_view bytes, const fs::path& path)
{
    Row header = Rows::parse_first_row(bytes);
    check_header(&header, path);
    return header;
}

Table parse_table(std::string_view bytes, const fs::path& path)
{
    Table table;
    table.headers = header_of(bytes, path);
    // The header was checked before this full parse. parse_file returns it as a row again, so the
    // first row is dropped next.
    table.rows = Rows::parse_file(bytes);
    table.rows.erase_front();
    return table;
}

std::string read_bytes_locked(const fs::path& path)
{
    try {
        core::LockedFile file(path, core::OpenMode::Read);
        lock_seam();
        core::LockGuard lock(file, core::LockKind::Exclusive);
        return file.read_all();
    } catch (const core::FileError& e) {
        if (e.not_found())
            throw open_error(path, e);
        throw read_error(path);
    }
}

// The lock is already released when parsing starts, because the bytes are returned first.
Table read_locked(const fs::path& path) { return parse_table(read_bytes_locked(path), path); }

bool replace_row(const fs::path& path, const Row& row)
{
    // Optional, so that the file stays open beyond the try block, which translates failures of
    // opening alone.
    std::optional<core::LockedFile> file;
    try {
        file.emplace(path, core::OpenMode::ReadWrite);
    } catch (const core::FileError& e) {
        throw open_error(path, e);
    }
    lock_seam();
    core::LockGuard lock(*file, core::LockKind::Exclusive);
    std::string bytes;
    try {
        // Read after the lock is granted: the rewrite below puts back the whole file, and older
        // content would undo another workstation's change.
        bytes = file->read_all();
    } catch (const core::FileError&) {
        throw read_error(path);
    }
    auto table = parse_plain(bytes, path);
    // Rows are matched by their first value, and the first match is replaced. Blank rows are
    // passed over, since front() needs a value. Without a match the file stays untouched.
    auto found = std::find_if(table.rows.begin(), table.rows.end(),
                              [&](const Row& r) { return !r.empty() && !row.empty() && r.front() == row.front(); });
    if (found == table.rows.end())
        return false;
    *found = row;

    // The complete new content is built before the file is touched. The headers still carry a
    // byte-order mark if they had one, so it is written back.
    std::string out = core::csv::format_row(table.headers, line_end);
    for (const auto& r : table.rows)
        core::csv::append_row(out, r, line_end);
    try {
        file->rewrite(out);
    } catch (const core::FileError& e) {
        // says whether the earlier content was kept or restored
        throw RegisterError(e.what());
    }
    return true;
}

void append_row(const fs::path& path, const Row& row)
{
    // Appending must not create a register without its header row.
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw RegisterError(file_named(path) + " wurde nicht gefunden. Bitte prüfen Sie den Pfad in den Einstellungen.");
    std::optional<core::LockedFile> file;
    try {
        file.emplace(path, core::OpenMode::Append);
    } catch (const core::FileError& e) {
        throw open_error(path, e);
    }
    lock_seam();
    core::LockGuard lock(*file, core::LockKind::Exclusive);
    // Checked under the lock, as the file may have changed since it was opened. A failed size
    // query returns the largest value, not 0, so ec is tested as well.
    if (fs::file_size(path, ec) == 0 || ec)
        throw RegisterError(file_named(path) + " ist leer: Es fehlt die Kopfzeile mit den Spaltennamen.");
    try {
        std::string out;
        // A last line without its line end would otherwise swallow the new row.
        if (!file->empty_or_ends_with_newline())
            out += line_end;
        core::csv::append_row(out, row, line_end);
        // A missing line end and the new row go out in one append.
        file->append(out);
    } catch (const core::FileError& e) {
        throw RegisterError(e.what());
    }
}

std::optional<DetailsMap> lookup_row(const fs::path& path, const std::string& uuid)
{
    std::string bytes;
    try {
        core::LockedFile file(path, core::OpenMode::Read);
        bytes = file.read_all();
    } catch (const core::FileError& e) {
        if (e.not_found())
            throw open_error(path, e);
        throw read_error(path);
    }
    auto table = parse_plain(bytes, path);
    // Has a value here: parse_plain throws when the key column is missing.
    auto key = *column_of(table.headers, key_column);
    // The record screen works with the names; a byte-order mark is no part of the first one.
    Row names = table.headers;
    names.front() = std::string(bare_name(names.front()));

    for (const auto& row : table.rows) {
        if (row.empty())
            continue;
        DetailsMap map;
        map.reserve(names.size());
        // The header decides the length: with three names, a row of two values gets an empty
        // third, and a fourth value would be dropped.
        for (std::size_t i = 0; i < names.size(); ++i)
            map.emplace_back(names[i], i < row.size() ? row[i] : std::string());
        core::console::line("Current Row: " + core::console::repr(map));
        if (key < row.size() && row[key] == uuid)
            return map;
    }
    return std::nullopt;
}

} // namespace register_file
