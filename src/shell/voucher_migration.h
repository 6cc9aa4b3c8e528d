#pragma once

// Start-up migration of the voucher file from five to six columns ("Abholer").

#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

enum class MigrationOutcome {
    Rewritten,   // the file was written back (changed or not)
    Missing,     // no file at the path
    Empty,       // nothing to examine; left untouched
    NotUtf8,     // left untouched
    LockFailed,  // left untouched
    Failed,      // opening, reading or writing failed; the content is as before
    ConfigFailed // the configuration could not be read
};

// The rewrite of the file's bytes: a header with four ";" becomes the trimmed header plus
// ";Abholer\n", each data line with four ";" the trimmed line plus ";\n"; every other line stays
// byte for byte, line end included.
std::string migrate_voucher_text(std::string_view content);

// Migrates the voucher file at path under one exclusive lock held from before the read until after
// the write. Reports its failures on the console; never throws.
MigrationOutcome migrate_voucher_file(const std::filesystem::path& path);

// The start-up step: the path from the application's read_config (which writes the default
// configuration when it is missing), then migrate_voucher_file.
MigrationOutcome update_qrcodes_csv_structure();

} // namespace shell
