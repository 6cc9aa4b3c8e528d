#pragma once

// The few system calls behind LockedFile and its rollback journal, on one native handle. Each
// returns 0 or the system's error code. Internal to core.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace core::file_sys {

using Error = unsigned long;

#ifdef _WIN32
using Handle = void*;
#else
using Handle = int;
#endif
extern const Handle no_handle;

enum class Access {
    Read,            // existing file, reading only
    ReadWrite,       // existing file, reading and writing
    ReadWriteCreate, // as ReadWrite, created when missing
    Append,          // created when missing, writes go to the end
    Replace,         // created or emptied, writing (a journal)
    CreateNew,       // created, failing when the path exists; reading and writing
};

// `permissions` are the POSIX mode bits a created file gets (before the umask).
Error open(const std::filesystem::path& path, Access access, Handle& out, unsigned permissions = 0666);
void close(Handle handle);

Error read_at(Handle h, std::uint64_t offset, char* buf, std::size_t n, std::size_t& got);
// Writes all n bytes; `written` (when given) grows by what reached the file, also on failure.
Error write_at(Handle h, std::uint64_t offset, const char* data, std::size_t n, std::size_t* written = nullptr);
Error append(Handle h, const char* data, std::size_t n);
Error size(Handle h, std::uint64_t& size);
Error truncate(Handle h, std::uint64_t size);
Error sync(Handle h);
// Starts writing bytes just written to the disk without waiting, so that a sync after more
// writes has less left to wait for; a hint, where the system has one.
void start_writeback(Handle h, std::uint64_t offset, std::size_t n);
Error lock(Handle h, bool exclusive); // waits until granted
Error unlock(Handle h);

// What tells one file apart from another on the same machine: device and inode on POSIX, volume
// serial number and file index on Windows.
struct Identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const Identity&) const = default;
};
Error identity(Handle h, Identity& out);
Error identity(const std::filesystem::path& path, Identity& out);
unsigned permissions(Handle h); // the POSIX mode bits; 0666 on Windows

Error exists(const std::filesystem::path& path); // 0, or the error that tells why not
Error remove(const std::filesystem::path& path);
// Gives `from` the name `to` in one step, replacing the file there.
Error rename_over(const std::filesystem::path& from, const std::filesystem::path& to);
// Puts a folder's entries (a created or removed file) on disk where the system can; best effort.
void sync_folder(const std::filesystem::path& folder);

std::string error_text(Error err);
bool is_not_found(Error err);

} // namespace core::file_sys
