#pragma once

// Console lines: UTF-8 on standard output, one line at a time, flushed per line, safe from both
// threads. The notation of maps, lists and pairs: {'a': 'b', 'n': 3}, ['x', 'y'], ('x', 1).

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::console {

// One line each; the line end is added. Lines of the two threads never interleave.
void line(std::string_view text);       // standard output
void error_line(std::string_view text); // standard error

// One line of standard output written in pieces, for a line too long to be built first (the whole
// voucher file); no other line comes between its pieces, so the thread that holds a LineWriter
// writes no other line before it is gone. The destructor ends the line.
//
//   core::console::LineWriter out;
//   out.write("['a', ");
//   out.write("'b']");
class LineWriter {
public:
    LineWriter();
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    void write(std::string_view piece);
};

// A text as the notation shows it: in single quotes (double quotes when it holds a single quote
// and no double quote), with backslash escapes for the backslash, the quote, \t, \n, \r and
// other unprintable characters (\xhh, \uhhhh, \Uhhhhhhhh); bytes that are not UTF-8 show as \xhh.
std::string repr(std::string_view text);
inline std::string repr(const char* text) { return repr(std::string_view(text)); }
inline std::string repr(const std::string& text) { return repr(std::string_view(text)); }
std::string repr(long long number);
inline std::string repr(int number) { return repr(static_cast<long long>(number)); }
std::string repr(bool value); // True / False
std::string repr(const std::vector<std::string>& list);              // ['a', 'b']
std::string repr(const std::vector<std::vector<std::string>>& rows); // [['a', 'b'], ['c']]
std::string repr(const std::vector<std::pair<std::string, std::string>>& map); // map in its order
std::string repr(const std::map<std::string, std::string>& map);
// A JSON value: objects as maps (in the value's key order), arrays as lists, texts as above,
// numbers bare, true/false/null as True/False/None.
std::string repr(const nlohmann::json& value);
std::string repr(const nlohmann::ordered_json& value);

// Raw bytes as a byte-string literal: b'abc', b"it's", b'\xc3\xbc'.
std::string repr_bytes(std::string_view bytes);

// Composition of items that are already in the notation (results of repr).
std::string list_of(const std::vector<std::string>& items);                          // [a, b]
std::string pair_of(std::string_view first, std::string_view second);                // (a, b)
std::string map_of(const std::vector<std::pair<std::string, std::string>>& entries); // {k: v}

} // namespace core::console
