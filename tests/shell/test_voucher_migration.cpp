/*
 * Checks, byte for byte, how the voucher file goes from five to six columns at start-up. Some
 * tests call migrate_voucher_file() with a path; others call update_qrcodes_csv_structure(), which
 * takes the path from "config.ini" in the working folder. Each test prepares a temporary folder,
 * runs the migration and compares what is left on disk, mostly together with the outcome and the
 * console text. Two tables hold the conversions and the failures, the latter forced by a lock hook
 * or a folder at the path. The last test lets a second process append under the lock meanwhile.
 */
#include "shell/voucher_migration.h"

#include "core/file_lock.h"
#include "support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// The text before and after one migration, as raw bytes, so line ends and white space count. The
// name becomes part of the test name and may hold only letters, digits and underscores.
struct MigrationCase {
    const char* name;
    std::string before;
    std::string after;
};

// GoogleTest prints a failing parameter with this operator, so the report shows the case name and
// not a dump of the struct.
std::ostream& operator<<(std::ostream& out, const MigrationCase& c) { return out << c.name; }

// A complete "config.ini" in which only the voucher path varies. A relative path is taken from the
// working folder.
std::string config_naming(const std::string& path_qrcodes)
{
    return "[API]\nurl = http://127.0.0.1:1\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\n"
           "path_database = datenbank.csv\npath_qrcodes = " + path_qrcodes + "\n";
}

// The header decides first: only one with exactly four ";" starts a conversion. Then each line
// with exactly four ";" is trimmed and gets ";" and "\n", while the header gets ";Abholer" and
// "\n". Other lines keep their bytes, line end included. Separators are counted without regard to
// quotes, so u3;"o;3";d3;x;gültig has five and stays as it is.
const MigrationCase cases[] = {
    {"lf_five_columns",
     "UUID;OwnerUUID;IssueDate;UseDate;Status\n"
     "u1;o1;2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig\n"
     "u2;o2;2024-03-06T10:00:00.5Z;2024-04-01T08:00:00.000Z;verwendet\n",
     "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\n"
     "u1;o1;2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig;\n"
     "u2;o2;2024-03-06T10:00:00.5Z;2024-04-01T08:00:00.000Z;verwendet;\n"},
    // Extended lines end in "\n"; the rest keep "\r\n": an empty line, a six-value line, a line
    // with ";" inside a quoted value.
    {"crlf_mixed_lines",
     "UUID;A;B;UseDate;Status\r\n"
     "u1;o1;d1;kein Aktualisierungsdatum;gültig\r\n"
     "\r\n"
     "u2;o2;d2;x;gültig;Anwohner persönlich\r\n"
     "u3;\"o;3\";d3;x;gültig\r\n"
     "u4;o4;d4;x;gültig\r\n",
     "UUID;A;B;UseDate;Status;Abholer\n"
     "u1;o1;d1;kein Aktualisierungsdatum;gültig;\n"
     "\r\n"
     "u2;o2;d2;x;gültig;Anwohner persönlich\r\n"
     "u3;\"o;3\";d3;x;gültig\r\n"
     "u4;o4;d4;x;gültig;\n"},
    {"six_column_header_untouched",
     "UUID;A;B;UseDate;Status;Abholer\r\n"
     "u1;o1;d1;x;gültig\r\n"
     "u2;o2;d2;x;gültig;Anwohner persönlich\n",
     "UUID;A;B;UseDate;Status;Abholer\r\n"
     "u1;o1;d1;x;gültig\r\n"
     "u2;o2;d2;x;gültig;Anwohner persönlich\n"},
    {"three_separators_in_header",
     "UUID;A;B;UseDate\r\nu1;o1;d1;x;gültig\r\n",
     "UUID;A;B;UseDate\r\nu1;o1;d1;x;gültig\r\n"},
    {"six_separators_in_header",
     " UUID;A;B;UseDate;Status;Abholer;X \nu1;o1;d1;x;gültig\n",
     " UUID;A;B;UseDate;Status;Abholer;X \nu1;o1;d1;x;gültig\n"},
    {"header_only_without_line_end", "UUID;A;B;UseDate;Status", "UUID;A;B;UseDate;Status;Abholer\n"},
    {"header_only_crlf", "UUID;A;B;UseDate;Status\r\n", "UUID;A;B;UseDate;Status;Abholer\n"},
    // White space at both ends goes (Unicode white space too); a byte-order mark is no white space.
    {"white_space_at_the_ends",
     "\xEF\xBB\xBFUUID;A;B;UseDate;Status \t\r\n"
     "  u1;o1;d1;x;gültig  \r\n"
     "\xC2\xA0u2;o2;d2;x;gültig\xE2\x80\x83\r\n"
     "u3;o3;d3;x;gültig ",
     "\xEF\xBB\xBFUUID;A;B;UseDate;Status;Abholer\n"
     "u1;o1;d1;x;gültig;\n"
     "u2;o2;d2;x;gültig;\n"
     "u3;o3;d3;x;gültig;\n"},
    // A lone "\r" ends a line too: the lines are told apart and extended one by one.
    {"lone_cr_line_ends",
     "UUID;A;B;UseDate;Status\r"
     "u1;o1;d1;x;gültig\r"
     "u2;o2;d2;x;gültig;Anwohner\r"
     "u3;o3;d3;x;gültig",
     "UUID;A;B;UseDate;Status;Abholer\n"
     "u1;o1;d1;x;gültig;\n"
     "u2;o2;d2;x;gültig;Anwohner\r"
     "u3;o3;d3;x;gültig;\n"},
    {"empty_file", "", ""},
};

class MigrationTable : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(MigrationTable, FileBecomesExactlyTheExpectedBytes)
{
    TempDir dir;
    const auto file = dir / "qrcodes.csv";
    write_file(file, GetParam().before);
    const auto outcome = shell::migrate_voucher_file(file);
    EXPECT_EQ(read_file(file), GetParam().after);
    // Rewritten is expected for every case with content, even where the bytes stay the same, as in
    // six_column_header_untouched; it does not mean that a column was added.
    EXPECT_EQ(outcome, GetParam().before.empty() ? shell::MigrationOutcome::Empty : shell::MigrationOutcome::Rewritten);
    // A second start finds six columns and changes nothing.
    shell::migrate_voucher_file(file);
    EXPECT_EQ(read_file(file), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, MigrationTable, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The ways the migration cannot finish: the file stays as it was, start-up goes on, and the
// console says why.
struct FailureCase {
    const char* name;
    // With lock_fails the file is a normal one and taking the lock throws; with folder a directory
    // stands at the path.
    enum class Where { lock_fails, folder } where;
    shell::MigrationOutcome outcome;
    // Text that must occur in the console line: the message of the thrown exception, or the file
    // name when a folder is in the way.
    const char* line_part;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

// Has "\r\n" line ends on purpose: a conversion would turn them into "\n", so even a partly
// converted file differs from this text.
const std::string five_columns = "UUID;A;B;UseDate;Status\r\nu;o;d;x;gültig\r\n";

class MigrationFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MigrationFailure, LeavesTheFileAsItWasWithAConsoleLine)
{
    TempDir dir;
    const auto file = dir / "qrcodes.csv";
    if (GetParam().where == FailureCase::Where::folder)
        fs::create_directory(file); // there, but it cannot be opened as a file
    else
        write_file(file, five_columns);
    // The hook is installed in both cases but throws only for lock_fails. It has to exist before
    // the migration runs and comes after the file is written.
    core::testing::ScopedLockHook failing([&](const fs::path&, core::LockKind) {
        if (GetParam().where == FailureCase::Where::lock_fails)
            throw core::LockException("Sperren fehlgeschlagen");
    });
    testsupport::StreamCapture capture;
    const auto outcome = shell::migrate_voucher_file(file);
    const std::string out = capture.stop();

    EXPECT_EQ(outcome, GetParam().outcome);
    EXPECT_TRUE(out.starts_with("Umstellung der QR-Code-Datei auf sechs Spalten nicht möglich: ")) << out;
    EXPECT_NE(out.find(GetParam().line_part), std::string::npos) << out;
    // Exactly one line end, so the failure is reported once and nothing else is printed.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // A directory has no bytes to read back, so the test only checks that it is still there.
    if (GetParam().where == FailureCase::Where::folder)
        EXPECT_TRUE(fs::is_directory(file));
    else
        EXPECT_EQ(read_file(file), five_columns);
}

// A lock exception leads to LockFailed, whereas a path that cannot be opened leads to the general
// Failed.
INSTANTIATE_TEST_SUITE_P(Cases, MigrationFailure,
                         ::testing::Values(FailureCase{"lock_fails", FailureCase::Where::lock_fails,
                                                       shell::MigrationOutcome::LockFailed, "Sperren fehlgeschlagen"},
                                           FailureCase{"folder_at_the_path", FailureCase::Where::folder,
                                                       shell::MigrationOutcome::Failed, "qrcodes.csv"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A release that fails after the rewrite does not undo it: the migration counts as done and the
// failed release gets a line of its own.
TEST(VoucherMigration, FailedReleaseAfterTheRewriteStillCountsAsMigrated)
{
    TempDir dir;
    const auto file = dir / "qrcodes.csv";
    write_file(file, five_columns);
    std::string out;
    // Declared outside the block because the hook and the capture must end before the checks
    // below.
    shell::MigrationOutcome outcome;
    {
        // Limited to this block: the lock guard at the end of the test releases a lock too, and a
        // hook still in place would make that release fail as well.
        core::testing::ScopedUnlockHook failing([](const fs::path&) { throw core::LockException("Freigabe fehlgeschlagen"); });
        testsupport::StreamCapture capture;
        outcome = shell::migrate_voucher_file(file);
        out = capture.stop();
    }

    EXPECT_EQ(outcome, shell::MigrationOutcome::Rewritten);
    EXPECT_EQ(read_file(file), "UUID;A;B;UseDate;Status;Abholer\nu;o;d;x;gültig;\n");
    EXPECT_EQ(out, "Die Sperre der QR-Code-Datei " + file.string()
                       + " konnte nicht freigegeben werden: Freigabe fehlgeschlagen\n");
    // The lock went with the closed file: the next access gets it at once.
    core::LockedFile again(file, core::OpenMode::Read);
    // An exclusive lock can be had only if no other lock is left on the file. The guard is
    // declared after the file, so it is destroyed first and releases the lock while the file is
    // still open.
    core::LockGuard guard(again, core::LockKind::Exclusive);
    EXPECT_TRUE(again.locked());
}

TEST(VoucherMigration, MissingFileGivesTheConsoleLineAndCreatesNothing)
{
    TempDir dir;
    // The configuration is looked up in the working folder. Declared after dir, this object is
    // destroyed before it, so the change of folder ends before the temporary folder's object goes.
    ScopedWorkingDir cwd(dir.path());
    // The parent folder does not exist either, so the migration must create neither of them.
    const std::string path = (dir / "fehlt" / "qrcodes.csv").string();
    write_file(dir / "config.ini", config_naming(path));

    testsupport::StreamCapture capture;
    const auto outcome = shell::update_qrcodes_csv_structure();
    const std::string out = capture.stop();

    EXPECT_EQ(outcome, shell::MigrationOutcome::Missing);
    EXPECT_EQ(out, "Datei " + path + " existiert nicht. Bitte überprüfen Sie den Pfad.\n");
    EXPECT_FALSE(fs::exists(path));
}

TEST(VoucherMigration, FirstStartWritesTheDefaultConfigurationAndLooksForTheDefaultPath)
{
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    testsupport::StreamCapture capture;
    shell::update_qrcodes_csv_structure();
    const std::string out = capture.stop();
    // Holds only where G:/qrcodes.csv does not exist. The configuration is written even though the
    // voucher file cannot be found.
    EXPECT_EQ(out, "Datei G:/qrcodes.csv existiert nicht. Bitte überprüfen Sie den Pfad.\n");
    ASSERT_TRUE(fs::exists(dir / "config.ini"));
    EXPECT_NE(read_file(dir / "config.ini").find("path_qrcodes = G:/qrcodes.csv"), std::string::npos);
}

TEST(VoucherMigration, ConfiguredPathIsMigrated)
{
    TempDir dir;
    ScopedWorkingDir cwd(dir.path());
    write_file(dir / "config.ini", config_naming("daten/qrcodes.csv"));
    fs::create_directory(dir / "daten");
    write_file(dir / "daten" / "qrcodes.csv", "UUID;A;B;UseDate;Status\r\nu;o;d;x;gültig\r\n");
    EXPECT_EQ(shell::update_qrcodes_csv_structure(), shell::MigrationOutcome::Rewritten);
    EXPECT_EQ(read_file(dir / "daten" / "qrcodes.csv"), "UUID;A;B;UseDate;Status;Abholer\nu;o;d;x;gültig;\n");
}

TEST(VoucherMigration, FileThatIsNotUtf8StaysUnchangedWithAConsoleLine)
{
    TempDir dir;
    const auto file = dir / "qrcodes.csv";
    // The byte FC occurs nowhere in valid UTF-8. The escape ends before "l", which is no
    // hexadecimal digit. The header has four separators, so the encoding alone keeps the file from
    // being converted.
    const std::string latin1 = "UUID;A;B;UseDate;Status\r\nu;o;d;x;g\xFCltig\r\n";
    write_file(file, latin1);
    testsupport::StreamCapture capture;
    const auto outcome = shell::migrate_voucher_file(file);
    const std::string out = capture.stop();
    EXPECT_EQ(outcome, shell::MigrationOutcome::NotUtf8);
    EXPECT_EQ(read_file(file), latin1);
    EXPECT_NE(out.find("UTF-8"), std::string::npos) << out;
    EXPECT_NE(out.find(file.string()), std::string::npos) << out;
}

// Another workstation appends rows under the lock while the migration runs: every row survives,
// each exactly once, and nothing runs into another line.
TEST(VoucherMigration, RacingLockedAppendsLoseNoLine)
{
    TempDir dir;
    const auto file = dir / "qrcodes.csv";
    std::string before = "UUID;A;B;UseDate;Status\r\n";
    for (int i = 0; i < 20; ++i)
        before += "old" + std::to_string(i) + ";o;d;kein Aktualisierungsdatum;gültig\r\n";
    write_file(file, before);

    constexpr int appended = 200;
    QProcess helper;
    // The arguments are the file, the number of rows and the prefix of their keys, which run from
    // new0 to new199.
    helper.start(QString::fromStdString(build_program("voucher_append_helper").string()),
                 {QString::fromStdString(file.string()), QString::number(appended), "new"});
    ASSERT_TRUE(helper.waitForStarted(10000));
    ASSERT_TRUE(helper.waitForReadyRead(10000));
    // The helper reports its first lock before the migration starts; without this wait the
    // migration could finish before the helper has touched the file, and there would be no race.
    ASSERT_EQ(helper.readLine().trimmed(), "locked");

    // Waits for the helper's first lock; the helper's later appends fall before or after.
    EXPECT_EQ(shell::migrate_voucher_file(file), shell::MigrationOutcome::Rewritten);
    // The file may be read only after the helper has ended, or rows still to be appended would be
    // counted as lost.
    ASSERT_TRUE(helper.waitForFinished(30000));
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();

    const std::string after = read_file(file);
    std::istringstream lines(after);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "UUID;A;B;UseDate;Status;Abholer");
    // A multiset keeps duplicates, so a row written twice shows up as a count of 2.
    std::multiset<std::string> keys;
    while (std::getline(lines, line)) {
        // Lines the migration did not extend keep their own line end; a "\r" left in place would
        // hide the last character from the check below.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A row extended by the migration ends in ";" and has five separators; one appended
        // afterwards has four. Two rows run together would have at least eight, and an empty line
        // none, so both fail here.
        ASSERT_EQ(std::count(line.begin(), line.end(), ';'), line.ends_with(";") ? 5 : 4) << line;
        keys.insert(line.substr(0, line.find(';')));
    }
    // 20 old and 200 new rows make 220. Together with a count of 1 for each expected key, this
    // leaves no room for a stray line.
    EXPECT_EQ(keys.size(), std::size_t(20 + appended));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(keys.count("old" + std::to_string(i)), 1u);
    for (int i = 0; i < appended; ++i)
        EXPECT_EQ(keys.count("new" + std::to_string(i)), 1u) << i;
    // The rows the helper appended first were there before the migration read the file.
    EXPECT_NE(after.find("new0;owner;2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig;\n"), std::string::npos);
}

} // namespace
