// The register list offscreen, driven by real clicks and typing: order, filter, selection by
// resident, the context menu, the double-click lookup and the failures of loading and saving.

#include "register/card.h"
#include "register/edit_entry_popup.h"
#include "register/register_model.h"
#include "register/rv.h"
#include "register_fixture.h"

#include "core/csv.h"
#include "core/file_lock.h"
#include "screens/sharedscreen.h"
#include "widgets/dialog.h"
#include "widgets/dropdown_menu.h"
#include "widgets/shared_dialogs.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <optional>
#include <ostream>
#include <system_error>

#include "accessible_tree.h"
#include "gui_wait.h"
#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace regtest;
using register_file::Card;
using register_file::DetailsMap;
using register_file::RegisterModel;
using register_file::RV;

namespace {

using RegisterList = ListTest;

// town[0] is the header, so town[n] is resident n, while the model's data has no header and holds
// that resident at n - 1. The values are chosen for the filter cases below: one upper-case name
// with an umlaut, one Vorname with a blank, one Strasse with a comma inside it.
const std::vector<Row> town = {
    header,
    {uuid(1), "Herr", "Anna Lena", "Maier", "Bachweg", "1", "Erlwiese", "48900"},
    {uuid(2), "Frau", "Berta", "MÜLLER", "Hauptstraße", "2", "Bergdorf", "48901"},
    {uuid(3), "Herr", "Carl", "Schulz", "Weg, Hinterhaus", "3", "Erlwiese", "48900"},
    {uuid(4), "Frau", "Dora", "Brandt", "Ring", "4", "Lindenberg", "48902"},
};

} // namespace

TEST_F(RegisterList, LoadsOnConstructionNewestFirstAndPrintsTheHeaderOnce)
{
    ws.write_register(town);
    {
        // The capture covers only the construction, so the comparison also proves that the load
        // prints nothing besides the header line.
        testsupport::StreamCapture out;
        build_list();
        EXPECT_EQ(out.lines(), std::vector<std::string>{"CSV Headers: ['UUID', 'Anrede', 'Vorname', 'Nachname', "
                                                        "'Strasse', 'Hausnummer', 'Ort', 'Postleitzahl']"});
    }
    show_list();
    // A load shows the file order reversed: the row written last, resident 4, comes first.
    EXPECT_EQ(shown_uuids(), (std::vector<std::string>{uuid(4), uuid(3), uuid(2), uuid(1)}));
    EXPECT_EQ(model()->headers(), header);
    EXPECT_EQ(model()->original_data().size(), 4u);
    EXPECT_EQ(rv->visualRect(model()->index(0)).height(), Card::height);
    for (const auto& column : RV::columns)
        EXPECT_EQ(rv->search_inputs.at(column)->placeholderText().toStdString(), "Suche " + column + "...");
}

TEST_F(RegisterList, ACardShowsEachValueWholeInItsOwnPlace)
{
    // The empty row is stored after resident 3 and so is shown above it, which puts Carl Schulz at
    // list row 1.
    ws.write_register({header, town[3], {}});
    make_list();
    // the empty line is the newest row and shows no labels
    EXPECT_TRUE(Card::labels(model()->index(0)).isEmpty());
    // Seven labels stand for eight columns: the UUID is not shown on the card.
    EXPECT_EQ(Card::labels(model()->index(1)),
              (QStringList{"Herr", "Carl", "Schulz", "Weg, Hinterhaus", "3", "Erlwiese", "48900"}));
    // A 710 x 50 card with 10 pixels of padding leaves 690 x 30 inside. Six gaps of 10 take 60,
    // and the remaining 630 divided by 7 gives labels 90 wide that start every 100 pixels.
    QList<QRect> rects = Card::label_rects(QRect(0, 0, 710, 50), 7);
    EXPECT_EQ(rects.first(), QRect(10, 10, 90, 30));
    // QRect::right() is the last pixel inside the rectangle, hence 89 and not 90: the seventh
    // label starts at 610 and ends at 699.
    EXPECT_EQ(rects.last().right(), 10 + 6 * 100 + 89);
}

// One filter case. The name also becomes the suffix of the test's name, so it has to be unique
// among the cases and may hold only letters, digits and underscores.
struct FilterCase {
    const char* name;
    // Pairs of column name and text, typed in this order into the search fields; with several
    // pairs a resident has to match all of them.
    std::vector<std::pair<std::string, QString>> typed;
    std::vector<int> shown; // residents, in the order shown
};
// Test names and failure output show the case by its name.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class RegisterFilter : public RegisterList, public ::testing::WithParamInterface<FilterCase> {};

// A load lists the newest resident first, but a filter result follows the file order, so the
// expected residents are given in ascending order.
TEST_P(RegisterFilter, NarrowsTheListOldestFirst)
{
    ws.write_register(town);
    make_list();
    for (const auto& [column, text] : GetParam().typed)
        type(column, text);
    std::vector<std::string> expected;
    for (int n : GetParam().shown)
        expected.push_back(uuid(n));
    EXPECT_EQ(shown_uuids(), expected);
}

// Typing "a" in Nachname finds Maier and Brandt, and a further "b" in Ort drops Maier, who lives
// in Erlwiese. "rm" would match only if the end of "Maier" and the start of "MÜLLER" were searched
// as one running text, so it guards the border between two rows. The blanks in " " and " erl"
// count as part of the search text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterFilter,
    ::testing::Values(
        FilterCase{"one_field_any_case", {{"Nachname", "a"}}, {1, 4}},
        FilterCase{"unicode_case", {{"Nachname", "mü"}}, {2}},
        FilterCase{"and_over_fields", {{"Nachname", "a"}, {"Ort", "b"}}, {4}},
        FilterCase{"lone_blank", {{"Vorname", " "}}, {1}},
        FilterCase{"comma_inside_a_value", {{"Strasse", "g, h"}}, {3}},
        FilterCase{"no_match", {{"Postleitzahl", "1234"}}, {}},
        FilterCase{"blank_not_trimmed", {{"Ort", " erl"}}, {}},
        FilterCase{"not_across_two_residents", {{"Nachname", "rm"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A second search field makes the filter index a further column while it still scans the first
// one. Over many sizes of that column's text, one of them takes the very memory the first
// column's index had before: a stale reference to it reads garbage instead of the values.
TEST(RegisterModelFilter, ASecondFieldKeepsTheFirstColumnsIndexValid)
{
    Workspace ws;
    // Each load prints the header line; the capture keeps these many repetitions out of the test
    // output.
    testsupport::StreamCapture header_lines;
    for (std::size_t ort_bytes = 1; ort_bytes <= 1200; ort_bytes += 7) {
        // "a" in Nachname matches residents 1 and 3, "b" in Ort matches residents 1 and 2, so
        // exactly resident 1 must remain. Only the length of resident 1's Ort changes from round
        // to round.
        ws.write_register({header, resident(1, "Maier", std::string(ort_bytes, 'b')), resident(2, "Schulz", "b"),
                           resident(3, "Brandt", "x")});
        // A new model for each size starts without any index, so the Nachname index is built by
        // the first filter call and the Ort index by the second.
        RegisterModel model;
        model.load_csv_data();
        model.filter_table({{"Nachname", "a"}});
        model.filter_table({{"Nachname", "a"}, {"Ort", "b"}});
        ASSERT_EQ(model.rowCount(), 1) << ort_bytes;
        // file_row gives the position in the loaded data without the header, so resident 1 is row
        // 0.
        ASSERT_EQ(model.file_row(0), 0u) << ort_bytes;
    }
}

// A filter whose texts extend the previous ones looks only at the previous matches: at every step
// of a typing session the list must show what a fresh filter shows for the same texts, also after
// texts that do not extend, columns that come and go and a changed row.
TEST(RegisterModelFilter, EveryStepOfTypingShowsWhatAFreshFilterShows)
{
    Workspace ws;
    testsupport::StreamCapture header_lines;
    ws.write_register(town);
    using Searches = std::vector<std::pair<std::string, std::string>>;
    // The order of the steps matters, since each one starts from the matches the step before left
    // behind. For example "r" with "erl" leaves only Maier, and emptying the Ort text must bring
    // MÜLLER and Brandt back. "Fehlt" is a column the file does not have; for it the test only
    // demands the same result as from a fresh model.
    const std::vector<Searches> steps = {
        {{"Nachname", "m"}},
        {{"Nachname", "ma"}},
        {{"Nachname", "mai"}},
        {{"Nachname", "ai"}}, // part of the previous text: more rows may match again
        {{"Nachname", "r"}, {"Ort", "e"}},
        {{"Nachname", "r"}, {"Ort", "erl"}},
        {{"Nachname", "r"}, {"Ort", ""}},
        {{"Nachname", "ÜL"}},
        {{"Fehlt", "a"}},
        {{"Fehlt", "ab"}, {"Nachname", "a"}},
        {{"Nachname", "a"}},
        {},
        {{"Vorname", "a"}},
        {{"Vorname", "a l"}},
    };
    // Collects the shown rows in list order, so the comparison covers the order as well as the
    // choice of rows.
    auto shown = [](const RegisterModel& model) {
        std::vector<std::size_t> rows;
        for (int i = 0; i < model.rowCount(); ++i)
            rows.push_back(model.file_row(i));
        return rows;
    };
    // This one model lives through all steps and carries its state along, while the model it is
    // compared with is loaded anew for each step.
    RegisterModel typing;
    typing.load_csv_data();
    for (const Searches& step : steps) {
        typing.filter_table(step);
        RegisterModel fresh;
        fresh.load_csv_data();
        fresh.filter_table(step);
        EXPECT_EQ(shown(typing), shown(fresh)) << testing::PrintToString(step);
    }
    // A changed row is searched again: it matches a longer text it did not match before.
    typing.filter_table({{"Nachname", "b"}});
    // Of the four names only Brandt contains "b", so the previous matches are now row 3 alone.
    ASSERT_EQ(shown(typing), std::vector<std::size_t>{3});
    // The copy keeps resident 3's UUID and changes only index 3, the Nachname.
    Row renamed = town[3];
    renamed[3] = "Schubert";
    ASSERT_TRUE(typing.replace_entry(renamed));
    // "bert" extends "b", so a search among the previous matches would look at row 3 only and miss
    // Schubert in row 2. Replacing a row therefore has to make the next filter look at that row
    // again.
    typing.filter_table({{"Nachname", "bert"}});
    EXPECT_EQ(shown(typing), std::vector<std::size_t>{2});
}

// The filter lower-cases a column its own way (sixteen bytes at a time, a long register in
// parts at once) and searches it the same way; Qt's Unicode lower-casing is the measure. The
// register is long enough to be handled in parts, its rows cycle through values around the
// sixteen-byte steps and beyond Latin-1, and its last value ends the file without a line end.
TEST(RegisterModelFilter, FindsWhatQtsLowerCasingFinds)
{
    Workspace ws;
    testsupport::StreamCapture header_lines;
    const std::vector<std::string> names = {
        "MÜLLER", "Ärger", "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞß", "ÿŸ", "\u212Aelvin", "İSTANBUL", "ΣΟΦΊΑ", "@AZ[`az{\x7f",
        "ABCDEFGHIJKLMÄ", "ABCDEFGHIJKLMNÄ", "ABCDEFGHIJKLMNOÄ", "ABCDEFGHIJKLMNOP", "Sehr langer Nachname mit Ä und Ö", "",
        "x", "Þß×÷ÀÖØ", "@AZ[`az{\x7f@AZ[`az{\x7f"};
    std::string bytes = core::csv::format({header}, "\r\n");
    const int count = 140000;
    for (int i = 1; i <= count; ++i)
        bytes += core::csv::format({resident(i, names[static_cast<std::size_t>(i) % names.size()])}, "\r\n");
    // This row has only four of the eight columns, so Nachname is its last value; it still has to
    // load and to be found by "öl".
    bytes += uuid(count + 1) + ";Herr;Max;ÖL"; // the file ends inside the searched value
    ws.write_bytes(bytes);

    RegisterModel model;
    model.load_csv_data();
    ASSERT_EQ(model.original_data().size(), static_cast<std::size_t>(count + 1));
    // The reference result: the UTF-8 bytes are decoded, lower-cased by Qt and encoded again, so
    // that both sides are compared as UTF-8.
    auto lower = [](std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())).toLower().toUtf8().toStdString(); };
    std::vector<std::string> lowered;
    for (std::size_t i = 0; i < model.original_data().size(); ++i) {
        const auto row = model.original_data()[i];
        // Index 3 is Nachname; a row too short to have one counts as an empty value and matches no
        // needle.
        lowered.push_back(row.size() > 3 ? lower(row[3]) : std::string());
    }
    // Upper-case needles are included because the filter has to lower-case the typed text as well
    // as the column. "k" must also find the Kelvin sign, whose lower case is the plain letter.
    std::vector<std::string> needles = {"öl", "ÖL", "l", "ü", "ß", "×", "ÿ", "k", "i̇", "σ", "@", "[", "`", "{", "\x7f", "z", "mä", "nä", "oä", "op", "ä und ö", "mit ä"};
    for (const auto& name : names) {
        for (std::size_t at = 0; at < name.size(); ++at) {
            // In UTF-8 a byte of the form 10xxxxxx continues a character, so a needle may start
            // only at one of the other bytes.
            if ((static_cast<unsigned char>(name[at]) & 0xC0) != 0x80) // whole characters only
                needles.push_back(name.substr(at, 3));
        }
    }
    for (const auto& needle : needles) {
        // This detects a cut right after a lead byte. The one three-byte character in the names
        // stands at the very start of its value, so its needle holds it whole; placed further back
        // it could be cut after its second byte and pass this check.
        if (needle.empty() || (static_cast<unsigned char>(needle.back()) & 0xC0) == 0xC0)
            continue; // a lead byte without its continuation
        const std::string text = lower(needle);
        std::vector<std::size_t> expected;
        for (std::size_t i = lowered.size(); i-- > 0;) {
            if (!text.empty() && lowered[i].find(text) != std::string::npos)
                expected.push_back(i);
        }
        // after a filter without texts, each search looks at every row again
        model.filter_table({});
        model.filter_table({{"Nachname", needle}});
        std::vector<std::size_t> shown;
        for (int i = 0; i < model.rowCount(); ++i)
            shown.push_back(model.file_row(i));
        // Only the set of rows counts here, so both lists are sorted; the order of a filtered list
        // is covered by the other tests.
        std::sort(expected.begin(), expected.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, expected) << needle;
    }
}

TEST_F(RegisterList, ClearingShowsAllOldestFirstUntilTheNextRebuild)
{
    ws.write_register(town);
    make_list();
    type("Nachname", "sch");
    EXPECT_EQ(shown_uuids(), std::vector<std::string>{uuid(3)});
    clear_by_keys(rv->search_inputs.at("Nachname"));
    // Emptying the field is still a filter run, so the list returns in file order and not in the
    // newest-first order of a load.
    EXPECT_EQ(shown_uuids(), (std::vector<std::string>{uuid(1), uuid(2), uuid(3), uuid(4)}));
    // a rebuild shows every row newest first and keeps the search texts
    type("Ort", "x");
    // "x" occurs in no Ort and has emptied the list. The rebuild does not apply the kept text, so
    // all four residents appear while the field still reads "x".
    screen_->lade_datenbank_daten();
    EXPECT_EQ(shown_uuids(), (std::vector<std::string>{uuid(4), uuid(3), uuid(2), uuid(1)}));
    EXPECT_EQ(rv->search_inputs.at("Ort")->text(), "x");
}

TEST_F(RegisterList, TheSelectionBelongsToTheResidentAcrossFiltersAndReloads)
{
    ws.write_register(town);
    make_list();
    // The list reads 4, 3, 2, 1, so resident 2 is at row 2 here; the filter below moves it to row
    // 1. A selection kept by row number would then mark the wrong card.
    click(row_of(2));
    ASSERT_EQ(rv->selected_uuid(), uuid(2));
    EXPECT_EQ(card_colour(row_of(2)), QColor(204, 204, 204));
    EXPECT_EQ(card_colour(row_of(1)), QColor(255, 255, 255));

    type("Ort", "e"); // Erlwiese, Bergdorf, Erlwiese, Lindenberg: all stay, oldest first
    EXPECT_EQ(row_of(2), 1);
    EXPECT_EQ(card_colour(row_of(2)), QColor(204, 204, 204));
    // Row 0 now belongs to resident 1 and must not have taken over the grey of the selection.
    EXPECT_EQ(card_colour(0), QColor(255, 255, 255));

    type("Ort", "rl"); // "erl": resident 2 is filtered out, and comes back selected
    // row_of gives -1 for a resident who is not shown.
    EXPECT_EQ(row_of(2), -1);
    clear_by_keys(rv->search_inputs.at("Ort"));
    EXPECT_EQ(card_colour(row_of(2)), QColor(204, 204, 204));

    // another workstation adds a resident; after the reload resident 2 sits elsewhere, still selected
    auto rows = town;
    rows.push_back(resident(5, "Neu"));
    ws.write_register(rows);
    screen_->lade_datenbank_daten();
    // With resident 5 on top the list reads 5, 4, 3, 2, 1, which puts resident 2 at row 3.
    EXPECT_EQ(row_of(2), 3);
    EXPECT_EQ(card_colour(row_of(2)), QColor(204, 204, 204));
    EXPECT_EQ(card_colour(row_of(5)), QColor(255, 255, 255));

    click(row_of(4));
    EXPECT_EQ(rv->selected_uuid(), uuid(4));
    EXPECT_EQ(card_colour(row_of(2)), QColor(255, 255, 255));
}

TEST_F(RegisterList, RightClickSelectsTheCardAndBearbeitenEditsThatResidentWithItsStoredValues)
{
    ws.write_register(town);
    make_list();
    click(row_of(1));
    // The capture starts after the left click, so the three lines come from the right click and
    // the menu choice alone.
    testsupport::StreamCapture out;
    click(row_of(3), Qt::RightButton);
    EXPECT_EQ(rv->selected_uuid(), uuid(3));
    choose_bearbeiten();
    auto lines = out.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Rechtsklick erkannt, öffne Menü.");
    // rfind with start 0 tests for a prefix; what follows the "<" is left open.
    EXPECT_EQ(lines[1].rfind("self.rv ist <", 0), 0u);
    EXPECT_EQ(lines[2].rfind("self.rv.menu ist <", 0), 0u);

    auto* popup = visible<register_file::EditEntryPopup>("edit_entry_popup");
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(rv->menu->isVisible());
    EXPECT_EQ(popup->uuid, uuid(3));
    // the comma stays inside the one value
    EXPECT_EQ(popup->text_inputs.at("Strasse")->text(), "Weg, Hinterhaus");
    // card_data holds the seven values without the UUID, hence the start at the second element.
    EXPECT_EQ(popup->card_data, std::vector<std::string>(town[3].begin() + 1, town[3].end()));
}

// A screen reader or an outside tool finds the open context menu in the accessibility tree and
// presses "Bearbeiten" there.
TEST_F(RegisterList, TheContextMenusBearbeitenIsReachableThroughTheAccessibilityTree)
{
    ws.write_register(town);
    make_list();
    EXPECT_EQ(testsupport::find_accessible(QAccessible::MenuItem, "Bearbeiten"), nullptr) << "only while it is open";
    click(row_of(3), Qt::RightButton);
    TELVA_TRY_VERIFY(rv->menu->isVisible());
    QAccessibleInterface* item = testsupport::find_accessible(QAccessible::MenuItem, "Bearbeiten");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->parent(), nullptr);
    // The menu as parent shows that the entry found is the one of this list and not another item
    // of the same name.
    EXPECT_EQ(item->parent()->object(), rv->menu);
    ASSERT_NE(item->actionInterface(), nullptr);
    item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

    auto* popup = visible<register_file::EditEntryPopup>("edit_entry_popup");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->uuid, uuid(3));
    EXPECT_FALSE(rv->menu->isVisible());
}

TEST_F(RegisterList, BearbeitenWithoutSelectionDoesNothing)
{
    ws.write_register(town);
    make_list();
    // The callback is called directly because a right click would select the card under it, and
    // the case without a selection could not be reached that way.
    rv->menu_callback("Bearbeiten");
    EXPECT_EQ(visible_window("edit_entry_popup"), nullptr);
}

TEST_F(RegisterList, DoubleClickHandsTheRowFromTheFileToTheRecordScreen)
{
    ws.write_register(town);
    make_list();
    testsupport::StreamCapture out;
    double_click(row_of(2)); // the third card: resident 2
    auto lines = out.lines();
    ASSERT_EQ(record_->received.size(), 1u);
    // The expected pairs follow the column order of the file, and the comparison checks that order
    // too.
    DetailsMap expected;
    for (std::size_t i = 0; i < header.size(); ++i)
        expected.emplace_back(header[i], town[2][i]);
    EXPECT_EQ(record_->received[0], expected);
    EXPECT_EQ(screens::shared_sm().current(), "datensatz_screen");
    EXPECT_EQ(rv->selected_uuid(), uuid(2));

    // One line for the click, one for each row read until the match (residents 1 and 2), one for
    // the record found and two for the screen change. Residents 3 and 4 are not printed because
    // the lookup stops at the match.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Doppelklick erkannt, öffne DatensatzScreen.");
    EXPECT_EQ(lines[1].rfind("Current Row: {'UUID': '" + uuid(1) + "'", 0), 0u);
    EXPECT_EQ(lines[2].rfind("Current Row: {'UUID': '" + uuid(2) + "'", 0), 0u);
    EXPECT_EQ(lines[3], "Datensatz: {'UUID': '" + uuid(2) +
                            "', 'Anrede': 'Frau', 'Vorname': 'Berta', 'Nachname': 'MÜLLER', 'Strasse': "
                            "'Hauptstraße', 'Hausnummer': '2', 'Ort': 'Bergdorf', 'Postleitzahl': '48901'}");
    EXPECT_EQ(lines[4], "Aktueller Bildschirm vor dem Wechsel: main_screen");
    EXPECT_EQ(lines[5], "Aktueller Bildschirm nach dem Wechsel: datensatz_screen");
}

TEST_F(RegisterList, DoubleClickOnARowNoLongerInTheFileHandsAnEmptyMap)
{
    ws.write_register(town);
    make_list();
    type("Nachname", "brandt");
    // The list still shows resident 4 from the earlier load, while the file now holds resident 1
    // alone. The lookup reads the file and not the list, so it finds nothing.
    ws.write_register({header, town[1]}); // the file was replaced since the load
    testsupport::StreamCapture out;
    double_click(0);
    auto lines = out.lines();
    ASSERT_EQ(record_->received.size(), 1u);
    EXPECT_TRUE(record_->received[0].empty());
    EXPECT_EQ(screens::shared_sm().current(), "datensatz_screen");
    // Only one row was read, which makes one line fewer than for the found resident. The screen
    // changes even though the map is empty.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Datensatz: {}");
}

TEST_F(RegisterList, DoubleClickOnAFileWithAByteOrderMarkStillFindsTheUuid)
{
    ws.write_bytes("\xEF\xBB\xBF" + core::csv::format(town, "\r\n"));
    make_list();
    // The model keeps the mark as part of the first column's name, while the lookup has to hand
    // that column on as plain "UUID".
    EXPECT_EQ(model()->headers().front(), "\xEF\xBB\xBFUUID");
    double_click(row_of(1));
    ASSERT_EQ(record_->received.size(), 1u);
    ASSERT_FALSE(record_->received[0].empty());
    EXPECT_EQ(record_->received[0].front(), (std::pair<std::string, std::string>{"UUID", uuid(1)}));
}

TEST_F(RegisterList, DoubleClickOnAFileThatCannotBeLoadedShowsAnAlertAndStays)
{
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // nullopt: no file; "<dir>": a folder in its place
        const char* message_part;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "wurde nicht gefunden"},
        {"empty", std::string(), "ist leer"},
        {"no UUID column", std::string("Name;Ort\r\nA;B\r\n"), "keine Spalte 'UUID'"},
        {"unreadable", std::string("<dir>"), "Die Registerdatei"},
        {"not UTF-8", core::csv::format(town, "\r\n") + uuid(5) + ";Frau;J\xFCrgen;M\xFCller\r\n",
         "ist nicht in UTF-8 gespeichert"},
    };
    ws.write_register(town);
    make_list();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, be it a file or a folder; otherwise the missing case
        // would still find a file and the folder could not be created.
        std::filesystem::remove_all(ws.register_path());
        if (c.bytes && *c.bytes == "<dir>")
            std::filesystem::create_directory(ws.register_path());
        else if (c.bytes)
            ws.write_bytes(*c.bytes);
        // The list is not reloaded between the cases, so resident 1's card is still there to be
        // clicked whatever has become of the file.
        double_click(row_of(1));
        auto* alert = visible<widgets::Dialog>("error_dialog");
        ASSERT_NE(alert, nullptr);
        EXPECT_NE(alert->text().indexOf(c.message_part), -1) << alert->text().toStdString();
        EXPECT_TRUE(record_->received.empty());
        EXPECT_EQ(screens::shared_sm().current(), "main_screen");
        close_dialogs();
        // The alert has to be gone before the next round, or that round would find this one and
        // compare the wrong text.
        TELVA_TRY_COMPARE(visible_count("error_dialog"), 0);
    }
}

// One state of the file at reload time. Without bytes the file is removed, and message_part is the
// piece of the alert's text that identifies the cause.
struct LoadFailure {
    const char* name;
    std::optional<std::string> bytes;
    const char* message_part;
};
void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }

class RegisterLoadFailure : public RegisterList, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(RegisterLoadFailure, ShowsAnAlertAndKeepsTheList)
{
    ws.write_register(town);
    make_list();
    if (GetParam().bytes)
        ws.write_bytes(*GetParam().bytes);
    else
        std::filesystem::remove(ws.register_path());
    testsupport::StreamCapture out;
    screen_->lade_datenbank_daten();
    // A failed load prints nothing, not even the header line, although the not_utf8 case has a
    // valid header and four valid rows before the bad one.
    EXPECT_TRUE(out.lines().empty());
    auto* alert = visible<widgets::Dialog>("error_dialog");
    ASSERT_NE(alert, nullptr);
    EXPECT_NE(alert->text().indexOf(GetParam().message_part), -1) << alert->text().toStdString();
    // Both the shown rows and the loaded data stay as they were: a failed load must not replace
    // them in part.
    EXPECT_EQ(shown_uuids().size(), 4u);
    EXPECT_EQ(model()->original_data().size(), 4u);
}

// The byte FC is "ü" in Latin-1 but invalid in UTF-8, and one such row rejects the whole file. In
// empty_first_line a complete register follows the blank line and is still refused.
INSTANTIATE_TEST_SUITE_P(Cases, RegisterLoadFailure,
                         ::testing::Values(LoadFailure{"missing", std::nullopt, "wurde nicht gefunden"},
                                           LoadFailure{"empty", std::string(), "ist leer"},
                                           LoadFailure{"empty_first_line", "\r\n" + core::csv::format(town, "\r\n"),
                                                       "beginnt mit einer leeren Zeile"},
                                           LoadFailure{"not_utf8",
                                                       core::csv::format(town, "\r\n") + uuid(5) + ";Frau;J\xFCrgen;M\xFCller\r\n",
                                                       "ist nicht in UTF-8 gespeichert und kann nicht angezeigt werden."}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the double-click lookup needs a column named "UUID"; the list, its filter and the entry
// dialogs take the columns by position.
TEST_F(RegisterList, AFirstColumnOfAnotherNameLoadsFiltersAddsAndEditsByPosition)
{
    auto rows = town;
    // Only the name of the first column changes; the UUID values below it stay the same.
    rows[0][0] = "Kennung";
    ws.write_register(rows);
    make_list();
    EXPECT_EQ(visible_count("error_dialog"), 0);
    EXPECT_EQ(shown_uuids(), (std::vector<std::string>{uuid(4), uuid(3), uuid(2), uuid(1)}));
    type("Nachname", "a");
    EXPECT_EQ(shown_uuids(), (std::vector<std::string>{uuid(1), uuid(4)}));

    // The argument is the resident's number and not a list row: in the filtered list row 1 would
    // be resident 4.
    auto* edit = open_edit_from_menu(1);
    ASSERT_NE(edit, nullptr);
    fill(edit, {{"Nachname", "Neu"}});
    press_save(edit);
    auto* add = open_add();
    // Ort and Postleitzahl are not filled in and keep what the dialog opens with.
    fill(add, {{"Anrede", "Frau"}, {"Vorname", "Eva"}, {"Nachname", "Kühn"}, {"Strasse", "Am Hang"}, {"Hausnummer", "7a"}});
    press_save(add);
    TELVA_TRY_COMPARE(visible_count("add_entry_popup"), 0);
    const auto stored = ws.rows();
    // The header, the four old residents and the new one, who is appended at the end as row 5.
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_EQ(stored[0][0], "Kennung");
    EXPECT_EQ(stored[1][3], "Neu");
    EXPECT_EQ(stored[5][3], "Kühn");
    EXPECT_EQ(visible_count("error_dialog") + visible_count("retry_dialog"), 0);

    double_click(row_of(2));
    auto* alert = visible<widgets::Dialog>("error_dialog");
    ASSERT_NE(alert, nullptr);
    EXPECT_NE(alert->text().indexOf("keine Spalte 'UUID'"), -1) << alert->text().toStdString();
    EXPECT_TRUE(record_->received.empty());
    EXPECT_EQ(screens::shared_sm().current(), "main_screen");
}

TEST_F(RegisterList, AMissingFileAtConstructionGivesAnEmptyListAndAnAlert)
{
    // No register was written to the workspace before, so the load during construction finds no
    // file.
    make_list();
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_NE(visible_window("error_dialog"), nullptr);
}

TEST_F(RegisterList, AFailedLockOnLoadOffersARetryThatLoadsAgain)
{
    // The list starts with one resident and the file then grows to four, so the count tells
    // whether a reload has taken place.
    ws.write_register({header, town[1]});
    make_list();
    ws.write_register(town);
    int calls = 0;
    // The hook is installed after the list was built, so it meets only the reloads. It fails the
    // first reload and the first retry, and lets the third attempt through.
    core::testing::ScopedLockHook hook([&](const std::filesystem::path&, core::LockKind) {
        if (calls++ < 2)
            throw core::LockException("lock failed");
    });
    screen_->lade_datenbank_daten();
    auto* dialog = visible<widgets::Dialog>("retry_dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), widgets::lock_failure_title);
    EXPECT_EQ(shown_uuids().size(), 1u); // the list keeps what it showed

    click_child(dialog, "retry_button"); // fails again: exactly one new dialog
    TELVA_TRY_COMPARE(visible_count("retry_dialog"), 1);
    EXPECT_EQ(shown_uuids().size(), 1u);

    // The dialog is looked up again because the first retry closed the old one and opened another.
    click_child(visible<widgets::Dialog>("retry_dialog"), "retry_button");
    TELVA_TRY_COMPARE(visible_count("retry_dialog"), 0);
    EXPECT_EQ(shown_uuids().size(), 4u);
}

// The edit-entry dialog's save writes the row through the list's model: resident 1's last name
// typed as "Geändert", then "Speichern".
TEST_F(RegisterList, AFailedLockOnSaveRetriesTheSameRow)
{
    ws.write_register(town);
    make_list();
    auto* popup = open_edit_from_menu(1);
    ASSERT_NE(popup, nullptr);
    fill(popup, {{"Nachname", "Geändert"}});
    bool fail = true;
    core::testing::ScopedLockHook hook([&](const std::filesystem::path&, core::LockKind) {
        // exchange returns the old value and stores false, so only the first lock attempt fails
        // and the retry gets through.
        if (std::exchange(fail, false))
            throw core::LockException("lock failed");
    });
    press_save(popup);
    EXPECT_EQ(ws.rows()[1][3], "Maier"); // unchanged until the retry
    click_child(visible<widgets::Dialog>("retry_dialog"), "retry_button");
    // The retry must write the value typed before the failure without it being entered again.
    TELVA_TRY_COMPARE(ws.rows()[1][3], "Geändert");
}

TEST_F(RegisterList, ASaveIntoAVanishedFileShowsAnAlertAndKeepsTheEdit)
{
    ws.write_register(town);
    make_list();
    auto* popup = open_edit_from_menu(1);
    ASSERT_NE(popup, nullptr);
    fill(popup, {{"Nachname", "Geändert"}});
    std::filesystem::remove(ws.register_path());
    press_save(popup);
    auto* alert = visible<widgets::Dialog>("error_dialog");
    ASSERT_NE(alert, nullptr);
    EXPECT_NE(alert->text().indexOf("nicht gespeichert"), -1);
    // A save must not create the register anew, for that file would hold nothing but what this one
    // list knows.
    EXPECT_FALSE(std::filesystem::exists(ws.register_path()));
    // Index 0 is resident 1, since the loaded data has no header row. The edited value stays in
    // memory although nothing was written.
    EXPECT_EQ(model()->original_data()[0][3], "Geändert");
}

#ifndef _WIN32
TEST_F(RegisterList, ASaveWhoseWriteFailsShowsAnAlertAndLeavesTheFileAsItWas)
{
    ws.write_register(town);
    make_list();
    const std::string before = ws.bytes();
    auto* popup = open_edit_from_menu(1);
    ASSERT_NE(popup, nullptr);
    fill(popup, {{"Nachname", "Geändert"}}); // longer than "Maier": the rewrite makes the file longer
    {
        // The process may not make any file longer than the register is now: the write fails
        // with EFBIG instead of ending the process.
        const auto saved_signal = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered; an unprivileged process may raise it again up to the
        // unchanged hard limit, which makes the restoring below possible.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        // "Geändert" takes nine bytes in UTF-8 and "Maier" five, so the new content would exceed
        // this limit by four bytes.
        limit.rlim_cur = static_cast<rlim_t>(before.size());
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        press_save(popup);
        // The limit is lifted before the signal gets its old handling back: by default SIGXFSZ
        // ends the process, so the two must not be in force together. Both apply to the whole
        // process, which is why only the save runs between them.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, saved_signal);
    }
    auto* alert = visible<widgets::Dialog>("error_dialog");
    ASSERT_NE(alert, nullptr);
    const std::string text = alert->text().toStdString();
    // The system's own text for EFBIG is asked for instead of being written out, because its
    // wording differs between platforms.
    EXPECT_NE(text.find("konnte nicht geschrieben werden (" + std::generic_category().message(EFBIG) + ")"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Die Änderung wurde nicht gespeichert."), std::string::npos) << text;
    EXPECT_EQ(ws.bytes(), before);
    EXPECT_EQ(model()->original_data()[0][3], "Geändert") << "the edit is kept for another try";
}
#endif

TEST_F(RegisterList, ASaveOfARowTheFileNoLongerHoldsShowsAnAlert)
{
    ws.write_register(town);
    make_list();
    auto* popup = open_edit_from_menu(1);
    ASSERT_NE(popup, nullptr);
    // Resident 1 vanishes from the file while the dialog is open. The save looks the row up in the
    // file, finds no such resident and must neither append the row nor touch resident 2.
    ws.write_register({header, town[2]});
    const std::string before = ws.bytes();
    press_save(popup);
    auto* alert = visible<widgets::Dialog>("error_dialog");
    ASSERT_NE(alert, nullptr);
    EXPECT_NE(alert->text().indexOf("nicht mehr vorhanden"), -1) << alert->text().toStdString();
    EXPECT_EQ(ws.bytes(), before);
}

TEST_F(RegisterList, ALoadFailingTwiceInARowShowsOneAlert)
{
    make_list(); // no register file: the first alert
    screen_->lade_datenbank_daten();
    // The second failure must not add another alert to the first one, which nobody has closed.
    EXPECT_EQ(visible_count("error_dialog"), 1);
}
