#pragma once

// The CSV dialect of both shared files: ";" between values, '"' quoting only where a value holds
// ";", '"', CR or LF, inner quotes doubled. Readers accept CRLF, LF and a lone CR.

#include "core/simd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core::csv {

using Row = std::vector<std::string>;

inline constexpr char separator = ';';

// All rows of the text; an empty line is a row without values. Never fails on any input. Line
// breaks inside quotes are kept as stored (see translate_newlines for text-mode reads). Malformed
// input is read leniently: a quote inside an unquoted value is literal, text after a closing
// quote joins the value, an unterminated quote runs to the end of the text.
std::vector<Row> parse(std::string_view text);

// Appends one row followed by line_end to out. A row without values is an empty line; a row of
// one empty value is written as "" so that it reads back as such.
void append_row(std::string& out, const Row& row, std::string_view line_end);
std::string format_row(const Row& row, std::string_view line_end);
std::string format(const std::vector<Row>& rows, std::string_view line_end);

bool needs_quoting(std::string_view value);

// --- passes over a large file that rebuild only some of its records ---------------------------

// The offset just past the record that starts at `from` (past its line end, or text.size()), bounded
// the way parse bounds it: a quoted value runs to its closing quote, across line ends; a blank line
// is one record.
std::size_t record_end(std::string_view text, std::size_t from);

// The record that starts at `from`, read in place.
struct RecordView {
    std::size_t content_end = 0; // where its text ends, before its line end
    std::size_t end = 0;         // past its line end (text.size() for a last line without one)
    // No byte of the record is a quote: `values` holds its values as views into the text (none for
    // a blank line), and none of them needs quotes, so text[from, content_end) is also how it is
    // written. Otherwise `values` is empty and parse of text[from, end) reads the record.
    bool plain = false;
};
RecordView scan_record(std::string_view text, std::size_t from, std::vector<std::string_view>& values);

// Appends one value as a row writes it: in double quotes, inner quotes doubled, where
// needs_quoting says so, else bare.
void append_value(std::string& out, std::string_view value);

// What reading a file in text mode yields: "\r\n" and a lone "\r" become "\n".
std::string translate_newlines(std::string_view text);

// parse(translate_newlines(text)) without copying the text: only values that hold a CR are
// translated afterwards, since outside quotes every line end ends a row either way.
std::vector<Row> parse_text_mode(std::string_view text);

// Which of the n bytes from p on (at most 64) are a separator (`separators`) and which a quote or
// a line-end byte (`stops`), one bit for each: the passes over large files classify 64 bytes at
// once and then walk the bits. Inline, so that it sits in their loops.
inline void find_specials_64(const char* p, std::size_t n, std::uint64_t& separators, std::uint64_t& stops)
{
    separators = stops = 0;
#if TELVA_SSE2
    if (n >= 64) {
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
            separators |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(';'))))) << (16 * i);
            stops |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(stop))) << (16 * i);
        }
        return;
    }
#endif
    for (std::size_t i = 0; i < n && i < 64; ++i) {
        separators |= static_cast<std::uint64_t>(p[i] == ';') << i;
        stops |= static_cast<std::uint64_t>(p[i] == '"' || p[i] == '\r' || p[i] == '\n') << i;
    }
}

// The UTF-8 byte-order mark some programs write at the start of a file.
inline constexpr std::string_view bom = "\xEF\xBB\xBF";

} // namespace core::csv
