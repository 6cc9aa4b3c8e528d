// The status refresh on demand without a window, against the stand-in web service, on real files
// and with another process writing to the voucher file meanwhile.

#include "actions_fixture.h"

#include "core/file_lock.h"
#include "core/uuid.h"
#include "files/status_rule.h"
#include "record/manual_refresh.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace actionstest;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const std::string press_start = "Manuelle Aktualisierung der qrcodes.csv...";
const std::string press_done = "Manuelle Aktualisierung abgeschlossen.";
// Begins the console line and the alert of an error that ends the whole run; a single failed row
// has a text of its own.
const std::string run_error = "Fehler bei der manuellen Aktualisierung der qrcodes.csv: ";

class ManualRefreshTest : public ::testing::Test, public Actions {
protected:
    // The flag outlives the test, and if it stayed true the next press would skip its run.
    void TearDown() override { voucher_file::is_updating = false; }

    // One press; true when it ended in a lock failure for the lock-failure dialog. Its console
    // lines go to `lines`.
    bool press()
    {
        // Filled by position: the alert for one row, the alert for the run, then the reload of the
        // list.
        const record::ManualRefreshHooks hooks{[this](const std::string& text) { row_alerts.push_back(text); },
                                               [this](const std::string& text) { run_alerts.push_back(text); },
                                               [this] { ++reloads; }};
        bool lock_failure = false;
        lines = console_lines([&] {
            // Caught inside the captured call, so the lines printed before a lock failure are
            // kept. An exception of another type is not caught here and fails the test.
            try {
                record::refresh_qr_status(hooks);
            } catch (const core::LockException&) {
                lock_failure = true;
            }
        });
        return lock_failure;
    }

    // A voucher known to the service, used when `status` is given.
    std::string voucher(const std::optional<std::string>& status = std::nullopt)
    {
        const std::string uuid = core::uuid4();
        // Each voucher starts as "gültig" at the service. mark_used then stores the given
        // spelling, so "VERWENDET" and "verwendet" can be told apart later.
        server.add_voucher({uuid, "gültig", "", ""});
        if (status)
            server.mark_used(uuid, *status);
        return uuid;
    }
    // The time the service holds for the voucher, which is expected in the file's date cell. The
    // result is dereferenced unchecked, so the voucher must be known to the service.
    std::string used_at(const std::string& uuid) const { return server.voucher(uuid)->updated_at; }

    // `lines` is replaced by each press, while the alerts and `reloads` add up until a test clears
    // them.
    std::vector<std::string> lines, row_alerts, run_alerts;
    int reloads = 0;
};

TEST_F(ManualRefreshTest, RefreshesEveryVoucherOfTheFileByTheStatusRule)
{
    const std::string capitals = voucher("VERWENDET");
    const std::string still_valid = voucher();
    const std::string used_before = voucher(); // the service says "gültig" again
    const std::string others = voucher("verwendet");
    const std::string long_row = voucher("verwendet");
    // Mixes line ends and puts a blank line after the first row. The rewrite drops the blank line
    // and ends each row with CRLF, while the quoted name and the surplus cells of the last row
    // stay.
    write_file(path, header + "\n" + row(capitals, placeholder, "gültig") + "\r\n\r\n"
                         + row(still_valid, placeholder, "gültig") + "\n"
                         + row(used_before, "2024-04-01T08:15:00.250Z", "verwendet", "\"Meier; Anna\"") + "\n"
                         + row(others, placeholder, "gültig", "Hans", other_owner) + "\n"
                         + row(long_row, placeholder, "gültig") + ";zu;viel\n");

    EXPECT_FALSE(press());
    // A used status is taken over in the service's spelling together with its time. A row already
    // used keeps both cells although the service calls it valid again, and a row still valid keeps
    // its placeholder.
    EXPECT_EQ(read_file(path), header + "\r\n" + row(capitals, used_at(capitals), "VERWENDET") + "\r\n"
                                   + row(still_valid, placeholder, "gültig") + "\r\n"
                                   + row(used_before, "2024-04-01T08:15:00.250Z", "verwendet", "\"Meier; Anna\"") + "\r\n"
                                   + row(others, used_at(others), "verwendet", "Hans", other_owner) + "\r\n"
                                   + row(long_row, used_at(long_row), "verwendet") + ";zu;viel\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{press_start, press_start, press_done, press_done}));
    // One lookup for each of the five rows, including the one already used and the one of another
    // owner.
    EXPECT_EQ(server.request_count(standin::Route::Lookup), 5u);
    EXPECT_TRUE(row_alerts.empty());
    EXPECT_TRUE(run_alerts.empty());
    EXPECT_EQ(reloads, 1);
}

TEST_F(ManualRefreshTest, EachFailedRowGetsItsLineAndAlertAndTheOthersAreStillWritten)
{
    const std::string a = voucher(), b = voucher("verwendet"), c = voucher(), d = voucher("verwendet");
    const std::string unknown = core::uuid4();
    write_file(path, header + "\n" + row(a, placeholder, "gültig") + "\n" + row(b, placeholder, "gültig") + "\n"
                         + row(unknown, placeholder, "gültig") + "\n" + row(c, placeholder, "gültig") + "\n"
                         + row(d, placeholder, "gültig") + "\n");
    // a: 503; b: answered; unknown: 404; c: no JSON; d: answered.
    server.add_fault(standin::Route::Lookup, standin::Fault::answer(503, "{}"));
    // Faults are used up one per lookup in row order. The two with no delay let b and the unknown
    // voucher get their normal answers, the next one spoils c, and d finds the queue empty.
    server.add_fault(standin::Route::Lookup, standin::Fault::slow(std::chrono::milliseconds(0)), 2);
    server.add_fault(standin::Route::Lookup, standin::Fault::not_json());

    EXPECT_FALSE(press());
    const std::string lookup = server.url() + "/api/qr-codes/find-by-qrcode/";
    const std::vector<std::string> failures = {
        "Fehler beim Abrufen der aktualisierten Daten für " + a + ": 503 Server Error: Service Unavailable for url: "
            + lookup + a,
        "Fehler beim Abrufen der aktualisierten Daten für " + unknown + ": 404 Client Error: Not Found for url: "
            + lookup + unknown,
        "Fehler beim Abrufen der aktualisierten Daten für " + c + ": Die Antwort ist kein JSON (url: " + lookup + c + ")",
    };
    // Each failure reaches the alert hook and the console in the same words and in the file's
    // order.
    EXPECT_EQ(row_alerts, failures);
    EXPECT_EQ(lines, (std::vector<std::string>{press_start, press_start, failures[0], failures[1], failures[2],
                                                      press_done, press_done}));
    // The failed rows keep their cells, but their line ends change too, because the file is
    // rewritten as a whole.
    EXPECT_EQ(read_file(path), header + "\r\n" + row(a, placeholder, "gültig") + "\r\n"
                                   + row(b, used_at(b), "verwendet") + "\r\n" + row(unknown, placeholder, "gültig")
                                   + "\r\n" + row(c, placeholder, "gültig") + "\r\n" + row(d, used_at(d), "verwendet")
                                   + "\r\n");
    EXPECT_TRUE(run_alerts.empty());
}

TEST_F(ManualRefreshTest, WhatEndsARunEarlyLeavesTheFileAsItWas)
{
    const std::string used = voucher("verwendet"), other = voucher("verwendet");
    // The rows end in a bare "\n". A rewrite would turn that into CRLF, so comparing with these
    // bytes finds even a rewrite that changed no cell.
    const std::string before = header + "\n" + row(used, placeholder, "gültig") + "\n" + row(other, placeholder, "gültig") + "\n";
    const std::string no_token_line = "Kein Token vorhanden, kann keine API-Anfragen durchführen.";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> lines; // between the two start lines and the press's completion line
        std::string alert;              // the run error alert, empty for none; the console line is the same
        // How far the run came: 0 when it stops at the flag, the token, the file or the first
        // lock, 2 when both vouchers were asked for.
        std::size_t lookups = 0;
        int failing_lock = 0; // 1 the read's, 2 the rewrite's

    };
    const std::vector<Case> cases = {
        {"a background cycle runs", [] { voucher_file::is_updating = true; }, {}, ""},
        {"an empty token", [&] { write_file(dir / "token.txt", "\r\n"); }, {no_token_line}, ""},
        {"no token.txt", [&] { fs::remove(dir / "token.txt"); }, {},
         run_error + "Die Datei \"token.txt\" wurde nicht gefunden."},
        {"no voucher file", [&] { fs::remove(path); }, {}, run_error + "Die Datei \"qrcodes.csv\" wurde nicht gefunden."},
        {"an answer without data",
         [&] {
             // The first lookup gets its normal answer and the second lacks its data, so the
             // status already received for the first row must not be written either.
             server.add_fault(standin::Route::Lookup, standin::Fault::slow(std::chrono::milliseconds(0)));
             server.add_fault(standin::Route::Lookup, standin::Fault::missing("data"));
         },
         {}, run_error + "In der Antwort fehlt data (url: " + server.url() + "/api/qr-codes/find-by-qrcode/" + other + ")",
         2},
        {"the read's lock fails", [] {}, {}, "", 0, 1},
        {"the rewrite's lock fails", [] {}, {press_done}, "", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may delete a file, change the token, leave faults unused or set the flag, so
        // everything is put back before the next one prepares.
        write_file(path, before);
        write_file(dir / "token.txt", token);
        server.clear_record();
        server.clear_faults();
        row_alerts.clear();
        run_alerts.clear();
        reloads = 0;
        voucher_file::is_updating = false;
        c.prepare();
        int locks = 0;
        // Counts from 1, so a case with failing_lock 0 never throws. Lock 1 belongs to the read
        // and lock 2 to the rewrite.
        core::testing::ScopedLockHook hook([&](const fs::path&, core::LockKind) {
            if (++locks == c.failing_lock)
                throw core::LockException("Sperren fehlgeschlagen");
        });

        EXPECT_EQ(press(), c.failing_lock != 0) << "a lock failure comes back for the lock-failure dialog";
        std::vector<std::string> expected;
        // Read after the press: a skipped press must leave the flag set, and a run of its own must
        // have cleared it, or the wrong lines are expected here.
        if (voucher_file::is_updating) {
            expected = {"Regelmäßiges Update läuft, manuelle Aktualisierung übersprungen."};
        } else {
            expected = {press_start, press_start};
            expected.insert(expected.end(), c.lines.begin(), c.lines.end());
            if (!c.alert.empty())
                expected.push_back(c.alert);
            // Comes even after a lock failure. The rewrite's case already has one in its own
            // lines, so there it is expected twice, as after a complete run.
            expected.push_back(press_done);
        }
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(run_alerts, c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert});
        EXPECT_TRUE(row_alerts.empty());
        EXPECT_EQ(reloads, 1) << "the list is reloaded after every press";
        EXPECT_EQ(server.request_count(standin::Route::Lookup), c.lookups);
        // The case that removes the voucher file has no bytes to compare.
        if (fs::exists(path)) {
            EXPECT_EQ(read_file(path), before);
        }
    }
}

TEST_F(ManualRefreshTest, AFileWithoutDataRowsStaysByteForByte)
{
    // The header with a line end, with an extra blank line and with no line end at all. Each must
    // stay so, which shows that nothing is rewritten when there are no rows.
    for (const std::string& bytes : {header + "\n", header + "\n\n", header}) {
        write_file(path, bytes);
        EXPECT_FALSE(press());
        EXPECT_EQ(read_file(path), bytes);
        EXPECT_EQ(lines, (std::vector<std::string>{press_start, press_start, press_done, press_done}));
    }
    // Counts the requests of all three presses, whatever their route.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ManualRefreshTest, ARowAnotherWorkstationAppendsDuringTheRequestsSurvives)
{
    const std::string used = voucher("verwendet");
    write_file(path, header + "\n" + row(used, placeholder, "gültig") + "\n");
    const std::string appended = core::uuid4();
    // While the first lookup waits, another process appends a voucher.
    server.add_fault(standin::Route::Lookup, standin::Fault::slow(std::chrono::milliseconds(1500)));
    // The hooks are empty, so the run on the other thread does not write to the fixture's fields.
    const record::ManualRefreshHooks hooks{{}, {}, {}};
    auto run = std::async(std::launch::async,
                          [&] { return console_lines([&] { record::refresh_qr_status(hooks); }); });
    // Once the first lookup has arrived, the run has read the file, so the row appended next
    // cannot be among the rows it read.
    while (server.request_count(standin::Route::Lookup) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QProcess writer;
    writer.start(QString::fromStdString(testsupport::build_program("voucher_appender").string()),
                 {QString::fromStdString(path.string()), QString::fromStdString(appended), QString::fromStdString(owner)});
    ASSERT_TRUE(writer.waitForFinished(10000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    // The run must still be waiting for its slow lookup. Had it finished, the append could have
    // come after the rewrite and the test would prove nothing.
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the append came before the refresh's rewrite";
    // get() waits for the run to end, so the file is read below only after the rewrite.
    EXPECT_EQ(run.get(), (std::vector<std::string>{press_start, press_start, press_done, press_done}));

    // The rewrite has to apply the answers to the rows it finds in the file at that moment;
    // writing back the rows read at the start would lose the new one. That row was not looked up,
    // so it keeps the appender's values.
    EXPECT_EQ(read_file(path), header + "\r\n" + row(used, used_at(used), "verwendet") + "\r\n" + appended + ";" + owner
                                   + ";2024-09-01T08:00:00.000Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n");
}

} // namespace
