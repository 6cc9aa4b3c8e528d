#pragma once

// Console lines: UTF-8 on standard output, one line at a time, flushed per line, safe from both
// threads. The notation of maps, lists and pairs: {'a': 'b', 'n': 3}, ['x', 'y'], ('x', 1).

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::console {

void line(std::string_view text);       // standard output
void error_line(std::string_view text); // standard error

// A text as the notation shows it: in single quotes (double quotes when it holds a single quote
// and no double quote), with backslash escapes for control characters.
std::string repr(std::string_view text);
inline std::string repr(const char* text) { return repr(std::string_view(text)); }
inline std::string repr(const std::string& text) { return repr(std::string_view(text)); }
std::string repr(long long number);
inline std::string repr(int number) { return repr(static_cast<long long>(number)); }
std::string repr(bool value); // True / False
std::string repr(const std::vector<std::string>& list);
std::string repr(const std::vector<std::pair<std::string, std::string>>& map); // map in its order
std::string repr(const std::map<std::string, std::string>& map);

} // namespace core::console
