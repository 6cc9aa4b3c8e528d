#include "core/record_reader.h"

#include "core/file_lock.h"
#include "core/simd.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace core {

void for_each_piece(LockedFile& file, const PieceVisitor& visit, std::size_t piece_bytes)
{
    // Room for the byte-order mark in the first piece at any piece size.
    std::string buffer(std::max(piece_bytes, csv::bom.size()), '\0');
    std::uint64_t offset = 0;
    std::size_t filled = 0;
    bool at_end = false;
    for (;;) {
        while (!at_end && filled < buffer.size()) {
            const std::size_t got = file.read_at(offset, buffer.data() + filled, buffer.size() - filled);
            at_end = got == 0;
            offset += got;
            filled += got;
        }
        const std::size_t done = std::min(visit(std::string_view(buffer.data(), filled), at_end), filled);
        if (at_end)
            return;
        if (done == 0) {
            buffer.resize(buffer.size() * 2);
        } else {
            std::memmove(buffer.data(), buffer.data() + done, filled - done);
            filled -= done;
        }
    }
}

namespace {

// The records of one piece reduced to their value at one position, found without taking every
// value apart: the piece is classified once, 64 bytes at a time, whichever record a block belongs
// to, and a record is walked through the block's bits. Records are bounded as csv::scan_record
// bounds them, and asked for in order.
class ValueScanner {
public:
    ValueScanner(std::string_view text, std::size_t position) : text_(text), position_(position) {}

    struct Scanned {
        std::size_t end = 0; // past the record's line end
        bool plain = false;  // no quote: the two below are set
        bool has_value = false;
        std::string_view value;
    };

    Scanned scan(std::size_t from)
    {
        const std::size_t size = text_.size();
        // Separators still to pass: the value starts after number `position_` and ends at the next.
        std::size_t left = position_ + 1;
        std::size_t value = from, value_end = 0;
        std::size_t at = 0; // where the record's text ends
        for (std::size_t block = from / block_bytes, skip = from % block_bytes;; ++block, skip = 0) {
            load(block);
            // The bits of bytes before `from` are dropped, and the separators from the first other on.
            const std::uint64_t others = others_ >> skip << skip;
            const std::uint64_t before_stop = others != 0 ? (others & (0 - others)) - 1 : ~std::uint64_t{0};
            for (std::uint64_t s = separators_ >> skip << skip & before_stop; left != 0 && s != 0; s &= s - 1) {
                const std::size_t separator = block * block_bytes + static_cast<std::size_t>(std::countr_zero(s));
                if (--left == 1)
                    value = separator + 1;
                else if (left == 0)
                    value_end = separator;
            }
            if (others != 0) {
                at = block * block_bytes + static_cast<std::size_t>(std::countr_zero(others));
                if (text_[at] == '"') {
                    const std::size_t past = csv::record_end(text_, from);
                    return {past, false, false, {}};
                }
                break;
            }
            if ((block + 1) * block_bytes >= size) {
                at = size;
                break;
            }
        }
        // One line end: "\r\n", a lone "\r" or "\n".
        const std::size_t end = at == size ? size : at + (text_[at] == '\r' && at + 1 != size && text_[at + 1] == '\n' ? 2 : 1);
        if (at == from || left > 1) // a blank line has no value
            return {end, true, false, {}};
        return {end, true, true, text_.substr(value, (left == 0 ? value_end : at) - value)};
    }

private:
    static constexpr std::size_t block_bytes = 64;

#if TELVA_SSE2
    // One bit per byte of 16 that equals one of the given ones.
    template <char First, char... Rest>
    static std::uint64_t equal_bits(__m128i v)
    {
        __m128i hits = _mm_cmpeq_epi8(v, _mm_set1_epi8(First));
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(Rest)))), ...);
        return static_cast<std::uint16_t>(_mm_movemask_epi8(hits));
    }
#endif

    // One bit per byte of the block (fewer at the end of the text): the separators, and the bytes
    // that end a value otherwise (quote, CR, LF).
    void load(std::size_t block)
    {
        if (block == block_)
            return;
        block_ = block;
        const char* const p = text_.data() + block * block_bytes;
        const std::size_t available = text_.size() - block * block_bytes;
#if TELVA_SSE2
        if (available >= block_bytes) {
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
            const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
            separators_ = equal_bits<';'>(v0) | equal_bits<';'>(v1) << 16 | equal_bits<';'>(v2) << 32 | equal_bits<';'>(v3) << 48;
            others_ = equal_bits<'"', '\r', '\n'>(v0) | equal_bits<'"', '\r', '\n'>(v1) << 16 | equal_bits<'"', '\r', '\n'>(v2) << 32
                      | equal_bits<'"', '\r', '\n'>(v3) << 48;
            return;
        }
#endif
        separators_ = others_ = 0;
        for (std::size_t i = 0, n = std::min(available, block_bytes); i < n; ++i) {
            if (p[i] == ';')
                separators_ |= std::uint64_t{1} << i;
            else if (p[i] == '"' || p[i] == '\r' || p[i] == '\n')
                others_ |= std::uint64_t{1} << i;
        }
    }

    std::string_view text_;
    std::size_t position_;
    std::size_t block_ = static_cast<std::size_t>(-1); // the block the masks are of
    std::uint64_t separators_ = 0, others_ = 0;
};

// The records of the file's pieces as `scan(from)` of `scanner(text)` bounds them (a record that
// reaches a piece's end waits for the next piece); `visit(text, scanned, after_bom)` sees each.
template <typename Scanner, typename Visit>
std::size_t visit_records(LockedFile& file, std::size_t piece_bytes, Scanner&& scanner, Visit&& visit)
{
    std::size_t records = 0;
    bool checked_bom = false;
    bool bom = false;
    for_each_piece(
        file,
        [&](std::string_view text, bool at_end) {
            std::size_t from = 0;
            if (!checked_bom) {
                checked_bom = true;
                bom = text.starts_with(csv::bom);
                if (bom)
                    from = csv::bom.size();
            }
            auto scan = scanner(text);
            while (from < text.size()) {
                const auto record = scan(from);
                // A record that reaches the end of the piece may go on in the next one (even its
                // "\r" may be the first half of "\r\n").
                if (record.end == text.size() && !at_end)
                    break;
                visit(text.substr(from, record.end - from), record, bom && records == 0);
                ++records;
                from = record.end;
            }
            return from;
        },
        piece_bytes);
    return records;
}

} // namespace

std::size_t for_each_record(LockedFile& file, const RecordVisitor& visit, std::size_t piece_bytes)
{
    std::vector<std::string_view> values;
    return visit_records(
        file, piece_bytes, [&](std::string_view text) { return [&values, text](std::size_t from) { return csv::scan_record(text, from, values); }; },
        [&](std::string_view text, const csv::RecordView& record, bool after_bom) {
            visit(Record{text, record.plain, values, after_bom});
        });
}

std::size_t for_each_record_value(LockedFile& file, std::size_t position, const RecordValueVisitor& visit, std::size_t piece_bytes)
{
    return visit_records(
        file, piece_bytes, [&](std::string_view text) {
            return [scanner = ValueScanner(text, position)](std::size_t from) mutable { return scanner.scan(from); };
        },
        [&](std::string_view text, const ValueScanner::Scanned& record, bool after_bom) {
            visit(RecordValue{text, record.plain, record.has_value, record.value, after_bom});
        });
}

} // namespace core
