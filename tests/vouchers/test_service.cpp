#include "vouchers/service.h"

#include "core/file_lock.h"
#include "core/local8bit.h"
#include "core/uuid.h"
#include "files/voucher_file.h"
#include "standin/standin.h"
#include "support.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;
namespace service = vouchers::service;
using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// The tests join these lines with LF, while the refresh writes CRLF. The line ends alone therefore
// tell whether a file was rewritten, even if no value in it changed.
const std::string header = "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer";
// Stands in UseDate as long as the voucher is unused. The refresh replaces it with the service's
// updatedAt.
const std::string placeholder = "kein Aktualisierungsdatum";
const std::string owner = "9f1e2d3c-0000-4000-8000-000000000001";
const std::string issued = "2024-03-05T09:07:41.123Z";

// The console lines of the refresh, as they must read.
const std::string start_line = "Aktualisiere qrcodes.csv...";
const std::string done_line = "Aktualisierung abgeschlossen. Nächste Aktualisierung in 15 Minuten.";
const std::string error_prefix = "Fehler beim Lesen/Schreiben der qrcodes.csv: ";
const std::string token_missing_line = "Token-Datei nicht gefunden.";
const std::string no_token_line = "Kein Token vorhanden, kann keine API-Anfragen durchführen.";

// A text as "token.txt" holds it: in the system's 8-bit code page.
std::string local8bit(const std::string& utf8)
{
    // A character that the code page lacks ends the test with an exception, so no altered token is
    // written in its place.
    const auto bytes = core::local8bit::encode(utf8);
    if (!bytes)
        throw std::runtime_error("not in the system's code page");
    return *bytes;
}

// A voucher row as the file holds it.
std::string row(const std::string& uuid, const std::string& use_date, const std::string& status,
                const std::string& picker = "Anwohner persönlich")
{
    return uuid + ";" + owner + ";" + issued + ";" + use_date + ";" + status + ";" + picker;
}

// Polls every 5 ms and returns false once the limit has passed, which leaves the failure message
// to the caller. The condition is tested before the clock, so one that already holds succeeds at
// once. The limit does not interrupt a condition that itself blocks.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Each test gets its own directory, server and captured output. The order of the members matters,
// as they are destroyed from the last to the first: the hook goes before the function and the
// counter it uses, and the working directory is restored before the temporary directory is
// removed.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server has to run before config.ini is written, because its address is part of that
        // file.
        server.start();
        token = server.issue_token();
        write_config(server.url(), "qrcodes.csv");
        write_file(dir / "token.txt", token);
        // Counts the locks the cycles take on the voucher file.
        before_lock = [this] { ++locks; };
    }

    // Written whole under another name first, so that a running cycle never reads half a file.
    void write_config(const std::string& url, const std::string& qrcodes, const std::string& extra_api = {})
    {
        // The paths in [DATABASE] are relative and are found through the working directory that
        // cwd sets.
        write_file(dir / "config.ini.neu", "[API]\nurl = " + url + "\n" + extra_api + "\n[PROXY]\nhttp = \nhttps = \n\n"
                                               "[DATABASE]\npath_database = datenbank.csv\npath_qrcodes = " + qrcodes + "\n");
        fs::rename(dir / "config.ini.neu", dir / "config.ini");
    }

    // Builds the address exactly as the refresh requests it, since the 404 message quotes it in
    // full.
    std::string lookup_url(const std::string& uuid) const
    {
        return server.url() + "/api/qr-codes/find-by-qrcode/" + uuid;
    }

    // mark_used stamps the time while the test runs, so the expected UseDate has to be asked from
    // the server afterwards. The voucher must exist there, as the result is dereferenced
    // unchecked.
    std::string used_at(const std::string& uuid) const { return server.voucher(uuid)->updated_at; }

    // Lets the background thread run until its first cycle has ended, then stops it.
    void run_one_cycle(core::HttpOptions http = {})
    {
        // The captured output grows over the whole test. A test that calls this several times
        // needs the earlier count, or the wait would end on a previous cycle's line.
        const std::size_t done_before = out.count(done_line);
        // The pause of an hour keeps a second cycle from starting before the stop.
        service::UpdateThread thread(1h, service::stop_wait_limit, http);
        ASSERT_TRUE(thread.start());
        // A thread that ends early, for instance on an error at its start, also ends the wait,
        // which saves the full 20 seconds.
        EXPECT_TRUE(wait_until([&] { return out.count(done_line) > done_before || thread.finished(); }));
        thread.stop();
        EXPECT_TRUE(thread.finished());
        EXPECT_FALSE(voucher_file::is_updating);
    }

    testsupport::TempDir dir;
    // The refresh opens config.ini, token.txt and the voucher file by relative names, so the
    // process has to stand in the temporary directory.
    testsupport::ScopedWorkingDir cwd{dir.path()};
    testsupport::StreamCapture out{stdout};
    testsupport::StreamCapture err{stderr};
    standin::Server server;
    std::string token;
    fs::path path = dir / "qrcodes.csv";
    // Atomic, because the hook raises it on the refresh thread while the test reads it on its own.
    std::atomic<int> locks{0};
    // Runs right before every lock of the background thread; set before the thread starts.
    std::function<void()> before_lock;
    // The hook has to cover every thread, since the locks of interest are taken on the refresh
    // thread and not on the one that installs it.
    core::testing::ScopedLockHook hook{[this](const fs::path&, core::LockKind) {
                                           if (before_lock)
                                               before_lock();
                                       },
                                       core::testing::HookScope::every_thread};
};

// --- the status-update rule, one cycle per case -------------------------------------------------------

TEST_F(ServiceTest, CycleAppliesTheStatusRuleToEveryRow)
{
    // The two failures differ in reach. RowFailure leaves one row as it was while the cycle goes
    // on and writes the others; CycleError drops the whole cycle, including rows that were already
    // answered.
    enum class Outcome { Set, Unchanged, RowFailure, CycleError };
    struct Case {
        const char* name;
        std::string local_use_date, local_status; // the target row before the cycle
        // Prepares the target voucher at the service; the control voucher's lookup comes first.
        std::function<void(const std::string& target)> service;
        Outcome outcome;
        // Set: the row's new Status; RowFailure, CycleError: how the description starts (empty for
        // the 404 line, which is checked whole).
        std::string expected = {};
        std::chrono::milliseconds time_limit = core::http_limits::overall; // of each request
    };
    auto add = [&](const std::string& uuid, const std::string& status = "gültig") {
        server.add_voucher({uuid, status, "", ""});
    };
    // Faults are used up in the order in which lookups arrive. The control row comes first in the
    // file, so it takes the harmless entry and the target's lookup meets the real fault. Without
    // the first entry the control would be hit.
    auto second_lookup_gets = [&](standin::Fault fault) {
        server.add_fault(standin::Route::Lookup, standin::Fault::slow(0ms)); // the control's answer stays normal
        server.add_fault(standin::Route::Lookup, fault);
    };
    // A row changes when the service's status is "verwendet" in whatever case, and then takes both
    // status and time as received. Other statuses leave it alone. A lookup that fails or returns
    // no JSON counts against its row, whereas JSON with a needed field missing or of the wrong
    // type ends the cycle.
    const std::vector<Case> cases = {
        {"VERWENDET in capitals is taken as received", placeholder, "gültig",
         [&](const std::string& t) { add(t); server.mark_used(t, "VERWENDET"); }, Outcome::Set, "VERWENDET"},
        {"a used row is set again to the service's values", "2020-01-01T00:00:00.000Z", "verwendet",
         [&](const std::string& t) { add(t); server.mark_used(t, "Verwendet"); }, Outcome::Set, "Verwendet"},
        {"\"gültig\" never resets a used row", "2024-04-01T08:15:00.250Z", "verwendet",
         [&](const std::string& t) { add(t, "gültig"); }, Outcome::Unchanged},
        {"another status changes nothing", placeholder, "gültig",
         [&](const std::string& t) { add(t, "gesperrt"); }, Outcome::Unchanged},
        {"404 for one row", placeholder, "gültig", [](const std::string&) {}, Outcome::RowFailure},
        {"a body that is no JSON", placeholder, "gültig",
         [&](const std::string& t) { add(t); second_lookup_gets(standin::Fault::not_json()); }, Outcome::RowFailure,
         "Die Antwort ist kein JSON"},
        {"an error status of the service", placeholder, "gültig",
         [&](const std::string& t) { add(t); second_lookup_gets(standin::Fault::answer(503, "{}")); },
         Outcome::RowFailure, "503 Server Error: Service Unavailable for url: "},
        {"an answer slower than the time limit", placeholder, "gültig",
         [&](const std::string& t) { add(t); second_lookup_gets(standin::Fault::slow(3s)); }, Outcome::RowFailure,
         "Zeitüberschreitung: keine vollständige Antwort innerhalb von 500 ms (url: ", 500ms},
        {"an answer without Status", placeholder, "gültig",
         [&](const std::string& t) { add(t); second_lookup_gets(standin::Fault::missing("data.attributes.Status")); },
         Outcome::CycleError, "In der Antwort fehlt data.attributes.Status"},
        {"an answer without data", placeholder, "gültig",
         [&](const std::string& t) { add(t); second_lookup_gets(standin::Fault::missing("data")); },
         Outcome::CycleError, "In der Antwort fehlt data"},
        {"a used voucher without updatedAt", placeholder, "gültig",
         [&](const std::string& t) {
             add(t);
             server.mark_used(t);
             // A used row takes updatedAt as its UseDate. Without it there is no value to write,
             // so the cycle ends instead of storing half an update.
             second_lookup_gets(standin::Fault::missing("data.attributes.updatedAt"));
         },
         Outcome::CycleError, "In der Antwort fehlt data.attributes.updatedAt"},
        {"a Status that is no text", placeholder, "gültig",
         [&](const std::string& t) {
             add(t);
             second_lookup_gets(standin::Fault::answer(200, R"({"data": {"attributes": {"Status": 5}}})"));
         },
         Outcome::CycleError, "In der Antwort ist data.attributes.Status kein Text"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes faults that an earlier case may have left unused, which would otherwise hit this
        // case's lookups.
        server.clear_faults();
        // New UUIDs in each pass keep vouchers of earlier cases out of the way, as the server
        // holds on to them. In the 404 case the target is unknown for the simple reason that it
        // was not added.
        const std::string control = core::uuid4();
        const std::string target = core::uuid4();
        add(control);
        // The control is used at the service but still "gültig" in the file, so each cycle has one
        // row to refresh. Its result shows whether trouble with the target reaches the rest of the
        // file.
        server.mark_used(control);
        c.service(target);
        const std::string before = header + "\n" + row(control, placeholder, "gültig") + "\n"
                                   + row(target, c.local_use_date, c.local_status) + "\n";
        write_file(path, before);
        const std::size_t lines_before = out.lines().size();
        locks = 0;

        core::HttpOptions http;
        // Just one case lowers this: 500 ms against an answer delayed by 3 s.
        http.overall_limit = c.time_limit;
        run_one_cycle(http);
        // One lock for the read and one for the rewrite, none in between.
        EXPECT_EQ(locks, c.outcome == Outcome::CycleError ? 1 : 2);

        auto lines = out.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
        // Must hold before front() and back() are used. Two lines are the start and the end; a
        // failure puts a third between them.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), start_line);
        EXPECT_EQ(lines.back(), done_line);
        const std::string refreshed_control = row(control, used_at(control), "verwendet");
        const std::string unchanged_target = row(target, c.local_use_date, c.local_status);
        switch (c.outcome) {
        case Outcome::Set:
            EXPECT_EQ(lines.size(), 2u);
            // The row that was already used shows that UseDate is overwritten too: its time from
            // 2020 gives way to the server's updatedAt.
            EXPECT_EQ(read_file(path), header + "\r\n" + refreshed_control + "\r\n"
                                           + row(target, used_at(target), c.expected) + "\r\n");
            break;
        case Outcome::Unchanged:
            EXPECT_EQ(lines.size(), 2u);
            // The target's values are the old ones, yet its line now ends in CRLF, because the
            // rewrite covers the whole file.
            EXPECT_EQ(read_file(path), header + "\r\n" + refreshed_control + "\r\n" + unchanged_target + "\r\n");
            break;
        case Outcome::RowFailure: {
            ASSERT_EQ(lines.size(), 3u);
            const std::string prefix = "Fehler beim Abrufen der aktualisierten Daten für " + target + ": ";
            if (c.expected.empty()) {
                EXPECT_EQ(lines[1], prefix + "404 Client Error: Not Found for url: " + lookup_url(target));
            } else {
                EXPECT_TRUE(lines[1].starts_with(prefix + c.expected)) << lines[1];
            }
            // The failed row keeps its old values for a later cycle, while the control beside it
            // is refreshed in the same rewrite.
            EXPECT_EQ(read_file(path), header + "\r\n" + refreshed_control + "\r\n" + unchanged_target + "\r\n");
            break;
        }
        case Outcome::CycleError:
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_TRUE(lines[1].starts_with(error_prefix + c.expected))
                << lines[1];
            // The LF line ends are still there, so the file was not written at all.
            EXPECT_EQ(read_file(path), before) << "the refreshed control row is dropped with the cycle";
            break;
        }
    }
}

// --- the application's one refresh ---------------------------------------------------------------------

TEST_F(ServiceTest, TheApplicationsRefreshStartsOnceAndIsJoinedAtQuit)
{
    const std::string a = core::uuid4();
    server.add_voucher({a, "gültig", "", ""});
    server.mark_used(a);
    write_file(path, header + "\n" + row(a, placeholder, "gültig") + "\n");

    EXPECT_TRUE(service::start_background_refresh());
    // The refresh belongs to the process and cannot be started again after its stop. Another test
    // in this program that called start_background_refresh would be refused, which is why the
    // others create an UpdateThread of their own.
    EXPECT_FALSE(service::start_background_refresh()) << "one refresh per process";
    ASSERT_TRUE(wait_until([&] { return out.count(done_line) == 1; }));
    // The end line is printed after the rewrite, so the file can be compared as soon as that line
    // has appeared.
    EXPECT_EQ(read_file(path), header + "\r\n" + row(a, used_at(a), "verwendet") + "\r\n");

    // The stop cuts the fifteen-minute pause short and returns once the thread has ended.
    service::stop_background_refresh();
    EXPECT_TRUE(service::background_refresh().finished());
    EXPECT_FALSE(voucher_file::is_updating);
    EXPECT_FALSE(service::start_background_refresh()) << "not started again after the stop";
    // Exactly one start and one end: being stopped during the pause adds no line.
    EXPECT_EQ(out.lines(), (std::vector<std::string>{start_line, done_line}));
}

// --- no rows lost -------------------------------------------------------------------------------------

TEST_F(ServiceTest, CycleKeepsWhatAnotherWorkstationWritesBetweenItsReadAndItsRewrite)
{
    const std::string a = core::uuid4(), b = core::uuid4(), c = core::uuid4(), appended = core::uuid4();
    for (const auto& uuid : {a, b, c})
        server.add_voucher({uuid, "gültig", "", ""});
    server.mark_used(a);
    // The second row ends in CRLF and the others in LF. Both kinds are read, and the expected file
    // below has CRLF throughout.
    write_file(path, header + "\n" + row(a, placeholder, "gültig") + "\n" + row(b, placeholder, "gültig") + "\r\n"
                         + row(c, placeholder, "gültig") + "\n");
    // The first lookup waits, which leaves the other workstation its window.
    server.add_fault(standin::Route::Lookup, standin::Fault::slow(2s));

    service::UpdateThread thread(1h);
    thread.start();
    // A lookup at the server proves that the cycle has already read the file. What the other
    // program writes from here on is therefore unknown to the cycle's first read.
    ASSERT_TRUE(wait_until([&] { return server.request_count(standin::Route::Lookup) > 0; }));

    QProcess writer;
    // A separate process is used so that the file lock works between processes, as it does between
    // workstations.
    writer.start(QString::fromStdString(testsupport::build_program("voucher_race_writer").string()),
                 {QString::fromStdString(path.string()), QString::fromStdString(appended), QString::fromStdString(owner),
                  QString::fromStdString(a), "Erika Muster"});
    ASSERT_TRUE(writer.waitForFinished(10000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    EXPECT_TRUE(voucher_file::is_updating) << "the other workstation's writes came before the cycle's rewrite";

    ASSERT_TRUE(wait_until([&] { return out.count(done_line) > 0; }));
    thread.stop();

    // The first row has to carry both changes, the new picker from the other program and the
    // status and time from the cycle. This works only if the rewrite reads the file again under
    // its lock and applies its results by UUID. Writing back the rows of the first read would lose
    // the picker and the appended voucher.
    EXPECT_EQ(read_file(path), header + "\r\n" + row(a, used_at(a), "verwendet", "Erika Muster") + "\r\n"
                                   + row(b, placeholder, "gültig") + "\r\n" + row(c, placeholder, "gültig") + "\r\n"
                                   + appended + ";" + owner
                                   + ";2024-09-01T08:00:00.000Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n");
}

// --- thread start --------------------------------------------------------------------------------------

TEST_F(ServiceTest, WithoutATokenTheThreadEndsAtOnce)
{
    const std::string before = header + "\n" + row(core::uuid4(), placeholder, "gültig") + "\n";
    write_file(path, before);
    struct Case {
        const char* name;
        std::optional<std::string> token_file;
        std::vector<std::string> lines;
    };
    // A missing file prints two lines, the missing file and the lack of a token. A file that
    // exists but holds nothing besides white space prints just the second.
    const std::vector<Case> cases = {
        {"no token.txt", std::nullopt,
         {token_missing_line, no_token_line}},
        {"an empty token.txt", "", {no_token_line}},
        {"white space only", " \r\n\t ", {no_token_line}},
        // No-break spaces and the information separators are white space too.
        {"Unicode white space only", local8bit("\u00A0\x1c \x1f\u00A0"), {no_token_line}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the token of SetUp or of the previous case would still be there, and the
        // first case would find a token.
        fs::remove(dir / "token.txt");
        if (c.token_file)
            write_file(dir / "token.txt", *c.token_file);
        const std::size_t lines_before = out.lines().size();

        service::UpdateThread thread(1h);
        thread.start();
        ASSERT_TRUE(wait_until([&] { return thread.finished(); }));
        EXPECT_FALSE(voucher_file::is_updating);
        // The thread has already ended here, yet a new start is refused: an UpdateThread object
        // serves for one run.
        EXPECT_FALSE(thread.start()) << "a thread starts once";

        auto lines = out.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
        // The start line of a cycle is not among the expected lines, so the thread ended before
        // its first cycle.
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(server.request_count(), 0u);
        EXPECT_EQ(read_file(path), before);
    }
    // A missing token is reported on standard output like the other refresh messages and does not
    // count as an error at the start.
    EXPECT_EQ(err.text(), "");
}

TEST_F(ServiceTest, TheTokenIsReadWithoutWhiteSpaceAtBothEnds)
{
    for (const std::string& around : {std::string(" \t"), std::string("\r\n"), local8bit("\u00A0\x1f")}) {
        SCOPED_TRACE(testing::PrintToString(around));
        // The blank inside "ab c" has to survive, which shows that the ends are trimmed and white
        // space within the token is left alone.
        write_file(dir / "token.txt", around + "ab c" + around);
        EXPECT_EQ(service::read_token(), "ab c");
    }
}

TEST_F(ServiceTest, AnErrorAtThreadStartGoesToStandardErrorAndEndsTheThread)
{
    struct Case {
        const char* name;
        std::optional<std::string> config;
        const char* named; // what the message names
    };
    // Each text lacks one thing the start needs. Without a file the message names the section API,
    // just as it does for a file without that section. The empty values of http and https are no
    // error, but the key itself must be present.
    const std::vector<Case> cases = {
        {"no config.ini", std::nullopt, "API"},
        {"no section API", "[PROXY]\nhttp = \nhttps = \n[DATABASE]\npath_database = d.csv\npath_qrcodes = q.csv\n", "API"},
        {"no key path_qrcodes", "[API]\nurl = http://127.0.0.1:1\n[PROXY]\nhttp = \nhttps = \n[DATABASE]\npath_database = d.csv\n",
         "path_qrcodes"},
        {"no key https", "[API]\nurl = http://127.0.0.1:1\n[PROXY]\nhttp = \n[DATABASE]\npath_database = d\npath_qrcodes = q\n",
         "https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "config.ini");
        if (c.config)
            write_file(dir / "config.ini", *c.config);
        const std::size_t err_before = err.lines().size();

        service::UpdateThread thread(1h);
        thread.start();
        ASSERT_TRUE(wait_until([&] { return thread.finished(); }));

        const auto lines = err.lines();
        // One line for each failed start, no more. The named part is searched for within it, as
        // the rest of the wording is not fixed here.
        ASSERT_EQ(lines.size(), err_before + 1);
        EXPECT_NE(lines.back().find(c.named), std::string::npos) << lines.back();
        // Applies to the case without a configuration: the attempt to read it must not leave a new
        // config.ini behind.
        EXPECT_FALSE(fs::exists(dir / "config.ini") && !c.config) << "no default file is written";
    }
    // The token from SetUp is valid in all cases, so it is the configuration that stops the
    // thread, and this happens before a cycle prints its first line.
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(server.request_count(), 0u);
}

// --- cycles -----------------------------------------------------------------------------------------------

TEST_F(ServiceTest, AMissingVoucherFileIsTriedAgainAndTheConfiguredPathHoldsFromTheNextCycle)
{
    write_config(server.url(), "fehlt.csv");
    // The short pause lets several cycles run within the test. Elsewhere it is an hour to prevent
    // just that.
    service::UpdateThread thread(50ms);
    thread.start();
    ASSERT_TRUE(wait_until([&] { return out.count(done_line) >= 2; }));

    const std::string error_line =
        error_prefix + "Die Datei \"fehlt.csv\" wurde nicht gefunden.";
    auto lines = out.lines();
    ASSERT_GE(lines.size(), 6u);
    // More than two cycles may have run by now, so the comparison takes the first six lines:
    // start, error and end, twice.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{start_line, error_line, done_line, start_line, error_line, done_line}));
    EXPECT_FALSE(fs::exists(dir / "fehlt.csv"));

    // A new voucher file path reaches the next cycle; a new service address does not.
    const std::string uuid = core::uuid4();
    server.add_voucher({uuid, "gültig", "", ""});
    server.mark_used(uuid);
    // The file has to exist before config.ini points to it, or a cycle could run in between and
    // report it missing.
    write_file(dir / "anders.csv", header + "\n" + row(uuid, placeholder, "gültig") + "\n");
    write_config("http://127.0.0.1:9", "anders.csv");
    const std::string refreshed = header + "\r\n" + row(uuid, used_at(uuid), "verwendet") + "\r\n";
    // Waits for the content, because an end line could come from a cycle that still used the old
    // path. A read during the rewrite merely differs and is repeated.
    EXPECT_TRUE(wait_until([&] { return read_file(dir / "anders.csv") == refreshed; }));
    thread.stop();
    EXPECT_TRUE(thread.finished());
}

TEST_F(ServiceTest, AFileWithoutDataRowsIsNeitherAskedAboutNorRewritten)
{
    // A blank line after the header does not count as a voucher. The unchanged LF line ends at the
    // end of the test show that such a file is not even rewritten.
    const std::string before = header + "\n\n";
    write_file(path, before);
    run_one_cycle();
    EXPECT_EQ(out.lines(), (std::vector<std::string>{start_line, done_line}));
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(read_file(path), before);
}

TEST_F(ServiceTest, IsUpdatingIsTrueExactlyWhileACycleRunsOnOneConnection)
{
    const std::string a = core::uuid4(), b = core::uuid4(), c = core::uuid4();
    for (const auto& uuid : {a, b, c})
        server.add_voucher({uuid, "gültig", "", ""});
    write_file(path, header + "\n" + row(a, placeholder, "gültig") + "\n" + row(b, placeholder, "gültig") + "\n"
                         + row(c, placeholder, "gültig") + "\n");
    // Uses up the first lookup without a delay, so that the one-second fault falls on the second
    // of the three rows.
    server.add_fault(standin::Route::Lookup, standin::Fault::slow(0ms));
    server.add_fault(standin::Route::Lookup, standin::Fault::slow(1s)); // b's lookup holds the cycle open

    EXPECT_FALSE(voucher_file::is_updating);
    service::UpdateThread thread(1h);
    thread.start();
    // The second request has arrived and its answer is held back, which places the checks below in
    // the middle of the cycle, between start line and end line.
    ASSERT_TRUE(wait_until([&] { return server.request_count(standin::Route::Lookup) >= 2; }));
    EXPECT_TRUE(voucher_file::is_updating);
    EXPECT_EQ(out.count(start_line), 1u);
    EXPECT_EQ(out.count(done_line), 0u);

    ASSERT_TRUE(wait_until([&] { return out.count(done_line) == 1; }));
    // The flag is lowered shortly after the end line is printed, so it is waited for and not
    // checked at once.
    EXPECT_TRUE(wait_until([] { return !voucher_file::is_updating; }));
    EXPECT_EQ(server.request_count(standin::Route::Lookup), 3u);
    EXPECT_EQ(server.connection_count(), 1u) << "the cycle's requests share one kept-alive connection";
    // The pause that follows is interrupted by the stop.
    thread.stop();
    EXPECT_TRUE(thread.finished());
    EXPECT_FALSE(voucher_file::is_updating);
}

TEST_F(ServiceTest, AStopInTheMiddleOfACycleEndsItWithoutTouchingTheFile)
{
    const std::string a = core::uuid4(), b = core::uuid4();
    for (const auto& uuid : {a, b}) {
        server.add_voucher({uuid, "gültig", "", ""});
        server.mark_used(uuid);
    }
    // Both vouchers are used at the service, so a rewrite with even one of the results would
    // change the file.
    const std::string before = header + "\n" + row(a, placeholder, "gültig") + "\n" + row(b, placeholder, "gültig") + "\n";
    write_file(path, before);
    server.add_fault(standin::Route::Lookup, standin::Fault::slow(0ms));
    // Ten minutes is far more than the test could wait, so the stop has to abort the pending
    // request.
    server.add_fault(standin::Route::Lookup, standin::Fault::slow(10min));

    service::UpdateThread thread(1h);
    thread.start();
    ASSERT_TRUE(wait_until([&] { return server.request_count(standin::Route::Lookup) >= 2; }));
    ASSERT_TRUE(voucher_file::is_updating);
    thread.stop();

    EXPECT_TRUE(thread.finished()) << "the stop aborted the request and joined the thread";
    EXPECT_FALSE(voucher_file::is_updating);
    // The first row's answer had already come in. It is discarded with the cycle, as results are
    // written together at the end or not at all.
    EXPECT_EQ(read_file(path), before);
    // The missing end line tells a stopped cycle from a failed one, which does print it.
    EXPECT_EQ(out.lines(), (std::vector<std::string>{start_line}));
}

// --- failures inside a cycle ----------------------------------------------------------------------------

TEST_F(ServiceTest, AFailedLockOrWriteIsTheCyclesErrorAndLeavesTheFileAsItWas)
{
    const std::string a = core::uuid4();
    server.add_voucher({a, "gültig", "", ""});
    // LF line ends, so that the rewrite would make the file longer; a long picker keeps the file
    // larger than everything else this process writes while a size limit holds.
    const std::string before = header + "\n" + row(a, placeholder, "gültig", std::string(3000, 'x')) + "\n";

    struct Case {
        const char* name;
        int failing_lock;   // the lock call that fails: 1 the read's, 2 the rewrite's
        bool size_limit;    // instead, the rewrite may not make the file longer
        std::string error;  // the description after the prefix
        std::size_t lookups;
    };
    // The system's own text for EFBIG is looked up, because it differs between platforms.
    const std::string not_written = "Die Datei \"qrcodes.csv\" konnte nicht geschrieben werden ("
                                    + std::generic_category().message(EFBIG) + "); ihr bisheriger Inhalt ist erhalten.";
    // The number of lookups shows how far the cycle came: 0 if the read's lock fails, 1 if the
    // failure comes with the rewrite, after the single row was asked about.
    std::vector<Case> cases = {
        {"the read's lock fails", 1, false, "Sperren fehlgeschlagen", 0},
        {"the rewrite's lock fails", 2, false, "Sperren fehlgeschlagen", 1},
    };
#ifndef _WIN32
    // The size limit and its signal exist on POSIX systems, so this case is left out on Windows.
    // Its failing lock is 0, which matches no call, since they are counted from 1.
    cases.push_back({"the file cannot be written", 0, true, not_written, 1});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, before);
        // Sets the request count back to 0 so that each case can be compared with its own number
        // of lookups.
        server.clear_record();
        const std::size_t lines_before = out.lines().size();
        locks = 0;
#ifndef _WIN32
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process when a write exceeds the limit. Ignored, it lets the
        // write fail with EFBIG, which is the error the cycle has to report.
        const auto saved_signal = std::signal(SIGXFSZ, SIG_IGN);
#endif
        // Replaces the fixture's counter, so it has to count the locks itself. An exception thrown
        // here reaches the cycle as though the lock call had failed.
        before_lock = [&] {
            const int call = ++locks;
            if (call == c.failing_lock)
                throw core::LockException("Sperren fehlgeschlagen");
#ifndef _WIN32
            if (c.size_limit && call == 2) {
                // The limit is the present size of the file. The rewrite turns two LF into CRLF
                // and so needs 2 bytes more, which is enough to make it fail. Only the soft limit
                // is lowered, because an unprivileged process could not raise the hard limit
                // again.
                rlimit limit = saved;
                limit.rlim_cur = static_cast<rlim_t>(before.size());
                setrlimit(RLIMIT_FSIZE, &limit);
            }
#endif
        };

        run_one_cycle();
#ifndef _WIN32
        // Limit and signal apply to the whole process and are restored before the checks, so that
        // later writes by the test program are not affected.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, saved_signal);
#endif

        auto lines = out.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
        // The cycle's error does not end the thread: the end line follows it as after a successful
        // cycle.
        EXPECT_EQ(lines, (std::vector<std::string>{start_line, error_prefix + c.error, done_line}));
        EXPECT_EQ(read_file(path), before);
        EXPECT_EQ(server.request_count(standin::Route::Lookup), c.lookups);
    }
}

// --- a quit while the cycle waits for the voucher file ----------------------------------------------------

TEST_F(ServiceTest, AStopWhileTheCycleWaitsForTheFilesLockWritesAndPrintsNothingMore)
{
    const std::string a = core::uuid4();
    server.add_voucher({a, "gültig", "", ""});
    server.mark_used(a);
    const std::string before = header + "\n" + row(a, placeholder, "gültig") + "\n";
    const std::string gave_up =
        "Die Hintergrundaktualisierung der qrcodes.csv wartet noch auf die Datei und endet mit dem Programm.";

    struct Case {
        const char* name;
        int waiting_lock; // 1 the read's, 2 the rewrite's
        bool late;        // the lock comes only after the stop gave up waiting
    };
    const std::vector<Case> cases = {
        {"the read's lock", 1, false},
        {"the rewrite's lock", 2, false},
        {"the read's lock, after the stop gave up", 1, true},
        {"the rewrite's lock, after the stop gave up", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, before);
        server.clear_record();
        const std::size_t lines_before = out.lines().size();
        const std::size_t err_before = err.lines().size();
        locks = 0;
        // Another holder of the lock, taken right before the cycle asks for it.
        std::optional<core::LockedFile> holder;
        // Runs on the refresh thread directly before its own lock call. The other holder is
        // therefore in place first, and the cycle is certain to block on the chosen lock.
        before_lock = [&] {
            if (++locks == c.waiting_lock) {
                holder.emplace(path, core::OpenMode::Read);
                holder->lock(core::LockKind::Exclusive);
            }
        };

        // The second argument is how long stop() waits for the thread. 100 ms makes it give up
        // while the lock is still held; 20 s outlasts the case, so it keeps waiting.
        service::UpdateThread thread(1h, c.late ? 100ms : 20s);
        thread.start();
        ASSERT_TRUE(wait_until([&] { return locks == c.waiting_lock; }));
        // stop() blocks until the thread ends or the limit passes. It runs in a thread of its own
        // so that this one stays free to release the lock.
        auto stopped = std::async(std::launch::async, [&] { thread.stop(); });
        if (c.late) {
            ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
            EXPECT_FALSE(thread.finished()) << "the thread still waits for the lock";
        } else {
            // Still blocked after 300 ms, stop() has not returned early while the refresh thread
            // waits for the file.
            EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "the stop waits for the thread";
        }
        // Releasing the lock lets the cycle go on. It then has to notice the stop before it does
        // anything with the file.
        holder.reset();
        stopped.get();
        // In the late cases stop() returned long before, so the end of the thread has to be waited
        // for separately.
        ASSERT_TRUE(wait_until([&] { return thread.finished(); }));

        EXPECT_EQ(locks, c.waiting_lock) << "no further lock once the stop is seen";
        EXPECT_EQ(read_file(path), before);
        // Stopped at the read's lock, the cycle has asked the service nothing. At the rewrite's
        // lock its one lookup is done, and the answer is thrown away.
        EXPECT_EQ(server.request_count(standin::Route::Lookup), c.waiting_lock == 1 ? 0u : 1u);
        EXPECT_FALSE(voucher_file::is_updating);
        auto lines = out.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
        EXPECT_EQ(lines, (std::vector<std::string>{start_line})) << "no completion line after a stop";
        auto errors = err.lines();
        errors.erase(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(err_before));
        // The notice about the waiting refresh goes to standard error, and just when the stop gave
        // up. A stop that saw the thread end says nothing.
        EXPECT_EQ(errors, c.late ? std::vector<std::string>{gave_up} : std::vector<std::string>{});
    }
}

} // namespace
