#include "core/record_reader.h"

#include "core/file_lock.h"
#include "core/parallel.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace core {

void for_each_piece(LockedFile& file, const PieceVisitor& visit, std::size_t piece_bytes, std::uint64_t from)
{
    // Room for the byte-order mark in the first piece at any piece size.
    std::string buffer(std::max(piece_bytes, csv::bom.size()), '\0');
    std::uint64_t offset = from;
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

    // One bit per byte of the block (fewer at the end of the text): the separators, and the bytes
    // that end a value otherwise (quote, CR, LF).
    void load(std::size_t block)
    {
        if (block == block_)
            return;
        block_ = block;
        csv::find_specials_64(text_.data() + block * block_bytes, text_.size() - block * block_bytes, separators_, others_);
    }

    std::string_view text_;
    std::size_t position_;
    std::size_t block_ = static_cast<std::size_t>(-1); // the block the masks are of
    std::uint64_t separators_ = 0, others_ = 0;
};

// The records of the file's pieces as `scan(from)` of `scanner(text)` bounds them (a record that
// reaches a piece's end waits for the next piece); `visit(text, scanned, after_bom)` sees each.
template <typename Scanner, typename Visit>
std::size_t visit_records(LockedFile& file, std::size_t piece_bytes, Scanner&& scanner, Visit&& visit, std::uint64_t start = 0)
{
    std::size_t records = 0;
    // a byte-order mark only at the file's start
    bool checked_bom = start != 0;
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
        piece_bytes, start);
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

std::size_t for_each_record_value(LockedFile& file, std::size_t position, const RecordValueVisitor& visit, std::size_t piece_bytes,
                                  std::uint64_t from)
{
    return visit_records(
        file, piece_bytes, [&](std::string_view text) {
            return [scanner = ValueScanner(text, position)](std::size_t at) mutable { return scanner.scan(at); };
        },
        [&, first = from == 0](std::string_view text, const ValueScanner::Scanned& record, bool after_bom) mutable {
            visit(RecordValue{text, record.plain, record.has_value, record.value, after_bom, std::exchange(first, false)});
        },
        from);
}

namespace {

// A span's reach beyond its first piece_bytes: a few more bytes, so that one read mostly holds the
// next span's start and the byte after it.
constexpr std::size_t span_slack = 4096;
// How far beyond a span boundary a line start is looked for before the span counts as failed.
constexpr std::size_t line_search_spans = 4;
constexpr std::size_t min_line_search = std::size_t{1} << 16;

// The bytes of one span and what follows, from `from` on, in a buffer used again for each span.
class SpanBytes {
public:
    // Reads span k; false when a line start lies too far beyond one of its boundaries.
    bool read(LockedFile& file, std::uint64_t k, std::size_t span_bytes, Span& span)
    {
        const std::uint64_t begin = k * span_bytes;
        from_ = begin == 0 ? 0 : begin - 1; // the byte before says whether a line starts at begin
        filled_ = 0;
        eof_ = false;
        const std::size_t reach = std::max(line_search_spans * span_bytes, min_line_search);
        fill(file, span_bytes + 1 + span_slack);
        const auto start = line_start(file, begin, reach);
        if (!start)
            return false;
        const auto end = *start >= begin + span_bytes ? start : line_start(file, begin + span_bytes, reach);
        if (!end)
            return false;
        fill(file, static_cast<std::size_t>(*end - from_) + 1);
        const auto skip = static_cast<std::size_t>(*start - from_);
        span.offset = *start;
        span.text = std::string_view(buffer_.data() + skip, filled_ - skip);
        span.size = static_cast<std::size_t>(*end - *start);
        span.at_end = eof_ && *end == from_ + filled_;
        return true;
    }

private:
    // At least n bytes from `from_`, fewer only at the end of the file.
    void fill(LockedFile& file, std::size_t n)
    {
        if (buffer_.size() < n)
            buffer_.resize(std::max(n, 2 * buffer_.size()));
        if (!eof_ && filled_ < n) {
            const std::size_t want = n - filled_;
            const std::size_t got = file.read_at(from_ + filled_, buffer_.data() + filled_, want);
            filled_ += got;
            eof_ = got < want;
        }
    }

    // The first line start at or after `at`: the file's start, a byte after "\n" or the end of
    // the file; nullopt when there is none within `reach` bytes.
    std::optional<std::uint64_t> line_start(LockedFile& file, std::uint64_t at, std::size_t reach)
    {
        if (at == 0)
            return 0;
        std::size_t i = static_cast<std::size_t>(at - 1 - from_);
        const std::size_t limit = i + reach;
        for (;;) {
            if (i < filled_) {
                if (const void* nl = std::memchr(buffer_.data() + i, '\n', filled_ - i))
                    return from_ + static_cast<std::uint64_t>(static_cast<const char*>(nl) - buffer_.data()) + 1;
                i = filled_;
            }
            if (eof_)
                return from_ + filled_;
            if (filled_ >= limit)
                return std::nullopt;
            fill(file, std::min(limit, std::max(2 * filled_, filled_ + span_slack)));
        }
    }

    std::string buffer_;
    std::uint64_t from_ = 0;
    std::size_t filled_ = 0;
    bool eof_ = false;
};

} // namespace

std::optional<std::uint64_t> for_each_span(LockedFile& file, std::size_t threads,
                                           const std::function<std::unique_ptr<SpanWork>()>& make, std::size_t span_bytes)
{
    threads = std::max<std::size_t>(threads, 1);
    span_bytes = std::max<std::size_t>(span_bytes, 1);
    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    enum class State { free, busy, done };
    struct Slot {
        std::unique_ptr<SpanWork> work;
        SpanBytes bytes;
        std::condition_variable freed; // wakes only the threads that wait for this slot
        State state = State::free;
        std::uint64_t span = none; // the span it may take next (free) or holds (busy, done)
        bool ok = false, at_end = false;
        std::uint64_t end = 0;
        std::exception_ptr error;
    };
    // Two slots a thread: a thread goes on with the next span while its last one waits to be delivered.
    std::vector<Slot> slots(2 * threads);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].work = make();
        slots[i].span = i;
    }
    // Each wake-up of a sleeping thread costs (much more so on a virtual machine): a thread is woken
    // only when what it waits for has happened.
    std::mutex mutex;
    std::condition_variable done; // the span the calling thread waits for is worked on
    std::uint64_t next = 0, last = none, awaited = 0;
    bool stop = false;

    const auto run = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stop || next > last)
                return;
            const std::uint64_t k = next++;
            Slot& slot = slots[k % slots.size()];
            // Spans take a slot in their order, so delivery never waits for a span without one.
            slot.freed.wait(lock, [&] { return stop || (slot.state == State::free && slot.span == k); });
            if (stop)
                return;
            slot.state = State::busy;
            lock.unlock();
            bool ok = false, at_end = false;
            std::uint64_t end = 0;
            std::exception_ptr error;
            try {
                Span span;
                if (slot.bytes.read(file, k, span_bytes, span)) {
                    end = span.offset + span.size;
                    at_end = span.at_end;
                    ok = slot.work->work(span);
                }
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            slot.ok = ok;
            slot.at_end = at_end;
            slot.end = end;
            slot.error = error;
            slot.state = State::done;
            if (at_end || !ok)
                last = std::min(last, k);
            if (k == awaited)
                done.notify_one();
        }
    };

    std::vector<std::thread> pool;
    struct Join {
        std::vector<std::thread>& pool;
        std::mutex& mutex;
        std::vector<Slot>& slots;
        bool& stop;
        ~Join()
        {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            for (Slot& slot : slots)
                slot.freed.notify_all();
            for (std::thread& t : pool)
                t.join();
        }
    } join{pool, mutex, slots, stop};
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error&) {
            break; // as many as the system gives
        }
    }
    if (pool.empty())
        return 0;

    std::uint64_t begin = 0; // where the next span to deliver begins
    for (std::uint64_t k = 0;; ++k) {
        Slot& slot = slots[k % slots.size()];
        {
            std::unique_lock lock(mutex);
            awaited = k;
            done.wait(lock, [&] { return slot.state == State::done && slot.span == k; });
        }
        if (slot.error)
            std::rethrow_exception(slot.error);
        if (!slot.ok)
            return begin;
        slot.work->deliver();
        if (slot.at_end)
            return std::nullopt;
        begin = slot.end;
        {
            std::lock_guard lock(mutex);
            slot.state = State::free;
            slot.span = k + slots.size();
        }
        slot.freed.notify_all();
    }
}

std::size_t span_threads(std::uint64_t size, std::size_t span_bytes)
{
    return parts_for(static_cast<std::size_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::size_t>::max())),
                     std::max<std::size_t>(span_bytes, 1));
}

namespace {

// One span's records reduced to their value at one position, for a RecordValueWork.
class ValueSpan : public SpanWork {
public:
    ValueSpan(std::size_t position, std::unique_ptr<RecordValueWork> work, std::size_t& records)
        : position_(position), work_(std::move(work)), records_(records)
    {
    }

    bool work(const Span& span) override
    {
        work_->start();
        count_ = 0;
        const std::string_view text = span.text;
        std::size_t from = 0;
        const bool bom = span.offset == 0 && text.starts_with(csv::bom);
        if (bom)
            from = csv::bom.size();
        ValueScanner scanner(text, position_);
        while (from < span.size) {
            const ValueScanner::Scanned record = scanner.scan(from);
            // the record runs on into the next span (a quoted line end across its start)
            if (record.end > span.size)
                return false;
            work_->visit(RecordValue{text.substr(from, record.end - from), record.plain, record.has_value, record.value,
                                     bom && count_ == 0, span.offset == 0 && count_ == 0});
            ++count_;
            from = record.end;
        }
        return true;
    }

    void deliver() override
    {
        work_->deliver();
        records_ += count_;
    }

private:
    std::size_t position_;
    std::unique_ptr<RecordValueWork> work_;
    std::size_t& records_;
    std::size_t count_ = 0;
};

} // namespace

std::size_t for_each_record_value_in_spans(LockedFile& file, std::size_t position, std::size_t threads,
                                           const std::function<std::unique_ptr<RecordValueWork>()>& make,
                                           std::size_t span_bytes)
{
    std::size_t records = 0;
    std::optional<std::uint64_t> rest = 0;
    if (threads > 1)
        rest = for_each_span(file, threads, [&] { return std::make_unique<ValueSpan>(position, make(), records); }, span_bytes);
    if (!rest)
        return records;
    const std::unique_ptr<RecordValueWork> work = make();
    work->start();
    records += for_each_record_value(file, position, [&](const RecordValue& record) { work->visit(record); }, record_piece_bytes, *rest);
    work->deliver();
    return records;
}

} // namespace core
