#pragma once

// The register of residents on disk: one CSV file shared by several workstations, read and written
// under an exclusive whole-file lock (the double-click lookup under a shared one).

#include "core/csv.h"
#include "files/register_rows.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace register_file {

// One register row as a map from column name to value, in the order of the file's header.
using DetailsMap = std::vector<std::pair<std::string, std::string>>;

// The register unit's view of "config.ini"; written with defaults first when it is missing.
struct Config {
    std::string path_database;
    std::string path_qrcodes;
};
Config read_config(); // throws core::ConfigError

// A configured path (UTF-8) as a file-system path; a relative path stays relative to the working
// directory.
std::filesystem::path to_path(const std::string& utf8);

// Every row this system writes ends like this.
inline constexpr std::string_view line_end = "\r\n";
inline constexpr std::string_view key_column = "UUID";

// A failure of the register file other than a failed lock call; what() is a German sentence for
// the clerk.
class RegisterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The header row and the data rows in file order.
struct Table {
    Row headers;
    Rows rows;
};

// A header name without the byte-order mark that some programs put in front of the first one.
// Behind the mark a quote opens no value, so a quoted first name is read with its quotes; here
// they count as quoting again: \uFEFF"UUID" is UUID.
std::string bare_name(std::string_view header);
// Position of the column of that name, compared as bare_name gives it.
std::optional<std::size_t> column_of(const Row& headers, std::string_view name);

// Whether the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// The whole file's bytes, read under the exclusive lock. Throws core::LockException, RegisterError.
Bytes read_bytes_locked(const std::filesystem::path& path);
// The header row of file bytes; throws RegisterError for a file that is not UTF-8 or without a
// header row. The columns are taken by position, whatever their names.
Row header_of(std::string_view bytes, const std::filesystem::path& path);
// Header and data rows of file bytes; throws as header_of.
Table parse_table(std::string_view bytes, const std::filesystem::path& path);

// Reads the whole register under the exclusive lock. Throws core::LockException, RegisterError.
Table read_locked(const std::filesystem::path& path);

// Under one exclusive lock across read and rewrite: replaces the first data row whose first value
// equals row[0] by row; every other row is written back as read, every line ended by CR LF.
// False when no row carries the key (nothing is then written). A file that is not UTF-8 is left
// alone. Throws core::LockException, RegisterError; on a failed write the file keeps its earlier
// content.
bool replace_row(const std::filesystem::path& path, const Row& row);

// The record screen's save: under one exclusive lock across read and rewrite, the first data row
// whose first value equals key takes each value under its header name (a row too short to hold a
// column is padded with empty values first); every row is then written back in its order, the
// header as read, every line ended by CR LF, also when no row carries the key (false then).
// Throws core::LockException, RegisterError (also for a name the header lacks) before anything is
// written; on a failed write the file keeps its earlier content.
bool set_values(const std::filesystem::path& path, const std::optional<std::string>& key, const DetailsMap& values);

// Appends one row under the exclusive lock, on a line of its own. The file must exist (it is never
// created) and must not be empty. Throws core::LockException, RegisterError.
void append_row(const std::filesystem::path& path, const Row& row);

// The double-click lookup: reads under a shared lock, prints "Current Row: " for every non-empty
// data line up to the first whose "UUID" equals uuid. nullopt when no line matches. The first
// column's name is given as bare_name gives it. Throws RegisterError, also for a file that is not
// UTF-8 or has no column named "UUID", and for a failing lock call.
std::optional<DetailsMap> lookup_row(const std::filesystem::path& path, const std::string& uuid);

} // namespace register_file
