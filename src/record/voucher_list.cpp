#include "record/voucher_list.h"

#include "core/console.h"
#include "core/text.h"
#include "core/timestamp.h"

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define TELVA_SSE2 1
#include <emmintrin.h>
#endif

namespace record {

namespace {

namespace console = core::console;

// Bytes that end a value or may not show as themselves between single quotes: ";", control
// bytes, DEL, the quote, the backslash and every byte of a multi-byte character.
inline bool event_byte(unsigned char c) { return c == ';' || c == '\'' || c == '\\' || c < 0x20 || c >= 0x7f; }

// The first byte at or after p and before stop for which `hit` marks a byte in a 16-byte block,
// or stop. Blocks may read past stop but never past limit, the end of the text.
template <class Hit, class Byte>
const char* find_first(const char* p, const char* stop, const char* limit, Hit hit, Byte byte)
{
#ifdef TELVA_SSE2
    for (; limit - p >= 16 && p < stop; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const int mask = _mm_movemask_epi8(hit(x))) {
            const char* found = p + std::countr_zero(static_cast<unsigned>(mask));
            return found < stop ? found : stop;
        }
    }
#else
    (void)hit;
    (void)limit;
#endif
    for (; p < stop; ++p) {
        if (byte(static_cast<unsigned char>(*p)))
            return p;
    }
    return stop;
}

const char* next_event(const char* p, const char* stop, const char* limit)
{
    return find_first(
        p, stop, limit,
        [](auto x) {
#ifdef TELVA_SSE2
            __m128i m = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(';')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\'')));
            m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f))));
            // compared as signed bytes: below 0x20, and 0x80 and above
            return _mm_or_si128(m, _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
#else
            return x;
#endif
        },
        event_byte);
}

// The first LF, CR or double quote in [p, stop), or stop.
const char* next_line_end_or_quote(const char* p, const char* stop)
{
    return find_first(
        p, stop, stop,
        [](auto x) {
#ifdef TELVA_SSE2
            const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
            return _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
#else
            return x;
#endif
        },
        [](unsigned char c) { return c == '\r' || c == '"' || c == '\n'; });
}

// A character of U+00A1 to U+00FF other than the soft hyphen: printable, shown as itself.
inline bool latin1_letter(const char* p, const char* stop)
{
    if (stop - p < 2)
        return false;
    const auto lead = static_cast<unsigned char>(p[0]), next = static_cast<unsigned char>(p[1]);
    return (lead == 0xC3 && next >= 0x80 && next <= 0xBF) || (lead == 0xC2 && next >= 0xA1 && next <= 0xBF && next != 0xAD);
}

// The file line's pieces, handed on in blocks.
class Pieces {
public:
    explicit Pieces(const std::function<void(std::string_view)>& sink) : sink_(sink) { buffer_.resize(block); }
    ~Pieces() { flush(); }

    void put(std::string_view text)
    {
        if (text.size() > block - used_) {
            flush();
            if (text.size() > block) {
                sink_(text);
                return;
            }
        }
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
    }
    // A value as repr shows a text that needs no escape.
    void put_quoted(std::string_view value)
    {
        if (value.size() + 2 > block - used_) {
            put("'");
            put(value);
            put("'");
            return;
        }
        char* out = buffer_.data() + used_;
        *out++ = '\'';
        std::memcpy(out, value.data(), value.size());
        out[value.size()] = '\'';
        used_ += value.size() + 2;
    }
    void flush()
    {
        if (used_ > 0)
            sink_(std::string_view(buffer_.data(), used_));
        used_ = 0;
    }

private:
    static constexpr std::size_t block = 64 * 1024;
    const std::function<void(std::string_view)>& sink_;
    std::string buffer_;
    std::size_t used_ = 0;
};

// The values of a record without quotes and line breaks, [p, stop), each as repr shows it.
void put_plain_record(Pieces& out, const char* p, const char* stop, const char* limit,
                      std::vector<std::string_view>& values)
{
    values.clear();
    out.put("[");
    for (const char* value = p;;) {
        const char* q = value;
        bool as_is = true;
        for (;;) {
            q = next_event(q, stop, limit);
            if (q == stop || *q == ';')
                break;
            if (latin1_letter(q, stop)) {
                q += 2;
                continue;
            }
            as_is = false;
            q = static_cast<const char*>(std::memchr(q, ';', static_cast<std::size_t>(stop - q)));
            if (q == nullptr)
                q = stop;
            break;
        }
        const std::string_view text(value, static_cast<std::size_t>(q - value));
        if (!values.empty())
            out.put(", ");
        if (as_is)
            out.put_quoted(text);
        else
            out.put(console::repr(text));
        values.push_back(text);
        if (q == stop)
            break;
        value = q + 1;
    }
    out.put("]");
}

} // namespace

VoucherListLoad parse_voucher_list(std::string_view bytes, const std::optional<std::string>& owner_uuid,
                                   const std::function<void(std::string_view)>& file_line)
{
    VoucherListLoad load;
    std::string_view text = bytes;
    if (text.starts_with(core::csv::bom))
        text.remove_prefix(core::csv::bom.size());
    const char* const begin = text.data();
    const char* const end = begin + text.size();

    Pieces out(file_line);
    out.put("[");
    std::vector<std::string_view> values;
    bool header = true;
    for (const char* p = begin; p < end;) {
        if (!header)
            out.put(", ");
        // A CR ends the record too, as the CR of CR LF or alone.
        const char* stop = next_line_end_or_quote(p, end);
        if (stop != end && *stop == '"') {
            // Quoted values: the reader's own rules for this record.
            const std::size_t past = core::csv::record_end(text, static_cast<std::size_t>(p - begin));
            auto rows = core::csv::parse_text_mode(std::string_view(p, static_cast<std::size_t>(begin + past - p)));
            Row row = rows.empty() ? Row() : std::move(rows.front());
            out.put(console::repr(row));
            if (header)
                load.headers = std::move(row);
            else if (owner_uuid && row.size() > 1 && row[1] == *owner_uuid)
                load.owner_rows.push_back(std::move(row));
            p = begin + past;
        } else {
            if (stop == p) {
                values.clear(); // a blank line: a row without values
                out.put("[]");
            } else {
                put_plain_record(out, p, stop, end, values);
            }
            if (header)
                load.headers.assign(values.begin(), values.end());
            else if (owner_uuid && values.size() > 1 && values[1] == *owner_uuid)
                load.owner_rows.emplace_back(values.begin(), values.end());
            p = stop == end ? end : stop + (*stop == '\r' && stop + 1 < end && stop[1] == '\n' ? 2 : 1);
        }
        header = false;
    }
    out.put("]");
    return load;
}

std::string row_text(const Row& row)
{
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += row[i];
    }
    return text;
}

namespace {

std::string row_map(const Row& row) { return console::repr(std::vector<std::pair<std::string, std::string>>{{"text", row_text(row)}}); }

} // namespace

std::string data_line(const std::vector<Row>& rows)
{
    std::vector<std::string> items;
    items.reserve(rows.size());
    for (const Row& row : rows)
        items.push_back(row_map(row));
    return console::list_of(items);
}

std::string last_element_line(const Row& row) { return "Letztes Element in data: " + row_map(row); }

std::optional<std::string> card_date(std::string_view text)
{
    const auto t = core::parse_service_timestamp(text);
    if (!t)
        return std::nullopt;
    char shown[64];
    std::snprintf(shown, sizeof shown, "Datum: %04d-%02d-%02d Uhrzeit: %02d:%02d:%02d", t->year, t->month, t->day, t->hour,
                  t->minute, t->second);
    return std::string(shown);
}

CardContent card_content(const Row& row)
{
    CardContent card;
    card.uuid = card_uuid(row);
    if (card.uuid.empty())
        card.notes.push_back("Ungültiger QR-Code-Wert: " + card.uuid);
    card.labels.push_back(card.uuid);
    // Position 1 is the owner's UUID, which the card never shows.
    for (std::size_t i = 2; i < row.size(); ++i) {
        std::string item = row[i];
        if (item.find('T') != std::string::npos && item.find('Z') != std::string::npos) {
            if (auto date = card_date(core::text::strip(item)))
                item = std::move(*date);
            else
                card.notes.push_back("Konnte " + item + " nicht in ein datetime-Objekt umwandeln. Überprüfen Sie das Format.");
        }
        card.labels.emplace_back(core::text::strip(item));
    }
    return card;
}

std::string card_uuid(const Row& row) { return row.empty() ? std::string() : std::string(core::text::strip(row.front())); }

bool reads_as_uuid(std::string_view text)
{
    std::string hex(text);
    for (std::string_view prefix : {"urn:", "uuid:"}) {
        for (auto at = hex.find(prefix); at != std::string::npos; at = hex.find(prefix))
            hex.erase(at, prefix.size());
    }
    const auto begin = hex.find_first_not_of("{}");
    const auto end = hex.find_last_not_of("{}");
    hex = begin == std::string::npos ? std::string() : hex.substr(begin, end - begin + 1);
    std::erase(hex, '-');
    if (hex.size() != 32)
        return false;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

std::optional<std::string> voucher_uuid(const Row& row)
{
    std::string uuid = card_uuid(row);
    if (!reads_as_uuid(uuid))
        return std::nullopt;
    return uuid;
}

} // namespace record
