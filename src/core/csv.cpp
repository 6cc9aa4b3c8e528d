#include "core/csv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace core::csv {

namespace {

// Bytes that end an unquoted value: the separator and both line-break bytes.
constexpr std::array<bool, 256> make_stop_table()
{
    std::array<bool, 256> t{};
    t[static_cast<unsigned char>(';')] = true;
    t[static_cast<unsigned char>('\r')] = true;
    t[static_cast<unsigned char>('\n')] = true;
    return t;
}

// Bytes that make a value need quotes.
constexpr std::array<bool, 256> make_quote_table()
{
    std::array<bool, 256> t = make_stop_table();
    t[static_cast<unsigned char>('"')] = true;
    return t;
}

constexpr std::array<bool, 256> stop_table = make_stop_table();
constexpr std::array<bool, 256> quote_table = make_quote_table();

// Eight bytes at a time: a mask with the high bit set in each byte equal to one of the given ones.
// Only the lowest marked byte is exact (a borrow may mark bytes above it), which is all we use.
template <char... Bytes>
inline std::uint64_t match_mask(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    return (zero_bytes(word ^ (ones * static_cast<unsigned char>(Bytes))) | ...);
}

inline std::uint64_t load8(const char* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

constexpr bool swar = std::endian::native == std::endian::little;

inline const char* find_stop(const char* p, const char* end)
{
    if constexpr (swar) {
        while (end - p >= 8) {
            if (std::uint64_t m = match_mask<';', '\r', '\n'>(load8(p)))
                return p + std::countr_zero(m) / 8;
            p += 8;
        }
    }
    while (p != end && !stop_table[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// p points at '\r' or '\n'; one line end is "\r\n", a lone "\r" or a lone "\n".
inline const char* skip_line_end(const char* p, const char* end)
{
    if (*p == '\r' && p + 1 != end && p[1] == '\n')
        return p + 2;
    return p + 1;
}

} // namespace

// Delimiter ";", doubled quotes inside quotes, lenient on malformed input; the text is split into
// lines at CRLF, LF or a lone CR, with line breaks inside quotes kept as they stand.
std::vector<Row> parse(std::string_view text)
{
    std::vector<Row> rows;
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t width = 0; // values of the last row: the usual width of the next one

    while (p != end) {
        if (*p == '\r' || *p == '\n') {
            p = skip_line_end(p, end);
            rows.emplace_back();
            continue;
        }
        Row& row = rows.emplace_back();
        row.reserve(width);
        for (;;) {
            if (p == end) {
                // the line ended right after a ";"
                row.emplace_back();
                break;
            }
            if (*p != '"') {
                const char* stop = find_stop(p, end);
                row.emplace_back(p, stop);
                p = stop;
            } else {
                ++p;
                const char* close = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                if (close == nullptr) {
                    // unterminated quote: the value holds everything to the end
                    row.emplace_back(p, end);
                    p = end;
                    break;
                }
                std::string& value = row.emplace_back(p, close);
                p = close + 1;
                bool open = false;
                while (p != end && *p == '"') {
                    // a doubled quote stands for one quote; the value goes on
                    value.push_back('"');
                    ++p;
                    close = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                    if (close == nullptr) {
                        value.append(p, end);
                        p = end;
                        open = true;
                        break;
                    }
                    value.append(p, close);
                    p = close + 1;
                }
                if (open)
                    break;
                if (p != end && !stop_table[static_cast<unsigned char>(*p)]) {
                    // text after the closing quote belongs to the value, quotes included
                    const char* stop = find_stop(p, end);
                    value.append(p, stop);
                    p = stop;
                }
            }
            if (p == end)
                break;
            if (*p == ';') {
                ++p;
                continue;
            }
            p = skip_line_end(p, end);
            break;
        }
        width = row.size();
    }
    return rows;
}

std::size_t record_end(std::string_view text, std::size_t from)
{
    const char* p = text.data() + std::min(from, text.size());
    const char* const end = text.data() + text.size();
    while (p != end) {
        if (*p == '"') {
            ++p;
            for (;;) {
                const char* close = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                if (close == nullptr)
                    return text.size(); // unterminated: the value runs to the end
                p = close + 1;
                if (p == end || *p != '"')
                    break;
                ++p; // a doubled quote
            }
        }
        p = find_stop(p, end);
        if (p == end)
            break;
        if (*p != ';')
            return static_cast<std::size_t>(skip_line_end(p, end) - text.data());
        ++p;
    }
    return text.size();
}

RecordView scan_record(std::string_view text, std::size_t from, std::vector<std::string_view>& values)
{
    // Line by line with memchr, which outruns a byte-class scan on the long plain lines of a file.
    values.clear();
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* const p = begin + std::min(from, text.size());
    auto find = [](const char* from, const char* to, char c) {
        return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(to - from)));
    };
    auto offset = [begin](const char* q) { return static_cast<std::size_t>(q - begin); };
    if (p == end)
        return {text.size(), text.size(), true};
    const char* stop = find(p, end, '\n');
    if (stop == nullptr)
        stop = end;
    // A CR before the LF ends the record too: as the CR of "\r\n" or as a lone CR.
    if (const char* cr = find(p, stop, '\r'))
        stop = cr;
    if (find(p, stop, '"') != nullptr) {
        const std::size_t past = record_end(text, from);
        return {past, past, false};
    }
    const std::size_t past = stop == end ? text.size() : offset(skip_line_end(stop, end));
    if (stop == p)
        return {offset(p), past, true}; // a blank line
    for (const char* value = p;;) {
        const char* semicolon = find(value, stop, ';');
        if (semicolon == nullptr) {
            values.emplace_back(value, static_cast<std::size_t>(stop - value));
            return {offset(stop), past, true};
        }
        values.emplace_back(value, static_cast<std::size_t>(semicolon - value));
        value = semicolon + 1;
    }
}

namespace {

inline std::uint64_t load4(const char* p)
{
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Most values are short: they are looked at in one or two overlapping loads, not byte by byte.
inline bool has_special(const char* p, std::size_t n)
{
    constexpr auto special = match_mask<';', '"', '\r', '\n'>;
    if constexpr (swar) {
        if (n >= 8) {
            const char* const last = p + n - 8;
            for (; p < last; p += 8) {
                if (special(load8(p)))
                    return true;
            }
            return special(load8(last)) != 0;
        }
        std::uint64_t word;
        if (n >= 4) {
            word = load4(p) | load4(p + n - 4) << 32;
        } else if (n > 0) {
            // the zero bytes left over match none of the special bytes
            word = static_cast<unsigned char>(p[0]) | static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8
                   | static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
        } else {
            return false;
        }
        return special(word) != 0;
    } else {
        for (const char* end = p + n; p != end; ++p) {
            if (quote_table[static_cast<unsigned char>(*p)])
                return true;
        }
        return false;
    }
}

} // namespace

bool needs_quoting(std::string_view value) { return has_special(value.data(), value.size()); }

void append_value(std::string& out, std::string_view value)
{
    if (!has_special(value.data(), value.size())) {
        out.append(value);
        return;
    }
    out.push_back('"');
    const char* p = value.data();
    const char* const end = p + value.size();
    while (const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)))) {
        out.append(p, q + 1);
        out.push_back('"');
        p = q + 1;
    }
    out.append(p, end);
    out.push_back('"');
}

namespace {

bool lone_empty_value(const Row& row) { return row.size() == 1 && row.front().empty(); }

// The bytes a row takes as written.
std::size_t row_size(const Row& row, std::string_view line_end)
{
    if (lone_empty_value(row))
        return 2 + line_end.size();
    std::size_t size = line_end.size() + (row.empty() ? 0 : row.size() - 1);
    for (const std::string& value : row) {
        size += value.size();
        if (has_special(value.data(), value.size())) {
            size += 2;
            for (char c : value)
                size += c == '"';
        }
    }
    return size;
}

inline char* put(char* out, const char* p, std::size_t n)
{
    std::memcpy(out, p, n);
    return out + n;
}

// Writes exactly row_size(row, line_end) bytes.
char* write_row(char* out, const Row& row, std::string_view line_end)
{
    if (lone_empty_value(row)) {
        // a lone empty value is quoted, or it would read back as an empty line
        *out++ = '"';
        *out++ = '"';
        return put(out, line_end.data(), line_end.size());
    }
    bool first = true;
    for (const std::string& value : row) {
        if (!first)
            *out++ = ';';
        first = false;
        if (!has_special(value.data(), value.size())) {
            out = put(out, value.data(), value.size());
            continue;
        }
        *out++ = '"';
        const char* p = value.data();
        const char* const end = p + value.size();
        while (const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)))) {
            out = put(out, p, static_cast<std::size_t>(q + 1 - p));
            *out++ = '"';
            p = q + 1;
        }
        out = put(out, p, static_cast<std::size_t>(end - p));
        *out++ = '"';
    }
    return put(out, line_end.data(), line_end.size());
}

} // namespace

void append_row(std::string& out, const Row& row, std::string_view line_end)
{
    std::size_t at = out.size();
    out.resize(at + row_size(row, line_end));
    write_row(out.data() + at, row, line_end);
}

std::string format_row(const Row& row, std::string_view line_end)
{
    std::string out;
    append_row(out, row, line_end);
    return out;
}

std::string format(const std::vector<Row>& rows, std::string_view line_end)
{
    // Row by row, so that each row is measured and written while it is in the cache; the first
    // rows tell how much to reserve.
    const std::size_t sample = std::min<std::size_t>(rows.size(), 64);
    std::size_t sample_size = 0;
    for (std::size_t i = 0; i < sample; ++i)
        sample_size += row_size(rows[i], line_end);
    std::string out;
    if (sample > 0)
        out.reserve(sample_size / sample * rows.size() + rows.size() / 8 + 64);
    for (const Row& row : rows)
        append_row(out, row, line_end);
    return out;
}

std::string translate_newlines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
        if (cr == nullptr) {
            out.append(p, end);
            break;
        }
        out.append(p, cr);
        out.push_back('\n');
        p = cr + 1;
        if (p != end && *p == '\n')
            ++p;
    }
    return out;
}

std::vector<Row> parse_text_mode(std::string_view text)
{
    std::vector<Row> rows = parse(text);
    if (std::memchr(text.data(), '\r', text.size()) == nullptr)
        return rows;
    for (Row& row : rows) {
        for (std::string& value : row) {
            if (value.find('\r') != std::string::npos)
                value = translate_newlines(value);
        }
    }
    return rows;
}

} // namespace core::csv
