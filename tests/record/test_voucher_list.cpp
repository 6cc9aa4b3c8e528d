// The voucher list without a window: the load's parse and its console line, the texts a card
// shows, the UUID test, and the record unit's configuration.

#include "record/record_config.h"
#include "record/voucher_list.h"
#include "record_fixture.h"

#include "core/config.h"
#include "core/console.h"
#include "core/file_lock.h"
#include "core/record_reader.h"
#include "files/voucher_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

using namespace recordtest;

namespace {

// The name becomes part of the test's name, so it has to be unique in the suite and may hold
// letters, digits and underscores only. The bytes go to the file unchanged, line ends included.
struct FileCase {
    const char* name;
    std::string bytes;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. Without it a failure would dump the raw memory of the struct instead of the case's
// name.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// One record of six values with the owner in second place. It has no line end of its own, so that
// a case can put "\r\n", "\n", "\r" or nothing after it.
const std::string plain = "a0000000-0000-4000-8000-000000000001;" + owner(1) + ";2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich";

class VoucherListParse : public ::testing::TestWithParam<FileCase> {};

// The list load's parse agrees with the reader of the file layer and with the notation of the
// console, whatever the file holds.
TEST_P(VoucherListParse, AgreesWithTheFileReaderAndTheConsoleNotation)
{
    // The same bytes are written to disk because the reference reader, the piecewise feed and the
    // threaded read below all start from a file; only parse_voucher_list takes them from memory.
    testsupport::TempDir dir;
    testsupport::write_file(dir / "qrcodes.csv", GetParam().bytes);
    const auto reference = voucher_file::load_voucher_list(dir / "qrcodes.csv", owner(1));

    // The console line arrives through the callback in parts and is joined here. Where the parts
    // are cut does not matter to the test, only that together they equal the notation of all rows,
    // not just those of the owner.
    std::string line;
    const auto load = record::parse_voucher_list(GetParam().bytes, owner(1), [&](std::string_view piece) { line += piece; });
    EXPECT_EQ(line, core::console::repr(reference.rows));
    EXPECT_EQ(load.headers, reference.headers);
    EXPECT_EQ(load.owner_rows, reference.owner_rows);

    // The same from the locked file piece by piece, records cut anywhere.
    for (std::size_t piece_bytes : {1u, 2u, 3u, 5u, 8u, 13u, 64u, 100u, 1u << 20}) {
        // Line and parser are new in each round, so nothing carries over from one piece size to
        // the next. A size of 1 separates the "\r" from its "\n" and splits the two bytes of "ü";
        // 1 << 20 bytes is more than the largest case, so that round gets the file whole.
        std::string pieced_line;
        record::VoucherListParser parser(owner(1), [&](std::string_view piece) { pieced_line += piece; });
        core::LockedFile file(dir / "qrcodes.csv", core::OpenMode::Read);
        // Declared after the file, so the lock is released before the file it refers to is
        // destroyed.
        core::LockGuard held(file, core::LockKind::Exclusive);
        // The parser's return value goes back to the reading loop, and at_end is passed on because
        // a file may stop without a line end, as mixed_line_ends does: its last record is complete
        // only once the end is known.
        core::for_each_piece(file, [&](std::string_view text, bool at_end) { return parser.feed(text, at_end); }, piece_bytes);
        const auto pieced = parser.take_load();
        EXPECT_EQ(pieced_line, line) << "piece " << piece_bytes;
        EXPECT_EQ(pieced.headers, reference.headers) << "piece " << piece_bytes;
        EXPECT_EQ(pieced.owner_rows, reference.owner_rows) << "piece " << piece_bytes;
    }

    // The same in spans parsed on several threads at once, a record cut by spans anywhere.
    for (std::size_t threads : {1u, 3u}) {
        // Every span size runs with one thread and with three, so a difference that shows up only
        // with three points at the joining of the spans rather than at the cutting of records.
        for (std::size_t span_bytes : {1u, 2u, 3u, 5u, 8u, 13u, 64u, 100u, 1u << 20}) {
            std::string span_line;
            // The callback appends to span_line without a lock of its own. The comparison with
            // line therefore also demands that the parser calls it one call at a time and in file
            // order, however many threads parse.
            record::VoucherListParser parser(owner(1), [&](std::string_view piece) { span_line += piece; });
            core::LockedFile file(dir / "qrcodes.csv", core::OpenMode::Read);
            core::LockGuard held(file, core::LockKind::Exclusive);
            parser.read(file, threads, span_bytes);
            const auto spanned = parser.take_load();
            const std::string where = std::to_string(threads) + " threads, span " + std::to_string(span_bytes);
            EXPECT_EQ(span_line, line) << where;
            EXPECT_EQ(spanned.headers, reference.headers) << where;
            EXPECT_EQ(spanned.owner_rows, reference.owner_rows) << where;
        }
    }
}

std::string random_file(unsigned seed)
{
    // Values made of the characters that matter to the reader and to the notation.
    static const std::vector<std::string> pieces = {"a", "Z", "0", ";", "\"", "'", "\\", "\r", "\n", "\r\n", " ", "\t",
                                                    "ü", "ß", "\xC2\xA0", "\xC2\xAD", "\xE2\x80\x8B", "€", "\x01", "\x7f",
                                                    "\xFF", owner(1), ";" + owner(1) + ";"};
    // The standard fixes the number sequence of mt19937 for a given seed, and a plain remainder is
    // used because the results of the standard distributions differ between libraries. A failing
    // random case thus has the same bytes on every machine.
    std::mt19937 rng(seed);
    std::string bytes;
    // Two of the 23 entries contain the owner, so 400 draws give about 35 owner values on average,
    // between quotes, line ends and bytes that are not valid UTF-8.
    for (int i = 0; i < 400; ++i)
        bytes += pieces[rng() % pieces.size()];
    return bytes;
}

// Each case aims at one rule of the format. In quoted_values the semicolon and the line end belong
// to the value, and doubled quotes stand for one, so the last value reads: sagt "hallo". In
// short_rows the owner appears once as the only value of a row and once as the last of two. In
// long_values a single value of 70000 bytes spans many pieces of 100 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, VoucherListParse,
    ::testing::Values(FileCase{"empty", ""}, FileCase{"header_only", "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\r\n"},
                      FileCase{"mixed_line_ends", "UUID;O\r\n" + plain + "\n" + plain + "\r" + plain},
                      FileCase{"bom_and_blank_lines", "\xEF\xBB\xBFUUID;O\r\n\r\n" + plain + "\r\n\n\n" + plain + "\r\n"},
                      FileCase{"quoted_values", "UUID;O\r\nx;" + owner(1) + ";\"a;b\";\"zwei\r\nZeilen\";\"sagt \"\"hallo\"\"\"\r\n"},
                      FileCase{"escapes_in_plain_values", "UUID;O\r\nit's;" + owner(1) + ";back\\slash;tab\tend;\x01;\x7f;\xC2\xA0;\xC2\xAD;\xE2\x80\x8B;€;\xFF\r\n"},
                      FileCase{"short_rows", "UUID;O\r\neins\r\n;\r\n" + owner(1) + "\r\nx;" + owner(1) + "\r\n"},
                      FileCase{"long_values", "UUID;O\r\n" + std::string(70000, 'x') + ";" + owner(1) + ";" + std::string(100, 'y') + "\r\n"},
                      FileCase{"random_1", random_file(1)}, FileCase{"random_2", random_file(2)}, FileCase{"random_3", random_file(3)},
                      FileCase{"random_4", random_file(4)}, FileCase{"random_5", random_file(5)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoucherListText, RowsAreJoinedAndPrintedAsRowMaps)
{
    // The second row covers both traps: the comma inside "x, y" looks like the separator once the
    // values are joined, and the apostrophe in "it's" makes the notation switch from single to
    // double quotes.
    const std::vector<Row> rows = {{"a", "b"}, {"it's", "x, y"}};
    EXPECT_EQ(record::row_text(rows[1]), "it's, x, y");
    EXPECT_EQ(record::data_line(rows), "[{'text': 'a, b'}, {'text': \"it's, x, y\"}]");
    EXPECT_EQ(record::last_element_line(rows[1]), "Letztes Element in data: {'text': \"it's, x, y\"}");
    EXPECT_EQ(record::data_line({}), "[]");
}

// The labels are the expected texts in row order with the owner, the second value, left out. The
// notes are the messages expected along the way; an empty list means that none may appear.
struct CardCase {
    const char* name;
    Row row;
    std::vector<std::string> labels;
    std::vector<std::string> notes;
};
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

class CardText : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardText, ShowsEachValueAfterTheOwnerWholeWithDatesReadable)
{
    const auto card = record::card_content(GetParam().row);
    EXPECT_EQ(card.labels, GetParam().labels);
    EXPECT_EQ(card.notes, GetParam().notes);
}

const std::string v1 = voucher(1);
// Starts with a blank because it is appended directly to the full stop of the sentence before it.
const std::string no_date = " Überprüfen Sie das Format.";

// The fraction is cut, not rounded: 23:59:59.999999 shows as 23:59:59, on the same day. The two
// values that draw a note, "2024-03-05T09:07:41Z" and "Tom Zander", both contain a capital T and a
// capital Z and still appear unchanged as labels; the lower-case variant draws none. An empty
// first value keeps its empty label and is reported.
INSTANTIATE_TEST_SUITE_P(
    Rows, CardText,
    ::testing::Values(
        CardCase{"six_values_with_a_fraction",
                 {v1, owner(1), "2024-03-05T09:07:41.123Z", "kein Aktualisierungsdatum", "gültig", "Anwohner persönlich"},
                 {v1, "Datum: 2024-03-05 Uhrzeit: 09:07:41", "kein Aktualisierungsdatum", "gültig", "Anwohner persönlich"},
                 {}},
        CardCase{"a_used_voucher_keeps_utc",
                 {v1, owner(1), "2024-12-31T23:59:59.999999Z", "2025-01-01T00:00:00.5Z", "verwendet", "Anwohner persönlich"},
                 {v1, "Datum: 2024-12-31 Uhrzeit: 23:59:59", "Datum: 2025-01-01 Uhrzeit: 00:00:00", "verwendet", "Anwohner persönlich"},
                 {}},
        CardCase{"without_a_fraction_and_tom_zander",
                 {v1, owner(1), "2024-03-05T09:07:41Z", "kein Aktualisierungsdatum", "gültig", "Tom Zander"},
                 {v1, "2024-03-05T09:07:41Z", "kein Aktualisierungsdatum", "gültig", "Tom Zander"},
                 {"Konnte 2024-03-05T09:07:41Z nicht in ein datetime-Objekt umwandeln." + no_date,
                  "Konnte Tom Zander nicht in ein datetime-Objekt umwandeln." + no_date}},
        CardCase{"a_picker_with_a_comma_is_one_label",
                 {v1, owner(1), "2024-03-05T09:07:41.123Z", "kein Aktualisierungsdatum", "gültig", "Müller, Hans"},
                 {v1, "Datum: 2024-03-05 Uhrzeit: 09:07:41", "kein Aktualisierungsdatum", "gültig", "Müller, Hans"},
                 {}},
        CardCase{"five_values_and_blanks_at_the_ends",
                 {" " + v1 + " ", owner(1), " 2024-03-05T09:07:41.123Z ", "kein Aktualisierungsdatum", " gültig"},
                 {v1, "Datum: 2024-03-05 Uhrzeit: 09:07:41", "kein Aktualisierungsdatum", "gültig"},
                 {}},
        CardCase{"no_uuid", {"", owner(1)}, {""}, {"Ungültiger QR-Code-Wert: "}},
        CardCase{"lower_case_letters_are_no_date", {v1, owner(1), "2024-03-05t09:07:41.123z"}, {v1, "2024-03-05t09:07:41.123z"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoucherUuid, IsTheFirstValueWhenItReadsAsAUuid)
{
    struct Case {
        std::string text;
        bool uuid;
    };
    // Hyphens, braces, the urn prefix and upper-case letters are all accepted. The first rejected
    // text has only 31 hexadecimal digits, as its last group is one short, and the second has a
    // "g", which is no such digit.
    for (const auto& c : std::vector<Case>{{v1, true},
                                           {"A0000000000040008000000000000001", true},
                                           {"{a0000000-0000-4000-8000-000000000001}", true},
                                           {"urn:uuid:a0000000-0000-4000-8000-000000000001", true},
                                           {"a0000000-0000-4000-8000-00000000000", false},
                                           {"g0000000-0000-4000-8000-000000000001", false},
                                           {"Anwohner persönlich", false},
                                           {"", false}})
        EXPECT_EQ(record::reads_as_uuid(c.text), c.uuid) << c.text;

    // A picker that reads as a UUID never passes for the voucher's.
    EXPECT_EQ(record::voucher_uuid({" " + v1, owner(1), "x", "y", "z", voucher(2)}), v1);
    // The check above shows that blanks around the first value are dropped. Here the first value
    // is unusable, and the result is empty although the sixth would read as a UUID.
    EXPECT_EQ(record::voucher_uuid({"kaputt", owner(1), "x", "y", "z", voucher(2)}), std::nullopt);
}

TEST(RecordConfig, WritesTheDefaultsWhenMissingAndReadsTheSevenValues)
{
    testsupport::TempDir dir;
    // read_config takes no path and finds config.ini in the working directory, so the test has to
    // move into its own folder first or it would read and write wherever it was started.
    testsupport::ScopedWorkingDir cwd(dir.path());
    auto config = record::read_config();
    EXPECT_EQ(config.path_database, "G:/datenbank.csv");
    EXPECT_EQ(config.path_qrcodes, "G:/qrcodes.csv");
    EXPECT_EQ(config.proxies, (std::map<std::string, std::string>{{"http", ""}, {"https", ""}}));
    EXPECT_EQ(config.api_url, core::default_config().get("API", "url"));
    // The joined text is empty only when all three values are.
    EXPECT_EQ(config.firstname + config.lastname + config.telephone, "");
    EXPECT_TRUE(std::filesystem::exists(dir / "config.ini"));

    // Holds every section but [USER], so the checks below can add that section or leave it out.
    const std::string base = "[API]\nurl = https://x.example\n\n[PROXY]\nhttp = http://p:1\nhttps = \n\n"
                             "[DATABASE]\npath_database = r.csv\npath_qrcodes = q.csv\n\n";
    testsupport::write_file(dir / "config.ini", base + "[USER]\nfirstname = Erika\ntelephone = 0123\n");
    config = record::read_config();
    EXPECT_EQ(config.api_url, "https://x.example");
    EXPECT_EQ(config.proxies.at("http"), "http://p:1");
    EXPECT_EQ(config.path_database, "r.csv");
    EXPECT_EQ(config.path_qrcodes, "q.csv");
    EXPECT_EQ(config.firstname, "Erika");
    // The section exists but lacks this key, so the empty fallback applies to a single key and not
    // just to a missing section.
    EXPECT_EQ(config.lastname, "");
    EXPECT_EQ(config.telephone, "0123");

    // Without [USER] the clerk's values are empty; a key without fallback names itself.
    testsupport::write_file(dir / "config.ini", base);
    EXPECT_EQ(record::read_config().firstname, "");
    // Same sections as base, but without path_qrcodes.
    testsupport::write_file(dir / "config.ini", "[API]\nurl = x\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\npath_database = r.csv\n");
    // Caught by hand because the key inside the exception is checked, not just its type. FAIL ends
    // the test when nothing is thrown.
    try {
        record::read_config();
        FAIL() << "no error";
    } catch (const core::ConfigError& e) {
        EXPECT_EQ(e.key(), "path_qrcodes");
    }
}

} // namespace
