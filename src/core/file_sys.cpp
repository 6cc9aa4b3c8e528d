/*
 * Opens, reads, writes, locks, identifies and replaces files, with Win32 calls in one half and
 * POSIX calls in the other; the preprocessor picks one. A caller gets a handle from open, passes
 * it to the other calls and gives it back to close. Comparing the identity of the handle with that
 * of the path shows whether the path still names the open file. Error codes are read straight
 * after the failing call, since a later call may overwrite them. Nothing is remembered here
 * between calls: the state is in the handle and the file system.
 */
#include "core/file_sys.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core::file_sys {

#ifdef _WIN32

const Handle no_handle = nullptr;

namespace {

HANDLE native(Handle handle) { return static_cast<HANDLE>(handle); }

// Splits the offset into the two 32-bit halves Win32 wants: 0x100000005 becomes Offset 5 and
// OffsetHigh 1. An explicit offset makes a read or write independent of the handle's file pointer.
OVERLAPPED at_offset(std::uint64_t offset)
{
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}

// ReadFile and WriteFile count in a 32-bit DWORD, so a larger n must be capped before the cast or
// its high bits would be lost. A 3 GiB write takes at least three rounds of 1 GiB.
constexpr std::size_t max_chunk = 1u << 30;

// May write fewer than n bytes; write_at and append loop on `done` until nothing is left.
Error write_once(Handle h, OVERLAPPED ov, const char* data, std::size_t n, DWORD& done)
{
    done = 0;
    return WriteFile(native(h), data, static_cast<DWORD>(std::min(n, max_chunk)), &done, &ov) ? 0 : GetLastError();
}

Error identity_of(HANDLE h, Identity& out)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info))
        return GetLastError();
    out.volume = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    out.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

} // namespace

// The mode bits are ignored on Windows. `out` is assigned on success and otherwise left as it was.
Error open(const std::filesystem::path& path, Access access, Handle& out, unsigned)
{
    DWORD rights = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    switch (access) {
    case Access::Read: rights = GENERIC_READ; break;
    case Access::ReadWrite: break;
    case Access::ReadWriteCreate:
    // Both open alike here: the writing at the end comes from the offset that append passes, not
    // from the handle.
    case Access::Append: disposition = OPEN_ALWAYS; break;
    case Access::Replace: disposition = CREATE_ALWAYS; break;
    case Access::CreateNew: disposition = CREATE_NEW; break;
    }
    // Shared for deleting too, so that another program may still replace or remove the file; the
    // lock then notices that the path names another file.
    HANDLE h = CreateFileW(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null. The last error alone proves
    // nothing, because OPEN_ALWAYS sets ERROR_ALREADY_EXISTS even when it succeeds.
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    out = h;
    return 0;
}

void close(Handle handle)
{
    if (handle != no_handle)
        CloseHandle(native(handle));
}

Error read_at(Handle h, std::uint64_t offset, char* buf, std::size_t n, std::size_t& got)
{
    OVERLAPPED ov = at_offset(offset);
    DWORD done = 0;
    got = 0;
    if (!ReadFile(native(h), buf, static_cast<DWORD>(std::min(n, max_chunk)), &done, &ov)) {
        // Reading at or past the end is no error: the caller gets 0 with `got` 0. A short `got` is
        // possible as well, so a caller that needs n bytes has to check it.
        DWORD err = GetLastError();
        return err == ERROR_HANDLE_EOF ? 0 : err;
    }
    got = done;
    return 0;
}

Error write_at(Handle h, std::uint64_t offset, const char* data, std::size_t n, std::size_t* written)
{
    while (n > 0) {
        DWORD done = 0;
        if (Error err = write_once(h, at_offset(offset), data, n, done))
            return err;
        // Added after each round, so the count is right even if a later round fails. The caller
        // sets the start value.
        if (written)
            *written += done;
        data += done;
        n -= done;
        offset += done;
    }
    return 0;
}

Error append(Handle h, const char* data, std::size_t n)
{
    while (n > 0) {
        OVERLAPPED ov{};
        ov.Offset = 0xFFFFFFFF; // both halves all ones: write at the end of the file
        ov.OffsetHigh = 0xFFFFFFFF;
        DWORD done = 0;
        if (Error err = write_once(h, ov, data, n, done))
            return err;
        data += done;
        n -= done;
    }
    return 0;
}

Error size(Handle h, std::uint64_t& size)
{
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(native(h), &s))
        return GetLastError();
    size = static_cast<std::uint64_t>(s.QuadPart);
    return 0;
}

// Sets the end of the file in either direction without moving the handle's file pointer.
Error truncate(Handle h, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(native(h), FileEndOfFileInfo, &info, sizeof info) ? 0 : GetLastError();
}

Error sync(Handle h) { return FlushFileBuffers(native(h)) ? 0 : GetLastError(); }

void start_writeback(Handle, std::uint64_t, std::size_t) {}

Error lock(Handle h, bool exclusive)
{
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the lock is granted.
    OVERLAPPED ov{};
    // The range starts at offset 0 and is as long as two MAXDWORD halves can say, so it covers the
    // file however it grows. unlock must name the same range.
    DWORD flags = exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    return LockFileEx(native(h), flags, 0, MAXDWORD, MAXDWORD, &ov) ? 0 : GetLastError();
}

Error unlock(Handle h)
{
    OVERLAPPED ov{};
    return UnlockFileEx(native(h), 0, MAXDWORD, MAXDWORD, &ov) ? 0 : GetLastError();
}

Error identity(Handle h, Identity& out)
{
    // A file deleted while open stays reachable until its last handle closes; it counts as gone.
    FILE_STANDARD_INFO standard{};
    // If this query itself fails, the check is skipped and identity_of reports the error or the
    // identity.
    if (GetFileInformationByHandleEx(native(h), FileStandardInfo, &standard, sizeof standard) && standard.DeletePending)
        return ERROR_FILE_NOT_FOUND;
    return identity_of(native(h), out);
}

Error identity(const std::filesystem::path& path, Identity& out)
{
    // No access rights: only the file's information is asked for.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    // The error code is taken before CloseHandle runs, which could change the last error.
    Error err = identity_of(h, out);
    CloseHandle(h);
    return err;
}

unsigned permissions(Handle) { return 0666; }

Error exists(const std::filesystem::path& path)
{
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
}

Error remove(const std::filesystem::path& path)
{
    // A virus scanner or an indexer may hold a fresh file open for a moment.
    Error err = 0;
    // Twenty attempts with 25 ms after each: a file that stays blocked costs about half a second
    // before the last error is returned. Other errors end the loop at once.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (DeleteFileW(path.c_str()))
            return 0;
        err = GetLastError();
        if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED)
            return err;
        Sleep(25);
    }
    return err;
}

void sync_folder(const std::filesystem::path&) {}

Error rename_over(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Write-through makes the call return after the move has reached the disk; sync_folder does
    // nothing on this system. Copying is not allowed, so a move to another volume fails.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : GetLastError();
}

std::string error_text(Error err) { return std::system_category().message(static_cast<int>(err)); }

// The second code means that a folder on the way to the file is missing.
bool is_not_found(Error err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

#else

const Handle no_handle = -1;

namespace {

template <typename F>
long retry(F f)
{
    // Repeats a call that a signal interrupted before it did anything; f must therefore be fit to
    // run again with the same arguments. errno is left for the caller.
    long r;
    do {
        r = static_cast<long>(f());
    } while (r < 0 && errno == EINTR);
    return r;
}

// Reads errno, so it has to follow the call directly.
Error status(long r) { return r < 0 ? static_cast<Error>(errno) : 0; }

} // namespace

Error open(const std::filesystem::path& path, Access access, Handle& out, unsigned permissions)
{
    // Close-on-exec: a spawned program must not inherit the handle, or it would keep our lock.
    int flags = O_CLOEXEC;
    switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
    case Access::ReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
    // O_APPEND makes the kernel place each write at the current end; append relies on it and
    // passes no offset.
    case Access::Append: flags |= O_RDWR | O_APPEND | O_CREAT; break;
    case Access::Replace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Access::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    // The mode matters just when O_CREAT makes a new file; the umask is taken off it.
    const int fd = static_cast<int>(retry([&] { return ::open(path.c_str(), flags, static_cast<mode_t>(permissions)); }));
    if (fd < 0)
        return static_cast<Error>(errno);
    out = fd;
    return 0;
}

void close(Handle handle)
{
    // Not wrapped in retry: on Linux the descriptor is gone even after EINTR, and a second close
    // could hit one that another thread has just opened.
    if (handle != no_handle)
        ::close(handle);
}

Error read_at(Handle fd, std::uint64_t offset, char* buf, std::size_t n, std::size_t& got)
{
    long r = retry([&] { return ::pread(fd, buf, n, static_cast<off_t>(offset)); });
    // 0 at the end of the file, and also on an error, where the returned code tells the two apart.
    got = r > 0 ? static_cast<std::size_t>(r) : 0;
    return status(r);
}

Error write_at(Handle fd, std::uint64_t offset, const char* data, std::size_t n, std::size_t* written)
{
    while (n > 0) {
        long r = retry([&] { return ::pwrite(fd, data, n, static_cast<off_t>(offset)); });
        if (r < 0)
            return static_cast<Error>(errno);
        if (written)
            *written += static_cast<std::size_t>(r);
        // pwrite may take fewer bytes than asked. If 4096 of 10000 go through, the next round
        // writes 5904 from offset + 4096.
        data += r;
        n -= static_cast<std::size_t>(r);
        offset += static_cast<std::uint64_t>(r);
    }
    return 0;
}

Error append(Handle fd, const char* data, std::size_t n)
{
    while (n > 0) {
        long r = retry([&] { return ::write(fd, data, n); });
        if (r < 0)
            return static_cast<Error>(errno);
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return 0;
}

Error size(Handle fd, std::uint64_t& size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return static_cast<Error>(errno);
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

Error truncate(Handle fd, std::uint64_t size)
{
    return status(retry([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }));
}

Error sync(Handle fd)
{
    // Network drives may report a failed write only here.
#ifdef __APPLE__
    long r = retry([&] { return ::fsync(fd); });
#else
    long r = retry([&] { return ::fdatasync(fd); });
#endif
    // EINVAL means that this kind of file cannot be synced, which counts as success here.
    return r < 0 && errno != EINVAL ? static_cast<Error>(errno) : 0;
}

// Gives no durability and its result is ignored, so sync is still needed. An n of 0 would mean
// everything up to the end of the file.
void start_writeback(Handle fd, std::uint64_t offset, std::size_t n)
{
#ifdef __linux__
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)n;
#endif
}

Error lock(Handle fd, bool exclusive)
{
    // flock belongs to the open file description: a second open of the same file, even in this
    // process, has to wait like any other program.
    return status(retry([&] { return ::flock(fd, exclusive ? LOCK_EX : LOCK_SH); }));
}

Error unlock(Handle fd) { return status(retry([&] { return ::flock(fd, LOCK_UN); })); }

Error identity(Handle fd, Identity& out)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return static_cast<Error>(errno);
    out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return 0;
}

Error identity(const std::filesystem::path& path, Identity& out)
{
    struct stat st {};
    // stat follows symbolic links, so the result matches fstat on a handle opened through the same
    // link.
    if (::stat(path.c_str(), &st) != 0)
        return static_cast<Error>(errno);
    out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return 0;
}

unsigned permissions(Handle fd)
{
    struct stat st {};
    // The mask drops the file type: 0100644 becomes 0644. 0666 stands in when fstat fails.
    return ::fstat(fd, &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0666u;
}

Error exists(const std::filesystem::path& path)
{
    struct stat st {};
    // A symbolic link whose target is missing gives ENOENT. Other codes, such as EACCES, do not
    // mean that the file is absent; is_not_found separates them.
    return ::stat(path.c_str(), &st) == 0 ? 0 : static_cast<Error>(errno);
}

Error remove(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : static_cast<Error>(errno); }

Error rename_over(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : static_cast<Error>(errno);
}

void sync_folder(const std::filesystem::path& folder)
{
    // The parent path of a bare file name is empty, which stands for the current folder.
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = static_cast<int>(retry([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (fd < 0)
        return;
    retry([&] { return ::fsync(fd); });
    ::close(fd);
}

std::string error_text(Error err) { return std::generic_category().message(static_cast<int>(err)); }

bool is_not_found(Error err) { return err == ENOENT; }

#endif

} // namespace core::file_sys
