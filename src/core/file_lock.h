#pragma once

// Whole-file locks on the handle that reads and writes: flock on POSIX, LockFileEx on Windows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace core {

// The lock call itself failed (a lock never fails for being busy: it waits).
class LockException : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opening, reading or writing failed; not_found() tells a missing file apart.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& message, bool not_found) : std::runtime_error(message), not_found_(not_found) {}
    bool not_found() const { return not_found_; }

private:
    bool not_found_;
};

enum class OpenMode {
    Read,      // existing file, reading only
    ReadWrite, // existing file, reading and writing, not truncated
    Append,    // created when missing, writes go to the end
};

enum class LockKind { Exclusive, Shared };

// An open file, its lock taken and released on the same handle. The destructor releases the lock
// and closes the file.
class LockedFile {
public:
    LockedFile(const std::filesystem::path& path, OpenMode mode); // throws FileError
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    void lock(LockKind kind); // waits until granted; throws LockException
    void unlock(); // throws LockException; the file counts as unlocked afterwards
    bool locked() const { return locked_; }

    std::string read_all(); // the whole file from its start, bytes as stored; throws FileError
    // Replaces the whole content (OpenMode::ReadWrite). The new bytes are complete before the file
    // is cut; when writing fails, the old bytes are written back and FileError is thrown.
    void rewrite(std::string_view content);
    // Writes at the end (OpenMode::Append or ReadWrite); under an exclusive lock a failed append
    // is cut off again. Throws FileError.
    void append(std::string_view bytes);
    bool empty_or_ends_with_newline();   // whether an append starts on a line of its own
    std::uint64_t size();                // the file's length in bytes; throws FileError

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    OpenMode mode_;
    bool locked_ = false;
    LockKind kind_ = LockKind::Exclusive;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Holds a lock for a scope.
class LockGuard {
public:
    LockGuard(LockedFile& file, LockKind kind) : file_(file) { file_.lock(kind); }
    ~LockGuard()
    {
        // A failed release cannot be reported from here; closing the file releases the lock.
        try {
            if (file_.locked())
                file_.unlock();
        } catch (const LockException&) {
        }
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    // Releases the lock at the normal end of an access, where a failed release is reported
    // (LockException).
    void release() { file_.unlock(); }

private:
    LockedFile& file_;
};

namespace testing {
// Called right before every lock that this thread takes; a test makes it throw LockException to
// reach the lock-failure paths, which real contention (a lock waits) never produces. The hook
// belongs to the thread that installed it, so another thread's locks (the background refresh)
// stay real; a test of a background thread's own locks installs it for every thread. A lock that
// the hook itself takes (another holder) does not call it again.
using LockHook = std::function<void(const std::filesystem::path& path, LockKind kind)>;
enum class HookScope { this_thread, every_thread };
class ScopedLockHook {
public:
    explicit ScopedLockHook(LockHook hook, HookScope scope = HookScope::this_thread);
    ~ScopedLockHook();
    ScopedLockHook(const ScopedLockHook&) = delete;
    ScopedLockHook& operator=(const ScopedLockHook&) = delete;

private:
    HookScope scope_;
    LockHook previous_;
};

// The same right before this thread releases a lock with unlock(), for the paths that report a
// failed release.
using UnlockHook = std::function<void(const std::filesystem::path& path)>;
class ScopedUnlockHook {
public:
    explicit ScopedUnlockHook(UnlockHook hook);
    ~ScopedUnlockHook();
    ScopedUnlockHook(const ScopedUnlockHook&) = delete;
    ScopedUnlockHook& operator=(const ScopedUnlockHook&) = delete;

private:
    UnlockHook previous_;
};
} // namespace testing

} // namespace core
