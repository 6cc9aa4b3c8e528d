// One whole status refresh of the voucher file, as both refreshes run it: read under the lock, one
// lookup per row at the stand-in web service, the merging rewrite under a second lock.

#include "files/status_rule.h"

#include "core/file_lock.h"
#include "core/uuid.h"
#include "standin/standin.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;
using voucher_file::RefreshEnd;

namespace {

const std::string header = "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer";
const std::string placeholder = "kein Aktualisierungsdatum";
const std::string owner = "9f1e2d3c-0000-4000-8000-000000000001";

std::string row(const std::string& uuid, const std::string& use_date, const std::string& status)
{
    return uuid + ";" + owner + ";2024-03-05T09:07:41.123Z;" + use_date + ";" + status + ";Anwohner persönlich";
}

// Three rows stand in the file, in the order used, missing, valid, with LF line ends and a blank
// line between. The service knows the first and the last; the unknown one sits in the middle, so a
// refresh that gave up at the first failed lookup would never reach the row after it.
class StatusRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        token = server.issue_token();
        for (std::string* uuid : {&used, &valid}) {
            *uuid = core::uuid4();
            server.add_voucher({*uuid, "gültig", "", ""});
        }
        // The service alone learns of the use. The file written below still says "gültig" for this
        // voucher, which leaves the refresh exactly one row to change.
        server.mark_used(used, "VERWENDET");
        before = header + "\n" + row(used, placeholder, "gültig") + "\n\n" + row(missing, placeholder, "gültig") + "\n"
                 + row(valid, placeholder, "gültig") + "\n";
        write_file(path, before);
    }

    // Without an argument the stop callback is an empty std::function and the refresh runs to its
    // end. Failed rows are added to failures, which is not cleared between calls, so a test that
    // refreshes repeatedly finds the rows of earlier runs in it too.
    RefreshEnd refresh(std::function<bool()> stop_requested = {})
    {
        core::HttpClient client;
        return voucher_file::refresh_voucher_status(
            path, client, server.url(), token,
            {[this](const std::string& uuid, const std::string& description) { failures.emplace_back(uuid, description); },
             std::move(stop_requested)});
    }

    testsupport::TempDir dir;
    // Initialised from dir, so it has to stay declared after it.
    fs::path path = dir / "qrcodes.csv";
    standin::Server server;
    std::string token;
    std::string used, valid;
    const std::string missing = core::uuid4(); // unknown to the service: 404
    std::string before;
    std::vector<std::pair<std::string, std::string>> failures;
};

TEST_F(StatusRefreshTest, RefreshesEveryRowReportsFailedRowsAndRewritesWithCRLF)
{
    EXPECT_EQ(refresh(), RefreshEnd::Written);
    // The used row takes its date and status from the service, the unknown row keeps its old
    // values, and the valid row comes out unchanged. The blank line is gone and the LF ends have
    // become CR LF.
    EXPECT_EQ(read_file(path), header + "\r\n" + row(used, server.voucher(used)->updated_at, "VERWENDET") + "\r\n"
                                   + row(missing, placeholder, "gültig") + "\r\n" + row(valid, placeholder, "gültig")
                                   + "\r\n");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, missing);
    EXPECT_EQ(failures[0].second,
              "404 Client Error: Not Found for url: " + server.url() + "/api/qr-codes/find-by-qrcode/" + missing);
    EXPECT_EQ(server.request_count(standin::Route::Lookup), 3u);
}

TEST_F(StatusRefreshTest, AFileWithoutDataRowsIsNeitherAskedAboutNorTouched)
{
    for (const std::string& bytes : {header + "\n", header + "\r\n\r\n", std::string()}) {
        write_file(path, bytes);
        EXPECT_EQ(refresh(), RefreshEnd::NoRows);
        EXPECT_EQ(read_file(path), bytes);
    }
    // The count covers all routes and is never cleared in the loop, so zero here holds for the
    // three files together.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(StatusRefreshTest, EachFailureLeavesTheFileAsItWas)
{
    enum class Thrown { ReadLock, RewriteLock, RunError };
    struct Case {
        const char* name;
        int failing_lock; // 1 the read's, 2 the rewrite's, 0 none
        std::optional<standin::Fault> answer; // of the last lookup
        Thrown thrown;
        std::size_t lookups;
    };
    const Case cases[] = {
        {"the read's lock fails", 1, std::nullopt, Thrown::ReadLock, 0},
        {"the rewrite's lock fails", 2, std::nullopt, Thrown::RewriteLock, 3},
        {"an answer without data", 0, standin::Fault::missing("data"), Thrown::RunError, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, before);
        server.clear_record();
        server.clear_faults();
        if (c.answer) {
            // Two answers with no delay use up the lookups of the first two rows, so the fault
            // added next meets the third and last one.
            server.add_fault(standin::Route::Lookup, standin::Fault::slow(std::chrono::milliseconds(0)), 2);
            server.add_fault(standin::Route::Lookup, *c.answer);
        }
        int locks = 0;
        core::testing::ScopedLockHook hook([&](const fs::path&, core::LockKind) {
            // Counting starts at 1 with the first lock, so a failing_lock of 0 never matches and
            // no lock fails.
            if (++locks == c.failing_lock)
                throw core::LockException("Sperren fehlgeschlagen");
        });
        try {
            refresh();
            ADD_FAILURE() << "nothing thrown";
        } catch (const voucher_file::RewriteLockException& e) {
            // A failed second lock arrives as a type of its own that keeps the lock error's text,
            // which lets a caller tell it from a failed read.
            EXPECT_EQ(c.thrown, Thrown::RewriteLock);
            EXPECT_STREQ(e.what(), "Sperren fehlgeschlagen");
        } catch (const core::LockException&) {
            EXPECT_EQ(c.thrown, Thrown::ReadLock);
        } catch (const voucher_file::RefreshError& e) {
            EXPECT_EQ(c.thrown, Thrown::RunError);
            EXPECT_TRUE(std::string(e.what()).starts_with("In der Antwort fehlt data")) << e.what();
        }
        // In the last two cases the used voucher's new status had already been fetched; even so,
        // no part of it may reach the file.
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(server.request_count(standin::Route::Lookup), c.lookups);
    }
}

TEST_F(StatusRefreshTest, AStopEndsTheRefreshWhereItIsSeen)
{
    struct Case {
        const char* name;
        int stop_at_question; // the stop is asked after the read (1), after the requests (2), under the rewrite's lock (3)
        std::size_t lookups;
    };
    const Case cases[] = {
        {"after the read", 1, 0},
        {"after the requests", 2, 3},
        {"once the rewrite's lock is granted", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, before);
        server.clear_record();
        int asked = 0;
        // The callback says yes at one question only: with stop_at_question 2 it answers no, then
        // yes. That asked ends at the same number shows that the refresh asks no further once it
        // was told to stop.
        EXPECT_EQ(refresh([&] { return ++asked == c.stop_at_question; }), RefreshEnd::Stopped);
        EXPECT_EQ(asked, c.stop_at_question);
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(server.request_count(standin::Route::Lookup), c.lookups);
    }
}

} // namespace
