#include "core/file_lock.h"
#include "core/paths.h"

#include <algorithm>
#include <mutex>
#include <cstdint>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core {

namespace {

// The few system calls the operations need, on the one handle; each returns 0 or the system's
// error code.
using SysError = unsigned long;

#ifdef _WIN32

HANDLE native(void* handle) { return static_cast<HANDLE>(handle); }

OVERLAPPED at_offset(std::uint64_t offset)
{
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}

constexpr std::size_t max_chunk = 1u << 30;

SysError sys_read_at(void* h, std::uint64_t offset, char* buf, std::size_t n, std::size_t& got)
{
    OVERLAPPED ov = at_offset(offset);
    DWORD done = 0;
    got = 0;
    if (!ReadFile(native(h), buf, static_cast<DWORD>(std::min(n, max_chunk)), &done, &ov)) {
        DWORD err = GetLastError();
        return err == ERROR_HANDLE_EOF ? 0 : err;
    }
    got = done;
    return 0;
}

SysError write_at(void* h, OVERLAPPED ov, const char* data, std::size_t n, DWORD& done)
{
    done = 0;
    return WriteFile(native(h), data, static_cast<DWORD>(std::min(n, max_chunk)), &done, &ov) ? 0 : GetLastError();
}

SysError sys_write_at(void* h, std::uint64_t offset, const char* data, std::size_t n, std::size_t* written = nullptr)
{
    while (n > 0) {
        DWORD done = 0;
        if (SysError err = write_at(h, at_offset(offset), data, n, done))
            return err;
        if (written)
            *written += done;
        data += done;
        n -= done;
        offset += done;
    }
    return 0;
}

SysError sys_append(void* h, const char* data, std::size_t n)
{
    while (n > 0) {
        OVERLAPPED ov{};
        ov.Offset = 0xFFFFFFFF; // both halves all ones: write at the end of the file
        ov.OffsetHigh = 0xFFFFFFFF;
        DWORD done = 0;
        if (SysError err = write_at(h, ov, data, n, done))
            return err;
        data += done;
        n -= done;
    }
    return 0;
}

SysError sys_size(void* h, std::uint64_t& size)
{
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(native(h), &s))
        return GetLastError();
    size = static_cast<std::uint64_t>(s.QuadPart);
    return 0;
}

SysError sys_truncate(void* h, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(native(h), FileEndOfFileInfo, &info, sizeof info) ? 0 : GetLastError();
}

SysError sys_sync(void* h) { return FlushFileBuffers(native(h)) ? 0 : GetLastError(); }

SysError sys_lock(void* h, LockKind kind)
{
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the lock is granted.
    OVERLAPPED ov{};
    DWORD flags = kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    return LockFileEx(native(h), flags, 0, MAXDWORD, MAXDWORD, &ov) ? 0 : GetLastError();
}

SysError sys_unlock(void* h)
{
    OVERLAPPED ov{};
    return UnlockFileEx(native(h), 0, MAXDWORD, MAXDWORD, &ov) ? 0 : GetLastError();
}

std::string error_text(SysError err) { return std::system_category().message(static_cast<int>(err)); }

bool is_not_found(SysError err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

#else

template <typename F>
long retry(F f)
{
    long r;
    do {
        r = static_cast<long>(f());
    } while (r < 0 && errno == EINTR);
    return r;
}

SysError sys_read_at(int fd, std::uint64_t offset, char* buf, std::size_t n, std::size_t& got)
{
    long r = retry([&] { return ::pread(fd, buf, n, static_cast<off_t>(offset)); });
    got = r > 0 ? static_cast<std::size_t>(r) : 0;
    return r < 0 ? static_cast<SysError>(errno) : 0;
}

SysError sys_write_at(int fd, std::uint64_t offset, const char* data, std::size_t n, std::size_t* written = nullptr)
{
    while (n > 0) {
        long r = retry([&] { return ::pwrite(fd, data, n, static_cast<off_t>(offset)); });
        if (r < 0)
            return static_cast<SysError>(errno);
        if (written)
            *written += static_cast<std::size_t>(r);
        data += r;
        n -= static_cast<std::size_t>(r);
        offset += static_cast<std::uint64_t>(r);
    }
    return 0;
}

SysError sys_append(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        long r = retry([&] { return ::write(fd, data, n); });
        if (r < 0)
            return static_cast<SysError>(errno);
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return 0;
}

SysError sys_size(int fd, std::uint64_t& size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return static_cast<SysError>(errno);
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

SysError sys_truncate(int fd, std::uint64_t size)
{
    return retry([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) < 0 ? static_cast<SysError>(errno) : 0;
}

SysError sys_sync(int fd)
{
    // Network drives may report a failed write only here.
#ifdef __APPLE__
    long r = retry([&] { return ::fsync(fd); });
#else
    long r = retry([&] { return ::fdatasync(fd); });
#endif
    return r < 0 && errno != EINVAL ? static_cast<SysError>(errno) : 0;
}

SysError sys_lock(int fd, LockKind kind)
{
    int op = kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH;
    return retry([&] { return ::flock(fd, op); }) < 0 ? static_cast<SysError>(errno) : 0;
}

SysError sys_unlock(int fd)
{
    return retry([&] { return ::flock(fd, LOCK_UN); }) < 0 ? static_cast<SysError>(errno) : 0;
}

std::string error_text(SysError err) { return std::generic_category().message(static_cast<int>(err)); }

bool is_not_found(SysError err) { return err == ENOENT; }

#endif

std::string shown(const std::filesystem::path& path)
{
    return "\"" + path_to_utf8(path) + "\"";
}

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, SysError err)
{
    throw FileError("Die Datei " + shown(path) + " konnte nicht " + what + " werden (" + error_text(err) + ").",
                    false);
}

enum class Kept { Untouched, Restored, Lost, Unknown };

FileError write_failure(const std::filesystem::path& path, SysError err, Kept kept, SysError restore_err)
{
    std::string message = "Die Datei " + shown(path) + " konnte nicht geschrieben werden (" + error_text(err) + ")";
    switch (kept) {
    case Kept::Untouched: message += "; ihr bisheriger Inhalt ist erhalten."; break;
    case Kept::Restored: message += "; ihr bisheriger Inhalt wurde wiederhergestellt."; break;
    case Kept::Lost:
        message += "; ihr bisheriger Inhalt konnte nicht wiederhergestellt werden (" + error_text(restore_err) + ").";
        break;
    case Kept::Unknown: message += "."; break;
    }
    return FileError(message, false);
}

} // namespace

#ifdef _WIN32
#define TELVA_HANDLE handle_
#else
#define TELVA_HANDLE fd_
#endif

LockedFile::LockedFile(const std::filesystem::path& path, OpenMode mode) : path_(path), mode_(mode)
{
    SysError err = 0;
#ifdef _WIN32
    DWORD access = GENERIC_READ | (mode == OpenMode::Read ? 0 : GENERIC_WRITE);
    DWORD disposition = mode == OpenMode::Append ? OPEN_ALWAYS : OPEN_EXISTING;
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        err = GetLastError();
    else
        handle_ = h;
#else
    // Close-on-exec: a spawned program must not inherit the handle, or it would keep our lock.
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::Append: flags |= O_RDWR | O_APPEND | O_CREAT; break;
    }
    fd_ = static_cast<int>(retry([&] { return ::open(path.c_str(), flags, 0666); }));
    if (fd_ < 0)
        err = static_cast<SysError>(errno);
#endif
    if (err != 0) {
        if (is_not_found(err))
            throw FileError("Die Datei " + shown(path) + " wurde nicht gefunden.", true);
        fail(path, "geöffnet", err);
    }
}

LockedFile::~LockedFile()
{
    if (locked_)
        sys_unlock(TELVA_HANDLE);
#ifdef _WIN32
    CloseHandle(native(handle_));
#else
    ::close(fd_);
#endif
}

namespace testing {
namespace {

thread_local LockHook lock_hook;
thread_local UnlockHook unlock_hook;
// Set while a hook runs, so that the locks it takes itself do not call it again.
thread_local bool in_hook = false;
std::mutex every_thread_mutex;
LockHook every_thread_hook;

class InHook {
public:
    InHook() { in_hook = true; }
    ~InHook() { in_hook = false; }
    InHook(const InHook&) = delete;
    InHook& operator=(const InHook&) = delete;
};

} // namespace

ScopedLockHook::ScopedLockHook(LockHook hook, HookScope scope) : scope_(scope)
{
    if (scope_ == HookScope::this_thread) {
        previous_ = std::exchange(lock_hook, std::move(hook));
    } else {
        std::lock_guard lock(every_thread_mutex);
        previous_ = std::exchange(every_thread_hook, std::move(hook));
    }
}

ScopedLockHook::~ScopedLockHook()
{
    if (scope_ == HookScope::this_thread) {
        lock_hook = std::move(previous_);
    } else {
        std::lock_guard lock(every_thread_mutex);
        every_thread_hook = std::move(previous_);
    }
}

ScopedUnlockHook::ScopedUnlockHook(UnlockHook hook) : previous_(std::exchange(unlock_hook, std::move(hook))) {}
ScopedUnlockHook::~ScopedUnlockHook() { unlock_hook = std::move(previous_); }

namespace {

void before_lock(const std::filesystem::path& path, LockKind kind)
{
    if (in_hook)
        return;
    LockHook every_thread;
    {
        std::lock_guard lock(every_thread_mutex);
        every_thread = every_thread_hook;
    }
    if (!lock_hook && !every_thread)
        return;
    const InHook running;
    if (lock_hook)
        lock_hook(path, kind);
    if (every_thread)
        every_thread(path, kind);
}

void before_unlock(const std::filesystem::path& path)
{
    if (in_hook || !unlock_hook)
        return;
    const InHook running;
    unlock_hook(path);
}

} // namespace

} // namespace testing

void LockedFile::lock(LockKind kind)
{
    testing::before_lock(path_, kind);
#ifdef _WIN32
    // Windows stacks locks instead of converting them.
    if (locked_)
        unlock();
#endif
    if (SysError err = sys_lock(TELVA_HANDLE, kind))
        throw LockException("Die Datei " + shown(path_) + " konnte nicht gesperrt werden (" + error_text(err) + ").");
    locked_ = true;
    kind_ = kind;
}

void LockedFile::unlock()
{
    // Closing the file releases the lock in any case, so a failed release leaves it unlocked here.
    locked_ = false;
    testing::before_unlock(path_);
    if (SysError err = sys_unlock(TELVA_HANDLE))
        throw LockException("Die Sperre der Datei " + shown(path_) + " konnte nicht aufgehoben werden ("
                            + error_text(err) + ").");
}

std::string LockedFile::read_all()
{
    std::uint64_t size = 0;
    if (SysError err = sys_size(TELVA_HANDLE, size))
        fail(path_, "gelesen", err);
    // One byte more than the size, so that a file that did not grow is read in one call.
    std::string out(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t len = 0;
    for (;;) {
        if (len == out.size())
            out.resize(out.size() * 2);
        std::size_t got = 0;
        if (SysError err = sys_read_at(TELVA_HANDLE, len, out.data() + len, out.size() - len, got))
            fail(path_, "gelesen", err);
        if (got == 0)
            break;
        len += got;
    }
    out.resize(len);
    return out;
}

void LockedFile::rewrite(std::string_view content)
{
    if (mode_ != OpenMode::ReadWrite)
        throw std::logic_error("LockedFile::rewrite needs OpenMode::ReadWrite");
    const std::string old = read_all();
    const std::size_t common = std::min(old.size(), content.size());

    // Growing the file is what runs out of space: do it first, while the old bytes are untouched.
    if (content.size() > old.size()) {
        SysError err = sys_write_at(TELVA_HANDLE, old.size(), content.data() + old.size(), content.size() - old.size());
        if (err == 0)
            err = sys_sync(TELVA_HANDLE);
        if (err != 0) {
            SysError cut = sys_truncate(TELVA_HANDLE, old.size());
            throw write_failure(path_, err, cut == 0 ? Kept::Untouched : Kept::Lost, cut);
        }
    }
    std::size_t overwritten = 0;
    SysError err = sys_write_at(TELVA_HANDLE, 0, content.data(), common, &overwritten);
    const bool overwrite_failed = err != 0;
    if (err == 0 && content.size() < old.size())
        err = sys_truncate(TELVA_HANDLE, content.size());
    if (err == 0)
        err = sys_sync(TELVA_HANDLE);
    if (err == 0)
        return;

    // Put back what was overwritten (all of it when the failure came later), then the old length.
    SysError restore = sys_write_at(TELVA_HANDLE, 0, old.data(), overwrite_failed ? overwritten : old.size());
    if (restore == 0)
        restore = sys_truncate(TELVA_HANDLE, old.size());
    if (restore == 0)
        restore = sys_sync(TELVA_HANDLE);
    throw write_failure(path_, err, restore == 0 ? Kept::Restored : Kept::Lost, restore);
}

void LockedFile::append(std::string_view bytes)
{
    if (mode_ == OpenMode::Read)
        throw std::logic_error("LockedFile::append needs a writable mode");
    std::uint64_t old_size = 0;
    SysError err = sys_size(TELVA_HANDLE, old_size);
    if (err == 0) {
        // An append handle writes at the end by itself; a read-write one at the size just taken.
        err = mode_ == OpenMode::Append ? sys_append(TELVA_HANDLE, bytes.data(), bytes.size())
                                        : sys_write_at(TELVA_HANDLE, old_size, bytes.data(), bytes.size());
    }
    if (err == 0)
        err = sys_sync(TELVA_HANDLE);
    if (err == 0)
        return;
    // Under our exclusive lock nobody else appended: cut a half-written row off again.
    if (!locked_ || kind_ != LockKind::Exclusive)
        throw write_failure(path_, err, Kept::Unknown, 0);
    SysError cut = sys_truncate(TELVA_HANDLE, old_size);
    throw write_failure(path_, err, cut == 0 ? Kept::Untouched : Kept::Lost, cut);
}

std::uint64_t LockedFile::size()
{
    std::uint64_t size = 0;
    if (SysError err = sys_size(TELVA_HANDLE, size))
        fail(path_, "gelesen", err);
    return size;
}

bool LockedFile::empty_or_ends_with_newline()
{
    const std::uint64_t size = this->size();
    if (size == 0)
        return true;
    char last = 0;
    std::size_t got = 0;
    if (SysError err = sys_read_at(TELVA_HANDLE, size - 1, &last, 1, got))
        fail(path_, "gelesen", err);
    return got == 1 && (last == '\n' || last == '\r');
}

#undef TELVA_HANDLE

} // namespace core
