// The record screen with real files and clicks: its top bar, the hand-over of a register row, the
// details grid's view and edit modes, the save under the register file's lock with its retry and
// its failures, the owner's vouchers, the way back.

#include "record/datensatz_screen.h"
#include "record/details_grid.h"
#include "record/qr_card.h"
#include "record/qr_recycle_view.h"
#include "record_fixture.h"

#include "core/file_lock.h"
#include "gui_wait.h"
#include "screens/sharedscreen.h"
#include "widgets/buttons.h"
#include "widgets/checkbox_group.h"
#include "widgets/dialog.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace recordtest;
using register_file::DetailsMap;

namespace {

// Opens the record screen on Anna, the middle one of three residents, presses its real buttons and
// compares what the grid shows, what the screen holds and what the register file contains. SetUp
// writes both files before a test opens the record. An edit fills text fields from the stored
// details; a save carries them under the file's lock into the owner's row, and a failure leaves
// the grid in edit mode with the typed text. Expected files come from core::csv::format with CRLF,
// so the comparisons also cover the rows that must not change.
class DatensatzScreenTest : public RecordScreenTest {
protected:
    void SetUp() override
    {
        RecordScreenTest::SetUp();
        anna = resident(1, "Schneider");
        // Anna stands between two others, so a save that hits the wrong row or loses a neighbour
        // shows up in the byte comparison.
        ws.write_register({register_header, resident(2, "Bauer"), anna, resident(3, "Krause")});
        // Vouchers 1 and 3 belong to owner 1 and voucher 2 to owner 2, so Anna's list has to leave
        // out the middle row and keep the file's order.
        ws.write_vouchers({voucher_header, voucher_row(1, 1), voucher_row(2, 2), voucher_row(3, 1)});
    }

    record::DetailsGrid* grid() const { return screen->details_grid; }
    QString shown(const std::string& column) const
    {
        auto* label = grid()->findChild<QLabel*>(QString::fromStdString("value_" + column));
        return label ? label->text() : QString("<none>");
    }
    widgets::TextField* field(const std::string& column) const { return grid()->field(column); }
    // Clears the field with a key press and types the new text, so the change goes through the
    // widget's input handling. The field is not checked for null, so the grid must be in edit mode
    // first.
    void retype(const std::string& column, const QString& text)
    {
        field(column)->selectAll();
        QTest::keyClick(field(column), Qt::Key_Backspace);
        type_into(field(column), text);
    }

    Row anna;
};

TEST_F(DatensatzScreenTest, TheTopBarHoldsFiveRoundButtonsAtTheirPlaces)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    struct Expected {
        widgets::RoundIconButton* button;
        const char* name;
        const char* icon;
        const char* text;
    };
    for (const auto& e : std::vector<Expected>{{screen->back_button, "back_button", "arrow-left", "zur Übersicht"},
                                               {screen->edit_data_button, "edit_data_button", "pencil", "Datensatz bearbeiten"},
                                               {screen->generate_pdf_button, "generate_pdf_button", "file-pdf-box", "PDF erstellen"},
                                               {screen->create_qr_button, "create_qr_button", "qrcode", "QR-Code erstellen"},
                                               {screen->refresh_qr_button, "refresh_qr_button", "refresh", "QR-Code aktualisieren"}}) {
        ASSERT_NE(e.button, nullptr) << e.name;
        EXPECT_EQ(e.button->objectName(), e.name);
        EXPECT_EQ(e.button->icon_name(), e.icon);
        EXPECT_EQ(e.button->text(), e.text);
        EXPECT_EQ(e.button->accessibleName(), e.text);
        // 40 high, the top edge 10 below the bar's top
        const QRect r(e.button->mapTo(screen->float_layout, QPoint(0, 0)), e.button->size());
        EXPECT_EQ(r.top(), 10) << e.name;
        EXPECT_EQ(r.height(), 40) << e.name;
    }
    const int bar = screen->float_layout->width();
    EXPECT_EQ(screen->float_layout->height(), 50);
    EXPECT_EQ(screen->back_button->mapTo(screen->float_layout, QPoint(0, 0)).x(), 10);
    // QRect::right() is x + width - 1, so the button's last pixel may lie at 400 at most, counted
    // within its parent.
    EXPECT_LE(screen->edit_data_button->geometry().right(), 400);
    // This button and the refresh button are placed from the bar's right edge, so the numbers
    // follow its width: on a bar 1200 wide this one begins at 640 and the refresh button ends at
    // 1190.
    EXPECT_EQ(screen->generate_pdf_button->mapTo(screen->float_layout, QPoint(0, 0)).x(), bar - 560);
    EXPECT_EQ(screen->refresh_qr_button->mapTo(screen->float_layout, QPoint(0, 0)).x() + screen->refresh_qr_button->width(), bar - 10);
    // The grid takes 0.4 and the list 1 of the row's width.
    const double share = double(grid()->width()) / (grid()->width() + screen->qr_rv->width());
    // 0.4 / 1.4 is about 0.286: of 700 pixels the grid gets 200 and the list 500. A gap between
    // the two is not part of the sum, and the tolerance takes up the rounding to whole pixels.
    EXPECT_NEAR(share, 0.4 / 1.4, 0.01);
}

TEST_F(DatensatzScreenTest, AHandOverShowsSevenRowsInHeaderOrderAndTheOwnersVouchers)
{
    StdoutCapture out;
    open_record(details_of(anna));
    const auto lines = out.lines();

    std::vector<std::string> keys;
    for (QLabel* key : grid()->key_labels())
        keys.push_back(key->text().toStdString());
    EXPECT_EQ(keys, (std::vector<std::string>{"Anrede:", "Vorname:", "Nachname:", "Strasse:", "Hausnummer:", "Ort:", "Postleitzahl:"}));
    // Column 0 is the UUID, which gets no row in the grid but becomes the selected owner, so the
    // comparison starts at 1.
    for (std::size_t i = 1; i < register_header.size(); ++i)
        EXPECT_EQ(shown(register_header[i]).toStdString(), anna[i]);
    EXPECT_EQ(grid()->findChild<QLabel*>("value_UUID"), nullptr);
    EXPECT_EQ(screen->get_selected_owner_uuid(), owner(1));
    EXPECT_EQ(screen->details(), details_of(anna));
    // Must stop the test on a wrong size, because the next lines index into the rows.
    ASSERT_EQ(screen->qr_rv->original_data().size(), 2u);
    EXPECT_EQ(screen->qr_rv->original_data()[0][0], voucher(1));
    EXPECT_EQ(screen->qr_rv->original_data()[1][0], voucher(3));

    // Counted, not just searched for, so entering the screen twice for one hand-over would fail.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Entering DatensatzScreen"), 1);
    EXPECT_EQ(screen->window()->windowTitle(), "Dashboard Telva - Datensatz");
}

TEST_F(DatensatzScreenTest, AHandOverOfAnEmptyMapSelectsNoOneAndListsNoVouchers)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    // Proves that there were vouchers to lose; otherwise the checks for an empty list below would
    // show nothing.
    ASSERT_FALSE(screen->qr_rv->original_data().empty());
    screen->update_details({});
    EXPECT_TRUE(grid()->key_labels().empty());
    EXPECT_EQ(screen->get_selected_owner_uuid(), std::nullopt);
    EXPECT_TRUE(screen->qr_rv->original_data().empty());
    EXPECT_TRUE(screen->qr_rv->cards().empty());
}

TEST_F(DatensatzScreenTest, EditThenCancelDropsTheTypedText)
{
    StdoutCapture out;
    open_record(details_of(anna));
    press(screen->edit_data_button);
    ASSERT_TRUE(grid()->edit_mode());
    ASSERT_NE(field("Vorname"), nullptr);
    EXPECT_EQ(field("Vorname")->text(), "Vorname1");
    EXPECT_EQ(field("Vorname")->height(), 20);
    retype("Vorname", "Annette");
    // Pressed again, the fields are filled anew from what is stored.
    press(screen->edit_data_button);
    EXPECT_EQ(field("Vorname")->text(), "Vorname1");
    retype("Vorname", "Annette");
    press(grid()->cancel_button());
    EXPECT_FALSE(grid()->edit_mode());
    EXPECT_EQ(shown("Vorname"), "Vorname1");
    const auto lines = out.lines();
    // One line for each of the two presses on the edit button; the cancel adds its own at the very
    // end.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Datensatz bearbeiten wurde gedrückt"), 2);
    EXPECT_EQ(lines.back(), "Bearbeitung abgebrochen.");
    // Neither the typing nor the cancel may touch the file, so all three residents are compared as
    // SetUp wrote them.
    EXPECT_EQ(ws.register_bytes(), core::csv::format({register_header, resident(2, "Bauer"), anna, resident(3, "Krause")}, "\r\n"));
}

TEST_F(DatensatzScreenTest, SaveWritesTheTypedValuesIntoTheOwnersRow)
{
    StdoutCapture out;
    open_record(details_of(anna));
    press(screen->edit_data_button);
    retype("Nachname", "Schneider-Weiß");
    // The value contains the file's own separator, so the save has to quote it just as
    // core::csv::format does for the expected bytes.
    retype("Ort", "Neustadt; Süd");
    // An emptied field is a value as well: it is saved as an empty cell and shown as an empty
    // label, not skipped.
    field("Hausnummer")->clear();
    press(grid()->save_button());
    const auto lines = out.lines();

    // The indices follow the header with the UUID at 0: 3 is Nachname, 5 Hausnummer and 6 Ort.
    Row saved = anna;
    saved[3] = "Schneider-Weiß";
    saved[5] = "";
    saved[6] = "Neustadt; Süd";
    EXPECT_EQ(ws.register_bytes(), core::csv::format({register_header, resident(2, "Bauer"), saved, resident(3, "Krause")}, "\r\n"));
    EXPECT_FALSE(grid()->edit_mode());
    EXPECT_EQ(shown("Nachname"), "Schneider-Weiß");
    EXPECT_EQ(shown("Hausnummer"), "");
    EXPECT_EQ(screen->details(), details_of(saved));
    // Only the last two lines are compared, since opening the record and starting the edit have
    // printed before them.
    const std::vector<std::string> tail(lines.end() - 2, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Details gespeichern...", "Details erfolgreich gespeichert."}));
}

TEST_F(DatensatzScreenTest, SaveChangesOnlyTheFirstOfTwoRowsWithTheUuidAndKeepsAFileWithoutIt)
{
    // Shares Anna's UUID and differs in the surname, so the bytes tell which of the two rows was
    // changed.
    Row twin = anna;
    twin[3] = "Zwilling";
    ws.write_register({register_header, anna, twin});
    StdoutCapture quiet;
    open_record(details_of(anna));
    press(screen->edit_data_button);
    retype("Vorname", "Anne");
    press(grid()->save_button());
    Row saved = anna;
    saved[2] = "Anne";
    EXPECT_EQ(ws.register_bytes(), core::csv::format({register_header, saved, twin}, "\r\n"));

    // No row with the UUID: every row is written back as it was, and the grid shows the values.
    ws.write_register({register_header, resident(2, "Bauer")});
    // The screen still holds Anna from the first save although the register no longer has her, so
    // this save finds no row to change.
    press(screen->edit_data_button);
    retype("Vorname", "Anneliese");
    press(grid()->save_button());
    EXPECT_EQ(ws.register_bytes(), core::csv::format({register_header, resident(2, "Bauer")}, "\r\n"));
    EXPECT_FALSE(grid()->edit_mode());
    EXPECT_EQ(shown("Vorname"), "Anneliese");
}

TEST_F(DatensatzScreenTest, SaveWaitsForAnotherWorkstationsLockAndKeepsWhatItAppended)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    press(screen->edit_data_button);
    retype("Vorname", "Anne");
    const Row appended = resident(4, "Neu");
    // Made right before the press, when the typing is done, so that the save runs into the held
    // lock.
    LockHolder other(ws.register_path(), 400, appended);
    QElapsedTimer waited;
    waited.start();
    press(grid()->save_button());
    // The timer starts a little after the holder does, so 300 of its 400 milliseconds are enough
    // to show that the save waited.
    EXPECT_GE(waited.elapsed(), 300);
    other.wait_finished();
    Row saved = anna;
    saved[2] = "Anne";
    // The appended row survives only if the save reads the register after it has the lock; rows
    // read before the wait would not contain it and would overwrite it.
    EXPECT_EQ(ws.register_bytes(), core::csv::format({register_header, resident(2, "Bauer"), saved, resident(3, "Krause"), appended}, "\r\n"));
}

TEST_F(DatensatzScreenTest, ALockFailureKeepsTheTypedValuesAndTheRetrySavesThoseThenTyped)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    const std::string before = ws.register_bytes();
    press(screen->edit_data_button);
    retype("Vorname", "Anne");
    {
        // Throws at each attempt to lock for as long as it lives. The inner block ends it after
        // the press, so the retry can get its lock.
        core::testing::ScopedLockHook fail([](const auto&, core::LockKind) { throw core::LockException("gesperrt"); });
        press(grid()->save_button());
    }
    EXPECT_EQ(ws.register_bytes(), before);
    EXPECT_TRUE(grid()->edit_mode());
    EXPECT_EQ(field("Vorname")->text(), "Anne");
    // A lock failure gets a dialog of its own with a retry, unlike the failures in SaveFailure,
    // which end in "error_dialog".
    ASSERT_EQ(visible_dialogs("retry_dialog").size(), 1u);
    auto* dialog = static_cast<widgets::Dialog*>(visible_dialogs("retry_dialog")[0]);
    EXPECT_EQ(dialog->title(), "Datei gesperrt");

    // Typed while the dialog was open is what the retry saves.
    retype("Vorname", "Annemarie");
    click_button(dialog, "retry_button");
    // Delivers pending deleteLater() requests now, so that a dialog closed in that way is gone
    // before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    TELVA_TRY_VERIFY(visible_dialogs("retry_dialog").empty());
    Row saved = anna;
    saved[2] = "Annemarie";
    EXPECT_EQ(ws.register_bytes(), core::csv::format({register_header, resident(2, "Bauer"), saved, resident(3, "Krause")}, "\r\n"));
    EXPECT_EQ(shown("Vorname"), "Annemarie");
}

// One way to make a save fail: `prepare` breaks the register or the configuration, and `says` is a
// part of the alert that must follow.
struct FailedSave {
    const char* name;
    std::function<void(const Workspace&)> prepare;
    std::string says;
};
// GoogleTest finds this through the type's namespace and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const FailedSave& c, std::ostream* os) { *os << c.name; }

class SaveFailure : public DatensatzScreenTest, public ::testing::WithParamInterface<FailedSave> {};

TEST_P(SaveFailure, ShowsAnAlertAndKeepsTheTypedValuesWithNothingWritten)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    press(screen->edit_data_button);
    retype("Vorname", "Anne");
    // Breaks the files only now, with the record open and the text typed, so that the failure
    // meets the save and not the hand-over.
    GetParam().prepare(ws);
    // One case removes the register, so its bytes can be read only if it is there. Below, a failed
    // save must not have created it either.
    const bool existed = std::filesystem::exists(ws.register_path());
    const std::string before = existed ? ws.register_bytes() : std::string();
    press(grid()->save_button());

    ASSERT_EQ(visible_dialogs("error_dialog").size(), 1u);
    const auto text = static_cast<widgets::Dialog*>(visible_dialogs("error_dialog")[0])->text().toStdString();
    EXPECT_NE(text.find(GetParam().says), std::string::npos) << text;
    EXPECT_NE(text.find("Die Änderungen wurden nicht gespeichert."), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::exists(ws.register_path()), existed);
    if (existed) {
        EXPECT_EQ(ws.register_bytes(), before);
    }
    EXPECT_TRUE(grid()->edit_mode());
    EXPECT_EQ(field("Vorname")->text(), "Anne");

    // Nothing was saved, so "Abbrechen" shows the values as they were.
    close_dialogs();
    press(grid()->cancel_button());
    EXPECT_EQ(shown("Vorname"), "Vorname1");
}

// The last argument makes each case's name part of the test's name, so names must be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveFailure,
    ::testing::Values(
        FailedSave{"register_missing", [](const Workspace& w) { std::filesystem::remove(w.register_path()); }, "wurde nicht gefunden"},
        FailedSave{"register_without_header", [](const Workspace& w) { testsupport::write_file(w.register_path(), ""); }, "Kopfzeile"},
        FailedSave{"column_gone_from_the_header",
                   [](const Workspace& w) {
                       // The UUID column and the owner's row are still there, so the save gets as
                       // far as finding that an edited column is missing.
                       testsupport::write_file(w.register_path(), "UUID;Anrede;Name\r\n" + owner(1) + ";Frau;Anna\r\n");
                   },
                   "hat keine Spalte 'Vorname'"},
        FailedSave{"configuration_without_the_register",
                   [](const Workspace& w) { w.write_config("[API]\nurl = x\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\npath_qrcodes = q.csv\n"); },
                   "path_database"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatensatzScreenTest, BackSlidesRightToTheOverviewAndLaterSwitchesSlideLeft)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    auto& sm = screens::shared_sm();
    // Positions between start and end exist only in an animated switch, so this must come before
    // the press.
    screens::SharedScreenManager::set_animations_enabled(true);
    press(screen->back_button);
    // The manager names the new screen as current as soon as the switch begins, while the slide is
    // still running.
    EXPECT_EQ(sm.current(), "main_screen");
    // The overview comes in from the left while the record leaves to the right.
    ASSERT_TRUE(sm.in_transition());
    // Polled because the slide needs time to move. With a width of 800 the overview travels from
    // -800 to 0, and both ends are excluded, so a match means it was caught on the way.
    TELVA_TRY_VERIFY(main_screen_->x() > -sm.width() && main_screen_->x() < 0);
    EXPECT_GT(screen->x(), 0);
    TELVA_TRY_VERIFY(!sm.in_transition());
    EXPECT_EQ(main_screen_->x(), 0);

    // The next switch to the record slides left: it comes in from the right.
    sm.set_current("datensatz_screen");
    ASSERT_TRUE(sm.in_transition());
    // Excludes 0 and the full width: at 0 the slide would be over, at the full width not yet
    // begun.
    TELVA_TRY_VERIFY(screen->x() > 0 && screen->x() < sm.width());
    TELVA_TRY_VERIFY(!sm.in_transition());
    EXPECT_EQ(screen->x(), 0);
}

TEST_F(DatensatzScreenTest, PdfErstellenAsksForATickAndThenOffersTheCertificatesOutputs)
{
    StdoutCapture quiet;
    open_record(details_of(anna));
    press(screen->generate_pdf_button);
    ASSERT_EQ(visible_dialogs("error_dialog").size(), 1u) << "nothing ticked";
    EXPECT_TRUE(visible_dialogs("pdf_options_dialog").empty());
    // Takes the alert away, so that the search after the second press can find only a new one.
    close_dialogs();

    // Rows count within the owner's list, so row 1 is voucher 3 of the file.
    record::QRCard* second = screen->qr_rv->card_for_row(1);
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second->tick_box(), Qt::LeftButton);
    press(screen->generate_pdf_button);
    EXPECT_TRUE(visible_dialogs("error_dialog").empty());
    EXPECT_EQ(visible_dialogs("pdf_options_dialog").size(), 1u);
    close_dialogs();
}

} // namespace
