#include "widgets/platform.h"
#include "shell/release_check.h"

#include "dialog_window_fixture.h"
#include "standin/standin.h"
#include "support.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testsupport;

namespace {

const std::string release_path = "/api/v1/repos/Orvan/telva_dashboard_release/releases/latest";
// Shared by two sources of failure: an unreadable version file and a failed or unusable server
// answer.
const std::string failure_prefix = "Fehler beim Überprüfen auf Updates: ";

// The exact output of a check that got a usable tag, whether or not it leads to an offer. A
// missing installed version appears as "None".
std::string version_lines(const std::string& installed, const std::string& tag)
{
    return "Aktuelle Version: " + installed + "\nUpdate Version: " + tag + "\n";
}

// A working directory with an optional "version.txt" and a stand-in release server.
class ReleaseCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The check follows the system's proxy settings; the stand-in is reached directly.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        server.start();
    }

    void write_version(std::string_view bytes) { write_file(dir / "version.txt", bytes); }

    // find_newer_release with its console output.
    std::pair<std::optional<std::string>, std::string> check(const std::optional<std::string>& installed,
                                                             std::chrono::milliseconds limit = 10s)
    {
        // The capture spans only the call, and stop() hands back the text. An offer without a
        // value means there is nothing to install.
        testsupport::StreamCapture capture;
        auto offered = shell::find_newer_release(installed, server.url(), limit);
        return {offered, capture.stop()};
    }

    // `cwd` needs the path of `dir`, so it comes after it. Destruction runs backwards: the server
    // goes first, then the working directory is left before the directory object is destroyed.
    TempDir dir;
    ScopedWorkingDir cwd{dir.path()};
    standin::Server server;
};

struct TagCase {
    const char* installed;
    const char* tag;
    // When true, the tag itself must come back as the offer, unchanged.
    bool offered;
};

// Test listings show the versions instead of the case's bytes.
void PrintTo(const TagCase& c, std::ostream* os) { *os << "installed " << c.installed << ", tag " << c.tag; }

class ReleaseTags : public ReleaseCheck, public ::testing::WithParamInterface<TagCase> {};

TEST_P(ReleaseTags, OffersOnlyANewerRelease)
{
    server.set_release_tag(GetParam().tag);
    const auto [offered, out] = check(GetParam().installed);
    // Both version lines are expected in every case, including those without an offer.
    EXPECT_EQ(out, version_lines(GetParam().installed, GetParam().tag));
    EXPECT_EQ(offered.has_value(), GetParam().offered);
    if (offered) {
        EXPECT_EQ(*offered, GetParam().tag);
    }
}

// Plain text comparison would get the last three wrong: "10.0" sorts before "2.0", and "1.10"
// before "1.9", because the first differing character decides.
INSTANTIATE_TEST_SUITE_P(Cases, ReleaseTags,
                         ::testing::Values(TagCase{"1.2", "1.2", false},     // equal
                                           TagCase{"1.2", "1.2.1", true},    // newer by a part
                                           TagCase{"1.2.1", "1.2", false},   // older
                                           TagCase{"2.0", "10.0", true},     // numbers by value
                                           TagCase{"1.9", "1.10", true},
                                           TagCase{"1.10", "1.9", false}));

TEST_F(ReleaseCheck, AsksTheReleaseRouteWithNoHeadersOfItsOwn)
{
    server.set_release_tag("1.0.0");
    check("1.0.0");
    const auto requests = server.requests();
    // Exactly one request per check; the assertion also guards the indexing below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, release_path);
    EXPECT_FALSE(requests[0].has_header("Authorization"));
}

TEST(VersionOrder, DottedPartsCompareByNumberElseAsText)
{
    struct Case {
        const char* left;
        const char* right;
        // Expected sign of the comparison: 1 when left is newer, -1 when right is newer, 0 when
        // they rank equal.
        int sign;
    };
    // Missing parts count as zero ("1.2" equals "1.2.0") and leading zeros do not matter ("01.2"
    // equals "1.2"). A part with a letter compares as text, so "v1.2" ranks above "1.2". The
    // 20-digit parts exceed a 64-bit integer, and as doubles they would round to the same value,
    // letting .1 against .9 decide the wrong way.
    for (const Case c : {Case{"1.2.1", "1.2", 1}, Case{"10.0", "2.0", 1}, Case{"1.10", "1.9", 1},
                         Case{"1.2", "1.2", 0}, Case{"1.2", "1.2.0", 0}, Case{"01.2", "1.2", 0},
                         Case{"1.2a", "1.2b", -1}, Case{"v1.2", "1.2", 1},
                         Case{"99999999999999999999.1", "99999999999999999998.9", 1}}) {
        const int got = shell::compare_versions(c.left, c.right);
        // Reduces the result to -1, 0 or 1, since only its sign is compared, not its size.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.left << " vs " << c.right;
        // Swapping the arguments must flip the sign, and a tie must stay a tie.
        const int back = shell::compare_versions(c.right, c.left);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.right << " vs " << c.left;
    }
}

TEST_F(ReleaseCheck, VersionFileIsTrimmed)
{
    // Blanks, a tab and line ends surround the version on both sides; a successful read prints
    // nothing.
    write_version(" \t1.4.2 \r\n\r\n");
    testsupport::StreamCapture capture;
    EXPECT_EQ(shell::read_current_version(), "1.4.2");
    EXPECT_EQ(capture.stop(), "");
}

TEST_F(ReleaseCheck, NoVersionFileGivesItsLineAndNoOffer)
{
    testsupport::StreamCapture capture;
    const auto installed = shell::read_current_version();
    EXPECT_EQ(capture.stop(), "Versionsdatei nicht gefunden.\n");
    EXPECT_FALSE(installed);

    server.set_release_tag("9.9");
    const auto [offered, out] = check(installed);
    // The server is still asked and both lines are printed, but without an installed version even
    // 9.9 is not offered.
    EXPECT_EQ(out, version_lines("None", "9.9"));
    EXPECT_FALSE(offered);
}

TEST_F(ReleaseCheck, UnreadableVersionFileGivesTheErrorLine)
{
    for (int variant = 0; variant < 2; ++variant) {
        std::error_code ec;
        // The first round leaves a directory under this name, which has to go before a file can be
        // written there. With the error code, remove_all reports problems without throwing.
        fs::remove_all(dir / "version.txt", ec);
        if (variant == 0)
            fs::create_directory(dir / "version.txt"); // cannot be read as a file
        else
            write_version("1.0\xFF"); // not text of the code page (UTF-8 here)
        testsupport::StreamCapture capture;
        EXPECT_FALSE(shell::read_current_version());
        const std::string out = capture.stop();
        EXPECT_TRUE(out.starts_with(failure_prefix + "Die Versionsdatei version.txt")) << out;
        // One newline means one line of output, so a description spanning several lines would fail
        // here.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

TEST_F(ReleaseCheck, StatusOtherThan200IsSilent)
{
    server.set_release_tag(std::nullopt); // 404
    EXPECT_EQ(check("1.0"), std::make_pair(std::optional<std::string>{}, std::string()));
    server.set_release_tag("2.0");
    // The body carries a usable, newer tag, so an empty result shows that the status decides and
    // not the content.
    server.add_fault(standin::Route::Release, standin::Fault::answer(500, R"({"tag_name": "3.0"})"));
    EXPECT_EQ(check("1.0"), std::make_pair(std::optional<std::string>{}, std::string()));
}

struct FailureCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    standin::Fault fault;
    const char* description_part; // a part of the description after the prefix
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReleaseFailures : public ReleaseCheck, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReleaseFailures, PrintTheErrorLineAndOfferNothing)
{
    // Without the fault, 2.0 would be offered to an installed 1.0, so the missing offer is due to
    // the fault.
    server.set_release_tag("2.0");
    server.add_fault(standin::Route::Release, GetParam().fault);
    // The limit must stay well below the 5 s of the slow answer, or that case would not time out.
    const auto [offered, out] = check("1.0", 500ms);
    EXPECT_FALSE(offered);
    EXPECT_TRUE(out.starts_with(failure_prefix)) << out;
    EXPECT_NE(out.find(GetParam().description_part), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out; // no version lines
}

// The first four cases deliver an answer that cannot be used: broken JSON, a number as tag, no
// tag, and valid JSON that is an array. The last two fail in transport, by a delay beyond the
// limit and by a closed connection.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseFailures,
    ::testing::Values(FailureCase{"not_json", standin::Fault::not_json(), "JSON"},
                      FailureCase{"json_without_text_tag", standin::Fault::answer(200, R"({"tag_name": 12})"), "tag_name"},
                      FailureCase{"tag_missing", standin::Fault::missing("tag_name"), "tag_name"},
                      FailureCase{"json_array", standin::Fault::answer(200, "[]"), "JSON"},
                      FailureCase{"time_out", standin::Fault::slow(5s), "Zeitüberschreitung"},
                      FailureCase{"connection_closed", standin::Fault::close_connection(), "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReleaseCheck, NoServerPrintsTheErrorLine)
{
    // The address is taken while the server runs, then nothing listens there any more. check() is
    // not used because it would ask the stopped server for its address.
    const std::string url = server.url();
    server.stop();
    testsupport::StreamCapture capture;
    EXPECT_FALSE(shell::find_newer_release("1.0", url, 2s));
    const std::string out = capture.stop();
    EXPECT_TRUE(out.starts_with(failure_prefix)) << out;
}

// The prompt and the hand-over, over a shown window.
class UpdatePrompt : public ReleaseCheck, protected shelltest::DialogWindow {
protected:
    void SetUp() override
    {
        // The base class starts the server, and an override does not call it by itself.
        ReleaseCheck::SetUp();
        show_window();
    }
    void TearDown() override { close_window(); }

    // Searches the top-level windows by object name and skips hidden dialogs, so a dismissed one
    // counts as gone. Returns null when none matches.
    static widgets::Dialog* visible_dialog(const QString& name)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<widgets::Dialog*>(w); d && d->isVisible() && d->objectName() == name)
                return d;
        return nullptr;
    }

    // Matches the whole label, case included; null when the dialog has no such button.
    QPushButton* button(widgets::Dialog* dialog, const QString& text)
    {
        for (QPushButton* b : dialog->buttons())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // Runs the event loop while `action` runs in it; the loop's exit code (-1 when nothing
    // ended it before the rest of the posted work was done).
    int run_in_event_loop(const std::function<void()>& action)
    {
        QTimer fallback;
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        // Posted and not called directly, because exit() has no effect before exec() has started
        // the loop. A normal quit gives 0, which keeps it apart from the fallback's -1.
        QTimer::singleShot(0, [&] {
            action();
            // Started after the action: only reached when the action did not end the loop.
            fallback.start(0);
        });
        const int code = QCoreApplication::exec();
        fallback.stop();
        return code;
    }
};

TEST_F(UpdatePrompt, ShowsTheOfferWithItsTextAndButtons)
{
    server.set_release_tag("1.3");
    testsupport::StreamCapture capture;
    // QPointer turns null when the dialog is destroyed, so the test never holds a dangling
    // pointer.
    QPointer<widgets::Dialog> dialog = shell::check_for_updates(window.get(), "1.2", server.url());
    capture.stop();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->title(), "Update verfügbar");
    EXPECT_EQ(dialog->text(), "Ein neues Update auf Version 1.3 ist verfügbar. Möchten Sie jetzt aktualisieren?");
    // The order counts: cancel comes first and is flat, the update button second and raised.
    const auto buttons = dialog->buttons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), "ABBRECHEN");
    EXPECT_EQ(qobject_cast<widgets::Button*>(buttons[0])->kind(), widgets::ButtonKind::flat);
    EXPECT_EQ(buttons[1]->text(), "UPDATE");
    EXPECT_EQ(qobject_cast<widgets::Button*>(buttons[1])->kind(), widgets::ButtonKind::raised);
    EXPECT_TRUE(dialog->auto_dismiss());
}

TEST_F(UpdatePrompt, EqualVersionOpensNoPrompt)
{
    server.set_release_tag("1.2");
    testsupport::StreamCapture capture;
    EXPECT_FALSE(shell::check_for_updates(window.get(), "1.2", server.url()));
    capture.stop();
    // Looks through the open windows as well, which would reveal a dialog that was opened but not
    // returned.
    EXPECT_FALSE(visible_dialog("update_dialog"));
}

TEST_F(UpdatePrompt, CancelAndAClickOutsideCloseItAndStartNothing)
{
    for (bool outside : {false, true}) {
        // A fresh recorder for each round: while it lives, process starts are noted in `calls` and
        // no program is run.
        widgets::ProcessStarter::Recorder recorder;
        QPointer<widgets::Dialog> dialog = shell::prompt_for_update(window.get(), "2.0");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        if (outside) {
            // Makes sure the point is off the card; otherwise the click would not count as one
            // outside.
            ASSERT_FALSE(dialog->card()->geometry().contains(QPoint(5, 5)));
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        } else {
            QTest::mouseClick(button(dialog, "ABBRECHEN"), Qt::LeftButton);
        }
        // Deferred deletion waits for an event loop, and none is running here, so the pending
        // events are delivered by hand. Only then can the pointer be checked for null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull()) << (outside ? "outside" : "ABBRECHEN");
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(UpdatePrompt, UpdateStartsTheUpdaterDetachedAndEndsTheApplication)
{
    widgets::ProcessStarter::Recorder recorder;
    QPointer<widgets::Dialog> dialog = shell::prompt_for_update(window.get(), "2.0");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The click is expected to end the application, so it has to happen inside a running loop.
    const int code = run_in_event_loop([&] { QTest::mouseClick(button(dialog, "UPDATE"), Qt::LeftButton); });
    EXPECT_EQ(code, 0); // the application ended normally
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].program, "./updater.exe");
    EXPECT_TRUE(recorder.calls[0].arguments.isEmpty());
    // Both sides are resolved to canonical paths, so a symbolic link in the temporary path does
    // not make equal directories look different.
    EXPECT_EQ(QDir(recorder.calls[0].working_directory).canonicalPath(), QDir(dir.path()).canonicalPath());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(UpdatePrompt, FailingUpdaterStartKeepsTheApplicationOpenWithAnAlert)
{
    widgets::ProcessStarter::Recorder recorder;
    // The recorder still notes the call but reports the start as failed, hence the one recorded
    // call below.
    recorder.fail = true;
    QPointer<widgets::Dialog> dialog = shell::prompt_for_update(window.get(), "2.0");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    testsupport::StreamCapture capture;
    const int code = run_in_event_loop([&] { QTest::mouseClick(button(dialog, "UPDATE"), Qt::LeftButton); });
    const std::string out = capture.stop();
    EXPECT_EQ(code, -1); // nothing ended the application
    EXPECT_EQ(recorder.calls.size(), 1u);
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(out.find("./updater.exe"), std::string::npos) << out;

    // The alert is a dialog of its own, found by its object name; the failed program is named both
    // in it and in the console output.
    widgets::Dialog* alert = visible_dialog("updater_failed_dialog");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Update nicht möglich");
    EXPECT_NE(alert->text().indexOf("./updater.exe"), -1);
    QTest::mouseClick(button(alert, "OK"), Qt::LeftButton);
    EXPECT_FALSE(visible_dialog("updater_failed_dialog"));
}

#ifndef _WIN32
// Without the recorder the real process start is used: "./updater.exe" of the working directory
// runs on its own, with no arguments, while the application ends.
TEST_F(UpdatePrompt, RealStartRunsTheUpdaterOfTheWorkingDirectory)
{
    // The script writes its argument count and its working directory, so a start without arguments
    // leaves "0 " followed by the directory.
    write_file(dir / "updater.exe", "#!/bin/sh\necho \"$# $(pwd)\" > started.txt\n");
    // The owner needs execute permission, which a newly written file does not normally have.
    fs::permissions(dir / "updater.exe", fs::perms::owner_all);
    testsupport::StreamCapture capture;
    // There is no prompt to close, so null is passed for the dialog. The exit code 0 below shows
    // that a successful start also ends the loop.
    const int code = run_in_event_loop([&] { EXPECT_TRUE(shell::start_updater(nullptr, window.get())); });
    capture.stop();
    EXPECT_EQ(code, 0);
    // The script runs independently of the test, so its result is awaited for up to 10 s. The
    // shell creates the file before echo fills it, which is why existence alone is not enough.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(dir / "started.txt") && fs::file_size(dir / "started.txt") > 0; }, 10000));
    EXPECT_EQ(read_file(dir / "started.txt"), "0 " + fs::canonical(dir.path()).string() + "\n");
}
#endif

// Without the recorder the real process start is used: a program that is not there fails.
TEST_F(UpdatePrompt, MissingUpdaterProgramFailsToStart)
{
    testsupport::StreamCapture capture;
    // This test puts no updater.exe into its fresh directory, so the start fails, and no event
    // loop is needed because the application is expected to stay open.
    EXPECT_FALSE(shell::start_updater(nullptr, window.get()));
    capture.stop();
    EXPECT_TRUE(visible_dialog("updater_failed_dialog"));
    EXPECT_TRUE(window->isVisible());
}

} // namespace
