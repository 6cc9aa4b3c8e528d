#pragma once

// The rollback journal of an in-place rewrite: before the first old byte is overwritten, the old
// bytes from the first changed one to the end go into a file beside the shared file, flushed to
// disk; once the new content and length are on disk the journal is removed. Finding one means a
// rewrite was interrupted: the file is a mix of new and old bytes, and the journal puts the old
// content back. Internal to core; LockedFile uses it.

#include "core/file_sys.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace core::journal {

// Large writes go in parts of this size, so that a test can stop a rewrite between two of them.
inline constexpr std::size_t part_bytes = std::size_t{1} << 20;

// "<name>-journal" in the file's folder.
std::filesystem::path path_for(const std::filesystem::path& file);

// A journal being written: its old bytes are on disk, its header (which makes it count) not yet.
struct Draft {
    file_sys::Handle handle = file_sys::no_handle;
    std::uint64_t old_size = 0;
    std::uint64_t from = 0;
    std::uint64_t sum = 0;
};

// Creates the journal (with the permissions of the file it is for) and writes the file's old bytes
// from `from` on (old_tail), flushed. On failure the draft is removed again.
file_sys::Error begin(const std::filesystem::path& journal, std::string_view old_tail, std::uint64_t old_size,
                      std::uint64_t from, unsigned permissions, Draft& out);
// Writes the header for a rewrite to new_size bytes, flushed: from now on the journal undoes the
// rewrite. On failure the journal is removed again; `left_behind` tells when that failed too.
file_sys::Error seal(const std::filesystem::path& journal, Draft& draft, std::uint64_t new_size, bool& left_behind);
// Closes a draft that is not sealed and removes it.
void discard(const std::filesystem::path& journal, Draft& draft);

// Removes the journal and makes its removal last.
file_sys::Error remove(const std::filesystem::path& journal);

// A journal as found.
struct Record {
    std::uint64_t old_size = 0;
    std::uint64_t new_size = 0;
    std::uint64_t from = 0;
    std::string old_tail; // the old bytes from `from` to old_size
    // Whether a file of this length can be the one the rewrite left behind.
    bool fits(std::uint64_t file_size) const;
};
enum class Found {
    None,       // no journal
    Unreadable, // there is one, but reading it failed (err)
    Incomplete, // the write of the journal itself was cut short: the file was not touched yet
    Complete,
};
Found read(const std::filesystem::path& journal, Record& out, file_sys::Error& err);

// A 64-bit checksum that tells a torn or foreign journal from a complete one.
std::uint64_t checksum(std::string_view bytes);

} // namespace core::journal
