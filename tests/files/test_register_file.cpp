// The register file on disk: reading under the lock, the rewrite of one row, the append, the
// lookup under the shared lock, and the failures that must not lose data.

#include "files/register_file.h"
#include "core/parallel.h"
#include "register_workspace.h"
#include "support.h"

#include "core/config.h"

#include <gtest/gtest.h>
#include <ostream>

using namespace regtest;
using register_file::RegisterError;

namespace {

const std::string bom = "\xEF\xBB\xBF";
const std::string head = "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl";

std::string line_of(const Row& row) { return core::csv::format_row(row, "\r\n"); }

} // namespace

TEST(RegisterConfig, WritesTheDefaultFileWhenMissingAndReadsBothPaths)
{
    testsupport::TempDir dir;
    testsupport::ScopedWorkingDir cwd(dir.path());
    auto config = register_file::read_config();
    EXPECT_EQ(config.path_database, "G:/datenbank.csv");
    EXPECT_EQ(config.path_qrcodes, "G:/qrcodes.csv");
    EXPECT_NE(testsupport::read_file(dir / "config.ini").find("path_database = G:/datenbank.csv"), std::string::npos);

    testsupport::write_file(dir / "config.ini", "[DATABASE]\npath_database = a/b.csv\npath_qrcodes = q.csv\n");
    config = register_file::read_config();
    EXPECT_EQ(config.path_database, "a/b.csv");
    EXPECT_EQ(config.path_qrcodes, "q.csv");

    testsupport::write_file(dir / "config.ini", "[API]\nurl = x\n");
    EXPECT_THROW(register_file::read_config(), core::ConfigError);
}

struct ReadCase {
    const char* name;
    std::string bytes;
    Row headers;
    std::vector<Row> rows;
};
// Test names and failure output show the case by its name.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class RegisterRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RegisterRead, ReadsHeadersAndRowsAsStored)
{
    Workspace ws;
    ws.write_bytes(GetParam().bytes);
    auto table = register_file::read_locked(ws.register_path());
    EXPECT_EQ(table.headers, GetParam().headers);
    EXPECT_EQ(table.rows.to_vector(), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterRead,
    ::testing::Values(
        ReadCase{"crlf", head + "\r\n" + line_of(resident(1, "A")) + line_of(resident(2, "B")), header,
                 {resident(1, "A"), resident(2, "B")}},
        ReadCase{"lf_only_last_line_without_end", head + "\n" + uuid(1) + ";Herr;V;N;S;1;O;P\n" + uuid(2) + ";Frau;V;N;S;2;O;P",
                 header, {{uuid(1), "Herr", "V", "N", "S", "1", "O", "P"}, {uuid(2), "Frau", "V", "N", "S", "2", "O", "P"}}},
        ReadCase{"lone_cr", head + "\r" + uuid(1) + ";Herr;V;N;S;1;O;P\r", header,
                 {{uuid(1), "Herr", "V", "N", "S", "1", "O", "P"}}},
        ReadCase{"bom_stays_in_front_of_the_first_name", bom + head + "\r\n", Row{bom + "UUID", "Anrede", "Vorname", "Nachname",
                 "Strasse", "Hausnummer", "Ort", "Postleitzahl"}, {}},
        ReadCase{"quoted_values", head + "\r\n" + uuid(1) + ";\"a;b\";\"sagt \"\"hi\"\"\";\"zwei\r\nZeilen\";S;1;O;P\r\n", header,
                 {{uuid(1), "a;b", "sagt \"hi\"", "zwei\nZeilen", "S", "1", "O", "P"}}},
        ReadCase{"bom_in_front_of_a_quoted_first_name", bom + "\"UUID\";Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;"
                 "Postleitzahl\r\n", Row{bom + "\"UUID\"", "Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer", "Ort",
                 "Postleitzahl"}, {}},
        ReadCase{"empty_and_short_lines_kept", head + "\r\n\r\n" + uuid(1) + ";Herr;V\r\n", header, {{}, {uuid(1), "Herr", "V"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailCase {
    const char* name;
    std::optional<std::string> bytes; // nullopt: no file; "<dir>": a folder at the path
    const char* message_part;
    bool append_refused = true; // an append reads nothing but the size: it knows no header names
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class RegisterFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(RegisterFailure, LoadSaveAppendAndLookupRefuseWithAGermanMessage)
{
    Workspace ws;
    const auto& c = GetParam();
    if (c.bytes && *c.bytes == "<dir>")
        std::filesystem::create_directory(ws.register_path());
    else if (c.bytes)
        ws.write_bytes(*c.bytes);
    auto expect_refused = [&](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const RegisterError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("register.csv"), std::string::npos) << e.what();
        }
    };
    expect_refused([&] { register_file::read_locked(ws.register_path()); });
    expect_refused([&] { register_file::replace_row(ws.register_path(), resident(1, "X")); });
    if (c.append_refused)
        expect_refused([&] { register_file::append_row(ws.register_path(), resident(1, "X")); });
    expect_refused([&] { register_file::lookup_row(ws.register_path(), uuid(1)); });
    // nothing was created or changed
    if (!c.bytes) {
        EXPECT_FALSE(std::filesystem::exists(ws.register_path()));
    } else if (*c.bytes != "<dir>") {
        EXPECT_EQ(ws.bytes(), *c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterFailure,
                         ::testing::Values(FailCase{"missing_file", std::nullopt, "wurde nicht gefunden"},
                                           FailCase{"empty_file", std::string(), "ist leer"},
                                           FailCase{"empty_first_line", "\r\n" + head + "\r\n" + line_of(resident(1, "A")),
                                                    "beginnt mit einer leeren Zeile", false},
                                           // Latin-1, as a spreadsheet program saves "CSV" by default
                                           FailCase{"not_utf8", head + "\r\n" + uuid(1) + ";Herr;J\xFCrgen;M\xFCller;S;1;O;P\r\n",
                                                    "ist nicht in UTF-8 gespeichert", false},
                                           FailCase{"folder_instead_of_file", std::string("<dir>"), "Die Registerdatei"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The accesses take the columns by position; only the lookup finds its row by the name "UUID".
TEST(RegisterKeyColumn, OnlyTheLookupNeedsAColumnNamedUuid)
{
    Workspace ws;
    for (const std::string first : {"Kennung", "uuid", ""}) {
        SCOPED_TRACE("first column named '" + first + "'");
        Row names = header;
        names[0] = first;
        ws.write_register({names, resident(1, "A"), resident(2, "B")});
        const auto table = register_file::read_locked(ws.register_path());
        EXPECT_EQ(table.headers, names);
        EXPECT_EQ(table.rows.to_vector(), (std::vector<Row>{resident(1, "A"), resident(2, "B")}));
        EXPECT_TRUE(register_file::replace_row(ws.register_path(), resident(1, "Neu")));
        register_file::append_row(ws.register_path(), resident(3, "C"));
        EXPECT_EQ(ws.rows(), (std::vector<Row>{names, resident(1, "Neu"), resident(2, "B"), resident(3, "C")}));
        try {
            register_file::lookup_row(ws.register_path(), uuid(1));
            ADD_FAILURE() << "the lookup found a row without a column named UUID";
        } catch (const RegisterError& e) {
            EXPECT_NE(std::string(e.what()).find("keine Spalte 'UUID'"), std::string::npos) << e.what();
        }
    }
}

TEST(RegisterReplace, ReplacesTheRowInPlaceAndWritesEveryLineWithCrLf)
{
    Workspace ws;
    // stored with LF, a BOM, odd header names, a last line without line end, an empty line and
    // a short line: all of it comes back, only the line ends and the one row change
    ws.write_bytes(bom + "UUID;Anrede;Vor name;Nachname;Strasse;Hausnummer;Ort;PLZ\n" + uuid(1) +
                   ";Herr;\"a;b\";N;S;1;O;P\n\n" + uuid(2) + ";Frau;V;N;S;2;O;P\n" + uuid(3) + ";kurz");
    Row edited = {uuid(2), "Frau", "mit ; Semikolon", "sagt \"hallo\"", "S", "2", "O", "P"};
    EXPECT_TRUE(register_file::replace_row(ws.register_path(), edited));
    EXPECT_EQ(ws.bytes(), bom + "UUID;Anrede;Vor name;Nachname;Strasse;Hausnummer;Ort;PLZ\r\n" + uuid(1) +
                              ";Herr;\"a;b\";N;S;1;O;P\r\n\r\n" + uuid(2) +
                              ";Frau;\"mit ; Semikolon\";\"sagt \"\"hallo\"\"\";S;2;O;P\r\n" + uuid(3) + ";kurz\r\n");
    // and it reads back unchanged
    auto table = register_file::read_locked(ws.register_path());
    EXPECT_EQ(table.rows.row(2), edited);
}

TEST(RegisterReplace, OnlyTheFirstRowWithTheUuidChanges)
{
    Workspace ws;
    ws.write_register({header, resident(1, "A"), resident(1, "B")});
    EXPECT_TRUE(register_file::replace_row(ws.register_path(), resident(1, "C")));
    EXPECT_EQ(ws.rows(), (std::vector<Row>{header, resident(1, "C"), resident(1, "B")}));
}

TEST(RegisterReplace, AnUnknownUuidLeavesTheFileAsItWas)
{
    Workspace ws;
    const std::string before = head + "\n" + uuid(1) + ";Herr;V;N;S;1;O;P";
    ws.write_bytes(before);
    EXPECT_FALSE(register_file::replace_row(ws.register_path(), resident(9, "X")));
    EXPECT_EQ(ws.bytes(), before);
}

TEST(RegisterReplace, WaitsForAnotherWorkstationAndKeepsWhatItAppended)
{
    Workspace ws;
    ws.write_register({header, resident(1, "A"), resident(2, "B")});
    testsupport::LockHolder other(ws.register_path(), {.hold_ms = 300, .append = resident(3, "Neu")});
    other.wait_locked();
    EXPECT_TRUE(register_file::replace_row(ws.register_path(), resident(1, "Geändert")));
    other.wait_finished();
    EXPECT_EQ(ws.rows(), (std::vector<Row>{header, resident(1, "Geändert"), resident(2, "B"), resident(3, "Neu")}));
}

TEST(RegisterAppend, AppendsOneCrLfRecordOnALineOfItsOwn)
{
    Workspace ws;
    ws.write_bytes(head + "\n" + uuid(1) + ";Herr;V;N;S;1;O;P"); // last line without line end
    Row row = {uuid(2), "Frau", "a;b", "\"x\"", " S ", "2", "Erlwiese", "48900"};
    register_file::append_row(ws.register_path(), row);
    EXPECT_EQ(ws.bytes(), head + "\n" + uuid(1) + ";Herr;V;N;S;1;O;P\r\n" + uuid(2) +
                              ";Frau;\"a;b\";\"\"\"x\"\"\"; S ;2;Erlwiese;48900\r\n");
}

// Behind a byte-order mark the first name keeps its quotes when read; the file stays as it is, and
// the names are found all the same.
TEST(RegisterBom, AQuotedFirstNameIsFoundAndWrittenBackAsStored)
{
    Workspace ws;
    const std::string quoted_head = bom + "\"UUID\";Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n";
    ws.write_bytes(quoted_head + line_of(resident(1, "A")) + line_of(resident(2, "B")));
    auto table = register_file::read_locked(ws.register_path());
    EXPECT_EQ(table.headers.front(), bom + "\"UUID\"");
    EXPECT_EQ(register_file::column_of(table.headers, "UUID"), 0u);

    testsupport::StreamCapture out;
    auto found = register_file::lookup_row(ws.register_path(), uuid(2));
    out.lines();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->front(), (std::pair<std::string, std::string>{"UUID", uuid(2)}));

    EXPECT_TRUE(register_file::replace_row(ws.register_path(), resident(2, "Neu")));
    EXPECT_EQ(ws.bytes(), quoted_head + line_of(resident(1, "A")) + line_of(resident(2, "Neu")));
}

TEST(RegisterBom, BareNames)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"UUID", "UUID"},
        {bom + "UUID", "UUID"},
        {bom + "\"UUID\"", "UUID"},
        {bom + "\"a\"\"b\"", "a\"b"},
        {bom + "\"", "\""},
        {"\"UUID\"", "\"UUID\""}, // without the mark the reader has already taken the quotes away
    };
    for (const auto& [header, name] : cases)
        EXPECT_EQ(register_file::bare_name(header), name) << testing::PrintToString(header);
}

TEST(RegisterText, Utf8Check)
{
    // at every offset, so that the bytes are checked in and after every eight-byte step
    for (std::size_t at = 0; at < 20; ++at) {
        const std::string ascii(at, 'a');
        EXPECT_TRUE(register_file::is_utf8(ascii + "M\xC3\xBCller" + ascii)) << at;
        EXPECT_TRUE(register_file::is_utf8(ascii + "\xF0\x9F\x98\x80")) << at;
        EXPECT_FALSE(register_file::is_utf8(ascii + "M\xFCller" + ascii)) << at;
        EXPECT_FALSE(register_file::is_utf8(ascii + "\xC3")) << at;         // cut short
        EXPECT_FALSE(register_file::is_utf8(ascii + "\xC0\xAF")) << at;     // overlong
        EXPECT_FALSE(register_file::is_utf8(ascii + "\xED\xA0\x80")) << at; // a surrogate
    }
    EXPECT_TRUE(register_file::is_utf8(""));
}

// A large text is checked in parts at once: a character across a part's edge is still one
// character, and a fault right before, at or after an edge is still found.
TEST(RegisterText, Utf8CheckOfALargeTextInParts)
{
    const std::size_t size = std::size_t{9} << 20;
    const std::size_t parts = core::parts_for(size, std::size_t{1} << 20);
    const std::string ascii(size, 'a');
    struct Case {
        std::string bytes;
        bool valid;
        int before; // where the bytes go: this many bytes before an edge
    };
    const std::vector<Case> cases = {
        {"\xF0\x9F\x98\x80", true, 1}, {"\xF0\x9F\x98\x80", true, 2}, {"\xF0\x9F\x98\x80", true, 3},
        {"M\xC3\xBC", true, 2},           {"\xC3", false, 1},               {"\xC3", false, 0},
        {"\xBC", false, 0},                {"\xBC\xBC", false, 1},           {"\xF0\x9F\x98", false, 1},
        {"\xED\xA0\x80", false, 1},
    };
    for (std::size_t edge = 1; edge < std::max<std::size_t>(parts, 2); ++edge) {
        const std::size_t at = size * edge / std::max<std::size_t>(parts, 2);
        for (const Case& c : cases) {
            std::string text = ascii;
            text.replace(at - static_cast<std::size_t>(c.before), c.bytes.size(), c.bytes);
            EXPECT_EQ(register_file::is_utf8(text), c.valid) << "edge " << edge << ": " << testing::PrintToString(c.bytes) << " " << c.before;
        }
    }
    EXPECT_TRUE(register_file::is_utf8(ascii));
}

TEST(RegisterAppend, WaitsWhileAnotherProcessHoldsTheLock)
{
    Workspace ws;
    ws.write_register({header, resident(1, "A")});
    testsupport::LockHolder other(ws.register_path(), {.hold_ms = 300, .append = resident(2, "Andere")});
    other.wait_locked();
    register_file::append_row(ws.register_path(), resident(3, "Wir"));
    other.wait_finished();
    // ours came after the other workstation's row: the append waited for its lock
    EXPECT_EQ(ws.rows(), (std::vector<Row>{header, resident(1, "A"), resident(2, "Andere"), resident(3, "Wir")}));
}

TEST(RegisterLookup, FindsTheRowByUuidAndPrintsEveryRowReadUpToIt)
{
    Workspace ws;
    ws.write_bytes(bom + head + "\r\n" + line_of(resident(1, "A")) + "\r\n" + uuid(2) + ";Frau;kurz\r\n" +
                   line_of(resident(3, "C")));
    testsupport::StreamCapture out;
    auto found = register_file::lookup_row(ws.register_path(), uuid(2));
    auto lines = out.lines();
    ASSERT_TRUE(found);
    // keyed "UUID" despite the byte-order mark; missing values are empty
    EXPECT_EQ(*found, (register_file::DetailsMap{{"UUID", uuid(2)}, {"Anrede", "Frau"}, {"Vorname", "kurz"},
                                                 {"Nachname", ""}, {"Strasse", ""}, {"Hausnummer", ""},
                                                 {"Ort", ""}, {"Postleitzahl", ""}}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Current Row: {'UUID': '" + uuid(1) +
                            "', 'Anrede': 'Herr', 'Vorname': 'Vorname1', 'Nachname': 'A', 'Strasse': 'Weg', "
                            "'Hausnummer': '1', 'Ort': 'Erlwiese', 'Postleitzahl': '48900'}");
    EXPECT_EQ(lines[1].rfind("Current Row: {'UUID': '" + uuid(2) + "', 'Anrede': 'Frau'", 0), 0u);
}

TEST(RegisterLookup, NoMatchPrintsEveryDataLine)
{
    Workspace ws;
    ws.write_register({header, resident(1, "A"), {}, resident(2, "B")});
    testsupport::StreamCapture out;
    EXPECT_FALSE(register_file::lookup_row(ws.register_path(), uuid(9)));
    EXPECT_EQ(out.lines().size(), 2u);
}

TEST(RegisterLookup, WaitsWhileAnotherProcessHoldsTheExclusiveLock)
{
    Workspace ws;
    ws.write_register({header, resident(1, "A")});
    testsupport::LockHolder other(ws.register_path(), {.hold_ms = 300, .append = resident(2, "Andere")});
    other.wait_locked();
    testsupport::StreamCapture out;
    // the row that the other workstation appends under its lock is there: the lookup waited
    EXPECT_TRUE(register_file::lookup_row(ws.register_path(), uuid(2)));
    out.lines();
    other.wait_finished();
}

// The register is parsed record by record; the rows must be exactly those of the one reader over
// the whole text, also where records of every kind follow one another.
TEST(RegisterRows, RecordByRecordParsingReadsAsTheWholeText)
{
    const std::vector<std::string> texts = {
        "a;b\r\nc;d\r\n",
        "a;b\nc;d",
        "a;b\rc\r\rd;;\r\n",
        "\r\n\r\nx\r\n",
        "a;\"b\r\nc\";d\r\ne;f\r\n",
        "a;\"b\"\"\r\n\"\"c\";d\ne\n",
        "a;b\"c\nd;\"e;f\"\n\"g\nh\"\"\"i\"\nj\n",   // quotes inside and after values
        "a;\"unterminated\nb;c\nd\n",
        "\"\";\"\"\n;\n\";\"\n",
        "x;\"y\"z\"w\nq\n",
    };
    for (const auto& text : texts) {
        auto expected = core::csv::parse(core::csv::translate_newlines(text));
        EXPECT_EQ(register_file::Rows::parse_file(text).to_vector(), expected) << testing::PrintToString(text);
        for (const auto& next : texts) {
            const std::string both = text + next;
            EXPECT_EQ(register_file::Rows::parse_file(both).to_vector(), core::csv::parse(core::csv::translate_newlines(both)))
                << testing::PrintToString(both);
        }
        auto first = register_file::Rows::parse_first_row(text);
        EXPECT_EQ(first, expected.empty() ? Row() : expected.front()) << testing::PrintToString(text);
    }
    // Long texts are scanned in blocks: behind a first line of every length, each byte of the
    // records above lands on every place of a block.
    std::string all;
    for (const auto& text : texts)
        all += text + "\n";
    for (std::size_t length = 0; length < 80; ++length) {
        const std::string text = std::string(length, 'p') + ";q\r\n" + all + all;
        EXPECT_EQ(register_file::Rows::parse_file(text).to_vector(), core::csv::parse(core::csv::translate_newlines(text)))
            << length;
    }
    // a quoted record of more values than the index had room for
    std::string wide = "\"a\"";
    for (int i = 0; i < 5000; ++i)
        wide += ";b";
    wide += "\n" + all;
    EXPECT_EQ(register_file::Rows::parse_file(wide).to_vector(), core::csv::parse(core::csv::translate_newlines(wide)));
}

TEST(RegisterRows, ReplacedAndAppendedRowsKeepTheirPlaces)
{
    auto rows = register_file::Rows::parse_file("a;b\r\n\r\nc\r\n");
    rows.replace(0, {"x", "y", "z"});
    rows.push_back({"n"});
    rows.erase_front();
    EXPECT_EQ(rows.to_vector(), (std::vector<Row>{{}, {"c"}, {"n"}}));
    EXPECT_EQ(rows.find("c"), 1u);
    EXPECT_EQ(rows.find("x"), std::nullopt);
}
