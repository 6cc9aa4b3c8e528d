#pragma once

// White space at both ends of a UTF-8 text, as the system trims the texts it reads: the Unicode
// white space characters (Zs, line and paragraph separators, \t to \r, \x1c to \x1f and \x85);
// the common start of two texts; values joined by a separator.

#include "core/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace core::text {

inline bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

// An invalid sequence counts as a character that is no white space.
inline std::string_view strip(std::string_view s)
{
    std::size_t begin = s.size();
    std::size_t end = 0;
    char32_t cp = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t len = core::utf8::next_code_point(s, pos, cp);
        const bool space = len != 0 && is_white_space(cp);
        if (len == 0)
            len = 1;
        if (!space) {
            begin = std::min(begin, pos);
            end = pos + len;
        }
        pos += len;
    }
    return begin < end ? s.substr(begin, end - begin) : std::string_view{};
}

// How many bytes a and b share at their start, counting on from `known` bytes known to be equal.
inline std::size_t common_prefix(std::string_view a, std::string_view b, std::size_t known = 0)
{
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = std::min(known, n);
    // A block at a time until they differ.
    while (i + 64 <= n && std::memcmp(a.data() + i, b.data() + i, 64) == 0)
        i += 64;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// The values (anything indexable with size()) end to end with sep between them.
template <class Values>
std::string join(const Values& values, std::string_view sep)
{
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += sep;
        text += values[i];
    }
    return text;
}

} // namespace core::text
