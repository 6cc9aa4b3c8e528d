// The voucher actions clicked on the shown record screen against the stand-in web service and the
// real voucher file: "QR-Code erstellen" with its dialog, alerts and lock retry, the pencil's
// picker dialog with its save and retries, and "QR-Code aktualisieren" with its alerts.

#include "record/picker_dialog.h"
#include "record/qr_card.h"
#include "record/qr_recycle_view.h"
#include "record/voucher_options_dialog.h"
#include "record_fixture.h"

#include "core/file_lock.h"
#include "files/status_rule.h"
#include "gui_wait.h"
#include "standin/standin.h"
#include "widgets/buttons.h"
#include "widgets/checkbox_group.h"
#include "widgets/dialog.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace recordtest;

namespace {

// The cast is unchecked, so pass only widgets that are a widgets::Dialog, as the ones looked up by
// dialog name here are.
std::string text_of(QWidget* dialog) { return static_cast<widgets::Dialog*>(dialog)->text().toStdString(); }

// The texts of the visible dialogs of that objectName, oldest first.
std::vector<std::string> dialog_texts(const QString& object_name)
{
    std::vector<std::string> texts;
    for (QWidget* dialog : visible_dialogs(object_name))
        texts.push_back(text_of(dialog));
    return texts;
}

// Fails the first `times` lock calls on the voucher file.
core::testing::ScopedLockHook failing_locks(std::shared_ptr<std::atomic<int>> times)
{
    // fetch_sub returns the count before the subtraction: with times = 1 the first call sees 1 and
    // throws, the second sees 0 and passes, and later ones see negative numbers and pass too. The
    // lambda holds its own share of the counter, so the counter lives as long as the hook. Once
    // the returned object goes out of scope, no lock is failed any more.
    return core::testing::ScopedLockHook([times](const std::filesystem::path&, core::LockKind) {
        if (times->fetch_sub(1) > 0)
            throw core::LockException("gesperrt");
    });
}

class RecordActionsTest : public RecordScreenTest {
protected:
    void SetUp() override
    {
        RecordScreenTest::SetUp();
        // The server has to run before its url() goes into the configuration and its token into
        // token.txt.
        server.start();
        std::string config = default_config;
        // The 18 characters are the length of the address searched for. It has to be in
        // default_config: otherwise find returns npos and replace throws.
        config.replace(config.find("http://127.0.0.1:9"), 18, server.url());
        ws.write_config(config);
        testsupport::write_file(ws.dir() / "token.txt", server.issue_token());
        anna = resident(1, "Schneider");
        ws.write_register({register_header, anna});
        ws.write_vouchers({voucher_header, voucher_row(1, 1), voucher_row(2, 2)});
    }
    void TearDown() override
    {
        // The flag is shared by the whole process. Resetting it here keeps a test that ended early
        // from making later refreshes skip.
        voucher_file::is_updating = false;
        RecordScreenTest::TearDown();
    }

    // A voucher the service holds, "gültig".
    void known(const std::string& uuid) { server.add_voucher({uuid, "gültig", "", ""}); }
    // Returns the file's raw text, so comparisons also cover line ends, quotes and row order.
    std::string vouchers() const { return testsupport::read_file(ws.voucher_path()); }
    // Builds the text with CRLF, which is what the append and the refresh write. A picker save
    // ends its lines in LF, so those tests format their expected text themselves.
    std::string listed(const std::vector<Row>& rows) const { return core::csv::format(rows, "\r\n"); }
    std::vector<std::string> shown_uuids() const
    {
        std::vector<std::string> uuids;
        for (const Row& row : screen->qr_rv->original_data())
            uuids.push_back(row.at(0));
        return uuids;
    }

    // The voucher-options dialog opened with "QR-Code erstellen".
    record::VoucherOptionsDialog* open_options()
    {
        press(screen->create_qr_button);
        auto shown = visible_dialogs("voucher_options_dialog");
        // EXPECT_EQ and not ASSERT_EQ, as the latter can't be used in a function that returns a
        // value. The caller gets a null pointer on failure and has to check it.
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? nullptr : static_cast<record::VoucherOptionsDialog*>(shown[0]);
    }

    // The dialog with "Anwohner persönlich" ticked.
    record::VoucherOptionsDialog* open_options_for_the_resident()
    {
        auto* dialog = open_options();
        if (dialog)
            QTest::mouseClick(dialog->option1, Qt::LeftButton);
        return dialog;
    }
    // The row of the voucher the service registered last.
    Row registered_row(const std::string& picker = "Anwohner persönlich") const
    {
        // The service chooses the UUID and the creation time, so the expected row can be built
        // only after the registration. At least one voucher must be registered, since back() needs
        // an element.
        const auto registered = server.vouchers().back();
        return {registered.uuid, owner(1), registered.created_at, "kein Aktualisierungsdatum", "gültig", picker};
    }

    // Finds cards in view only, since rows scrolled away have none. A miss is recorded as a
    // failure and returns null. Look the card up again after a reload, because a card can be given
    // another row.
    record::QRCard* card_of(const std::string& uuid) const
    {
        for (record::QRCard* card : screen->qr_rv->cards())
            if (card->get_uuid() == uuid)
                return card;
        ADD_FAILURE() << "no card for " << uuid;
        return nullptr;
    }

    standin::Server server;
    Row anna;
};

// --- "QR-Code erstellen" ---------------------------------------------------------------------

TEST_F(RecordActionsTest, ErstellenRegistersTheVoucherAppendsItsRowAndListsItForEitherPicker)
{
    // choose works the dialog as a user would, and picker is the value expected in the new row.
    struct Case {
        const char* name;
        std::function<void(record::VoucherOptionsDialog*)> choose;
        std::string picker;
    };
    // In the first case the typed name must be dropped once the resident is ticked. In the second
    // the blanks at both ends are cut off, so "  Müller; Hans " is stored as "Müller; Hans", in
    // quotes because of the semicolon.
    const std::vector<Case> cases = {
        {"the resident, a name typed before",
         [](record::VoucherOptionsDialog* d) {
             QTest::mouseClick(d->option2, Qt::LeftButton);
             type_into(d->name_field, "Hans");
             QTest::mouseClick(d->option1, Qt::LeftButton);
         },
         "Anwohner persönlich"},
        {"an alternative picker",
         [](record::VoucherOptionsDialog* d) {
             QTest::mouseClick(d->option2, Qt::LeftButton);
             type_into(d->name_field, "  Müller; Hans ");
         },
         "Müller; Hans"},
    };
    StdoutCapture quiet;
    open_record(details_of(anna));
    // Mirrors the file across both rounds: the second creation is appended after the first, so the
    // list of rows is not reset.
    std::vector<Row> rows = {voucher_header, voucher_row(1, 1), voucher_row(2, 2)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the request count back, so each round can expect exactly one registration.
        server.clear_record();
        auto* dialog = open_options();
        ASSERT_NE(dialog, nullptr);
        c.choose(dialog);
        press(dialog->create_button);

        EXPECT_TRUE(visible_dialogs("voucher_options_dialog").empty());
        EXPECT_TRUE(visible_dialogs("alert_dialog").empty());
        ASSERT_EQ(server.request_count(standin::Route::Register), 1u);
        rows.push_back(registered_row(c.picker));
        EXPECT_EQ(vouchers(), listed(rows));
        EXPECT_EQ(shown_uuids().back(), rows.back()[0]);
        // The header and voucher 2 of the other owner are not shown: after the first round rows
        // has 4 entries and the list 2.
        EXPECT_EQ(shown_uuids().size(), rows.size() - 2);
    }
    // A cursor set for the duration of the creation must be gone again after both rounds.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(RecordActionsTest, TheOptionsDialogsChecksKeepItOpenAndAbbrechenSendsNothing)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    const std::string before = vouchers();
    auto* dialog = open_options();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->option1->isChecked());
    EXPECT_FALSE(dialog->option2->isChecked());
    EXPECT_FALSE(dialog->name_field->isEnabled());

    // The steps share one open dialog and build on each other, so their order matters: the third
    // unticks what the second ticked.
    struct Step {
        const char* name;
        std::function<void()> act;
        std::string message;
    };
    // Blanks alone count as no name, and unticking the option brings back the message for no
    // option although the field still holds text.
    const std::vector<Step> steps = {
        {"nothing ticked", [] {}, "Bitte wählen Sie eine Option aus."},
        {"the alternative with blanks only",
         [&] {
             QTest::mouseClick(dialog->option2, Qt::LeftButton);
             type_into(dialog->name_field, "   ");
         },
         "Bitte geben Sie den Namen des alternativen Abholers ein."},
        {"the ticked option unticked again", [&] { QTest::mouseClick(dialog->option2, Qt::LeftButton); },
         "Bitte wählen Sie eine Option aus."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        press(dialog->create_button);
        ASSERT_EQ(visible_dialogs("alert_dialog").size(), 1u);
        auto* alert = static_cast<widgets::Dialog*>(visible_dialogs("alert_dialog")[0]);
        EXPECT_EQ(alert->title(), "Fehlende Daten");
        EXPECT_EQ(text_of(alert), step.message);
        // The alert has to be closed before the next step, which expects exactly one. The options
        // dialog underneath must stay open.
        click_button(alert, "ok_button");
        QApplication::processEvents();
        EXPECT_EQ(visible_dialogs("voucher_options_dialog").size(), 1u);
    }
    click_button(dialog, "cancel_button");
    QApplication::processEvents();
    EXPECT_TRUE(visible_dialogs("voucher_options_dialog").empty());
    // Counts requests on all routes, and as nothing reset the count, this covers every step and
    // the cancel.
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(vouchers(), before);

    // The next press builds a new dialog: nothing ticked, the field empty and disabled.
    auto* next = open_options();
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->option2->isChecked());
    EXPECT_TRUE(next->name_field->text().isEmpty());
    EXPECT_FALSE(next->name_field->isEnabled());
}

TEST_F(RecordActionsTest, FailedCreationsShowTheirAlertAndWriteNoRow)
{
    // requests tells how far the creation got: 1 if it failed after the service was asked, 0 if it
    // stopped before.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string alert;
        std::size_t requests;
    };
    // Without createdAt the voucher is registered, but the row can't be completed, so the alert
    // has to say both. The first two cases fail at the service, the last two before anything is
    // sent.
    const std::vector<Case> cases = {
        {"401 with an empty body",
         [this] { server.add_fault(standin::Route::Register, standin::Fault::answer(401, "")); },
         "Fehler beim Senden an die API: b''", 1},
        {"200 without createdAt",
         [this] {
             server.add_fault(standin::Route::Register, standin::Fault::missing("data.attributes.createdAt"));
         },
         "Der QR-Code wurde beim Webdienst angemeldet, aber nicht in der Datei gespeichert", 1},
        {"no token file", [this] { std::filesystem::remove(ws.dir() / "token.txt"); },
         "Der QR-Code wurde nicht erstellt: ", 0},
        {"no resident handed over", [this] { screen->update_details({}); },
         "OwnerUUID ist ungültig oder fehlt.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture quiet;
        // Opening the record anew each round restores the resident's details, which the last case
        // empties.
        open_record(details_of(anna));
        // The case without a token file deletes it, so a fresh token is written for each round
        // before prepare runs.
        testsupport::write_file(ws.dir() / "token.txt", server.issue_token());
        server.clear_record();
        const std::string before = vouchers();
        // Must come after the record is opened and the token written, as both would undo what the
        // case prepares.
        c.prepare();
        auto* dialog = open_options_for_the_resident();
        ASSERT_NE(dialog, nullptr);
        press(dialog->create_button);

        EXPECT_EQ(server.request_count(standin::Route::Register), c.requests);
        const auto alerts = dialog_texts("alert_dialog");
        ASSERT_EQ(alerts.size(), 1u);
        // rfind with position 0 matches at the start only, so this checks how the text begins and
        // leaves the rest open.
        EXPECT_EQ(alerts[0].rfind(c.alert, 0), 0u) << alerts[0];
        EXPECT_EQ(vouchers(), before);
        // Open dialogs would be counted in the next round, which expects a single alert.
        close_dialogs();
    }
}

TEST_F(RecordActionsTest, ALockFailureOnTheAppendOffersARetryThatAppendsTheSameRowOnce)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    const std::string before = vouchers();
    auto* dialog = open_options_for_the_resident();
    ASSERT_NE(dialog, nullptr);
    const std::size_t listed_before = shown_uuids().size();
    {
        // One failure is enough: the registration goes through, then the lock for the append
        // throws.
        auto hook = failing_locks(std::make_shared<std::atomic<int>>(1));
        press(dialog->create_button);
    }
    EXPECT_EQ(vouchers(), before);
    const auto locked = visible_dialogs("retry_dialog");
    ASSERT_EQ(locked.size(), 1u);
    EXPECT_EQ(static_cast<widgets::Dialog*>(locked[0])->title(), "Datei gesperrt");
    // The service already holds the voucher at this point, so the retry may only append;
    // registering again would create a second one.
    ASSERT_EQ(server.request_count(standin::Route::Register), 1u);
    EXPECT_EQ(shown_uuids().size(), listed_before);

    // "Erneut versuchen": the same row, and no second registration.
    click_button(locked[0], "retry_button");
    // Carries out pending deleteLater calls at once, so the checks below run after the closed
    // dialogs are really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The old text plus a single row shows that the failed attempt left nothing behind and the
    // retry appended once.
    EXPECT_EQ(vouchers(), before + listed({registered_row()}));
    EXPECT_EQ(server.request_count(standin::Route::Register), 1u);
    EXPECT_EQ(shown_uuids().back(), registered_row()[0]);
}

TEST_F(RecordActionsTest, TheAppendWaitsForAnotherWorkstationsLockAndKeepsItsRow)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    const std::string before = vouchers();
    auto* dialog = open_options_for_the_resident();
    ASSERT_NE(dialog, nullptr);
    // A row of owner 2, so it must appear in the file but not in Anna's list.
    const Row other_row = voucher_row(7, 2);
    LockHolder other(ws.voucher_path(), 400, other_row);
    press(dialog->create_button);
    other.wait_finished();
    // The other row comes first because the append waited for the lock. Had it written back an
    // older state of the file, that row would be lost.
    EXPECT_EQ(vouchers(), before + listed({other_row, registered_row()}));
    // Waiting for a lock that is released in time is no failure, so no retry is offered.
    EXPECT_TRUE(visible_dialogs("retry_dialog").empty());
}

// --- the pencil: "Abholer bearbeiten" --------------------------------------------------------

TEST_F(RecordActionsTest, ThePencilShowsThePickerAndSpeichernStoresTheTypedNameAndReloads)
{
    // typed is what goes into the file, label what the card shows for it.
    struct Case {
        const char* name;
        std::string typed;
        std::string label;
    };
    // The blanks around the name are stored as typed, but the card's label shows it without them.
    const std::vector<Case> cases = {
        {"a name with blanks and a semicolon", " Müller; Hans ", "Müller; Hans"},
        {"an emptied field", "", ""},
    };
    StdoutCapture quiet;
    ws.write_vouchers({voucher_header, voucher_row(1, 1, "Erika Muster"), voucher_row(2, 2)});
    open_record(details_of(anna));
    // Follows the file from round to round. The second round expects " Müller; Hans " with its
    // blanks, so the dialog has to show the stored text and not the card's label.
    std::string stored = "Erika Muster";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record::QRCard* card = card_of(voucher(1));
        ASSERT_NE(card, nullptr);
        press(card->edit_button());
        ASSERT_EQ(visible_dialogs("picker_dialog").size(), 1u);
        auto* dialog = card->dialog.data();
        EXPECT_EQ(dialog->title(), "Abholer bearbeiten");
        EXPECT_EQ(dialog->picker_name().toStdString(), stored);
        // The field opens filled with the stored name and type_into adds to it, so the old text
        // has to be cleared first.
        dialog->picker_field->selectAll();
        QTest::keyClick(dialog->picker_field, Qt::Key_Backspace);
        type_into(dialog->picker_field, QString::fromStdString(c.typed));
        press(dialog->save_button);

        EXPECT_TRUE(visible_dialogs("picker_dialog").empty());
        Row changed = voucher_row(1, 1, c.typed);
        // The save rewrites the whole file with LF, and the row of voucher 2 must come through
        // unchanged.
        EXPECT_EQ(vouchers(), core::csv::format({voucher_header, changed, voucher_row(2, 2)}, "\n"));
        ASSERT_EQ(screen->qr_rv->original_data().size(), 1u);
        EXPECT_EQ(screen->qr_rv->original_data()[0], changed);
        // The save reloaded the list, so the card is looked up again and not reused from above.
        record::QRCard* shown = card_of(voucher(1));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->label_texts().back().toStdString(), c.label.empty() ? std::string() : c.label);
        stored = c.typed;
    }

    // "Abbrechen" stores nothing.
    const std::string before = vouchers();
    // The field is changed before the cancel, so an unchanged file shows that the typed text was
    // dropped.
    press(card_of(voucher(1))->edit_button());
    type_into(card_of(voucher(1))->dialog->picker_field, "Niemand");
    click_button(card_of(voucher(1))->dialog, "cancel_button");
    QApplication::processEvents();
    EXPECT_TRUE(visible_dialogs("picker_dialog").empty());
    EXPECT_EQ(vouchers(), before);
}

TEST_F(RecordActionsTest, ALockFailureAtThePickerSaveClosesReloadsAndRetriesTheSameName)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    const std::string before = vouchers();
    record::QRCard* card = card_of(voucher(1));
    ASSERT_NE(card, nullptr);
    press(card->edit_button());
    // Typed after the picker already in the field, which makes "Anwohner persönlich und Hans".
    type_into(card->dialog->picker_field, " und Hans");
    {
        // The hook is set after the pencil was pressed, because opening the dialog reads under a
        // lock as well and would use up the one failure. The save takes it instead, and the reload
        // after it passes.
        auto hook = failing_locks(std::make_shared<std::atomic<int>>(1));
        press(card->dialog->save_button);
    }
    EXPECT_EQ(vouchers(), before);
    // The picker dialog is closed already, so the retry can't read the name from its field and
    // must have kept it.
    EXPECT_TRUE(visible_dialogs("picker_dialog").empty());
    const auto locked = visible_dialogs("retry_dialog");
    ASSERT_EQ(locked.size(), 1u);
    click_button(locked[0], "retry_button");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(visible_dialogs("retry_dialog").empty());
    EXPECT_EQ(vouchers(), core::csv::format({voucher_header, voucher_row(1, 1, "Anwohner persönlich und Hans"), voucher_row(2, 2)}, "\n"));
    EXPECT_EQ(screen->qr_rv->original_data().at(0).at(5), "Anwohner persönlich und Hans");
}

TEST_F(RecordActionsTest, ARetryAfterAFailedPickerReadFillsTheFieldAndStoresNothing)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    const std::string before = vouchers();
    record::QRCard* card = card_of(voucher(1));
    ASSERT_NE(card, nullptr);
    {
        // Set before the pencil is pressed this time, so the read for the dialog takes the
        // failure.
        auto hook = failing_locks(std::make_shared<std::atomic<int>>(1));
        press(card->edit_button());
    }
    ASSERT_EQ(visible_dialogs("retry_dialog").size(), 1u);
    // The picker dialog opens despite the failed read, with an empty field, and the retry dialog
    // appears along with it.
    ASSERT_EQ(visible_dialogs("picker_dialog").size(), 1u);
    EXPECT_TRUE(card->dialog->picker_name().isEmpty());

    click_button(visible_dialogs("retry_dialog")[0], "retry_button");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(visible_dialogs("retry_dialog").empty());
    EXPECT_EQ(visible_dialogs("picker_dialog").size(), 1u);
    // The retry repeats the read and fills the dialog that is still open; it must not save the
    // empty field.
    EXPECT_EQ(card->dialog->picker_name(), "Anwohner persönlich");
    EXPECT_EQ(vouchers(), before);
}

TEST_F(RecordActionsTest, ASaveIntoAMissingFileShowsAnAlertAndCreatesNothing)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    record::QRCard* card = card_of(voucher(1));
    ASSERT_NE(card, nullptr);
    press(card->edit_button());
    // Removed only after the dialog has read its picker, so that the save is what meets the
    // missing file.
    std::filesystem::remove(ws.voucher_path());
    press(card->dialog->save_button);
    const auto errors = dialog_texts("error_dialog");
    // More than one error dialog may be open, since reloading an opened record with a missing file
    // brings its own alert. The text is therefore searched for among all of them.
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                           [](const std::string& t) { return t.rfind("Der Abholer wurde nicht gespeichert: ", 0) == 0; }),
              errors.end());
    EXPECT_FALSE(std::filesystem::exists(ws.voucher_path()));
}

// --- "QR-Code aktualisieren" -----------------------------------------------------------------

TEST_F(RecordActionsTest, AktualisierenRefreshesTheWholeFileAndReloadsTheList)
{
    known(voucher(1));
    known(voucher(2));
    // A status in capitals must reach the file exactly as the service sends it; voucher 2 takes
    // the default status.
    server.mark_used(voucher(1), "VERWENDET");
    server.mark_used(voucher(2));
    StdoutCapture out;
    open_record(details_of(anna));
    std::optional<Qt::CursorShape> cursor_at_the_read;
    {
        // This hook doesn't throw, so locking goes on as usual. It serves as a look into the
        // running refresh: at the first lock taken under an override cursor it notes the shape.
        core::testing::ScopedLockHook watch([&](const std::filesystem::path&, core::LockKind) {
            if (!cursor_at_the_read && QGuiApplication::overrideCursor())
                cursor_at_the_read = QGuiApplication::overrideCursor()->shape();
        });
        press(screen->refresh_qr_button);
    }
    EXPECT_EQ(cursor_at_the_read, Qt::WaitCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The refresh replaces the update time at index 3 and the status at index 4; the other values
    // must stay. Voucher 2 is refreshed too, although its owner isn't the one shown.
    Row first = voucher_row(1, 1), second = voucher_row(2, 2);
    first[3] = server.voucher(voucher(1))->updated_at;
    first[4] = "VERWENDET";
    second[3] = server.voucher(voucher(2))->updated_at;
    second[4] = "verwendet";
    EXPECT_EQ(vouchers(), listed({voucher_header, first, second}));
    ASSERT_EQ(screen->qr_rv->original_data().size(), 1u);
    EXPECT_EQ(screen->qr_rv->original_data()[0], first);
    EXPECT_TRUE(visible_dialogs("error_dialog").empty());
    const auto lines = out.lines();
    // One click prints both lines twice, so the count is 2 and not 1.
    const std::string start = "Manuelle Aktualisierung der qrcodes.csv...", done = "Manuelle Aktualisierung abgeschlossen.";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), start), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), done), 2);
}

TEST_F(RecordActionsTest, AktualisierenShowsOneAlertPerFailedRowAndOneForARunError)
{
    // file_unchanged = false only leaves out the comparison; it doesn't claim that the file
    // changed.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> alert_starts;
        bool file_unchanged;
    };
    const std::string row_failure = "Fehler beim Abrufen der aktualisierten Daten für ";
    const std::string run_failure = "Fehler bei der manuellen Aktualisierung der qrcodes.csv: ";
    // A row the service doesn't know gives an alert of its own and the run goes on to the next
    // row, whichever owner it has. A missing token or an answer without data ends the run with a
    // single alert and an untouched file.
    const std::vector<Case> cases = {
        {"three rows unknown to the service",
         [this] {
             ws.write_vouchers({voucher_header, voucher_row(1, 1), voucher_row(2, 2), voucher_row(3, 1)});
         },
         {row_failure + voucher(1), row_failure + voucher(2), row_failure + voucher(3)}, false},
        {"no token file", [this] { std::filesystem::remove(ws.dir() / "token.txt"); },
         {run_failure}, true},
        {"an answer without data",
         [this] {
             known(voucher(1));
             server.add_fault(standin::Route::Lookup, standin::Fault::answer(200, "{}"));
         },
         {run_failure}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture quiet;
        open_record(details_of(anna));
        c.prepare();
        // Read after prepare, which may itself have rewritten the voucher file.
        const std::string before = vouchers();
        press(screen->refresh_qr_button);
        auto alerts = visible_dialogs("error_dialog");
        // Has to stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(alerts.size(), c.alert_starts.size());
        std::vector<std::string> texts;
        for (QWidget* alert : alerts) {
            EXPECT_EQ(static_cast<widgets::Dialog*>(alert)->title(), "Fehler");
            texts.push_back(text_of(alert));
        }
        // The alerts in any order: the widget list keeps none.
        std::sort(texts.begin(), texts.end());
        // The expected beginnings must be listed in sorted order to match; for the row failures
        // the rising voucher numbers see to that.
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i].rfind(c.alert_starts[i], 0), 0u) << texts[i];
        // Each "OK" closes its own alert.
        for (std::size_t i = 0; i < alerts.size(); ++i) {
            // With three alerts, 2, 1 and then 0 remain, so an "OK" that closed several at once
            // would fail here.
            click_button(alerts[i], "ok_button");
            QApplication::processEvents();
            EXPECT_EQ(visible_dialogs("error_dialog").size(), alerts.size() - i - 1);
        }
        if (c.file_unchanged) {
            EXPECT_EQ(vouchers(), before);
        }
        // Puts back what the case took away: a token for the next round and, below, a service
        // without faults.
        testsupport::write_file(ws.dir() / "token.txt", server.issue_token());
        server.clear_faults();
    }
}

TEST_F(RecordActionsTest, AktualisierenSkipsWhileACycleRunsAndRetriesAfterALockFailure)
{
    // Both vouchers must be known to the service, or the successful retry at the end would bring
    // row alerts.
    known(voucher(1));
    known(voucher(2));
    server.mark_used(voucher(1));
    StdoutCapture out;
    open_record(details_of(anna));
    const std::string before = vouchers();

    // Stands for a periodic update in progress. It is reset right after the click, before any
    // check, so the second half of the test can refresh.
    voucher_file::is_updating = true;
    press(screen->refresh_qr_button);
    voucher_file::is_updating = false;
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(vouchers(), before);
    const auto lines = out.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Regelmäßiges Update läuft, manuelle Aktualisierung übersprungen."),
              lines.end());

    {
        // The read under the lock; the reload after it reads again.
        auto hook = failing_locks(std::make_shared<std::atomic<int>>(1));
        // The refresh meets the failing lock before it asks the service anything, hence no
        // requests. The counter is then used up, so the reload within the same click passes
        // although the hook is still set.
        press(screen->refresh_qr_button);
    }
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(vouchers(), before);
    const auto locked = visible_dialogs("retry_dialog");
    ASSERT_EQ(locked.size(), 1u);
    click_button(locked[0], "retry_button");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The retry runs the whole refresh, with one lookup for each of the two rows in the file.
    EXPECT_EQ(server.request_count(standin::Route::Lookup), 2u);
    EXPECT_EQ(screen->qr_rv->original_data().at(0).at(4), "verwendet");
    EXPECT_TRUE(visible_dialogs("retry_dialog").empty());
}

} // namespace
