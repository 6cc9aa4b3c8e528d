/*
 * Looks characters up in tables of code points, by binary search where the table allows it and by
 * a linear scan for the special lower-case forms. The searches need hidden_ranges and lower_single
 * in ascending order.
 */
#include "core/unicode.h"

#include "core/utf8.h"

#include <algorithm>
#include <initializer_list>

namespace core::unicode {

namespace {

struct Range {
    char32_t first, last;
};
struct Mapping {
    char32_t from, to;
};
// Unused places of `to` are zero, and to_lower skips them.
struct Expansion {
    char32_t from;
    char32_t to[3];
};

#include "core/unicode_tables.inc"

} // namespace

bool printable(char32_t cp)
{
    // Finds the first range starting after cp, so just the one before it can hold cp. With ranges
    // 10-20 and 40-50, 30 stops at the second and passes because 30 > 20.
    const auto* it = std::upper_bound(std::begin(hidden_ranges), std::end(hidden_ranges), cp,
                                      [](char32_t c, const Range& r) { return c < r.first; });
    return it == std::begin(hidden_ranges) || cp > std::prev(it)->last;
}

std::string to_lower(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    char32_t cp;
    for (size_t i = 0; i < utf8.size();) {
        const size_t len = utf8::next_code_point(utf8, i, cp);
        if (len == 0) {
            out += utf8[i++];
            continue;
        }
        i += len;
        const auto* special = std::find_if(std::begin(lower_special), std::end(lower_special),
                                           [cp](const Expansion& e) { return e.from == cp; });
        if (special != std::end(lower_special)) {
            for (const char32_t c : special->to)
                if (c)
                    utf8::append(out, c);
            continue;
        }
        const auto* it = std::lower_bound(std::begin(lower_single), std::end(lower_single), cp,
                                          [](const Mapping& m, char32_t c) { return m.from < c; });
        utf8::append(out, it != std::end(lower_single) && it->from == cp ? it->to : cp);
    }
    return out;
}

} // namespace core::unicode
