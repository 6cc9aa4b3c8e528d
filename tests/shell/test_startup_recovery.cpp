// The start-up migration is the first access of a run: a rewrite that another workstation left
// half-done is undone before the migration reads the file.

#include "core/file_lock.h"
#include "shell/voucher_migration.h"

#include "support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Five columns, large enough that a rewrite writes it in several parts.
std::string five_columns(const char* tag)
{
    std::string out = "UUID;OwnerUUID;IssueDate;UseDate;Status\n";
    for (int i = 0; i < 30'000; ++i)
        out += std::to_string(i) + ";" + tag + ";2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig\n";
    return out;
}

struct Crash : std::runtime_error {
    Crash() : std::runtime_error("abgestürzt") {}
};

TEST(StartupRecovery, TheMigrationUndoesAnInterruptedRewriteFirst)
{
    testsupport::TempDir dir;
    const auto file = dir / "qrcodes.csv";
    const std::string old_content = five_columns("alt");
    testsupport::write_file(file, old_content);
    {
        // A workstation stops half-way through its rewrite, as a crash would leave it.
        core::testing::ScopedRewriteHook crash([](core::testing::RewriteStep step) {
            if (step == core::testing::RewriteStep::OverwritePart)
                throw Crash();
        });
        core::LockedFile f(file, core::OpenMode::ReadWrite);
        core::LockGuard held(f, core::LockKind::Exclusive);
        EXPECT_THROW(f.rewrite(five_columns("neu-und-laenger")), Crash);
    }
    ASSERT_TRUE(std::filesystem::exists(core::journal_path(file)));
    ASSERT_NE(testsupport::read_file(file), old_content);

    ::testing::internal::CaptureStdout();
    const auto outcome = shell::migrate_voucher_file(file);
    std::istringstream printed(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);)
        lines.push_back(line);

    EXPECT_EQ(outcome, shell::MigrationOutcome::Rewritten);
    EXPECT_EQ(testsupport::read_file(file), shell::migrate_voucher_text(old_content));
    EXPECT_FALSE(std::filesystem::exists(core::journal_path(file)));
    EXPECT_EQ(lines, std::vector<std::string>{"Ein unterbrochener Schreibvorgang in der Datei \"" + file.string()
                                              + "\" wurde rückgängig gemacht."});
}

} // namespace
