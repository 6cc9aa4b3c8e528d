#include "core/csv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/simd.h"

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

namespace {

// The separator, the quote and both line-break bytes of a text, found sixteen bytes at a time:
// one pass over a record instead of one search per value.
class SpecialBytes {
public:
    SpecialBytes(const char* p, const char* end) : block_(p), end_(end) { load(); }
    // The next of them after the one returned before (the first at or after p), or end.
    const char* next()
    {
        for (;;) {
            if (mask_ != 0) {
                const char* at = block_ + std::countr_zero(mask_);
                mask_ &= mask_ - 1;
                return at;
            }
            if (end_ - block_ <= 16)
                return end_;
            block_ += 16;
            load();
        }
    }

private:
    void load()
    {
        mask_ = 0;
#if TELVA_SSE2
        if (end_ - block_ >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block_));
            const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
            mask_ = static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
            return;
        }
#endif
        const std::ptrdiff_t n = std::min<std::ptrdiff_t>(end_ - block_, 16);
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            if (quote_table[static_cast<unsigned char>(block_[i])])
                mask_ |= std::uint32_t{1} << i;
        }
    }

    const char* block_;
    const char* end_;
    std::uint32_t mask_ = 0;
};

} // namespace

RecordView scan_record(std::string_view text, std::size_t from, std::vector<std::string_view>& values)
{
    values.clear();
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* const p = begin + std::min(from, text.size());
    auto offset = [begin](const char* q) { return static_cast<std::size_t>(q - begin); };
    if (p == end)
        return {text.size(), text.size(), true};
    SpecialBytes specials(p, end);
    for (const char* value = p;;) {
        const char* at = specials.next();
        if (at == end) {
            values.emplace_back(value, static_cast<std::size_t>(end - value));
            return {text.size(), text.size(), true};
        }
        if (*at == ';') {
            values.emplace_back(value, static_cast<std::size_t>(at - value));
            value = at + 1;
            continue;
        }
        if (*at == '"') {
            values.clear();
            const std::size_t past = record_end(text, from);
            return {past, past, false};
        }
        // A CR or LF ends the record: as the CR of "\r\n", as a lone CR or as LF.
        if (at != p)
            values.emplace_back(value, static_cast<std::size_t>(at - value));
        return {offset(at), offset(skip_line_end(at, end)), true}; // no values: a blank line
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
