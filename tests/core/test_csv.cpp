/*
 * Pins down the semicolon-separated format byte by byte, for reading, for writing and for both
 * together. Tables of named cases drive parse and format_row, and later tests chain parse and
 * format to show that values survive either line end. The round trips rest on one distinction: a
 * row without values is an empty line, while a row with one empty value is written as a pair of
 * quotes. Losing it would change such rows when a file is read and written back.
 */
#include "core/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using core::csv::Row;
using Rows = std::vector<Row>;
using namespace std::string_literals;

namespace {

struct ParseCase {
    // Becomes part of the test's name, so GoogleTest needs it unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // A std::string and not a char pointer, so that a NUL byte inside the text does not cut it
    // off.
    std::string text;
    Rows rows;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class CsvParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CsvParse, ReadsRowsLenientlyOnMalformedInput)
{
    EXPECT_EQ(core::csv::parse(GetParam().text), GetParam().rows);
}

// Malformed cases: a quote inside an unquoted value is literal, text after a closing quote joins
// the value, an unterminated quote runs to the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvParse,
    ::testing::Values(
        ParseCase{"Empty", "", {}},
        ParseCase{"CrLf", "UUID;Anrede\r\nu1;Herr\r\n", {{"UUID", "Anrede"}, {"u1", "Herr"}}},
        ParseCase{"Lf", "UUID;Anrede\nu1;Herr\n", {{"UUID", "Anrede"}, {"u1", "Herr"}}},
        ParseCase{"LoneCr", "UUID;Anrede\ru1;Herr\r", {{"UUID", "Anrede"}, {"u1", "Herr"}}},
        ParseCase{"MixedLineEnds", "a;b\r\nc;d\ne;f\rg;h", {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}}},
        ParseCase{"NoFinalLineEnd", "a;b\r\nc;d", {{"a", "b"}, {"c", "d"}}},
        ParseCase{"EmptyLineIsRowWithoutValues", "a\r\n\r\nb\n\nc\r\rd", {{"a"}, {}, {"b"}, {}, {"c"}, {}, {"d"}}},
        ParseCase{"LfThenCrAreTwoLineEnds", "a\n\rb", {{"a"}, {}, {"b"}}},
        ParseCase{"QuotedSeparator", "\"Haupt;str.\";1\r\n", {{"Haupt;str.", "1"}}},
        ParseCase{"DoubledQuote", "\"Der \"\"Hof\"\"\";x\r\n", {{"Der \"Hof\"", "x"}}},
        ParseCase{"QuotedCrLfKeptAsStored", "\"a\r\nb\";c\r\n", {{"a\r\nb", "c"}}},
        ParseCase{"QuotedLoneLfAndCr", "\"a\nb\";\"c\rd\"\n", {{"a\nb", "c\rd"}}},
        ParseCase{"NeedlessQuotes", "\"u1\";\"Herr\";\"\"\r\n", {{"u1", "Herr", ""}}},
        ParseCase{"LoneQuotedEmptyValue", "\"\"\r\n", {{""}}},
        ParseCase{"EmptyValues", ";;\r\na;\r\n;", {{"", "", ""}, {"a", ""}, {"", ""}}},
        ParseCase{"BlanksAfterSeparatorKept", "a; b ; \"c\"\r\n", {{"a", " b ", " \"c\""}}},
        ParseCase{"ShortAndLongRows", "a;b;c\r\nd\r\ne;f;g;h\r\n", {{"a", "b", "c"}, {"d"}, {"e", "f", "g", "h"}}},
        ParseCase{"QuoteInsideUnquotedValueIsLiteral", "ab\"c;d\"\r\n", {{"ab\"c", "d\""}}},
        ParseCase{"TextAfterClosingQuoteAppended", "\"ab\"cd;\"x\"\"\"y\"z\r\n", {{"abcd", "x\"y\"z"}}},
        ParseCase{"UnterminatedQuoteAtEnd", "a;\"bc;d\r\ne", {{"a", "bc;d\r\ne"}}},
        ParseCase{"LoneQuoteAtEnd", "a;\"", {{"a", ""}}},
        ParseCase{"NulByte", "a\0b;c"s, {{"a\0b"s, "c"}}},
        ParseCase{"ByteOrderMarkStaysInFirstValue", "\xEF\xBB\xBFUUID;Anrede\r\n", {{"\xEF\xBB\xBFUUID", "Anrede"}}},
        ParseCase{"Utf8", "Jürgen;Straße\r\n", {{"Jürgen", "Straße"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
    const char* name;
    Row row;
    const char* line_end;
    std::string bytes;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class CsvFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CsvFormat, QuotesOnlyWhereNeeded)
{
    const FormatCase& c = GetParam();
    EXPECT_EQ(core::csv::format_row(c.row, c.line_end), c.bytes);
    // append_row has to add to what is there: the x and its line feed stay in front, followed by
    // the same bytes format_row returned.
    std::string out = "x\n";
    core::csv::append_row(out, c.row, c.line_end);
    EXPECT_EQ(out, "x\n" + c.bytes);
}

// A value that is a single quote becomes four: one opens, two stand for the quote, one closes. A
// lone empty value needs its quotes, as a bare line end would read back as a row without values;
// with two or more values the semicolons already show them.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFormat,
    ::testing::Values(
        FormatCase{"Plain", {"u1", "Herr", "Max"}, "\r\n", "u1;Herr;Max\r\n"},
        FormatCase{"PlainLf", {"u1", "Herr"}, "\n", "u1;Herr\n"},
        FormatCase{"Separator", {"Haupt;str.", "1"}, "\r\n", "\"Haupt;str.\";1\r\n"},
        FormatCase{"Quote", {"Der \"Hof\"", "\""}, "\r\n", "\"Der \"\"Hof\"\"\";\"\"\"\"\r\n"},
        FormatCase{"Cr", {"a\rb"}, "\n", "\"a\rb\"\n"},
        FormatCase{"Lf", {"a\nb"}, "\r\n", "\"a\nb\"\r\n"},
        FormatCase{"CrLf", {"a\r\nb", "c"}, "\r\n", "\"a\r\nb\";c\r\n"},
        FormatCase{"BlanksCommasUmlautsBare", {" a ", "b, c", "Jürgen"}, "\r\n", " a ;b, c;Jürgen\r\n"},
        FormatCase{"ByteOrderMarkBare", {"\xEF\xBB\xBFUUID"}, "\r\n", "\xEF\xBB\xBFUUID\r\n"},
        FormatCase{"EmptyRowIsEmptyLine", {}, "\r\n", "\r\n"},
        FormatCase{"LoneEmptyValueQuoted", {""}, "\n", "\"\"\n"},
        FormatCase{"EmptyValues", {"", "", ""}, "\r\n", ";;\r\n"},
        FormatCase{"TrailingEmptyValue", {"a", ""}, "\n", "a;\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files as this system writes them come back byte for byte.
TEST(CsvRoundTrip, FormatOfParsedFileIsByteExact)
{
    const std::vector<std::string> files = {
        "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n"
        "0b8e2f7a-1c2d-4e5f-8a9b-0c1d2e3f4a5b;Herr;Max;Müller;\"Haupt;straße\";1a;Erlwiese;48900\r\n"
        "1c9f3a8b-2d3e-4f60-9bac-1d2e3f4a5b6c;Frau;\"Anna \"\"Anni\"\"\";;;;Erlwiese;48900\r\n"
        "\r\n"
        "kurz;\"\"\"\"\r\n"
        "\"mehr\r\nzeilig\";\r\n",
        "\xEF\xBB\xBFUUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\n"
        "v1;o1;2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich\n"
        "v2;o1;2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig;\n"
        "v3;o2;x;y;z\n"
        "\"\"\n"
        "\n",
    };
    for (const std::string& text : files) {
        // One line end is taken for the whole file, so the byte comparison works for texts that
        // use the same one throughout and quote just where format does.
        std::string line_end = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        Rows rows = core::csv::parse(text);
        EXPECT_EQ(core::csv::format(rows, line_end), text);
        // Written with the other line end, the values must still match, since a line break inside
        // a quoted value is data and is not converted.
        EXPECT_EQ(core::csv::parse(core::csv::format(rows, line_end == "\n" ? "\r\n" : "\n")), rows);
    }
}

TEST(CsvRoundTrip, ReadBackAfterWriteGivesTheSameValues)
{
    // The rows {}, {""} and {"", ""} must stay apart: they are written as an empty line, a pair of
    // quotes and a single semicolon.
    const Rows rows = {{"a;b", "\"", "\"\"", "x\r\ny", "\r", "\n", "", " "}, {}, {""}, {"", ""}, {"\"a\"b"}};
    for (const char* line_end : {"\r\n", "\n"})
        EXPECT_EQ(core::csv::parse(core::csv::format(rows, line_end)), rows) << line_end;
}

TEST(CsvNeedsQuoting, ExactlyTheFourSpecialBytes)
{
    // An int counter reaches 256 and ends the loop; an 8-bit char could not hold that value.
    for (int c = 0; c < 256; ++c) {
        const std::string value{'a', static_cast<char>(c), 'b'};
        bool special = c == ';' || c == '"' || c == '\r' || c == '\n';
        EXPECT_EQ(core::csv::needs_quoting(value), special) << c;
    }
    // Whether a lone empty value gets quotes depends on its row, so the value by itself reports no
    // need.
    EXPECT_FALSE(core::csv::needs_quoting(""));
}

TEST(CsvTranslateNewlines, AsTextModeReadingYieldsIt)
{
    // In the third case the first CR, the CR LF pair, the LF and the last CR each yield one line
    // feed, four in all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"\r\r\n\n\r", "\n\n\n\n"},
        {"end\r", "end\n"},
        {"no line end", "no line end"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(core::csv::translate_newlines(in), out) << in;

    // A line break inside a quoted value reads as one line feed after translation.
    EXPECT_EQ(core::csv::parse(core::csv::translate_newlines("a;\"x\r\ny\"\r\n")), (Rows{{"a", "x\ny"}}));
}

} // namespace
