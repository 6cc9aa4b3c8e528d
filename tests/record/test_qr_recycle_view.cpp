// The voucher list with real files and clicks: the owner's rows and the load's console lines, the
// cards with their labels and scannable QR codes, ticks that stay with the voucher, the list's own
// lock-failure dialog, files that cannot be listed.

#include "record/picker_dialog.h"
#include "record/qr_card.h"
#include "record/qr_image.h"
#include "record/qr_recycle_view.h"
#include "record_fixture.h"

#include "core/console.h"
#include "core/file_lock.h"
#include "files/voucher_file.h"
#include "gui_wait.h"
#include "widgets/buttons.h"
#include "widgets/checkbox_group.h"
#include "widgets/dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace recordtest;
using record::QRCard;

namespace {

// Holds the workspace with the voucher file and a window around the list under test. A test writes
// the file first and calls make_list afterwards, because building the list already reads the file.
class VoucherListTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Dialogs go first, while the list that opened them still exists. Resetting host then
        // deletes the list as its child, so the raw pointer in list must not be used afterwards.
        close_dialogs();
        host.reset();
    }

    // A shown window holding the list, loaded for the owner.
    void make_list(std::optional<std::string> owner_uuid, int height = 600)
    {
        host = std::make_unique<QWidget>();
        host->setObjectName("host");
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Building the list without an owner already runs one load, which lists nothing; the load
        // further down is the second one. Tests that compare console lines see the output of both.
        list = new record::QRRecycleView(std::nullopt, host.get());
        layout->addWidget(list);
        host->resize(1400, height);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        list->set_owner_uuid(std::move(owner_uuid));
        list->load_qr_data();
        // Lets the pending layout and paint events run, so that the cards exist and have their
        // places when the test looks at them.
        QApplication::processEvents();
    }

    // Reads the rows the list holds, not its cards, so rows scrolled out of view are included.
    std::vector<std::string> shown_uuids() const
    {
        std::vector<std::string> out;
        for (const Row& row : list->original_data())
            out.push_back(row[0]);
        return out;
    }

    Workspace ws;
    std::unique_ptr<QWidget> host;
    record::QRRecycleView* list = nullptr;
};

// A row map's text: the values joined by a comma and a blank.
std::string text_of(const Row& row)
{
    std::string text;
    for (const auto& value : row)
        text += (text.empty() ? "" : ", ") + value;
    return text;
}

// The header takes index 0, so the first pair becomes rows[1]: {{1, 1}, {2, 2}} puts voucher 1 of
// owner 1 at rows[1] and voucher 2 of owner 2 at rows[2].
std::vector<Row> vouchers_of(const std::vector<std::pair<int, int>>& voucher_owner)
{
    std::vector<Row> rows{voucher_header};
    for (auto [v, o] : voucher_owner)
        rows.push_back(voucher_row(v, o));
    return rows;
}

TEST_F(VoucherListTest, ListsTheOwnersRowsInFileOrderWithTheConsoleLinesOfTheLoad)
{
    // Owner 1 has vouchers 1, 3 and 6 with other owners' rows between them, so both the filter and
    // the file order show in the result.
    const auto rows = vouchers_of({{1, 1}, {2, 2}, {3, 1}, {4, 3}, {5, 2}, {6, 1}});
    ws.write_vouchers(rows);
    StdoutCapture out;
    make_list(owner(1));
    const auto lines = out.lines();

    EXPECT_EQ(shown_uuids(), (std::vector<std::string>{voucher(1), voucher(3), voucher(6)}));
    const std::vector<Row> owned = {rows[1], rows[3], rows[6]};
    // The list built without an owner, then the load for the owner.
    const std::vector<std::string> expected = {
        core::console::repr(rows), "[]", "Update Table", "[]",
        core::console::repr(rows), core::console::repr(owned), "Update Table",
        "[{'text': '" + text_of(rows[1]) + "'}, {'text': '" + text_of(rows[3]) + "'}, {'text': '"
            + text_of(rows[6]) + "'}]",
        "Letztes Element in data: {'text': '" + text_of(rows[6]) + "'}"};
    // The build lines of the cards follow the expected ones, so a prefix is compared. The size
    // check must come first, or the iterator range could run past the end of lines.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
    // One build line per card, each counting tick box, QR code, five labels and pencil.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Anzahl der Kinder in QRCard: 8"), 3);
    EXPECT_EQ(list->headers(), voucher_header);
}

TEST_F(VoucherListTest, ACardShowsItsValuesWholeAndAQRCodeOfTheVoucherUuid)
{
    auto rows = vouchers_of({{1, 1}});
    // This row has five values, so its card gets no picker label and one child fewer. Its creation
    // time does not convert either, which the label and the console line checked below both show.
    rows.push_back({voucher(2), owner(1), "2024-03-05T09:07:41Z", "kein Aktualisierungsdatum", "gültig"});
    rows[1][5] = "Müller, Hans";
    ws.write_vouchers(rows);
    StdoutCapture out;
    make_list(owner(1));
    const auto lines = out.lines();
    ASSERT_EQ(list->cards().size(), 2u);

    QRCard* six = list->cards()[0];
    // The creation time is split into date and time for the label, while the second card shows its
    // stored text unchanged because the conversion failed.
    EXPECT_EQ(six->label_texts(), (QStringList{QString::fromStdString(voucher(1)), "Datum: 2024-03-05 Uhrzeit: 09:07:41",
                                               "kein Aktualisierungsdatum", "gültig", "Müller, Hans"}));
    EXPECT_EQ(six->shown_children(), 8);
    QRCard* five = list->cards()[1];
    EXPECT_EQ(five->label_texts(), (QStringList{QString::fromStdString(voucher(2)), "2024-03-05T09:07:41Z",
                                                "kein Aktualisierungsdatum", "gültig"}));
    // Tick box, QR code, four labels and pencil make 7; the picker label of the six-value row
    // makes it 8.
    EXPECT_EQ(five->shown_children(), 7);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Anzahl der Kinder in QRCard: 7"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Konnte 2024-03-05T09:07:41Z nicht in ein datetime-Objekt umwandeln. Überprüfen Sie das Format."),
              lines.end());

    // The code: 10 pixels per module, 4 white modules around it, version 3 for 36 characters at
    // level L; readable as rendered and as the card shows it at 100 x 100 pixels.
    const QImage code = record::qr_image(voucher(1));
    ASSERT_FALSE(code.isNull());
    // Version 3 has 29 modules a side, and the border adds 4 on both sides: 37 modules of 10
    // pixels give 370.
    EXPECT_EQ(code.width(), (29 + 8) * 10);
    // The border covers pixels 0 to 39, so row 39 and column 39 are its last white lines, and the
    // code itself starts at pixel 40.
    for (int i = 0; i < code.width(); ++i) {
        EXPECT_EQ(qGray(code.pixel(i, 39)), 255);
        EXPECT_EQ(qGray(code.pixel(39, i)), 255);
    }
    EXPECT_EQ(qGray(code.pixel(40, 40)), 0); // the finder pattern's corner
    auto* shown = six->findChild<QLabel*>("qr_image");
    ASSERT_NE(shown, nullptr);
    // Scaling 370 pixels to 100 leaves about 2.7 pixels per module, which is why the reduced image
    // is decoded separately further down.
    EXPECT_EQ(shown->size(), QSize(100, 100));
    EXPECT_EQ(six->qr_code().size(), QSize(100, 100));
    // The skip ends the test here, after the checks of labels, size and border have run; the
    // decoding alone is left out.
    if (!have_qr_decoder())
        GTEST_SKIP() << "zbar is not installed";
    EXPECT_EQ(decode_qr(code), voucher(1));
    EXPECT_EQ(decode_qr(shown->grab().toImage()), voucher(1));
    // The shown image is the rendered one scaled down: the same code.
    EXPECT_EQ(decode_qr(six->qr_code()), voucher(1));
}

TEST_F(VoucherListTest, TicksStayWithTheVoucherWhileTheListScrollsAndReloads)
{
    std::vector<std::pair<int, int>> owned;
    for (int i = 0; i < 30; ++i)
        owned.emplace_back(i, 1);
    ws.write_vouchers(vouchers_of(owned));
    make_list(owner(1), 500);
    StdoutCapture quiet;
    // Only the rows in view have cards.
    EXPECT_LE(list->cards().size(), static_cast<std::size_t>(500 / QRCard::height + 2));

    // Vouchers are numbered from 0 here, so row 1 of the list shows voucher 1 and row 28 shows
    // voucher 28.
    QTest::mouseClick(list->card_for_row(1)->tick_box(), Qt::LeftButton);
    list->scrollToBottom();
    QApplication::processEvents();
    // With no card left for row 1, its tick can't be read from a widget any more; the list itself
    // has to remember it.
    ASSERT_EQ(list->card_for_row(1), nullptr);
    ASSERT_NE(list->card_for_row(28), nullptr);
    // The cards now show other rows, none of them ticked but the one clicked next.
    for (QRCard* card : list->cards())
        EXPECT_FALSE(card->is_selected()) << card->row()[0];
    QTest::mouseClick(list->card_for_row(28)->tick_box(), Qt::LeftButton);
    // Every ticked voucher counts, in list order, also the one out of view.
    EXPECT_EQ(list->selected_vouchers(), (std::vector<Row>{voucher_row(1, 1), voucher_row(28, 1)}));

    list->scrollToTop();
    QApplication::processEvents();
    ASSERT_NE(list->card_for_row(1), nullptr);
    EXPECT_TRUE(list->card_for_row(1)->is_selected());
    EXPECT_FALSE(list->card_for_row(0)->is_selected());

    // A reload keeps the ticks of unchanged rows; a row whose text changed comes back unticked.
    list->load_qr_data();
    EXPECT_EQ(list->selected_vouchers(), (std::vector<Row>{voucher_row(1, 1), voucher_row(28, 1)}));
    auto rows = vouchers_of(owned);
    // The header is rows[0] and voucher 0 is rows[1], so this changes the picker of voucher 1, one
    // of the two ticked vouchers.
    rows[2][5] = "Tom Zander";
    ws.write_vouchers(rows);
    list->load_qr_data();
    QApplication::processEvents();
    // Voucher 1 still has its UUID but loses its tick: a tick is matched by the row's values, not
    // by the UUID alone.
    EXPECT_EQ(list->selected_vouchers(), (std::vector<Row>{voucher_row(28, 1)}));
    EXPECT_FALSE(list->card_for_row(1)->is_selected());

    // Unticking by click drops the voucher again.
    list->scrollToBottom();
    QApplication::processEvents();
    QTest::mouseClick(list->card_for_row(28)->tick_box(), Qt::LeftButton);
    EXPECT_TRUE(list->selected_vouchers().empty());
}

TEST_F(VoucherListTest, OnlyTheRowsInViewHaveCardsAsALongListScrolls)
{
    std::vector<std::pair<int, int>> owned;
    for (int i = 0; i < 1000; ++i)
        owned.emplace_back(i, 1);
    ws.write_vouchers(vouchers_of(owned));
    StdoutCapture quiet;
    make_list(owner(1), 600);
    // The same bound as in the scrolling test: whole rows in the height plus the two that may be
    // cut off.
    const std::size_t in_view = 600 / QRCard::height + 2;
    for (int page = 0; page < 5; ++page) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + list->viewport()->height());
        QApplication::processEvents();
        const auto cards = list->cards();
        EXPECT_LE(cards.size(), in_view);
        // This counts the card widgets under the viewport, including ones that cards() leaves out.
        // The bound allows one more than the rows in view, so cards must be reused while scrolling
        // and not pile up page by page.
        EXPECT_LE(static_cast<std::size_t>(list->viewport()->findChildren<QRCard*>().size()), in_view + 1);
        // The row number is taken from the UUID's last group, which starts at character 24 after
        // groups of 8, 4, 4 and 4 and their four hyphens. As vouchers count from 0 here, a last
        // group ending in 17 belongs to row 17.
        for (QRCard* card : cards) {
            // Each card stands where its row is and shows that row.
            const int row = static_cast<int>(std::stoi(card->row()[0].substr(24)));
            EXPECT_EQ(card->geometry().top(), list->visualRect(list->qr_model()->index(row)).top());
            EXPECT_EQ(card->get_uuid(), voucher(row));
        }
    }
}

TEST_F(VoucherListTest, ALockFailureKeepsTheRowsAndOpensTheListsOwnDialog)
{
    ws.write_vouchers(vouchers_of({{1, 1}}));
    StdoutCapture quiet;
    make_list(owner(1));
    ASSERT_EQ(list->original_data().size(), 1u);
    // The file now has two rows while the list holds one, so the row count tells whether a load
    // got through.
    ws.write_vouchers(vouchers_of({{1, 1}, {2, 1}}));
    {
        // The hook fails each lock until the end of this block, which covers both the load and the
        // first retry.
        core::testing::ScopedLockHook fail([](const auto&, core::LockKind) { throw core::LockException("gesperrt"); });
        list->load_qr_data();
        EXPECT_EQ(list->original_data().size(), 1u);
        ASSERT_EQ(visible_dialogs("retry_dialog").size(), 1u);
        auto* dialog = static_cast<widgets::Dialog*>(visible_dialogs("retry_dialog")[0]);
        EXPECT_EQ(dialog->title(), "Datei gesperrt");
        EXPECT_EQ(dialog->text(), "Die Datei wird gerade von einem anderen Benutzer verwendet. Bitte versuchen Sie es später erneut.");
        auto* retry = dialog->findChild<widgets::Button*>("retry_button");
        ASSERT_NE(retry, nullptr);
        EXPECT_FALSE(retry->md_bg_color().isValid());
        // A retry that fails again opens one more dialog on top.
        QTest::mouseClick(retry, Qt::LeftButton);
        // The first dialog stays open when its retry fails, so there are now two.
        EXPECT_EQ(visible_dialogs("retry_dialog").size(), 2u);
    }
    // The hook is gone by now, so this retry gets its lock.
    auto* top = visible_dialogs("retry_dialog").back();
    click_button(top, "retry_button");
    // The retry loaded the file as it is now and left its dialog open.
    EXPECT_EQ(list->original_data().size(), 2u);
    EXPECT_EQ(visible_dialogs("retry_dialog").size(), 2u);
    // Cancel closes this dialog alone and leaves the other one open.
    click_button(top, "cancel_button");
    TELVA_TRY_COMPARE(visible_dialogs("retry_dialog").size(), 1u);
}

TEST_F(VoucherListTest, ALoadWaitsForAnotherWorkstationsLockAndReadsWhatItWrote)
{
    ws.write_vouchers(vouchers_of({{1, 1}}));
    StdoutCapture quiet;
    make_list(owner(1));
    // The other holder keeps the lock for 400 ms and writes a row of the same owner, so that row
    // must appear in the list if the load really waited.
    LockHolder other(ws.voucher_path(), 400, voucher_row(2, 1));
    QElapsedTimer waited;
    waited.start();
    list->load_qr_data();
    // The clock starts after the holder was set up, so part of the 400 ms may already be over; 300
    // leaves room for that.
    EXPECT_GE(waited.elapsed(), 300);
    EXPECT_EQ(shown_uuids(), (std::vector<std::string>{voucher(1), voucher(2)}));
    other.wait_finished();
}

// prepare spoils the workspace after a first good load, and says is the part of the message that
// must appear both on the console and in the alert.
struct UnlistableCase {
    const char* name;
    std::function<void(const Workspace&)> prepare;
    std::string says;
};
// GoogleTest finds this function by its name and prints the case's name with it, where it would
// otherwise print the bytes of the struct.
void PrintTo(const UnlistableCase& c, std::ostream* os) { *os << c.name; }

class UnlistableFile : public VoucherListTest, public ::testing::WithParamInterface<UnlistableCase> {};

TEST_P(UnlistableFile, EmptiesTheListWithAConsoleLineAndAnAlertOnlyForAnOpenedRecord)
{
    ws.write_vouchers(vouchers_of({{1, 1}}));
    StdoutCapture out;
    make_list(owner(1));
    // One row must be listed before the file is spoiled, or the empty list afterwards would prove
    // nothing.
    ASSERT_EQ(list->original_data().size(), 1u);
    GetParam().prepare(ws);
    list->load_qr_data();
    const auto lines = out.lines();

    EXPECT_TRUE(list->original_data().empty());
    EXPECT_TRUE(list->cards().empty());
    const auto said = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(GetParam().says) != std::string::npos; });
    EXPECT_NE(said, lines.end()) << GetParam().says;
    ASSERT_EQ(visible_dialogs("error_dialog").size(), 1u);
    EXPECT_NE(static_cast<widgets::Dialog*>(visible_dialogs("error_dialog")[0])->text().toStdString().find(GetParam().says),
              std::string::npos);
    // Clears the alert of the opened record, so the next check sees just what the list at login
    // opens.
    close_dialogs();

    // Built without an owner, as at login, the list says it on the console only.
    StdoutCapture again;
    record::QRRecycleView at_login(std::nullopt);
    EXPECT_TRUE(visible_dialogs("error_dialog").empty());
    const auto login_lines = again.lines();
    EXPECT_NE(std::find_if(login_lines.begin(), login_lines.end(),
                           [&](const std::string& l) { return l.find(GetParam().says) != std::string::npos; }),
              login_lines.end());
}

// Both an empty file and a blank first line count as having no header. The last case leaves the
// voucher file alone and takes its path out of the configuration, so the message names the key.
// The case names become part of the test names, hence the underscores in place of blanks.
INSTANTIATE_TEST_SUITE_P(
    Files, UnlistableFile,
    ::testing::Values(
        UnlistableCase{"missing", [](const Workspace& w) { std::filesystem::remove(w.voucher_path()); }, "wurde nicht gefunden"},
        UnlistableCase{"empty", [](const Workspace& w) { testsupport::write_file(w.voucher_path(), ""); }, "hat keine Kopfzeile"},
        UnlistableCase{"blank_first_line",
                       [](const Workspace& w) { testsupport::write_file(w.voucher_path(), "\r\n" + voucher(1) + ";" + owner(1) + "\r\n"); },
                       "hat keine Kopfzeile"},
        UnlistableCase{"a_folder", [](const Workspace& w) {
                           // The file has to go first, as a folder can't be created under a name
                           // already in use.
                           std::filesystem::remove(w.voucher_path());
                           std::filesystem::create_directory(w.voucher_path());
                       }, "konnte nicht gelesen werden"},
        UnlistableCase{"config_without_the_path",
                       [](const Workspace& w) { w.write_config("[API]\nurl = x\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\npath_database = r.csv\n"); },
                       "path_qrcodes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoucherListTest, RowsWithFewValuesOrBlankLinesNeverBreakTheList)
{
    // After the header come a blank line, a row of one value, a row of two empty values, voucher
    // 1, another blank line and a row with an owner but no UUID. Two rows belong to owner 1, so
    // two cards are expected.
    testsupport::write_file(ws.voucher_path(), "UUID;OwnerUUID\r\n\r\neins\r\n;\r\n" + voucher(1) + ";" + owner(1) + "\r\n\n;" + owner(1) + "\r\n");
    StdoutCapture out;
    make_list(owner(1));
    const auto lines = out.lines();
    ASSERT_EQ(list->cards().size(), 2u);
    // Tick box, QR code, UUID label and pencil; the values the row lacks get no label.
    EXPECT_EQ(list->cards()[0]->shown_children(), 4);
    EXPECT_EQ(list->cards()[0]->label_texts(), QStringList{QString::fromStdString(voucher(1))});
    // No UUID: no QR code, an empty UUID label.
    EXPECT_EQ(list->cards()[1]->shown_children(), 3);
    EXPECT_TRUE(list->cards()[1]->qr_code().isNull());
    // The message ends after the colon and blank because the rejected value is empty.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Ungültiger QR-Code-Wert: "), lines.end());
}

TEST_F(VoucherListTest, TheCardKnowsItsVoucherFromItsRowAndItsPencilAsksForThePicker)
{
    auto rows = vouchers_of({{1, 1}});
    // Index 5 is the picker. With two values in the row that read as UUIDs, the card must take its
    // voucher from the first one.
    rows[1][5] = voucher(9); // a picker that reads as a UUID
    ws.write_vouchers(rows);
    StdoutCapture out;
    make_list(owner(1));
    QRCard* card = list->cards().at(0);
    EXPECT_EQ(card->get_uuid(), voucher(1));
    // The click reads the picker from the file for the card's voucher and opens the dialog with
    // it.
    QTest::mouseClick(card->edit_button(), Qt::LeftButton);
    // The picker dialog of voucher 1 shows its picker, though that reads as a UUID.
    EXPECT_EQ(card->current_editing_uuid, voucher(1));
    ASSERT_NE(card->dialog, nullptr);
    EXPECT_TRUE(card->dialog->isVisible());
    EXPECT_EQ(card->dialog->picker_name().toStdString(), voucher(9));
    card->dialog->dismiss();
    EXPECT_EQ(card->edit_button()->icon_name(), "pencil-outline");
}

} // namespace
