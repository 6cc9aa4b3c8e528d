#include "record/voucher_list.h"

#include "core/console.h"
#include "core/file_lock.h"
#include "core/record_reader.h"
#include "core/text.h"
#include "core/timestamp.h"

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <iterator>
#include <memory>
#include <utility>

#include "core/simd.h"

namespace record {

namespace {

namespace console = core::console;

// The bytes the parse stops at: ";", the double quote, and every byte that may not show as
// itself between single quotes (control bytes, line ends among them, DEL, the quote, the
// backslash, every byte of a multi-byte character).
inline bool event_byte(unsigned char c)
{
    return c == ';' || c == '"' || c == '\'' || c == '\\' || c < 0x20 || c >= 0x7f;
}

// Bit i set: byte i of the 64 at p is an event byte, except for the two bytes of a character of
// U+00C0 to U+00FF within the 64 (printable, shown as itself; common in German text).
inline std::uint64_t event_mask(const char* p)
{
#if TELVA_SSE2
    std::uint64_t mask = 0, lead = 0, next = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        __m128i m = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(';')), _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
        m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
        // x + 1 compared as a signed byte below 0x21: below 0x20, DEL, and 0x80 and above
        m = _mm_or_si128(m, _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(1)), _mm_set1_epi8(0x21)));
        const auto shift = 16 * i;
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << shift;
        lead |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xC3)))))) << shift;
        // signed below 0xC0: 0x80 to 0xBF
        next |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(0xC0)))))) << shift;
    }
#else
    std::uint64_t mask = 0, lead = 0, next = 0;
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        mask |= static_cast<std::uint64_t>(event_byte(c)) << i;
        lead |= static_cast<std::uint64_t>(c == 0xC3) << i;
        next |= static_cast<std::uint64_t>(c >= 0x80 && c <= 0xBF) << i;
    }
#endif
    const std::uint64_t letters = lead & (next >> 1);
    return mask & ~(letters | (letters << 1));
}

// A character of U+00A1 to U+00FF other than the soft hyphen: printable, shown as itself.
inline bool latin1_letter(std::string_view text, std::size_t at)
{
    if (at + 1 >= text.size())
        return false;
    const auto lead = static_cast<unsigned char>(text[at]), next = static_cast<unsigned char>(text[at + 1]);
    return (lead == 0xC3 && next >= 0x80 && next <= 0xBF) || (lead == 0xC2 && next >= 0xA1 && next <= 0xBF && next != 0xAD);
}

// The file line's pieces, handed on in blocks (of about 64 KB as a file is read in order), each
// ending with a whole record, so that a record can still be taken back. Only flush() hands on the
// last block: a read that fails half-way leaves no record half-written.
class Pieces {
public:
    // `block`: how much is gathered before it is handed on, at the end of a record.
    Pieces(std::function<void(std::string_view)> sink, std::size_t block)
        : sink_(std::move(sink)), block_(block), capacity_(2 * std::min(block, max_start / 2)), buffer_(new char[capacity_])
    {
    }

    void put(std::string_view text) { std::memcpy(room(text.size()), text.data(), text.size()); }
    void put(char c) { *room(1) = c; }
    // A value as repr shows a text that needs no escape, after its separator ("[" before the
    // record's first value, else ", "). `readable_end` is where the value's bytes may be read up
    // to: a short value is copied in fixed strides that may read past it.
    void put_quoted(bool first, const char* value, std::size_t size, const char* readable_end)
    {
        constexpr std::size_t stride = 16, strides = 3;
        char* out = room(size + 4 + stride * strides);
        std::memcpy(out, first ? "['\0" : ", '", 4);
        out += first ? 2 : 3;
        if (size <= stride * strides && readable_end - value >= static_cast<std::ptrdiff_t>(stride * strides)) {
            char chunk[stride * strides];
            std::memcpy(chunk, value, sizeof chunk);
            std::memcpy(out, chunk, sizeof chunk);
        } else {
            std::memcpy(out, value, size);
        }
        out[size] = '\'';
        used_ -= stride * strides + (first ? 1 : 0);
    }
    // Between records.
    void mark()
    {
        if (used_ >= block_)
            flush();
        mark_ = used_;
    }
    void back_to_mark() { used_ = mark_; }
    void flush()
    {
        if (used_ > 0)
            sink_(std::string_view(buffer_.get(), used_));
        used_ = mark_ = 0;
    }

private:
    static constexpr std::size_t max_start = std::size_t{1} << 19;

    // n more bytes at the end; a record longer than the buffer makes it grow.
    char* room(std::size_t n)
    {
        if (used_ + n > capacity_) {
            const std::size_t grown = std::max(2 * capacity_, used_ + n);
            std::unique_ptr<char[]> bigger(new char[grown]);
            std::memcpy(bigger.get(), buffer_.get(), used_);
            buffer_ = std::move(bigger);
            capacity_ = grown;
        }
        char* at = buffer_.get() + used_;
        used_ += n;
        return at;
    }

    std::function<void(std::string_view)> sink_;
    std::size_t block_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0, mark_ = 0;
};

} // namespace

// One pass over the text's event bytes: records without a double quote are written straight from
// their bytes; a record with one is read by the reader's own rules. Given piece by piece, a record
// that reaches a piece's end is taken back and read again from the start of the next piece.
class VoucherListParser::Parse {
public:
    // `held`: the line's bytes are handed on only by flush(), as a span's are once it is delivered.
    Parse(std::optional<std::string> owner_uuid, std::function<void(std::string_view)> file_line, bool held = false)
        : owner_(std::move(owner_uuid)), out_(std::move(file_line), held ? std::numeric_limits<std::size_t>::max() : 64 * 1024),
          held_(held)
    {
    }

    // What comes next is the file from its start, or else the text after a whole record of it:
    // then no "[", no byte-order mark and no header any more, and a separator before the first
    // record. The rows taken so far stay.
    void start(bool at_file_start)
    {
        started_ = !at_file_start;
        first_ = header_ = at_file_start;
        carried_ = open_ = false;
    }

    // One span given whole, the byte after it included unless at_end: whether its records end
    // exactly where it ends.
    bool feed_span(std::string_view text, std::size_t size, bool at_end)
    {
        if (size == 0 && !at_end)
            return true;
        stop_ = size;
        reached_stop_ = false;
        feed(text, at_end);
        stop_ = std::numeric_limits<std::size_t>::max();
        return at_end || reached_stop_;
    }

    void flush() { out_.flush(); }

    std::size_t feed(std::string_view piece, bool at_end)
    {
        std::size_t skipped = 0;
        if (!started_) {
            started_ = true;
            out_.put("[");
            if (piece.starts_with(core::csv::bom))
                skipped = core::csv::bom.size();
        }
        if (stop_ != std::numeric_limits<std::size_t>::max())
            stop_ -= std::min(stop_, skipped);
        text_ = piece.substr(skipped);
        at_end_ = at_end;
        skip_to_ = 0;
        if (!text_.empty())
            begin_record(0);
        for (std::size_t block = 0; block < text_.size();) {
            std::uint64_t mask;
            if (text_.size() - block >= 64) {
                mask = event_mask(text_.data() + block);
            } else {
                char tail[64] = {};
                std::memcpy(tail, text_.data() + block, text_.size() - block);
                mask = event_mask(tail) & ((std::uint64_t{1} << (text_.size() - block)) - 1);
            }
            for (; mask != 0; mask &= mask - 1) {
                const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(mask));
                if (at >= skip_to_)
                    event(at);
            }
            // A quoted record may have been read far beyond this block.
            block = std::max(block + 64, skip_to_ & ~std::size_t{63});
        }
        if (!at_end) {
            if (!open_)
                return skipped; // nothing but the byte-order mark
            // The open record goes on in the next piece; its separator stays written.
            out_.back_to_mark();
            carried_ = true;
            return skipped + record_;
        }
        if (open_)
            end_record(text_.size(), text_.size());
        out_.put("]");
        if (!held_)
            out_.flush();
        return skipped + text_.size();
    }

    VoucherListLoad load;

private:
    void event(std::size_t at)
    {
        const auto c = static_cast<unsigned char>(text_[at]);
        if (c == ';') [[likely]] {
            end_value(at);
        } else if (c == '\n') {
            end_record(at, at + 1);
        } else if (c == '\r') {
            // CR LF ends a line, and so does a lone CR.
            const std::size_t next = at + 1 < text_.size() && text_[at + 1] == '\n' ? at + 2 : at + 1;
            skip_to_ = next;
            end_record(at, next);
        } else if (c == '"') {
            quoted_record();
        } else if (latin1_letter(text_, at)) {
            skip_to_ = at + 2;
        } else {
            as_is_ = false;
        }
    }

    void begin_record(std::size_t at)
    {
        if (carried_)
            carried_ = false;
        else if (!first_)
            out_.put(", ");
        first_ = false;
        out_.mark();
        record_ = value_ = at;
        as_is_ = true;
        values_ = 0;
        open_ = true;
    }

    // The common case stays small enough to be inlined into the loop.
    void end_value(std::size_t at)
    {
        const bool first = values_ == 0;
        if (as_is_) [[likely]]
            out_.put_quoted(first, text_.data() + value_, at - value_, text_.data() + text_.size());
        else
            put_escaped(first, text_.substr(value_, at - value_));
        // Kept without a branch, which would be mispredicted about once a record.
        value_ends_[std::min<std::size_t>(values_, 2)] = at;
        ++values_;
        value_ = at + 1;
        as_is_ = true;
    }

    [[gnu::noinline]] void put_escaped(bool first, std::string_view value)
    {
        out_.put(first ? "[" : ", ");
        out_.put(console::repr(value));
    }

    // Whether the record ending at `next` may go on in the next piece: the rest of this piece is
    // then left for it.
    bool goes_on(std::size_t next)
    {
        if (next < text_.size() || at_end_)
            return false;
        skip_to_ = std::numeric_limits<std::size_t>::max();
        return true;
    }

    // The record's text ends at `at`; the next record begins at `next`.
    void end_record(std::size_t at, std::size_t next)
    {
        if (goes_on(next))
            return;
        if (at == record_ && values_ == 0) {
            out_.put("[]"); // a blank line: a row without values
        } else {
            end_value(at);
            out_.put(']');
        }
        take_plain(text_.substr(record_, at - record_));
        close_and_go_on(next);
    }

    // A quote makes the reader's rules apply: the record as text-mode parsing reads it.
    void quoted_record()
    {
        const std::size_t past = core::csv::record_end(text_, record_);
        if (goes_on(past))
            return;
        auto rows = core::csv::parse_text_mode(text_.substr(record_, past - record_));
        const Row row = rows.empty() ? Row() : std::move(rows.front());
        out_.back_to_mark();
        out_.put(console::repr(row));
        take(row.begin(), row.end());
        skip_to_ = past;
        close_and_go_on(past);
    }

    // A record without a quote: its values are its text split at every ";". Only the header and
    // the owner's rows are kept, so only they are split apart.
    void take_plain(std::string_view record)
    {
        if (!header_ && !(owner_ && values_ > 1 && text_.substr(value_ends_[0] + 1, value_ends_[1] - value_ends_[0] - 1) == *owner_))
            return;
        Row row;
        row.reserve(values_);
        if (values_ > 0) {
            for (std::size_t from = 0;;) {
                const std::size_t end = std::min(record.find(';', from), record.size());
                row.emplace_back(record.substr(from, end - from));
                if (end == record.size())
                    break;
                from = end + 1;
            }
        }
        take(row.begin(), row.end());
    }

    template <class It>
    void take(It first, It last)
    {
        if (header_) {
            load.headers.assign(first, last);
            header_ = false;
        } else if (owner_ && last - first > 1 && first[1] == *owner_) {
            load.owner_rows.emplace_back(first, last);
        }
    }

    void close_and_go_on(std::size_t next)
    {
        open_ = false;
        if (next >= stop_) [[unlikely]] {
            reached_stop_ = next == stop_;
            skip_to_ = std::numeric_limits<std::size_t>::max();
        } else if (next < text_.size()) {
            begin_record(next);
        }
    }

    const std::optional<std::string> owner_;
    Pieces out_;
    const bool held_;
    std::size_t stop_ = std::numeric_limits<std::size_t>::max(); // a span's end: no record begins there
    bool reached_stop_ = false;
    std::string_view text_;
    bool at_end_ = false;
    bool started_ = false, carried_ = false;
    bool first_ = true, header_ = true, open_ = false;
    std::size_t record_ = 0; // where the open record begins
    std::size_t value_ = 0;  // where its current value begins
    bool as_is_ = true;      // the current value shows as itself between single quotes
    std::size_t skip_to_ = 0;
    std::size_t values_ = 0; // how many values of the open record have ended
    std::size_t value_ends_[3] = {}; // where the first and the second of them end
};

namespace {

// The parse of one span at a time on a thread of the pass; its line and rows are added to the
// load's when it is delivered.
template <class Parse>
class SpanParse : public core::SpanWork {
public:
    SpanParse(const std::optional<std::string>& owner_uuid, const std::function<void(std::string_view)>& file_line,
              VoucherListLoad& into)
        : parse_(owner_uuid, file_line, true), into_(into)
    {
    }

    bool work(const core::Span& span) override
    {
        first_ = span.offset == 0;
        parse_.start(first_);
        return parse_.feed_span(span.text, span.size, span.at_end);
    }

    void deliver() override
    {
        parse_.flush();
        if (first_)
            into_.headers = std::move(parse_.load.headers);
        auto& rows = parse_.load.owner_rows;
        into_.owner_rows.insert(into_.owner_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        rows.clear();
    }

private:
    Parse parse_;
    VoucherListLoad& into_;
    bool first_ = false;
};

} // namespace

VoucherListParser::VoucherListParser(std::optional<std::string> owner_uuid, std::function<void(std::string_view)> file_line)
    : owner_(std::move(owner_uuid)), file_line_(std::move(file_line)), parse_(std::make_unique<Parse>(owner_, file_line_))
{
}

VoucherListParser::~VoucherListParser() = default;

std::size_t VoucherListParser::feed(std::string_view piece, bool at_end) { return parse_->feed(piece, at_end); }

void VoucherListParser::read(core::LockedFile& file, std::size_t threads, std::size_t span_bytes)
{
    if (threads == 0)
        threads = core::span_threads(file.size(), span_bytes);
    std::optional<std::uint64_t> rest = 0;
    if (threads > 1) {
        rest = core::for_each_span(
            file, threads, [&] { return std::make_unique<SpanParse<Parse>>(owner_, file_line_, parse_->load); }, span_bytes);
    }
    if (!rest)
        return;
    // The spans from the first that could not be parsed on its own on, in order.
    parse_->start(*rest == 0);
    core::for_each_piece(
        file, [&](std::string_view text, bool at_end) { return parse_->feed(text, at_end); }, core::record_piece_bytes, *rest);
}

VoucherListLoad VoucherListParser::take_load() { return std::move(parse_->load); }

VoucherListLoad parse_voucher_list(std::string_view bytes, const std::optional<std::string>& owner_uuid,
                                   const std::function<void(std::string_view)>& file_line)
{
    VoucherListParser parser(owner_uuid, file_line);
    parser.feed(bytes, true);
    return parser.take_load();
}

std::string row_text(const Row& row) { return core::text::join(row, ", "); }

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
