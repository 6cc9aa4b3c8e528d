#pragma once

// A pass over a large CSV file record by record through one small buffer, used again for every
// piece of the file and small enough to stay in the processor's cache: the pass touches no memory
// the size of the file, which at a million rows costs more in page faults than the scan itself.

#include "core/csv.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace core {

class LockedFile;

// One record as the pass meets it. Every view is valid only during the visitor's call.
struct Record {
    std::string_view text; // the record's bytes with its line end (none for a last line without)
    // No byte of the record is a quote: `values` holds its values as csv::scan_record gives them
    // (none for a blank line). Otherwise `values` is empty and csv::parse_text_mode(text) or
    // csv::parse(text) reads the record.
    bool plain = false;
    std::span<const std::string_view> values;
    bool after_bom = false; // the file's first record, and a UTF-8 byte-order mark came before it
};

using RecordVisitor = std::function<void(const Record&)>;

// One record reduced to its value at one position, for a pass that needs no other value.
struct RecordValue {
    std::string_view text;
    bool plain = false; // as in Record; the two below are set only for a plain record
    // Whether the record has a value at the position (more values than the position; a blank line
    // has none), and that value as Record's values give it.
    bool has_value = false;
    std::string_view value;
    bool after_bom = false;
    bool first = false; // the file's first record
};

using RecordValueVisitor = std::function<void(const RecordValue&)>;

inline constexpr std::size_t record_piece_bytes = std::size_t{1} << 18;

// Given the next piece of the file's bytes and whether it reaches the end of the file; returns how
// many bytes from the piece's start it is done with (whole records). The rest comes again at the
// start of the next piece. At the end of the file every byte counts as done.
using PieceVisitor = std::function<std::size_t(std::string_view text, bool at_end)>;

// The lower level of the pass: the file's bytes from its start as stored (a byte-order mark
// included) in pieces through one reused buffer. Every piece but the last is full: it holds at
// least piece_bytes, and at least the byte-order mark's three. A piece of which nothing was done
// comes again grown to twice its size. The caller holds the file's lock; throws FileError when
// reading fails. `from` is where in the file the first piece begins.
void for_each_piece(LockedFile& file, const PieceVisitor& visit, std::size_t piece_bytes = record_piece_bytes,
                    std::uint64_t from = 0);

// Visits every record of the file from its start, in file order, with the record boundaries
// csv::parse draws (the header is simply the first record); a leading byte-order mark is not part
// of any record. The caller holds the file's lock. A record longer than a piece makes the buffer
// grow to hold it. Returns the number of records; throws FileError when reading fails.
std::size_t for_each_record(LockedFile& file, const RecordVisitor& visit, std::size_t piece_bytes = record_piece_bytes);

// The same pass giving each record as a RecordValue for the value at `position`, from the record
// that begins at `from` on.
std::size_t for_each_record_value(LockedFile& file, std::size_t position, const RecordValueVisitor& visit,
                                  std::size_t piece_bytes = record_piece_bytes, std::uint64_t from = 0);

// One span of the file as for_each_span gives it to be worked on.
struct Span {
    std::uint64_t offset = 0; // where it begins in the file (0: a byte-order mark may follow)
    std::string_view text;    // its bytes, then at least one byte more unless at_end
    std::size_t size = 0;     // how many of text's bytes are the span's
    bool at_end = false;      // the span, and text, reach the end of the file
};

// What for_each_span does with its spans: each object works on one span at a time on a thread
// of the pass, and its results are handed on by deliver() on the calling thread, in file order.
class SpanWork {
public:
    virtual ~SpanWork() = default;
    // Whether the span's records, read from its start, end exactly where it ends. They do not
    // when a record runs across its end (a quoted line end across the next span's start).
    virtual bool work(const Span& span) = 0;
    virtual void deliver() = 0;
};

// A pass over the file on several threads at once, for a work that costs more than the reading.
// The file is cut into spans at line starts: span k runs from the first line start (the file's
// start, or the byte after a "\n") at or after k * span_bytes to the next span's start. Each
// span is read and worked on by one of `threads` threads into one of the `make`d objects, which
// are used again; the calling thread delivers the spans in file order. A span whose work failed
// is not delivered: from it on, nothing is, and for_each_span returns where it begins, for the
// rest to be read in order (for_each_piece from there). Returns nullopt when every span was
// delivered. The caller holds the file's lock; throws FileError when reading fails, once the
// spans before the failing read are delivered. Spans of a line longer than span_bytes several
// times over count as failed works.
std::optional<std::uint64_t> for_each_span(LockedFile& file, std::size_t threads,
                                           const std::function<std::unique_ptr<SpanWork>()>& make,
                                           std::size_t span_bytes = record_piece_bytes);

// How many threads a span pass over a file of `size` bytes runs on: one per span up to one per
// processor, eight at most (core::parts_for); 1 for a file of one span.
std::size_t span_threads(std::uint64_t size, std::size_t span_bytes = record_piece_bytes);

// What a value pass on several threads does with the records of one span at a time: start()
// forgets what an earlier span left behind (a span may be worked on and never delivered),
// visit() sees the span's records in file order, deliver() hands its results on, on the calling
// thread, in the file order of the spans.
class RecordValueWork {
public:
    virtual ~RecordValueWork() = default;
    virtual void start() = 0;
    virtual void visit(const RecordValue& record) = 0;
    virtual void deliver() = 0;
};

// The for_each_record_value pass through for_each_span on `threads` threads, one `make`d work
// each; what the spans could not give (from a record that runs across a span's end on) is read
// in order by one more work, delivered last. The file's first record is the one delivered first.
// Returns the number of records.
std::size_t for_each_record_value_in_spans(LockedFile& file, std::size_t position, std::size_t threads,
                                           const std::function<std::unique_ptr<RecordValueWork>()>& make,
                                           std::size_t span_bytes = record_piece_bytes);

} // namespace core
