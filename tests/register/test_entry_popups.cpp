// The add-entry and edit-entry dialogs offscreen: typing, validation, the append and the rewrite
// of the register file against another process that holds its lock.

#include "register/add_entry_popup.h"
#include "register/card.h"
#include "register/edit_entry_popup.h"
#include "register_fixture.h"

#include "core/file_lock.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/shared_dialogs.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>
#include "gui_wait.h"

using namespace regtest;
using register_file::AddEntryPopup;
using register_file::EditEntryPopup;
using register_file::RV;

namespace {

using EntryPopups = ListTest;

// The header and three residents in file order, the oldest first. The list shows them the other
// way round and the model keeps them without the header, so it counts 3 rows where the file has 4.
const std::vector<Row> three = {header, resident(1, "Alt"), resident(2, "Mitte"), resident(3, "Neu")};
// Just the five fields that start empty in the add dialog; Ort and Postleitzahl are already
// filled. The blanks around "Eva" are deliberate, as they must reach the file as typed.
const std::vector<std::pair<std::string, QString>> complete = {
    {"Anrede", "Frau"}, {"Vorname", "  Eva "}, {"Nachname", "Kühn"}, {"Strasse", "Am Hang"}, {"Hausnummer", "7a"}};

bool is_uuid4(const std::string& text)
{
    // The third group has to start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant. Upper-case digits do not match, so the notation is checked as well.
    static const QRegularExpression pattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

} // namespace

TEST_F(EntryPopups, AddShowsSevenFieldsWithHintsAndTheTwoDefaults)
{
    ws.write_register(three);
    make_list();
    auto* popup = open_add();
    EXPECT_EQ(popup->title(), "Neuen Datensatz hinzufügen");
    // The columns run without the UUID, so the dialog offers no field for it.
    for (const auto& column : RV::columns) {
        EXPECT_EQ(field(popup, column)->placeholderText().toStdString(), "Geben Sie " + column + " ein");
        EXPECT_EQ(field(popup, column)->height(), 40);
    }
    EXPECT_EQ(field(popup, "Ort")->text(), "Erlwiese");
    EXPECT_EQ(field(popup, "Postleitzahl")->text(), "48900");
    EXPECT_EQ(field(popup, "Anrede")->text(), "");
    EXPECT_EQ(popup->content()->size(), QSize(400, 470));
    auto* save = popup->findChild<widgets::Button*>("save_button");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->md_bg_color(), widgets::theme::accent);
    EXPECT_EQ(popup->buttons().first()->text(), "Abbrechen");
    EXPECT_EQ(popup->buttons().last()->text(), "Speichern");
}

// The texts are typed first and the named columns cleared afterwards, which is how a case can
// empty a field that the dialog fills by itself. The message is compared whole.
struct MissingCase {
    const char* name;
    std::vector<std::pair<std::string, QString>> typed;
    std::vector<std::string> cleared;
    const char* message;
};
// Test names and failure output show the case by its name.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

// The fixture is already a GoogleTest test class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AddValidation : public EntryPopups, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(AddValidation, NamesTheFirstEmptyFieldAndWritesNothing)
{
    ws.write_register(three);
    make_list();
    // Taken after the list has loaded, so the comparison at the end concerns the attempt to save
    // alone.
    const std::string before = ws.bytes();
    auto* popup = open_add();
    fill(popup, GetParam().typed);
    for (const auto& column : GetParam().cleared)
        clear_by_keys(field(popup, column));
    press_save(popup);
    auto* alert = visible<widgets::Dialog>("alert_dialog");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), widgets::alert_title);
    EXPECT_EQ(alert->text().toStdString(), GetParam().message);
    // Several fields can be empty at once, yet a single alert may appear.
    EXPECT_EQ(visible_count("alert_dialog"), 1);
    click_child(alert, "ok_button");
    TELVA_TRY_COMPARE(visible_count("alert_dialog"), 0);
    EXPECT_TRUE(popup->isVisible()); // with everything typed
    EXPECT_EQ(ws.bytes(), before);
    EXPECT_EQ(model()->original_data().size(), 3u);
}

// In the first case five fields are empty and only Anrede, the first in column order, is named.
// Three blanks in Vorname count as empty, although blanks around a real name are kept on saving.
// The last two cases show that a default is not put back once the user has deleted it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddValidation,
    ::testing::Values(
        MissingCase{"all_empty_names_anrede_only", {}, {}, "Bitte füllen Sie das Feld 'Anrede' aus."},
        MissingCase{"blanks_count_as_empty", {{"Anrede", "Herr"}, {"Vorname", "   "}}, {}, "Bitte füllen Sie das Feld 'Vorname' aus."},
        MissingCase{"cleared_default_ort", complete, {"Ort"}, "Bitte füllen Sie das Feld 'Ort' aus."},
        MissingCase{"cleared_default_plz", complete, {"Postleitzahl"}, "Bitte füllen Sie das Feld 'Postleitzahl' aus."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryPopups, AddAppendsOneCrLfRecordWithAFreshUuidAndShowsItFirst)
{
    ws.write_register(three);
    make_list();
    const std::string before = ws.bytes();
    auto* popup = open_add();
    fill(popup, complete);
    // Replaces only Strasse, with a value holding both the separator and quotes, so the record has
    // to be quoted.
    fill(popup, {{"Strasse", "Weg; \"Ecke\""}});
    press_save(popup);
    TELVA_TRY_COMPARE(visible_count("add_entry_popup"), 0);

    const std::string after = ws.bytes();
    // The old content has to be an unchanged prefix, which shows that the row was appended. An
    // ASSERT is needed because the cut below makes sense only then.
    ASSERT_EQ(after.substr(0, before.size()), before);
    const std::string record = after.substr(before.size());
    // A UUID in its hyphenated form has 36 characters.
    const std::string new_uuid = record.substr(0, 36);
    EXPECT_TRUE(is_uuid4(new_uuid)) << new_uuid;
    // The value Weg; "Ecke" is enclosed in quotes and its own quotes are doubled. Vorname keeps
    // two blanks before and one after, and the record ends with CR LF.
    EXPECT_EQ(record, new_uuid + ";Frau;  Eva ;Kühn;\"Weg; \"\"Ecke\"\"\";7a;Erlwiese;48900\r\n");
    EXPECT_EQ(shown_uuids().front(), new_uuid);
    EXPECT_EQ(model()->original_data().row(model()->original_data().size() - 1), (Row{new_uuid, "Frau", "  Eva ", "Kühn", "Weg; \"Ecke\"", "7a", "Erlwiese", "48900"}));

    // a second dialog is new: its fields hold only the defaults
    auto* again = open_add();
    EXPECT_EQ(field(again, "Nachname")->text(), "");
    EXPECT_EQ(field(again, "Ort")->text(), "Erlwiese");
}

TEST_F(EntryPopups, AddWaitsForAnotherWorkstationsLockAndThenSucceeds)
{
    ws.write_register(three);
    make_list();
    auto* popup = open_add();
    fill(popup, complete);
    testsupport::LockHolder other(ws.register_path(), {.hold_ms = 300, .append = resident(4, "Andere")});
    // Without this wait the dialog could get the lock before the other process, and the order of
    // the rows would prove nothing.
    other.wait_locked();
    press_save(popup);
    other.wait_finished();
    TELVA_TRY_COMPARE(visible_count("add_entry_popup"), 0);
    auto rows = ws.rows();
    // The header, three residents, the row of the other process and the new one.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4], resident(4, "Andere")); // the other workstation's row came first: we waited
    EXPECT_EQ(rows[5][3], "Kühn");
    EXPECT_EQ(visible_count("retry_dialog"), 0);
}

TEST_F(EntryPopups, AddAfterAFailedLockRetriesWithAFreshUuid)
{
    ws.write_register(three);
    make_list();
    auto* popup = open_add();
    fill(popup, complete);
    int calls = 0;
    // Set after the list has loaded, so the load's own locks are not counted. Only the first lock
    // while calls is 0 fails, and later ones go through.
    core::testing::ScopedLockHook hook([&](const std::filesystem::path&, core::LockKind) {
        if (calls++ == 0)
            throw core::LockException("lock failed");
    });
    const std::string before = ws.bytes();
    press_save(popup);
    auto* retry = visible<widgets::Dialog>("retry_dialog");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(ws.bytes(), before);
    EXPECT_TRUE(popup->isVisible());

    // "Abbrechen" leaves the add dialog open; "Speichern" fails once more, then the retry succeeds
    click_child(retry, "cancel_button");
    TELVA_TRY_COMPARE(visible_count("retry_dialog"), 0);
    EXPECT_TRUE(popup->isVisible());
    // Makes the next lock fail again: the save throws at count 0, and the retry finds a higher
    // count and succeeds.
    calls = 0;
    press_save(popup);
    click_child(visible<widgets::Dialog>("retry_dialog"), "retry_button");
    TELVA_TRY_COMPARE(visible_count("add_entry_popup"), 0);
    auto rows = ws.rows();
    // Header, three residents and one new row, so neither of the two failed attempts left a row
    // behind.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(is_uuid4(rows[4][0]));
    EXPECT_EQ(rows[4][3], "Kühn");
}

TEST_F(EntryPopups, AddToAVanishedRegisterShowsAnAlertAndKeepsTheInput)
{
    ws.write_register(three);
    make_list();
    auto* popup = open_add();
    fill(popup, complete);
    // Removed only after the list has loaded and the form is filled, so it is the save that meets
    // the missing file. It must not create a new one, which would be a register without header and
    // residents.
    std::filesystem::remove(ws.register_path());
    press_save(popup);
    auto* alert = visible<widgets::Dialog>("error_dialog");
    ASSERT_NE(alert, nullptr);
    EXPECT_NE(alert->text().indexOf("nicht gefunden"), -1);
    EXPECT_FALSE(std::filesystem::exists(ws.register_path()));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(field(popup, "Nachname")->text(), "Kühn");
    EXPECT_EQ(model()->original_data().size(), 3u);
}

TEST_F(EntryPopups, AbbrechenOrATapOutsideWritesNothing)
{
    ws.write_register(three);
    make_list();
    const std::string before = ws.bytes();
    for (bool outside : {false, true}) {
        // An ASSERT inside the lambda leaves only the lambda. The point (5, 5) has to lie beside
        // the card, or the click would land in the form and close nothing.
        auto close = [&](register_file::EntryPopup* popup) {
            if (outside) {
                ASSERT_FALSE(popup->card()->geometry().contains(QPoint(5, 5)));
                QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(5, 5));
            } else {
                click_child(popup, "cancel_button");
            }
        };
        auto* popup = open_add();
        fill(popup, complete);
        close(popup);
        TELVA_TRY_COMPARE(visible_count("add_entry_popup"), 0);
        auto* edit = open_edit_from_menu(2);
        ASSERT_NE(edit, nullptr);
        // Changed first, so that an edit saved by mistake would show up in the file or in the
        // model.
        fill(edit, {{"Nachname", "Nie"}});
        close(edit);
        TELVA_TRY_COMPARE(visible_count("edit_entry_popup"), 0);
        EXPECT_EQ(ws.bytes(), before) << (outside ? "outside" : "Abbrechen");
        // The model holds no header, so the comparison starts at the second row.
        EXPECT_EQ(model()->original_data().to_vector(), std::vector<Row>(three.begin() + 1, three.end()));
        EXPECT_EQ(visible_count("retry_dialog") + visible_count("error_dialog"), 0);
    }
}

TEST_F(EntryPopups, TabMovesTheFocusInBothDialogsAndTypesNoTab)
{
    ws.write_register(three);
    make_list();
    // Both dialogs exist before the first round, since the list is built in full. The edit dialog
    // is made directly, with its seven values in column order and the UUID apart.
    for (register_file::EntryPopup* popup : std::initializer_list<register_file::EntryPopup*>{
             open_add(), new EditEntryPopup(model(), {"Herr", "A", "B", "C", "1", "O", "P"}, uuid(1), rv->window())}) {
        popup->open();
        // Qt reports a focus widget only for the active window, so the dialog is activated before
        // the focus is set.
        QApplication::setActiveWindow(popup);
        auto* first = field(popup, "Anrede");
        first->setFocus();
        TELVA_TRY_COMPARE(QApplication::focusWidget(), first);
        QTest::keyClick(first, Qt::Key_Tab);
        TELVA_TRY_COMPARE(QApplication::focusWidget(), field(popup, "Vorname"));
        EXPECT_FALSE(first->text().contains('\t'));
        popup->dismiss();
    }
}

TEST_F(EntryPopups, EditShowsTheStoredValuesAndItsOwnLook)
{
    // The outer blanks and the comma have to appear in the fields exactly as stored.
    Row stored = {uuid(1), " Herr", "Max", "Mayer, Jr.", "Weg", "1", "Ort ", "48900"};
    ws.write_register({header, stored, resident(2, "B")});
    make_list();
    auto* popup = open_edit_from_menu(1);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->title(), "Datensatz bearbeiten");
    for (std::size_t i = 0; i < RV::columns.size(); ++i) {
        // The row starts with the UUID, so column i of the form is value i + 1.
        EXPECT_EQ(field(popup, RV::columns[i])->text().toStdString(), stored[i + 1]);
        EXPECT_EQ(field(popup, RV::columns[i])->placeholderText().toStdString(), "Geben Sie " + RV::columns[i] + " ein");
    }
    EXPECT_EQ(popup->content()->size(), QSize(400, 420));
    EXPECT_EQ(popup->findChild<widgets::Button*>("save_button")->md_bg_color(), QColor::fromRgbF(0, 0, 1, 1));
}

TEST_F(EntryPopups, EditKeepsUuidAndPlaceWhileAnotherProcessAppends)
{
    // The edit rewrites the whole file, so every line is expected to end in CR LF afterwards, even
    // those of untouched residents.
    ws.write_bytes(core::csv::format(three, "\n")); // stored with line feeds only
    make_list();
    auto* popup = open_edit_from_menu(1); // the oldest resident: the last card
    ASSERT_NE(popup, nullptr);
    fill(popup, {{"Nachname", "Neu; \"gesagt\""}, {"Vorname", ""}});
    // The other process appends its row while the save waits for the lock. The row survives only
    // if the file is read after the lock is held; a rewrite from the rows loaded earlier would
    // drop resident 4.
    testsupport::LockHolder other(ws.register_path(), {.hold_ms = 300, .append = resident(4, "Andere")});
    other.wait_locked();
    press_save(popup);
    other.wait_finished();
    TELVA_TRY_COMPARE(visible_count("edit_entry_popup"), 0);
    EXPECT_EQ(visible_count("alert_dialog") + visible_count("error_dialog"), 0);

    Row edited = resident(1, "Neu; \"gesagt\"");
    // Vorname was emptied and is saved that way: unlike the add dialog, the edit dialog raises no
    // alert for an empty field.
    edited[2] = "";
    EXPECT_EQ(ws.rows(), (std::vector<Row>{header, edited, resident(2, "Mitte"), resident(3, "Neu"), resident(4, "Andere")}));
    EXPECT_EQ(ws.bytes(), core::csv::format({header, edited, resident(2, "Mitte"), resident(3, "Neu"), resident(4, "Andere")},
                                            "\r\n"));
    EXPECT_EQ(model()->original_data().row(0), edited);
    EXPECT_EQ(shown_uuids().back(), uuid(1));

    // a second edit of the same resident starts from the saved values
    auto* second = open_edit_from_menu(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(field(second, "Nachname")->text(), "Neu; \"gesagt\"");
    EXPECT_EQ(field(second, "Vorname")->text(), "");
}

// The lock fails once: the dialog closes all the same, the list already shows the edit, the file
// keeps its content until "Erneut versuchen" saves the same row.
TEST_F(EntryPopups, EditAfterAFailedLockClosesShowsTheEditAndTheRetrySavesIt)
{
    ws.write_register(three);
    make_list();
    auto* popup = open_edit_from_menu(2);
    ASSERT_NE(popup, nullptr);
    fill(popup, {{"Nachname", "Geändert"}});
    bool fail = true;
    // The exchange returns the old flag and clears it in one step, so just the first lock fails
    // and the retry gets through.
    core::testing::ScopedLockHook hook([&](const std::filesystem::path&, core::LockKind) {
        if (std::exchange(fail, false))
            throw core::LockException("lock failed");
    });
    const std::string before = ws.bytes();
    press_save(popup);
    TELVA_TRY_COMPARE(visible_count("edit_entry_popup"), 0);
    auto* retry = visible<widgets::Dialog>("retry_dialog");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->title(), widgets::lock_failure_title);
    EXPECT_EQ(ws.bytes(), before);
    // The card's labels leave out the UUID, so Nachname is label 2 here but value 3 in the stored
    // row below.
    EXPECT_EQ(register_file::Card::labels(model()->index(row_of(2))).value(2), "Geändert");
    EXPECT_EQ(model()->original_data().row(1)[3], "Geändert");

    click_child(retry, "retry_button");
    TELVA_TRY_COMPARE(visible_count("retry_dialog"), 0);
    // Nothing is typed again before the retry, so it has to save the values of the dialog that has
    // already closed.
    Row edited = resident(2, "Geändert");
    EXPECT_EQ(ws.rows(), (std::vector<Row>{header, resident(1, "Alt"), edited, resident(3, "Neu")}));
}

// The form has seven fields; values it does not show, or cannot hold, stay as stored.
TEST_F(EntryPopups, EditKeepsWhatTheFormDoesNotShowOrCannotHold)
{
    Row stored = resident(2, "Mitte");
    stored[4] = std::string(40000, 'w'); // beyond what a text field holds
    // Adds a ninth and a tenth value behind the eight that make up the UUID and the seven fields;
    // the last one needs quoting when written.
    stored.insert(stored.end(), {"neunter Wert", "zehnter; \"Wert\""});
    ws.write_register({header, resident(1, "Alt"), stored});
    make_list();
    auto* popup = open_edit_from_menu(2);
    ASSERT_NE(popup, nullptr);
    // Makes sure the case is a real one: the field holds less than the stored street, so saving
    // its text would shorten the value.
    EXPECT_LT(field(popup, "Strasse")->text().size(), 40000);
    fill(popup, {{"Nachname", "Neu"}});
    press_save(popup);
    TELVA_TRY_COMPARE(visible_count("edit_entry_popup"), 0);

    // Only Nachname differs. The street keeps its 40000 characters because its field was not
    // changed, and the two extra values stay at the end.
    Row edited = stored;
    edited[3] = "Neu";
    EXPECT_EQ(ws.rows(), (std::vector<Row>{header, resident(1, "Alt"), edited}));
    EXPECT_EQ(model()->original_data().row(1), edited);
}

TEST_F(EntryPopups, EditOfARowNoLongerInTheListShowsAnAlertAndWritesNothing)
{
    ws.write_register(three);
    make_list();
    auto* popup = open_edit_from_menu(2);
    ASSERT_NE(popup, nullptr);
    ws.write_register({header, resident(1, "Alt")}); // another workstation replaced the file
    // Reloads the list under the open dialog, so the UUID it is editing is no longer in the model
    // when Speichern is pressed.
    screen_->lade_datenbank_daten();
    // Taken after the replacement, so it is the new file with one resident that has to stay
    // untouched.
    const std::string before = ws.bytes();
    fill(popup, {{"Nachname", "Weg"}});
    press_save(popup);
    EXPECT_NE(visible_window("error_dialog"), nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(ws.bytes(), before);
}
