#include "files/register_file.h"
#include "core/paths.h"

#include "core/config.h"
#include "core/console.h"
#include "core/simd.h"
#include "core/file_lock.h"
#include "core/parallel.h"
#include "core/utf8.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace register_file {

namespace {

std::string shown(const fs::path& path) { return core::path_to_utf8(path); }

std::string file_named(const fs::path& path) { return "Die Registerdatei '" + shown(path) + "'"; }

RegisterError open_error(const fs::path& path, const core::FileError& e)
{
    if (e.not_found())
        return RegisterError(file_named(path) + " wurde nicht gefunden. Bitte prüfen Sie den Pfad in den Einstellungen.");
    return RegisterError(file_named(path) + " konnte nicht geöffnet werden.");
}

// Opened for reading and writing, which never creates the file: an update must not leave a
// register without its header row where the file has vanished.
core::LockedFile open_for_update(const fs::path& path)
{
    try {
        return core::LockedFile(path, core::OpenMode::ReadWrite);
    } catch (const core::FileError& e) {
        throw open_error(path, e);
    }
}

RegisterError read_error(const fs::path& path) { return RegisterError(file_named(path) + " konnte nicht gelesen werden."); }

// The exclusive lock of an update; a file deleted while the lock waited is a missing file.
core::LockGuard lock_for_update(core::LockedFile& file, const fs::path& path)
{
    try {
        return core::LockGuard(file, core::LockKind::Exclusive);
    } catch (const core::FileError& e) {
        if (e.not_found())
            throw open_error(path, e);
        throw RegisterError(e.what());
    }
}

std::vector<Row> parse_rows(std::string_view bytes)
{
    // Text-mode reading: CR LF and a lone CR become LF, also inside quoted values.
    return core::csv::parse_text_mode(bytes);
}

} // namespace

Config read_config()
{
    const auto config = core::load_config(true);
    return {config.get("DATABASE", "path_database"), config.get("DATABASE", "path_qrcodes")};
}

fs::path to_path(const std::string& utf8) { return core::path_from_utf8(utf8); }

std::string bare_name(std::string_view header)
{
    if (!header.starts_with(core::csv::bom))
        return std::string(header);
    header.remove_prefix(core::csv::bom.size());
    if (header.size() < 2 || header.front() != '"' || header.back() != '"')
        return std::string(header);
    std::string name;
    const std::string_view inner = header.substr(1, header.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        name += inner[i];
        if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"')
            ++i; // a doubled quote stands for one
    }
    return name;
}

std::optional<std::size_t> column_of(const Row& headers, std::string_view name)
{
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (bare_name(headers[i]) == name)
            return i;
    }
    return std::nullopt;
}

namespace {

// The register is UTF-8: a file in another encoding would reach the fields with replacement
// characters in place of its letters, and an edit would store those over the bytes.
void check_utf8(std::string_view bytes, const fs::path& path, const char* refused)
{
    if (!is_utf8(bytes))
        throw RegisterError(file_named(path) + " ist nicht in UTF-8 gespeichert und kann nicht " + refused + " werden.");
}

void check_header(const Row* header, std::string_view bytes, const fs::path& path)
{
    if (header == nullptr || header->empty()) {
        if (bytes.find_first_not_of("\r\n") != std::string_view::npos)
            throw RegisterError(file_named(path) +
                                " beginnt mit einer leeren Zeile: Die erste Zeile muss die Kopfzeile mit den Spaltennamen sein.");
        throw RegisterError(file_named(path) + " ist leer: Es fehlt die Kopfzeile mit den Spaltennamen.");
    }
}

// Header and data rows as separate strings, for the rewrite and the lookup.
struct PlainTable {
    Row headers;
    std::vector<Row> rows;
};

PlainTable parse_plain(std::string_view bytes, const fs::path& path, const char* refused)
{
    check_utf8(bytes, path, refused);
    auto rows = parse_rows(bytes);
    check_header(rows.empty() ? nullptr : &rows.front(), bytes, path);
    PlainTable table;
    table.headers = std::move(rows.front());
    rows.erase(rows.begin());
    table.rows = std::move(rows);
    return table;
}

// The header row as the rewrite writes it. A first name behind a byte-order mark was read as
// plain text, up to the first ";" or line end; written as read, the mark stays the file's first
// bytes and the name reads back the same. Quoting it would put a quote in front of the mark.
std::string header_line(const Row& headers)
{
    const std::string_view first = headers.empty() ? std::string_view() : std::string_view(headers.front());
    if (!first.starts_with(core::csv::bom) || first.find_first_of(";\r\n") != std::string_view::npos)
        return core::csv::format_row(headers, line_end);
    Row row = headers;
    row.front() = "-"; // a bare stand-in, replaced by the name as read
    std::string out = core::csv::format_row(row, line_end);
    out.replace(0, 1, first);
    return out;
}

} // namespace

namespace {

// The first byte from i on with its high bit set (bytes.size() when there is none). Registers are
// mostly ASCII: many bytes at a time.
std::size_t next_non_ascii(std::string_view bytes, std::size_t i)
{
    const char* const p = bytes.data();
    const std::size_t n = bytes.size();
#if TELVA_SSE2
    for (; i + 16 <= n; i += 16) {
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
        if (high != 0)
            return i + static_cast<std::size_t>(std::countr_zero(high));
    }
#endif
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80)
        ++i;
    return i;
}

bool is_utf8_part(std::string_view bytes)
{
    for (std::size_t i = next_non_ascii(bytes, 0); i < bytes.size(); i = next_non_ascii(bytes, i)) {
        // the two-byte letters of Latin script without a call
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < bytes.size() && (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        char32_t cp;
        const std::size_t len = core::utf8::next_code_point(bytes, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

} // namespace

bool is_utf8(std::string_view bytes)
{
    // A large file is checked in parts at once, each from the start of a character: a character
    // never spans two parts, so the whole is valid when every part is.
    const std::size_t parts = core::parts_for(bytes.size(), std::size_t{1} << 20);
    if (parts == 1)
        return is_utf8_part(bytes);
    auto start = [&](std::size_t at) {
        while (at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80)
            ++at;
        return at;
    };
    std::vector<char> valid(parts);
    core::in_parts(bytes.size(), parts, [&](std::size_t p, std::size_t from, std::size_t to) {
        from = p == 0 ? 0 : start(from);
        to = p + 1 == parts ? bytes.size() : start(to);
        valid[p] = from >= to || is_utf8_part(bytes.substr(from, to - from));
    });
    return std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
}

Row header_of(std::string_view bytes, const fs::path& path)
{
    check_utf8(bytes, path, "angezeigt");
    Row header = Rows::parse_first_row(bytes);
    check_header(&header, bytes, path);
    return header;
}

Table parse_table(std::string_view bytes, const fs::path& path)
{
    Table table;
    table.headers = header_of(bytes, path);
    table.rows = Rows::parse_file(bytes);
    table.rows.erase_front();
    return table;
}

Bytes read_bytes_locked(const fs::path& path)
{
    try {
        core::LockedFile file(path, core::OpenMode::Read);
        core::LockGuard lock(file, core::LockKind::Exclusive);
        Bytes bytes = file.read_bytes();
        // The rows count their positions in 32 bits.
        if (bytes.size() >= std::numeric_limits<std::uint32_t>::max())
            throw RegisterError(file_named(path) + " ist zu groß (4 GiB oder mehr) und kann nicht gelesen werden.");
        return bytes;
    } catch (const core::FileError& e) {
        if (e.not_found())
            throw open_error(path, e);
        throw read_error(path);
    }
}

Table read_locked(const fs::path& path)
{
    const Bytes bytes = read_bytes_locked(path);
    return parse_table(std::string_view(bytes.data(), bytes.size()), path);
}

namespace {

// One exclusive lock from before the read until after the rewrite; edit changes the table in
// memory and says whether it is to be written.
template <class Edit>
bool rewrite_locked(const fs::path& path, Edit edit)
{
    core::LockedFile file = open_for_update(path);
    core::LockGuard lock = lock_for_update(file, path);
    // The rewrite takes its old bytes from this read: the file is read once.
    std::string_view bytes;
    try {
        bytes = file.read_for_rewrite();
    } catch (const core::FileError&) {
        throw read_error(path);
    }
    auto table = parse_plain(bytes, path, "geändert");
    if (!edit(table))
        return false;

    std::string out = header_line(table.headers);
    for (const auto& r : table.rows)
        core::csv::append_row(out, r, line_end);
    try {
        file.rewrite(out);
    } catch (const core::FileError& e) {
        // says whether the earlier content was kept or restored
        throw RegisterError(e.what());
    }
    return true;
}

} // namespace

bool replace_row(const fs::path& path, const Row& row)
{
    return rewrite_locked(path, [&](PlainTable& table) {
        auto found = std::find_if(table.rows.begin(), table.rows.end(),
                                  [&](const Row& r) { return !r.empty() && !row.empty() && r.front() == row.front(); });
        if (found == table.rows.end())
            return false;
        *found = row;
        return true;
    });
}

bool set_values(const fs::path& path, const std::optional<std::string>& key, const DetailsMap& values)
{
    bool matched = false;
    rewrite_locked(path, [&](PlainTable& table) {
        // Every name is checked before any value changes, so a refused save changes nothing.
        std::vector<std::size_t> columns;
        for (const auto& [name, value] : values) {
            const auto column = column_of(table.headers, name);
            if (!column)
                throw RegisterError(file_named(path) + " hat keine Spalte '" + name + "'.");
            columns.push_back(*column);
        }
        auto found = std::find_if(table.rows.begin(), table.rows.end(),
                                  [&](const Row& r) { return key && !r.empty() && r.front() == *key; });
        if (found != table.rows.end()) {
            matched = true;
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (found->size() <= columns[i])
                    found->resize(columns[i] + 1);
                (*found)[columns[i]] = values[i].second;
            }
        }
        return true;
    });
    return matched;
}

void append_row(const fs::path& path, const Row& row)
{
    core::LockedFile file = open_for_update(path);
    core::LockGuard lock = lock_for_update(file, path);
    std::error_code ec;
    if (fs::file_size(path, ec) == 0 || ec)
        throw RegisterError(file_named(path) + " ist leer: Es fehlt die Kopfzeile mit den Spaltennamen.");
    try {
        std::string out;
        // A last line without its line end would otherwise swallow the new row.
        if (!file.empty_or_ends_with_newline())
            out += line_end;
        core::csv::append_row(out, row, line_end);
        file.append(out);
    } catch (const core::FileError& e) {
        throw RegisterError(e.what());
    }
}

std::optional<DetailsMap> lookup_row(const fs::path& path, const std::string& uuid)
{
    std::string bytes;
    try {
        // Shared, so that another workstation's rewrite is never seen half-way.
        core::LockedFile file(path, core::OpenMode::Read);
        core::LockGuard lock(file, core::LockKind::Shared);
        bytes = file.read_all();
    } catch (const core::FileError& e) {
        if (e.not_found())
            throw open_error(path, e);
        throw read_error(path);
    } catch (const core::LockException& e) {
        throw RegisterError(e.what());
    }
    auto table = parse_plain(bytes, path, "angezeigt");
    // The only access that finds its row by the column's name rather than by position.
    const auto key_at = column_of(table.headers, key_column);
    if (!key_at)
        throw RegisterError(file_named(path) + " hat keine Spalte 'UUID'; der Datensatz kann nicht geöffnet werden.");
    const std::size_t key = *key_at;
    // The record screen works with the names; a byte-order mark is no part of the first one.
    Row names = table.headers;
    names.front() = bare_name(names.front());

    for (const auto& row : table.rows) {
        if (row.empty())
            continue;
        DetailsMap map;
        map.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            map.emplace_back(names[i], i < row.size() ? row[i] : std::string());
        core::console::line("Current Row: " + core::console::repr(map));
        if (key < row.size() && row[key] == uuid)
            return map;
    }
    return std::nullopt;
}

} // namespace register_file
