#pragma once

// Whole-file locks on the handle that reads and writes: flock on POSIX, LockFileEx on Windows.

#include "core/bytes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
    Read,            // existing file, reading only
    ReadWrite,       // existing file, reading and writing, not truncated
    ReadWriteCreate, // as ReadWrite, created (empty) when missing
    Append,          // created when missing, writes go to the end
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

    // Waits until granted. Once granted, the handle is the file the path names now: when another
    // program replaced or deleted the file meanwhile, the handle is opened anew on what the path
    // names, so a deleted file is then a missing one (FileError with not_found(), or created again
    // by the modes that create). A rewrite that was interrupted (its journal is there) is undone
    // under the exclusive lock before the lock counts as granted, with one console line. Throws
    // LockException when the lock call fails, FileError when reopening or undoing fails.
    void lock(LockKind kind);
    void unlock(); // throws LockException; the file counts as unlocked afterwards
    bool locked() const { return locked_; }

    std::string read_all(); // the whole file from its start, bytes as stored; throws FileError
    Bytes read_bytes();     // the same into memory that the read fills without clearing it first
    // The whole file as read_all() reads it, for a rewrite under this same exclusive lock on a
    // writable handle: the handle keeps the bytes, so that rewrite() and prepare_rewrite() take the
    // old bytes from them instead of reading the file again. The view stays valid until the lock is
    // taken again or released, or this handle writes. Throws FileError.
    std::string_view read_for_rewrite();
    // Up to `max` bytes from `offset` on into `into`; fewer only at the end of the file (0 past
    // it). Throws FileError.
    std::size_t read_at(std::uint64_t offset, char* into, std::size_t max);
    // Replaces the whole content in place (OpenMode::ReadWrite or ReadWriteCreate), under the
    // exclusive lock. The old bytes from the first changed one on go into a journal beside the file
    // first (journal_path), so that a crash half-way can be undone by the next lock; the journal
    // goes once the new content and length are on disk. When writing fails, the old bytes are
    // written back and FileError is thrown. `known_same` is how many leading bytes of content the
    // caller already knows to equal the file's (never more than really do): the search for the
    // first changed byte starts there.
    void rewrite(std::string_view content, std::size_t known_same = 0);
    // For a large rewrite whose new content takes a while to work out: under the exclusive lock,
    // starts writing the journal of the bytes from `from` on (the first one the rewrite is known
    // to change) on a thread of its own, so that it is on disk by the time rewrite() needs it; the
    // old bytes are those of read_for_rewrite(), which it calls unless the caller did. Without a
    // rewrite, the journal is removed again before the lock is released.
    void prepare_rewrite(std::uint64_t from);
    // Writes at the end (OpenMode::Append or ReadWrite); under an exclusive lock a failed append
    // is cut off again. Throws FileError.
    void append(std::string_view bytes);
    bool empty_or_ends_with_newline();   // whether an append starts on a line of its own
    std::uint64_t size();                // the file's length in bytes; throws FileError

    const std::filesystem::path& path() const { return path_; }

private:
    enum class AfterLock { Ready, Again };
    void open();
    void take(LockKind kind);
    void release_quietly();
    AfterLock check_after_lock(bool& undone);
    AfterLock undo_interrupted_rewrite();
    void restore_from_journal(const std::filesystem::path& journal);
    void drop_prepared();
    void drop_read_back(); // the bytes of read_for_rewrite(), once they may no longer be the file's
    bool writable() const { return mode_ != OpenMode::Read; }

    std::filesystem::path path_;
    OpenMode mode_;
    bool locked_ = false;
    LockKind kind_ = LockKind::Exclusive;
    struct Prepared;
    std::unique_ptr<Prepared> prepared_;
    std::unique_ptr<Bytes> read_back_; // what read_for_rewrite() read
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The rollback journal of a file's rewrite: "<name>-journal" in the same folder. It exists only
// while a rewrite runs, or after one was interrupted.
std::filesystem::path journal_path(const std::filesystem::path& file);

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

// The points of a rewrite where a test stops the process (and kills it) to see what the next
// access makes of the file. Called on the thread that rewrites.
enum class RewriteStep {
    JournalPart,    // a part of the journal is written, more follows: the journal is incomplete
    JournalWritten, // the journal is on disk, nothing of the file is overwritten yet
    OverwritePart,  // a part of the new bytes is written over the old ones, more follows
    Overwritten,    // every new byte is written, the file's length is not set yet
    Synced,         // new content and length are on disk, the journal is still there
    RestorePart,    // undoing an interrupted rewrite: a part of the old bytes is back
};
using RewriteHook = std::function<void(RewriteStep step)>;
class ScopedRewriteHook {
public:
    explicit ScopedRewriteHook(RewriteHook hook);
    ~ScopedRewriteHook();
    ScopedRewriteHook(const ScopedRewriteHook&) = delete;
    ScopedRewriteHook& operator=(const ScopedRewriteHook&) = delete;

private:
    RewriteHook previous_;
};
namespace detail {
void rewrite_step(RewriteStep step);
} // namespace detail
} // namespace testing

} // namespace core
