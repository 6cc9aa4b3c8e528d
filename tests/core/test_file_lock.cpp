/*
 * Tests LockedFile and its locks against real files and real competing processes. Helper processes
 * take a lock, report it with the line "locked" and keep it until their standard input is closed
 * or they are killed; their silence shows that a lock is held back. Other tests check reading,
 * appending and rewriting, what is left of a file when a write fails part-way, and the hooks that
 * can be put into locking and unlocking. Where two processes contend for a lock, the order
 * matters: the second starts after the first has reported its own.
 */
#include "core/file_lock.h"

#include "support.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using core::FileError;
using core::LockedFile;
using core::LockKind;
using core::OpenMode;

namespace {

// Long enough for a waiting helper to have reported a granted lock if it had one; the asserts
// never depend on it being exact.
constexpr int still_waiting_ms = 300;
constexpr int granted_ms = 15'000;

using Helper = testsupport::HelperProcess;

// Starts the process and returns without waiting for the lock, so callers read "locked" from it
// before they rely on it being held. A kind other than Shared is requested as exclusive.
std::unique_ptr<testsupport::LockHolder> hold(const fs::path& file, LockKind kind)
{
    return std::make_unique<testsupport::LockHolder>(file, testsupport::LockHolder::Options{.shared = kind == LockKind::Shared});
}

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::write_file(file_, "UUID;Anrede\r\n"); }

    testsupport::TempDir dir_;
    fs::path file_ = dir_ / "register.csv";
};

struct Contention {
    const char* name;
    LockKind holder;
    LockKind waiter;
    // True when the waiter must stay blocked until the holder lets go; in the table just the pair
    // of two shared locks has false.
    bool waits;
};

void PrintTo(const Contention& c, std::ostream* os) { *os << c.name; }

class LockContention : public FileLockTest, public ::testing::WithParamInterface<Contention> {};

TEST_P(LockContention, SecondProcessWaitsOnlyWhereTheKindsConflict)
{
    const Contention& c = GetParam();
    auto first = hold(file_, c.holder);
    ASSERT_TRUE(first->started());
    // The second process must not start earlier, or it could take the lock first and the roles
    // would be swapped.
    ASSERT_EQ(first->next_line(granted_ms), "locked") << first->errors();

    auto second = hold(file_, c.waiter);
    ASSERT_TRUE(second->started());
    if (c.waits) {
        EXPECT_TRUE(second->silent_for(still_waiting_ms)) << "lock granted while the other process holds it";
        // Closing its input tells the holder to release, and only then may the waiter report its
        // lock.
        first->close_stdin();
        EXPECT_EQ(first->next_line(granted_ms), "released");
        EXPECT_EQ(second->next_line(granted_ms), "locked") << second->errors();
    } else {
        // granted while the first still holds its lock
        EXPECT_EQ(second->next_line(granted_ms), "locked") << second->errors();
        first->close_stdin();
    }
    second->close_stdin();
    EXPECT_EQ(first->finish(), 0);
    EXPECT_EQ(second->finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LockContention,
                         ::testing::Values(Contention{"ExclusiveBlocksExclusive", LockKind::Exclusive, LockKind::Exclusive, true},
                                           Contention{"ExclusiveBlocksShared", LockKind::Exclusive, LockKind::Shared, true},
                                           Contention{"SharedBlocksExclusive", LockKind::Shared, LockKind::Exclusive, true},
                                           Contention{"SharedHoldersCoexist", LockKind::Shared, LockKind::Shared, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileLockTest, KilledHolderReleasesItsLock)
{
    auto holder = hold(file_, LockKind::Exclusive);
    ASSERT_EQ(holder->next_line(granted_ms), "locked") << holder->errors();
    auto waiter = hold(file_, LockKind::Exclusive);
    ASSERT_TRUE(waiter->silent_for(still_waiting_ms));

    // The holder gets no chance to unlock; the operating system drops the lock with the process,
    // which must be enough to let the waiter through.
    holder->kill();
    EXPECT_EQ(waiter->next_line(granted_ms), "locked") << waiter->errors();
    waiter->close_stdin();
    EXPECT_EQ(waiter->finish(), 0);
}

// unlock() releases the lock while the handle stays open, and the guard releases it at scope end.
TEST_F(FileLockTest, UnlockReleasesBeforeClose)
{
    LockedFile file(file_, OpenMode::ReadWrite);
    file.lock(LockKind::Exclusive);
    EXPECT_TRUE(file.locked());
    auto waiter = hold(file_, LockKind::Shared);
    ASSERT_TRUE(waiter->silent_for(still_waiting_ms));
    file.unlock();
    EXPECT_FALSE(file.locked());
    EXPECT_EQ(waiter->next_line(granted_ms), "locked") << waiter->errors();

    // Our exclusive request waits for the helper's shared lock; the guard releases ours.
    waiter->close_stdin();
    // Declared outside the block because this process has to outlive the guard: it waits while the
    // guard holds the lock and gets it when the block ends.
    std::unique_ptr<testsupport::LockHolder> next;
    {
        // Blocks until the helper has given up its shared lock. Its input was closed above; if it
        // were still open, both sides would wait for ever.
        core::LockGuard guard(file, LockKind::Exclusive);
        EXPECT_EQ(waiter->finish(), 0);
        next = hold(file_, LockKind::Exclusive);
        EXPECT_TRUE(next->silent_for(still_waiting_ms));
    }
    EXPECT_FALSE(file.locked());
    EXPECT_EQ(next->next_line(granted_ms), "locked") << next->errors();
    next->close_stdin();
    EXPECT_EQ(next->finish(), 0);
}

// Competing read-change-rewrite cycles lose nothing when the lock orders them.
TEST_F(FileLockTest, ProcessesRewritingUnderTheLockLoseNoUpdate)
{
    // Four helpers with 25 rounds each must bring the 0 to exactly 100; two that read the same
    // number before writing would leave less.
    testsupport::write_file(file_, "0\n");
    constexpr int processes = 4;
    constexpr int times = 25;
    std::vector<std::unique_ptr<Helper>> counters;
    for (int i = 0; i < processes; ++i) {
        counters.push_back(std::make_unique<Helper>(
            "lock_counter", QStringList{QString::fromStdString(file_.string()), QString::number(times)}));
    }
    for (auto& counter : counters)
        EXPECT_EQ(counter->finish(), 0) << counter->errors();
    EXPECT_EQ(testsupport::read_file(file_), std::to_string(processes * times) + "\n");
}

TEST_F(FileLockTest, AppendCreatesTheFileAndWritesAtItsEnd)
{
    const fs::path vouchers = dir_ / "qrcodes.csv";
    {
        LockedFile file(vouchers, OpenMode::Append);
        core::LockGuard guard(file, LockKind::Exclusive);
        EXPECT_TRUE(file.empty_or_ends_with_newline());
        file.append("UUID;OwnerUUID\r\n");
        file.append("v1;o1\r\n");
        EXPECT_EQ(file.read_all(), "UUID;OwnerUUID\r\nv1;o1\r\n");
    }
    EXPECT_EQ(testsupport::read_file(vouchers), "UUID;OwnerUUID\r\nv1;o1\r\n");
}

TEST_F(FileLockTest, EmptyOrEndsWithNewline)
{
    // The last byte decides: a lone CR counts as a line end, but a line feed followed by a closing
    // quote does not. After a;b a new row would run on in the same line.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true}, {"a;b", false}, {"a;b\n", true}, {"a;b\r\n", true}, {"a;b\r", true}, {"a;\"b\n\"", false},
    };
    for (const auto& [content, expected] : cases) {
        testsupport::write_file(file_, content);
        LockedFile file(file_, OpenMode::Append);
        EXPECT_EQ(file.empty_or_ends_with_newline(), expected) << content;
    }
}

TEST_F(FileLockTest, ReadWriteKeepsTheContentUntilRewritten)
{
    const std::string old = "UUID;Anrede\r\nu1;Herr\r\nu2;Frau\r\n";
    testsupport::write_file(file_, old);
    LockedFile file(file_, OpenMode::ReadWrite);
    core::LockGuard guard(file, LockKind::Exclusive);
    EXPECT_EQ(file.read_all(), old);
    // Shorter, longer and empty in turn, each written over the one before. The shorter one must
    // leave no tail of the old rows, and the empty one must bring the length to zero.
    for (const std::string& content : {std::string("UUID;Anrede\nu1;Herr\n"), old + "u3;Divers\r\n", std::string()}) {
        file.rewrite(content);
        EXPECT_EQ(file.read_all(), content);
        EXPECT_EQ(testsupport::read_file(file_), content);
    }
    // append has to find the end of the content just rewritten, not a position left from before.
    file.rewrite(old);
    file.append("u3;Divers\r\n");
    EXPECT_EQ(testsupport::read_file(file_), old + "u3;Divers\r\n");
}

// The bytes read for a rewrite are the file's, also for a file large enough to be read in parts
// at once, and a rewrite that takes them writes what a plain one writes.
TEST_F(FileLockTest, ReadForRewriteGivesTheFileAndTheRewriteGoesFromThere)
{
    std::string large;
    for (int i = 0; large.size() < (std::size_t{16} << 20) + 3; ++i)
        large += std::to_string(i) + ";Herr;Max\r\n";
    // The loop overshoots, then the text is cut to 16777219 bytes. The three bytes past 16 MiB
    // keep it from dividing evenly into power-of-two parts.
    large.resize((std::size_t{16} << 20) + 3);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"small", "UUID;Anrede\r\nu1;Herr\r\n"}, {"empty", ""}, {"read in parts", large}};
    for (const auto& [name, old] : files) {
        SCOPED_TRACE(name);
        testsupport::write_file(file_, old);
        LockedFile file(file_, OpenMode::ReadWrite);
        core::LockGuard guard(file, LockKind::Exclusive);
        ASSERT_TRUE(file.read_for_rewrite() == old);
        const std::string content = old.substr(0, old.size() / 2) + "neu;Frau\r\n";
        // The second argument counts the leading bytes that are the same in old and new content.
        // The small file has 22 bytes, so 11 stay, the text UUID;Anrede, and the new row follows
        // straight after.
        file.rewrite(content, old.size() / 2);
        EXPECT_TRUE(testsupport::read_file(file_) == content);
    }
    // The handle and guard of the last pass are gone, so the shared lock is free to take. It is
    // not enough for read_for_rewrite, which refuses it with a logic_error.
    LockedFile shared(file_, OpenMode::ReadWrite);
    core::LockGuard guard(shared, LockKind::Shared);
    EXPECT_THROW(shared.read_for_rewrite(), std::logic_error);
}

TEST_F(FileLockTest, MissingFileIsNotFoundExceptForAppend)
{
    const fs::path missing = dir_ / "fehlt.csv";
    for (OpenMode mode : {OpenMode::Read, OpenMode::ReadWrite}) {
        try {
            LockedFile file(missing, mode);
            ADD_FAILURE() << "opened a missing file";
        } catch (const FileError& e) {
            EXPECT_TRUE(e.not_found());
            EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
        }
    }
    // Append creates a missing file but not the folder it should lie in.
    try {
        LockedFile file(dir_ / "kein_ordner" / "qrcodes.csv", OpenMode::Append);
        ADD_FAILURE() << "appended in a missing folder";
    } catch (const FileError& e) {
        EXPECT_TRUE(e.not_found());
    }
    // A folder is there but cannot be opened for writing, so the error must not claim that it was
    // not found.
    try {
        LockedFile file(dir_.path(), OpenMode::ReadWrite);
        ADD_FAILURE() << "opened a folder for writing";
    } catch (const FileError& e) {
        EXPECT_FALSE(e.not_found());
    }
}

#ifndef _WIN32

// The descriptor of our own open file, found through the process's descriptor table.
int descriptor_of(const fs::path& file)
{
    // The links in /proc/self/fd hold resolved paths, so the path is resolved too, or a symbolic
    // link on the way to the temporary folder would hide the match.
    const fs::path target = fs::canonical(file);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The overload with an error code does not throw when an entry cannot be read; that entry
        // is passed over.
        if (fs::read_symlink(entry.path(), ec) == target && !ec)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

TEST_F(FileLockTest, FailingLockCallThrowsLockException)
{
    if (!fs::exists("/proc/self/fd"))
        GTEST_SKIP() << "no /proc";
    LockedFile file(file_, OpenMode::Read);
    int fd = descriptor_of(file_);
    ASSERT_GE(fd, 0);
    ::close(fd); // the lock call now meets a bad descriptor
    EXPECT_THROW(file.lock(LockKind::Exclusive), core::LockException);
    // The failed call must leave locked() false, or the object would claim a lock it does not
    // have.
    EXPECT_FALSE(file.locked());
}

struct LimitedWrite {
    const char* name;
    const char* how;
    long limit;    // the process's file size limit, relative to the old size
    long new_size; // the size the write would give the file, relative to the old size
    const char* outcome;
};

void PrintTo(const LimitedWrite& c, std::ostream* os) { *os << c.name; }

class FailingWrite : public FileLockTest, public ::testing::WithParamInterface<LimitedWrite> {};

// A write past the process's file size limit fails with EFBIG for real.
TEST_P(FailingWrite, OldContentSurvivesAndTheFailureIsReported)
{
    const LimitedWrite& c = GetParam();
    std::string old;
    // A line has 85 bytes in UTF-8, so the old content has 8500, which leaves room for a limit
    // 4000 below it.
    for (int i = 0; i < 100; ++i)
        old += "0b8e2f7a-1c2d-4e5f-8a9b-0c1d2e3f4a5b;Herr;Max;Müller;Hauptstraße;1;Erlwiese;48900\r\n";
    testsupport::write_file(file_, old);
    const long old_size = static_cast<long>(old.size());
    const QString limit = QString::number(old_size + c.limit);
    const bool append = std::string(c.how) == "append";
    // The helper takes the number of bytes to write, not the final size. A rewrite with new_size
    // 1001 writes 9501 against a limit of 9500; the append writes 4000 from 8500 on and is stopped
    // at 9500.
    const long bytes = old_size + c.new_size - (append ? old_size : 0);

    Helper writer("limited_write",
                  QStringList{QString::fromStdString(file_.string()), limit, c.how, QString::number(bytes)});
    EXPECT_EQ(writer.finish(), 3) << writer.errors();
    const std::string message = writer.all_output();
    EXPECT_NE(message.find("konnte nicht geschrieben werden"), std::string::npos) << message;
    EXPECT_NE(message.find(c.outcome), std::string::npos) << message;
    EXPECT_EQ(testsupport::read_file(file_), old);

    // A write that stays within the limit goes through.
    Helper small("limited_write", QStringList{QString::fromStdString(file_.string()), limit, c.how, "500"});
    EXPECT_EQ(small.finish(), 0) << small.all_output() << small.errors();
    EXPECT_EQ(testsupport::read_file(file_).size(), append ? old.size() + 500 : 500);
}

// In the shorter rewrite 7500 bytes meet a limit of 4500, so old bytes have been overwritten when
// it fails and must be put back. In the others the limit lies beyond the old 8500 bytes.
INSTANTIATE_TEST_SUITE_P(
    Writes, FailingWrite,
    ::testing::Values(
        LimitedWrite{"RewriteFarOverTheLimit", "rewrite", 1000, 1 << 20, "ihr bisheriger Inhalt ist erhalten"},
        LimitedWrite{"RewriteOneByteOver", "rewrite", 1000, 1001, "ihr bisheriger Inhalt ist erhalten"},
        // the file is already longer than allowed: overwriting its own bytes fails half-way
        LimitedWrite{"ShorterRewriteFailingHalfWay", "rewrite", -4000, -1000,
                     "ihr bisheriger Inhalt wurde wiederhergestellt"},
        LimitedWrite{"AppendCutOffHalfWay", "append", 1000, 4000, "ihr bisheriger Inhalt ist erhalten"}),
    [](const auto& info) { return std::string(info.param.name); });

// A full file system: a rewrite that needs more room than is left fails with ENOSPC.
TEST_F(FileLockTest, RewriteOnFullFileSystemKeepsOldContent)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path mnt = dir_ / "voll";
    fs::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts on each way out of the test from here on, also after a failed check, and before the
    // fixture's dir_ is destroyed.
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};

    const fs::path file = mnt / "register.csv";
    const std::string old = "UUID;Anrede;Vorname\r\nu1;Herr;Max\r\n";
    testsupport::write_file(file, old);
    {
        // Fill what is left of the file system.
        LockedFile filler(mnt / "filler", OpenMode::Append);
        // A thousand blocks are about 4 MB against 64 KB, so the loop has to fail long before its
        // end.
        const std::string block(4096, 'f');
        try {
            for (int i = 0; i < 1000; ++i)
                filler.append(block);
            FAIL() << "the tmpfs did not fill up";
        } catch (const FileError&) {
        }
    }
    LockedFile f(file, OpenMode::ReadWrite);
    core::LockGuard guard(f, LockKind::Exclusive);
    EXPECT_THROW(f.rewrite(old + std::string(64 * 1024, 'n')), FileError);
    EXPECT_EQ(f.read_all(), old);
    EXPECT_EQ(testsupport::read_file(file), old);
    // Writing the same length needs no new room.
    const std::string same(old.size(), 's');
    f.rewrite(same);
    EXPECT_EQ(testsupport::read_file(file), same);
}

#endif

} // namespace

TEST_F(FileLockTest, TheLockHookFailsOnlyTheLocksOfTheThreadThatInstalledIt)
{
    const fs::path vouchers = dir_ / "qrcodes.csv";
    testsupport::write_file(vouchers, "UUID\r\n");
    std::vector<std::pair<fs::path, LockKind>> seen;
    {
        // The hook's exception leaves through lock(), which gives a failing lock without a broken
        // file.
        core::testing::ScopedLockHook hook([&](const fs::path& path, LockKind kind) {
            seen.emplace_back(path, kind);
            throw core::LockException("Sperren fehlgeschlagen");
        });
        LockedFile file(vouchers, OpenMode::Read);
        EXPECT_THROW(file.lock(LockKind::Shared), core::LockException);
        EXPECT_FALSE(file.locked());

        bool other_thread_locked = false;
        // A thread without a hook of its own: its lock must succeed, and as seen holds one entry
        // afterwards, the hook was not called for it.
        std::thread([&] {
            LockedFile other(vouchers, OpenMode::Read);
            core::LockGuard guard(other, LockKind::Exclusive);
            other_thread_locked = other.locked();
        }).join();
        EXPECT_TRUE(other_thread_locked);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, vouchers);
    EXPECT_EQ(seen[0].second, LockKind::Shared);

    LockedFile file(vouchers, OpenMode::Read);
    EXPECT_NO_THROW(file.lock(LockKind::Exclusive)) << "the hook ends with its scope";
}

TEST_F(FileLockTest, AHookForEveryThreadReachesOtherThreadsAndALockInsideAHookDoesNotCallItAgain)
{
    std::vector<std::string> seen;
    std::mutex seen_mutex;
    {
        core::testing::ScopedLockHook hook(
            [&](const fs::path& path, LockKind) {
                {
                    // The hook may run on any thread, so the list needs a mutex. It is let go
                    // before the inner lock is taken.
                    std::lock_guard lock(seen_mutex);
                    seen.push_back(path.filename().string());
                }
                // Another holder taken from inside the hook: no second call for its lock.
                LockedFile other(dir_ / "anderes.csv", OpenMode::Append);
                core::LockGuard guard(other, LockKind::Exclusive);
            },
            core::testing::HookScope::every_thread);
        std::thread([&] {
            LockedFile file(file_, OpenMode::Read);
            core::LockGuard guard(file, LockKind::Exclusive);
        }).join();
        LockedFile file(file_, OpenMode::Read);
        core::LockGuard guard(file, LockKind::Shared);
    }
    // One entry for each outer lock; anderes.csv is missing because a lock taken inside the hook
    // does not call it.
    EXPECT_EQ(seen, (std::vector<std::string>{"register.csv", "register.csv"}));

    LockedFile file(file_, OpenMode::Read);
    file.lock(LockKind::Exclusive);
    {
        core::testing::ScopedUnlockHook failing([](const fs::path&) { throw core::LockException("Freigabe fehlgeschlagen"); });
        EXPECT_THROW(file.unlock(), core::LockException);
    }
    // Although unlock threw, the object counts as unlocked and can be locked again below.
    EXPECT_FALSE(file.locked());
    EXPECT_NO_THROW(file.lock(LockKind::Exclusive)) << "the hooks end with their scope";
    EXPECT_NO_THROW(file.unlock());
}
