// A rewrite of a large file killed at several points by SIGKILL, in a process of its own: the next
// access finds either the complete old or the complete new file, and no journal.

#include "core/file_lock.h"
#include "core/text.h"

#include "support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <random>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using core::LockedFile;
using core::LockKind;
using core::OpenMode;

namespace {

constexpr int wait_ms = 30'000;

// Rows that differ from the first one on, so that the whole file is overwritten; several MiB,
// so that journal and overwrite each take several parts.
std::string rows(const char* tag, int count)
{
    std::string out = "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\r\n";
    for (int i = 0; i < count; ++i)
        out += std::to_string(i) + ";" + tag + ";2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig;\r\n";
    return out;
}

const std::string old_content = rows("alt", 40'000);
const std::string grown = rows("neu-und-laenger", 40'000);
const std::string shrunk = rows("n", 36'000);

const std::string undone_line_start = "Ein unterbrochener Schreibvorgang in der Datei";

class Victim {
public:
    explicit Victim(const QStringList& args)
    {
        process_.start(QString::fromStdString(testsupport::build_program("rewrite_victim").string()), args);
        process_.waitForStarted(wait_ms);
    }
    ~Victim() { kill(); }
    std::string next_line()
    {
        while (!process_.canReadLine() && process_.waitForReadyRead(wait_ms)) {
        }
        return process_.readLine().trimmed().toStdString();
    }
    void kill()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill(); // SIGKILL
            process_.waitForFinished(wait_ms);
        }
    }
    std::string errors() { return process_.readAllStandardError().toStdString(); }

private:
    QProcess process_;
};

enum class Next { SharedRead, ExclusiveRead, Rewrite };

struct Kill {
    const char* step;
    int n;
    bool journal_complete; // the kill came after the journal was on disk
};

struct Access {
    const char* name;
    Next next;
};

struct Shape {
    const char* name;
    const std::string* content;
};

// How the rewrite gets the old bytes: reading the file itself, or from the read before it.
struct Form {
    const char* name;
    bool read_first;
};

// The access that comes after the kill; what it sees of the file and what it printed.
struct AfterKill {
    std::string seen;
    std::vector<std::string> lines;
};

AfterKill next_access(const fs::path& file, Next next)
{
    ::testing::internal::CaptureStdout();
    AfterKill out;
    {
        LockedFile f(file, next == Next::Rewrite ? OpenMode::ReadWrite : OpenMode::Read);
        core::LockGuard held(f, next == Next::SharedRead ? LockKind::Shared : LockKind::Exclusive);
        out.seen = f.read_all();
        if (next == Next::Rewrite) {
            f.rewrite(out.seen + "nach;dem;Abbruch\r\n");
            out.seen = f.read_all();
        }
    }
    std::istringstream in(::testing::internal::GetCapturedStdout());
    for (std::string line; std::getline(in, line);)
        out.lines.push_back(line);
    return out;
}

class KilledRewrite : public ::testing::TestWithParam<std::tuple<Kill, Shape, Access, Form>> {
protected:
    testsupport::TempDir dir;
    fs::path file = dir / "qrcodes.csv";
    fs::path new_content = dir / "neu.csv";
};

TEST_P(KilledRewrite, NextAccessFindsOldOrNewAndNoJournal)
{
    const auto& [kill, shape, access, form] = GetParam();
    testsupport::write_file(file, old_content);
    testsupport::write_file(new_content, *shape.content);

    QStringList args = {QString::fromStdString(file.string()), QString::fromStdString(new_content.string()), kill.step,
                        QString::number(kill.n)};
    if (form.read_first)
        args << "read-first";
    Victim victim(args);
    const std::string reached = victim.next_line();
    ASSERT_EQ(reached, kill.step) << victim.errors();
    victim.kill();
    EXPECT_TRUE(fs::exists(core::journal_path(file)));
    const std::string torn = testsupport::read_file(file);
    if (kill.journal_complete && std::string(kill.step) != "journal-written") {
        EXPECT_NE(torn, old_content) << "the kill came before anything was overwritten";
    }

    const AfterKill after = next_access(file, access.next);
    const std::string expected = access.next == Next::Rewrite ? old_content + "nach;dem;Abbruch\r\n" : old_content;
    EXPECT_TRUE(after.seen == expected) << "the file is neither the old one nor the new one (" << after.seen.size()
                                        << " bytes)";
    EXPECT_EQ(testsupport::read_file(file), expected);
    EXPECT_FALSE(fs::exists(core::journal_path(file)));
    if (kill.journal_complete) {
        ASSERT_EQ(after.lines.size(), 1u) << ::testing::PrintToString(after.lines);
        EXPECT_EQ(after.lines[0], undone_line_start + " \"" + file.string() + "\" wurde rückgängig gemacht.");
    } else {
        // An incomplete journal is dropped: the file was never touched.
        EXPECT_TRUE(after.lines.empty()) << ::testing::PrintToString(after.lines);
    }
}

const auto kill_points = ::testing::Values(Kill{"journal-part", 1, false}, Kill{"journal-part", 2, false},
                                           Kill{"journal-written", 1, true}, Kill{"overwrite-part", 1, true},
                                           Kill{"overwrite-part", 2, true}, Kill{"overwritten", 1, true},
                                           Kill{"synced", 1, true});
const auto shapes = ::testing::Values(Shape{"Growing", &grown}, Shape{"Shrinking", &shrunk});

std::string case_name(const ::testing::TestParamInfo<KilledRewrite::ParamType>& info)
{
    const Kill& k = std::get<0>(info.param);
    std::string step = k.step;
    std::erase(step, '-');
    return step + std::to_string(k.n) + "_" + std::get<1>(info.param).name + "_" + std::get<2>(info.param).name
           + std::get<3>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Points, KilledRewrite,
                         ::testing::Combine(kill_points, shapes,
                                            ::testing::Values(Access{"SharedRead", Next::SharedRead},
                                                              Access{"ExclusiveRead", Next::ExclusiveRead},
                                                              Access{"Rewrite", Next::Rewrite}),
                                            ::testing::Values(Form{"", false})),
                         case_name);
// The old bytes taken from the read before the rewrite: the same journal, the same undoing.
INSTANTIATE_TEST_SUITE_P(ReadFirst, KilledRewrite,
                         ::testing::Combine(kill_points, shapes,
                                            ::testing::Values(Access{"ExclusiveRead", Next::ExclusiveRead}),
                                            ::testing::Values(Form{"_ReadFirst", true})),
                         case_name);

TEST(KilledRewrite, UndoingThatIsKilledTooIsUndoneByTheNextAccess)
{
    testsupport::TempDir dir;
    const fs::path file = dir / "datenbank.csv";
    const fs::path new_content = dir / "neu.csv";
    testsupport::write_file(file, old_content);
    testsupport::write_file(new_content, grown);
    {
        Victim first({QString::fromStdString(file.string()), QString::fromStdString(new_content.string()),
                      "overwrite-part", "2"});
        ASSERT_EQ(first.next_line(), "overwrite-part") << first.errors();
    }
    {
        // The next workstation's lock starts to undo it and is killed half-way.
        Victim second({QString::fromStdString(file.string()), QString::fromStdString(new_content.string()),
                       "restore-part", "1"});
        ASSERT_EQ(second.next_line(), "restore-part") << second.errors();
    }
    const AfterKill after = next_access(file, Next::SharedRead);
    EXPECT_TRUE(after.seen == old_content);
    EXPECT_FALSE(fs::exists(core::journal_path(file)));
    EXPECT_EQ(after.lines.size(), 1u);
}

// Without stopping points: killed at whatever moment a delay ends, over and over.
TEST(KilledRewrite, KilledAtRandomMomentsLeavesOneOfTheTwoContents)
{
    testsupport::TempDir dir;
    const fs::path file = dir / "qrcodes.csv";
    testsupport::write_file(file, old_content);
    testsupport::write_file(dir / "a.csv", grown);
    testsupport::write_file(dir / "b.csv", shrunk);
    std::mt19937 random(20240305);
    std::uniform_int_distribution<int> delay_ms(0, 60);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        {
            Victim victim({QString::fromStdString(file.string()), QString::fromStdString((dir / "a.csv").string()),
                           QString::fromStdString((dir / "b.csv").string()), "loop"});
            ASSERT_EQ(victim.next_line(), "running") << victim.errors();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        }
        const AfterKill after = next_access(file, round % 2 ? Next::SharedRead : Next::ExclusiveRead);
        EXPECT_TRUE(after.seen == grown || after.seen == shrunk) << after.seen.size() << " bytes";
        EXPECT_FALSE(fs::exists(core::journal_path(file)));
    }
}

// Journals that must not be used: cut short, or written for a file that was replaced since.
TEST(Journal, OneThatDoesNotFitTheFileIsDroppedAndTheFileLeftAsItIs)
{
    testsupport::TempDir dir;
    const fs::path file = dir / "qrcodes.csv";
    const fs::path new_content = dir / "neu.csv";
    testsupport::write_file(file, old_content);
    testsupport::write_file(new_content, grown);
    {
        Victim victim({QString::fromStdString(file.string()), QString::fromStdString(new_content.string()),
                       "overwrite-part", "1"});
        ASSERT_EQ(victim.next_line(), "overwrite-part") << victim.errors();
    }
    const std::string journal = testsupport::read_file(core::journal_path(file));

    struct Case {
        const char* name;
        std::string journal;
        std::string file;
        const char* line; // the console line, or "" for none
    };
    const std::string replaced = "UUID;Anrede\r\nvon;anderswo\r\n";
    const Case cases[] = {
        {"cut short", journal.substr(0, journal.size() / 2), grown, ""},
        {"only a header", journal.substr(0, 40), grown, ""},
        {"one byte changed", journal.substr(0, 100) + "X" + journal.substr(101), grown, ""},
        {"a file put in place of the torn one", journal, replaced, "passte nicht zu ihr und wurde verworfen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(file, c.file);
        testsupport::write_file(core::journal_path(file), c.journal);
        const AfterKill after = next_access(file, Next::ExclusiveRead);
        EXPECT_TRUE(after.seen == c.file);
        EXPECT_FALSE(fs::exists(core::journal_path(file)));
        if (*c.line) {
            ASSERT_EQ(after.lines.size(), 1u);
            EXPECT_NE(after.lines[0].find(c.line), std::string::npos) << after.lines[0];
        } else {
            EXPECT_TRUE(after.lines.empty()) << ::testing::PrintToString(after.lines);
        }
    }
}

TEST(Journal, ARewriteThatCannotKeepOneStillWritesAndLeavesNoneBehind)
{
    testsupport::TempDir dir;
    const fs::path file = dir / "qrcodes.csv";
    testsupport::write_file(file, old_content);
    // A folder in the journal's place: no journal can be made there.
    fs::create_directory(core::journal_path(file));
    {
        LockedFile f(file, OpenMode::ReadWrite);
        core::LockGuard held(f, LockKind::Exclusive);
        f.rewrite(shrunk);
    }
    EXPECT_EQ(testsupport::read_file(file), shrunk);
    EXPECT_TRUE(fs::is_directory(core::journal_path(file)));
    LockedFile again(file, OpenMode::Read);
    EXPECT_NO_THROW(again.lock(LockKind::Shared));
}

// A prepared journal that no rewrite uses goes with the lock, and one that a rewrite uses is the
// one the rewrite keeps: killed after it, the next access puts the old content back. Drafted from
// the file or from the bytes read for the rewrite alike.
TEST(Journal, PreparedJournalIsUsedByTheRewriteOrRemovedWithTheLock)
{
    using core::testing::RewriteStep;
    for (const bool read_first : {false, true}) {
        SCOPED_TRACE(read_first ? "from the bytes read for the rewrite" : "from the file");
        testsupport::TempDir dir;
        const fs::path file = dir / "qrcodes.csv";
        testsupport::write_file(file, old_content);
        {
            LockedFile f(file, OpenMode::ReadWrite);
            core::LockGuard held(f, LockKind::Exclusive);
            if (read_first)
                f.read_for_rewrite();
            f.prepare_rewrite(100);
            held.release();
            EXPECT_FALSE(fs::exists(core::journal_path(file)));
        }
        std::vector<RewriteStep> steps;
        {
            core::testing::ScopedRewriteHook hook([&](RewriteStep step) {
                steps.push_back(step);
                if (step == RewriteStep::Synced) {
                    // What a crash right now would leave: the journal of the old bytes.
                    EXPECT_TRUE(fs::exists(core::journal_path(file)));
                    LockedFile other(file, OpenMode::Read);
                    EXPECT_EQ(other.read_all(), grown);
                }
            });
            LockedFile f(file, OpenMode::ReadWrite);
            core::LockGuard held(f, LockKind::Exclusive);
            const std::size_t from = core::text::common_prefix(old_content, grown) - 10;
            if (read_first) {
                EXPECT_EQ(f.read_for_rewrite(), old_content);
            }
            f.prepare_rewrite(from);
            f.rewrite(grown, read_first ? from : 0);
        }
        EXPECT_EQ(testsupport::read_file(file), grown);
        EXPECT_FALSE(fs::exists(core::journal_path(file)));
        // The journal's old bytes were written on the other thread (its parts are not seen here);
        // this thread only finished it.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), RewriteStep::JournalPart), 0);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), RewriteStep::JournalWritten), 1);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), RewriteStep::Synced);
    }
}

} // namespace
