#pragma once

// The CSV dialect of both shared files: ";" between values, '"' quoting only where a value holds
// ";", '"', CR or LF, inner quotes doubled. Readers accept CRLF, LF and a lone CR.

#include <string>
#include <string_view>
#include <vector>

namespace core::csv {

using Row = std::vector<std::string>;

// All rows of the text; an empty line is a row without values. Never fails on any input. Line
// breaks inside quotes are kept as stored (see translate_newlines for text-mode reads). Malformed
// input reads as Python's csv module reads it: a quote inside an unquoted value is literal, text
// after a closing quote joins the value, an unterminated quote runs to the end of the text.
std::vector<Row> parse(std::string_view text);

// Appends one row followed by line_end to out. A row without values is an empty line; a row of
// one empty value is written as "" so that it reads back as such.
void append_row(std::string& out, const Row& row, std::string_view line_end);
std::string format_row(const Row& row, std::string_view line_end);
std::string format(const std::vector<Row>& rows, std::string_view line_end);

bool needs_quoting(std::string_view value);

// What reading a file in text mode yields: "\r\n" and a lone "\r" become "\n".
std::string translate_newlines(std::string_view text);

// The UTF-8 byte-order mark some programs write at the start of a file.
inline constexpr std::string_view bom = "\xEF\xBB\xBF";

} // namespace core::csv
