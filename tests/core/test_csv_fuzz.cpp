/*
 * Compares the CSV reader with an independent model on thousands of random texts. generate builds
 * a text, core::csv::parse and model_parse read it, and their rows must be equal. The first test
 * also checks writing and reading back as well as newline translation; the second walks from
 * record to record and compares the in-place functions with parse. Each test seeds its own
 * generator with a fixed number and stops at the first mismatch.
 */
#include "core/csv.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using core::csv::Row;
using Rows = std::vector<Row>;

namespace {

// A plain model of the lenient reader: the text split into lines after each LF and each lone CR,
// each line fed byte by byte through the reader's states, then an end-of-line mark.
Rows model_parse(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The CR of a CR LF pair does not end a line here; its LF does. Breaks inside quotes split
        // too, which does no harm because the state carries over to the next line.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size())
        lines.push_back(text.substr(start));

    enum State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted, EatCrNl } state = StartRecord;
    Rows rows;
    Row fields;
    std::string field;
    auto save = [&] {
        fields.push_back(field);
        field.clear();
    };
    // Lies outside 0 to 255, so it cannot be mistaken for a byte.
    constexpr int eol = -1;
    auto feed = [&](int c) {
        bool nl = c == '\n' || c == '\r';
        switch (state) {
        case StartRecord:
            if (c == eol)
                return;
            // No value is saved, so an empty line becomes a row without values.
            if (nl) {
                state = EatCrNl;
                return;
            }
            // The first byte of a record is also the first of its first value, so it is handled on
            // below: a leading semicolon saves an empty value.
            state = StartField;
            [[fallthrough]];
        case StartField:
            if (nl || c == eol) {
                save();
                state = c == eol ? StartRecord : EatCrNl;
            } else if (c == '"') {
                state = InQuoted;
            } else if (c == ';') {
                save();
            } else {
                field.push_back(static_cast<char>(c));
                state = InField;
            }
            return;
        case InField:
            if (nl || c == eol) {
                save();
                state = c == eol ? StartRecord : EatCrNl;
            } else if (c == ';') {
                save();
                state = StartField;
            } else {
                field.push_back(static_cast<char>(c));
            }
            return;
        // Line breaks and semicolons are data here. The end mark changes nothing, so the record
        // goes on with the next line.
        case InQuoted:
            if (c == '"')
                state = QuoteInQuoted;
            else if (c != eol)
                field.push_back(static_cast<char>(c));
            return;
        // The byte after a quote decides what that quote was. In "x"""y"z the second and third
        // quotes make one, the fourth closes, y moves on to InField and the last quote is literal,
        // giving x"y"z.
        case QuoteInQuoted:
            if (c == '"') {
                field.push_back('"');
                state = InQuoted;
            } else if (c == ';') {
                save();
                state = StartField;
            } else if (nl || c == eol) {
                save();
                state = c == eol ? StartRecord : EatCrNl;
            } else {
                field.push_back(static_cast<char>(c));
                state = InField;
            }
            return;
        // The value was saved at the CR or LF already; an LF after the CR is swallowed until the
        // end mark closes the record.
        case EatCrNl:
            if (c == eol)
                state = StartRecord;
            return;
        }
    };
    for (const std::string& line : lines) {
        // Without the cast, byte 0xFF would become -1 where char is signed and pass for the end
        // mark.
        for (char c : line)
            feed(static_cast<unsigned char>(c));
        feed(eol);
        if (state == StartRecord) {
            rows.push_back(fields);
            fields.clear();
        }
    }
    // The text ended inside quotes: the open value still counts, so a;" gives a and an empty
    // value.
    if (state == InQuoted) {
        save();
        rows.push_back(fields);
    }
    return rows;
}

// Inputs rich in what breaks parsers: quotes, separators, stray CRs, NUL, invalid UTF-8.
std::string generate(std::mt19937& rng)
{
    // The NUL piece is built by count, since a literal would convert to an empty string.
    static const std::vector<std::string> pieces = {
        ";", "\"", "\"\"", "\r", "\n", "\r\n", std::string(1, '\0'), "a", "Straße", " ", "\xFF", "\xC3", "\xEF\xBB\xBF",
        "\xED\xA0\x80", "u1;Herr;Max", "\"x;y\"",
    };
    // Twenty equal outcomes: 0 is one text in twenty, below 10 a half, below 5 a quarter.
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::string text;
    if (kind(rng) == 0) {
        // a very long line, sometimes inside an unterminated quote
        std::uniform_int_distribution<int> len(50'000, 300'000);
        if (kind(rng) < 10)
            text.push_back('"');
        text.append(static_cast<std::size_t>(len(rng)), 'x');
    }
    std::uniform_int_distribution<int> count(0, 60);
    for (int n = count(rng); n > 0; --n)
        text += pieces[piece(rng)];
    // The new size is at most one less than the old, so at least one byte goes; an empty text is
    // skipped because size() - 1 would wrap round.
    if (!text.empty() && kind(rng) < 5)
        text.resize(std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng)); // cut anywhere
    return text;
}

TEST(CsvFuzz, RandomInputsParseLikeTheModelAndSurviveARoundTrip)
{
    std::mt19937 rng(20240305);
    for (int i = 0; i < 4000; ++i) {
        const std::string text = generate(rng);
        const Rows rows = core::csv::parse(text);
        ASSERT_EQ(rows, model_parse(text)) << "input " << i;
        for (const char* line_end : {"\r\n", "\n"}) {
            ASSERT_EQ(core::csv::parse(core::csv::format(rows, line_end)), rows) << "input " << i;
        }
        const std::string translated = core::csv::translate_newlines(text);
        ASSERT_EQ(translated.find('\r'), std::string::npos);
        ASSERT_EQ(core::csv::parse(core::csv::format(core::csv::parse(translated), "\n")),
                  core::csv::parse(translated));
        ASSERT_EQ(core::csv::parse_text_mode(text), core::csv::parse(translated)) << "input " << i;
    }
}

// The in-place reads of large files must bound and read records exactly as parse does, and a value
// must be quoted as a row writes it.
TEST(CsvFuzz, RecordBoundariesAndInPlaceReadsAgreeWithTheParser)
{
    std::mt19937 rng(20240701);
    // Reused for all records, so the check that it is empty after a quoted record also shows that
    // earlier values are cleared.
    std::vector<std::string_view> values;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = generate(rng);
        const Rows rows = core::csv::parse(text);
        Rows pieces;
        for (std::size_t from = 0; from < text.size();) {
            const std::size_t end = core::csv::record_end(text, from);
            ASSERT_GT(end, from) << "input " << i;
            const Rows piece = core::csv::parse(std::string_view(text).substr(from, end - from));
            ASSERT_EQ(piece.size(), 1u) << "input " << i << " at " << from;

            const core::csv::RecordView record = core::csv::scan_record(text, from, values);
            ASSERT_EQ(record.end, end) << "input " << i << " at " << from;
            // Any quote before the line end counts, even a literal one as in ab"c.
            const bool quoted = text.substr(from, record.content_end - from).find('"') != std::string::npos;
            ASSERT_EQ(record.plain, !quoted) << "input " << i << " at " << from;
            if (record.plain) {
                ASSERT_EQ(Row(values.begin(), values.end()), piece.front()) << "input " << i << " at " << from;
                ASSERT_EQ(text.substr(from, record.content_end - from) + "\n",
                          core::csv::format_row(piece.front(), "\n"))
                    << "a plain record is written as it stands";
            } else {
                ASSERT_TRUE(values.empty());
            }
            pieces.push_back(piece.front());
            from = end;
        }
        ASSERT_EQ(pieces, rows) << "input " << i;

        for (const Row& row : rows) {
            if (row.size() < 2)
                continue; // a lone value is a row's own case
            std::string joined;
            for (std::size_t k = 0; k < row.size(); ++k) {
                if (k > 0)
                    joined += ';';
                core::csv::append_value(joined, row[k]);
            }
            ASSERT_EQ(joined + "\r\n", core::csv::format_row(row, "\r\n")) << "input " << i;
        }
    }
}

} // namespace
