#include "core/file_lock.h"

#include "core/console.h"
#include "core/file_sys.h"
#include "core/parallel.h"
#include "core/paths.h"
#include "core/rewrite_journal.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <future>
#include <utility>
#include <vector>

namespace core {

namespace {

using file_sys::Error;

std::string shown(const std::filesystem::path& path)
{
    return "\"" + path_to_utf8(path) + "\"";
}

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, Error err)
{
    throw FileError("Die Datei " + shown(path) + " konnte nicht " + what + " werden (" + file_sys::error_text(err) + ").",
                    false);
}

enum class Kept { Untouched, Restored, ByJournal, Lost, Unknown };

FileError write_failure(const std::filesystem::path& path, Error err, Kept kept, Error restore_err)
{
    std::string message =
        "Die Datei " + shown(path) + " konnte nicht geschrieben werden (" + file_sys::error_text(err) + ")";
    switch (kept) {
    case Kept::Untouched: message += "; ihr bisheriger Inhalt ist erhalten."; break;
    case Kept::Restored: message += "; ihr bisheriger Inhalt wurde wiederhergestellt."; break;
    case Kept::ByJournal:
        message += "; ihr bisheriger Inhalt wird beim nächsten Zugriff wiederhergestellt ("
                   + file_sys::error_text(restore_err) + ").";
        break;
    case Kept::Lost:
        message += "; ihr bisheriger Inhalt konnte nicht wiederhergestellt werden (" + file_sys::error_text(restore_err)
                   + ").";
        break;
    case Kept::Unknown: message += "."; break;
    }
    return FileError(message, false);
}

file_sys::Access access_of(OpenMode mode)
{
    switch (mode) {
    case OpenMode::Read: return file_sys::Access::Read;
    case OpenMode::ReadWrite: return file_sys::Access::ReadWrite;
    case OpenMode::ReadWriteCreate: return file_sys::Access::ReadWriteCreate;
    case OpenMode::Append: break;
    }
    return file_sys::Access::Append;
}

// Another program that keeps replacing the file would otherwise keep a lock waiting for ever.
constexpr int max_lock_attempts = 20;

// Writes in parts, so that a test can stop between two of them.
Error write_parts(file_sys::Handle h, std::uint64_t offset, std::string_view bytes, std::size_t& written,
                  testing::RewriteStep between)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t part = std::min(journal::part_bytes, bytes.size() - done);
        if (Error err = file_sys::write_at(h, offset + done, bytes.data() + done, part, &written))
            return err;
        // The sync that follows the last part then has less left to wait for.
        file_sys::start_writeback(h, offset + done, part);
        done += part;
        if (done < bytes.size())
            testing::detail::rewrite_step(between);
    }
    return 0;
}

// A file this large is read in parts at once: the copies and the first touch of every page of a
// fresh buffer then spread over several cores.
constexpr std::size_t parted_read_bytes = std::size_t{4} << 20;
constexpr std::size_t read_parts = 4;

// Reads up to n bytes from offset into `into`, fewer only at the end of the file; `len` learns how
// many, also when a read fails.
Error read_span(file_sys::Handle h, std::uint64_t offset, char* into, std::size_t n, std::size_t& len)
{
    len = 0;
    while (len < n) {
        std::size_t got = 0;
        if (Error err = file_sys::read_at(h, offset + len, into + len, n - len, got))
            return err;
        if (got == 0)
            break;
        len += got;
    }
    return 0;
}

// Reads [0, size) in read_parts parts at once; gives how many bytes from the start are read, less
// than size only when the file turned out shorter.
std::size_t read_in_parts(file_sys::Handle h, const std::filesystem::path& path, char* into, std::size_t size)
{
    std::array<Error, read_parts> errors{};
    std::array<std::size_t, read_parts> wanted{}, got{};
    in_parts(size, read_parts, [&](std::size_t p, std::size_t from, std::size_t to) {
        wanted[p] = to - from;
        errors[p] = read_span(h, from, into + from, to - from, got[p]);
    });
    for (Error err : errors) {
        if (err != 0)
            fail(path, "gelesen", err);
    }
    std::size_t whole = 0; // read without a gap from the start
    for (std::size_t p = 0; p < read_parts; ++p) {
        whole += got[p];
        if (got[p] < wanted[p])
            break;
    }
    return whole;
}

// Reads the whole file from its start into `out` (a std::string, or a buffer that is not
// zero-filled first), growing it should the file have grown meanwhile; `in_parts` lets a large
// file be read in parts at once.
template <class Buffer>
void read_whole(file_sys::Handle h, const std::filesystem::path& path, Buffer& out, bool in_parts = false)
{
    std::uint64_t size = 0;
    if (Error err = file_sys::size(h, size))
        fail(path, "gelesen", err);
    // One byte more than the size, so that a file that did not grow is read in one call.
    out.resize(static_cast<std::size_t>(size) + 1);
    std::size_t len = 0;
    if (in_parts && size >= parted_read_bytes)
        len = read_in_parts(h, path, out.data(), static_cast<std::size_t>(size));
    for (;;) {
        if (len == out.size())
            out.resize(out.size() * 2);
        std::size_t got = 0;
        if (Error err = file_sys::read_at(h, len, out.data() + len, out.size() - len, got))
            fail(path, "gelesen", err);
        if (got == 0)
            break;
        len += got;
    }
    out.resize(len);
}

} // namespace

#ifdef _WIN32
#define TELVA_HANDLE handle_
#else
#define TELVA_HANDLE fd_
#endif

std::filesystem::path journal_path(const std::filesystem::path& file) { return journal::path_for(file); }

// A journal written on a thread of its own while the new content is worked out.
struct LockedFile::Prepared {
    std::uint64_t from = 0;
    std::future<std::pair<Error, journal::Draft>> draft;
};

LockedFile::LockedFile(const std::filesystem::path& path, OpenMode mode) : path_(path), mode_(mode) { open(); }

LockedFile::~LockedFile()
{
    drop_prepared();
    if (locked_)
        file_sys::unlock(TELVA_HANDLE);
    file_sys::close(TELVA_HANDLE);
}

void LockedFile::prepare_rewrite(std::uint64_t from)
{
    if (prepared_ || !locked_ || kind_ != LockKind::Exclusive || !writable())
        return;
    if (!read_back_) {
        try {
            read_for_rewrite();
        } catch (const FileError&) {
            return; // no draft: rewrite() reads the file itself and reports what fails
        }
    }
    const auto h = TELVA_HANDLE;
    const std::filesystem::path journal = journal_path(path_);
    prepared_ = std::make_unique<Prepared>();
    prepared_->from = from;
    // The bytes stay until the draft is finished: dropping them waits for it (drop_read_back).
    const std::string_view old(read_back_->data(), read_back_->size());
    prepared_->draft = std::async(std::launch::async, [h, journal, from, old] {
        journal::Draft draft;
        const std::string_view tail = from <= old.size() ? old.substr(from) : std::string_view();
        const Error err = journal::begin(journal, tail, from + tail.size(), from, file_sys::permissions(h), draft);
        return std::pair{err, draft};
    });
}

void LockedFile::drop_prepared()
{
    if (!prepared_)
        return;
    // Also called on the way out of an error: nothing may escape from here.
    try {
        auto [err, draft] = prepared_->draft.get();
        if (err == 0)
            journal::discard(journal_path(path_), draft);
    } catch (...) {
    }
    prepared_.reset();
}

void LockedFile::drop_read_back()
{
    // A draft still being written from the bytes goes first.
    drop_prepared();
    read_back_.reset();
}

void LockedFile::open()
{
    file_sys::Handle h = file_sys::no_handle;
    if (Error err = file_sys::open(path_, access_of(mode_), h)) {
        if (file_sys::is_not_found(err))
            throw FileError("Die Datei " + shown(path_) + " wurde nicht gefunden.", true);
        fail(path_, "geöffnet", err);
    }
    TELVA_HANDLE = h;
}

namespace testing {
namespace {

thread_local LockHook lock_hook;
thread_local RewriteHook rewrite_hook;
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

ScopedRewriteHook::ScopedRewriteHook(RewriteHook hook) : previous_(std::exchange(rewrite_hook, std::move(hook))) {}
ScopedRewriteHook::~ScopedRewriteHook() { rewrite_hook = std::move(previous_); }
void detail::rewrite_step(RewriteStep step)
{
    if (rewrite_hook)
        rewrite_hook(step);
}
} // namespace testing

void LockedFile::lock(LockKind kind)
{
    drop_read_back();
    testing::before_lock(path_, kind);
    bool undone = false;
    for (int attempt = 1;; ++attempt) {
        take(kind);
        if (check_after_lock(undone) == AfterLock::Ready)
            return;
        if (attempt == max_lock_attempts)
            throw LockException("Die Datei " + shown(path_)
                                + " konnte nicht gesperrt werden (sie wurde während des Wartens immer wieder ersetzt).");
    }
}

void LockedFile::take(LockKind kind)
{
#ifdef _WIN32
    // Windows stacks locks instead of converting them.
    if (locked_)
        unlock();
#endif
    if (Error err = file_sys::lock(TELVA_HANDLE, kind == LockKind::Exclusive))
        throw LockException("Die Datei " + shown(path_) + " konnte nicht gesperrt werden (" + file_sys::error_text(err)
                            + ").");
    locked_ = true;
    kind_ = kind;
}

void LockedFile::release_quietly()
{
    if (locked_)
        file_sys::unlock(TELVA_HANDLE);
    locked_ = false;
}

LockedFile::AfterLock LockedFile::check_after_lock(bool& undone)
{
    // The lock only orders accesses to one file: another program may have put a new file at the
    // path (a spreadsheet saving, a backup restoring) or removed it while we waited.
    file_sys::Identity ours, named;
    Error err = file_sys::identity(TELVA_HANDLE, ours);
    if (err == 0)
        err = file_sys::identity(path_, named);
    if (err != 0 || ours != named) {
        release_quietly();
        file_sys::close(TELVA_HANDLE);
        TELVA_HANDLE = file_sys::no_handle;
        open();
        return AfterLock::Again;
    }
    std::error_code ec;
    // Once undone through a writing handle, a journal still there could not be removed; it was
    // used or found unusable then.
    if (undone || !std::filesystem::is_regular_file(journal_path(path_), ec))
        return AfterLock::Ready;
    undone = true;
    return undo_interrupted_rewrite();
}

LockedFile::AfterLock LockedFile::undo_interrupted_rewrite()
{
    if (writable() && kind_ == LockKind::Exclusive) {
        restore_from_journal(journal_path(path_));
        return AfterLock::Ready;
    }
    // Undoing needs a handle that writes and the exclusive lock (on Windows a second handle cannot
    // write where this one holds a lock): let go, undo through one, then lock again.
    release_quietly();
    try {
        LockedFile writer(path_, OpenMode::ReadWrite);
        writer.lock(LockKind::Exclusive);
    } catch (const FileError& e) {
        if (e.not_found())
            throw;
        throw FileError("Die Datei " + shown(path_)
                            + " wurde bei einem unterbrochenen Schreibvorgang nicht wiederhergestellt und wird "
                              "deshalb nicht gelesen: "
                            + e.what(),
                        false);
    }
    return AfterLock::Again;
}

void LockedFile::restore_from_journal(const std::filesystem::path& journal)
{
    const std::string named = "Die Sicherungsdatei " + shown(journal) + " der Datei " + shown(path_);
    journal::Record record;
    Error err = 0;
    switch (journal::read(journal, record, err)) {
    case journal::Found::None: return;
    case journal::Found::Unreadable:
        throw FileError(named + " konnte nicht gelesen werden (" + file_sys::error_text(err) + ").", false);
    case journal::Found::Incomplete:
        // Cut short while it was written, before anything of the file was overwritten. Left
        // behind it would only be read again, never used.
        journal::remove(journal);
        return;
    case journal::Found::Complete: break;
    }
    std::uint64_t now = 0;
    if ((err = file_sys::size(TELVA_HANDLE, now)) != 0)
        fail(path_, "gelesen", err);
    if (!record.fits(now)) {
        // No state of that rewrite has this length: the file was replaced since.
        if ((err = journal::remove(journal)) != 0)
            throw FileError(named + " konnte nicht entfernt werden (" + file_sys::error_text(err) + ").", false);
        console::line(named + " passte nicht zu ihr und wurde verworfen.");
        return;
    }
    std::size_t written = 0;
    err = write_parts(TELVA_HANDLE, record.from, record.old_tail, written, testing::RewriteStep::RestorePart);
    if (err == 0)
        err = file_sys::truncate(TELVA_HANDLE, record.old_size);
    if (err == 0)
        err = file_sys::sync(TELVA_HANDLE);
    if (err != 0)
        throw FileError("Ein unterbrochener Schreibvorgang in der Datei " + shown(path_)
                            + " konnte nicht rückgängig gemacht werden (" + file_sys::error_text(err) + ").",
                        false);
    // Until the journal is gone, the next lock undoes it again, which changes nothing now.
    if ((err = journal::remove(journal)) != 0)
        throw FileError(named + " konnte nicht entfernt werden (" + file_sys::error_text(err) + ").", false);
    console::line("Ein unterbrochener Schreibvorgang in der Datei " + shown(path_) + " wurde rückgängig gemacht.");
}

void LockedFile::unlock()
{
    drop_read_back();
    // Closing the file releases the lock in any case, so a failed release leaves it unlocked here.
    locked_ = false;
    testing::before_unlock(path_);
    if (Error err = file_sys::unlock(TELVA_HANDLE))
        throw LockException("Die Sperre der Datei " + shown(path_) + " konnte nicht aufgehoben werden ("
                            + file_sys::error_text(err) + ").");
}

std::string LockedFile::read_all()
{
    std::string out;
    read_whole(TELVA_HANDLE, path_, out);
    return out;
}

Bytes LockedFile::read_bytes()
{
    Bytes out;
    read_whole(TELVA_HANDLE, path_, out, true);
    return out;
}

std::string_view LockedFile::read_for_rewrite()
{
    if (!locked_ || kind_ != LockKind::Exclusive || !writable())
        throw std::logic_error("LockedFile::read_for_rewrite needs the exclusive lock on a writable handle");
    drop_read_back();
    auto read = std::make_unique<Bytes>();
    read_whole(TELVA_HANDLE, path_, *read, true);
    read_back_ = std::move(read);
    return {read_back_->data(), read_back_->size()};
}

std::size_t LockedFile::read_at(std::uint64_t offset, char* into, std::size_t max)
{
    std::size_t len = 0;
    if (Error err = read_span(TELVA_HANDLE, offset, into, max, len))
        fail(path_, "gelesen", err);
    return len;
}

void LockedFile::rewrite(std::string_view content, std::size_t known_same)
{
    if (mode_ != OpenMode::ReadWrite && mode_ != OpenMode::ReadWriteCreate)
        throw std::logic_error("LockedFile::rewrite needs OpenMode::ReadWrite");
    // Once written, the bytes read for the rewrite are not the file's any more.
    struct DropReadBack {
        LockedFile& file;
        ~DropReadBack() { file.drop_read_back(); }
    } const drop_read_back_after{*this};
    std::string read;
    std::string_view old;
    if (read_back_) {
        old = std::string_view(read_back_->data(), read_back_->size());
    } else {
        read = read_all();
        old = read;
    }
    // Bytes that stay as they are need neither writing nor keeping.
    const std::size_t from = text::common_prefix(old, content, known_same);
    if (from == old.size() && from == content.size())
        return;
    const std::size_t common = std::min(old.size(), content.size());
    const auto h = TELVA_HANDLE;

    const std::filesystem::path journal = journal_path(path_);
    journal::Draft draft;
    bool drafted = false;
    if (prepared_) {
        auto [err, made] = prepared_->draft.get();
        const std::uint64_t prepared_from = prepared_->from;
        prepared_.reset();
        draft = made;
        drafted = err == 0;
        // Kept from an earlier byte on is kept enough; from a later one it would not undo all.
        if (drafted && (prepared_from > from || draft.old_size != old.size())) {
            journal::discard(journal, draft);
            drafted = false;
        }
    }
    Error journal_err = 0;
    if (!drafted)
        journal_err = journal::begin(journal, old.substr(from), old.size(), from,
                                     file_sys::permissions(h), draft);
    bool left_behind = false;
    if (journal_err == 0)
        journal_err = journal::seal(journal, draft, content.size(), left_behind);
    if (journal_err != 0 && left_behind) {
        // A complete journal that cannot be removed would later undo this rewrite.
        throw write_failure(path_, journal_err, Kept::Untouched, 0);
    }
    // Without room or rights for a journal the rewrite goes ahead as before, the old bytes kept in
    // memory to be written back when writing fails.
    const bool journaled = journal_err == 0;
    const auto drop_journal = [&] { return journaled ? journal::remove(journal) : Error(0); };

    // Growing the file is what runs out of space: do it first, while the old bytes are untouched.
    if (content.size() > old.size()) {
        Error err = file_sys::write_at(h, old.size(), content.data() + old.size(), content.size() - old.size());
        if (err == 0 && !journaled)
            err = file_sys::sync(h);
        if (err != 0) {
            Error cut = file_sys::truncate(h, old.size());
            if (cut == 0)
                cut = drop_journal();
            throw write_failure(path_, err, cut == 0 ? Kept::Untouched : journaled ? Kept::ByJournal : Kept::Lost, cut);
        }
    }
    std::size_t overwritten = 0;
    Error err = write_parts(h, from, content.substr(from, common - from), overwritten,
                            testing::RewriteStep::OverwritePart);
    const bool overwrite_failed = err != 0;
    if (err == 0)
        testing::detail::rewrite_step(testing::RewriteStep::Overwritten);
    if (err == 0 && content.size() < old.size())
        err = file_sys::truncate(h, content.size());
    if (err == 0)
        err = file_sys::sync(h);
    if (err == 0) {
        testing::detail::rewrite_step(testing::RewriteStep::Synced);
        err = drop_journal();
        if (err == 0)
            return;
        // The journal would undo the new content at the next lock: have the old content now, as
        // the failure says.
    }

    // Put back what was overwritten (all of it when the failure came later), then the old length.
    const std::size_t back = overwrite_failed ? overwritten : old.size() - from;
    Error restore = file_sys::write_at(h, from, old.data() + from, back);
    if (restore == 0)
        restore = file_sys::truncate(h, old.size());
    if (restore == 0)
        restore = file_sys::sync(h);
    if (restore == 0) {
        // A journal left behind now holds what the file holds: undoing it changes nothing.
        drop_journal();
        throw write_failure(path_, err, Kept::Restored, 0);
    }
    throw write_failure(path_, err, journaled ? Kept::ByJournal : Kept::Lost, restore);
}

void LockedFile::append(std::string_view bytes)
{
    if (mode_ == OpenMode::Read)
        throw std::logic_error("LockedFile::append needs a writable mode");
    drop_read_back();
    std::uint64_t old_size = 0;
    Error err = file_sys::size(TELVA_HANDLE, old_size);
    if (err == 0) {
        // An append handle writes at the end by itself; a read-write one at the size just taken.
        err = mode_ == OpenMode::Append ? file_sys::append(TELVA_HANDLE, bytes.data(), bytes.size())
                                        : file_sys::write_at(TELVA_HANDLE, old_size, bytes.data(), bytes.size());
    }
    if (err == 0)
        err = file_sys::sync(TELVA_HANDLE);
    if (err == 0)
        return;
    // Under our exclusive lock nobody else appended: cut a half-written row off again.
    if (!locked_ || kind_ != LockKind::Exclusive)
        throw write_failure(path_, err, Kept::Unknown, 0);
    Error cut = file_sys::truncate(TELVA_HANDLE, old_size);
    throw write_failure(path_, err, cut == 0 ? Kept::Untouched : Kept::Lost, cut);
}

std::uint64_t LockedFile::size()
{
    std::uint64_t size = 0;
    if (Error err = file_sys::size(TELVA_HANDLE, size))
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
    if (Error err = file_sys::read_at(TELVA_HANDLE, size - 1, &last, 1, got))
        fail(path_, "gelesen", err);
    return got == 1 && (last == '\n' || last == '\r');
}

#undef TELVA_HANDLE

} // namespace core
