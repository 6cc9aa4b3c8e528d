/*
 * Checks the passes over a locked file (by piece, by record, by one value of each record, and by
 * span on several threads) against a plain reference: the same bytes held in a string and parsed
 * in one go. For records, expect_same_as_whole leads: it writes the bytes to a temporary file,
 * reads them back at many piece sizes, hands the record texts and parsed rows on to the value
 * checks, and ends by comparing the threaded value pass with one on a single thread. For pieces
 * and spans, small visitors and works copy what they are given into a log, and the tests join the
 * log again, so that a lost, doubled or misplaced byte shows. The reading helpers hold a shared
 * lock for the whole pass.
 */
#include "core/record_reader.h"

#include "core/file_lock.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace csv = core::csv;
using csv::Row;

namespace {

struct Pass {
    std::vector<std::string> texts;
    std::vector<Row> rows; // each record read the way its callers read it
    // Taken from the first record; stays false when the file has no record at all.
    bool after_bom = false;
    std::size_t count = 0;
};

// Reads the file once with the given piece size and copies everything out of the callback, so that
// the result outlives both the pass and the lock.
Pass read_in_pieces(const std::filesystem::path& path, std::size_t piece)
{
    Pass pass;
    core::LockedFile file(path, core::OpenMode::Read);
    core::LockGuard held(file, core::LockKind::Shared);
    pass.count = core::for_each_record(
        file,
        [&](const core::Record& r) {
            // An empty texts marks the first record, so this check has to stay ahead of the
            // emplace_back below. Later records must not carry the flag.
            if (pass.texts.empty())
                pass.after_bom = r.after_bom;
            else
                EXPECT_FALSE(r.after_bom);
            pass.texts.emplace_back(r.text);
            // A plain record brings its values ready split; any other has to go through the
            // parser, as a caller would do it.
            if (r.plain) {
                pass.rows.emplace_back(r.values.begin(), r.values.end());
            } else {
                const std::vector<Row> parsed = csv::parse_text_mode(r.text);
                // ASSERT_EQ leaves only this lambda, not the pass: a record that parses to none or
                // several rows adds no row, and the caller's comparison of the rows then fails
                // too.
                ASSERT_EQ(parsed.size(), 1u) << r.text;
                pass.rows.push_back(parsed.front());
            }
        },
        piece);
    return pass;
}

// The pass that gives each record's value at one position, checked against the rows of the
// whole text: the same records, and a plain record's value as its row holds it.
void expect_values_as_whole(const std::filesystem::path& path, const std::vector<std::string>& texts,
                            const std::vector<Row>& whole, bool bom, std::size_t piece, const std::string& name)
{
    // Position 0 is there in an ordinary row, while 9 lies past the end of most, which exercises
    // has_value being false: a row of three values has one at positions 0 and 1 but not at 3 or 9.
    for (std::size_t position : {0u, 1u, 3u, 9u}) {
        const std::string where = name + ", piece " + std::to_string(piece) + ", position " + std::to_string(position);
        core::LockedFile file(path, core::OpenMode::Read);
        core::LockGuard held(file, core::LockKind::Shared);
        std::size_t at = 0;
        const std::size_t count = core::for_each_record_value(
            file, position,
            [&](const core::RecordValue& r) {
                // Keeps the index into whole in range if the pass gives too many records. It
                // leaves only the lambda, so the surplus is also reported by the comparison of
                // count after the pass.
                ASSERT_LT(at, whole.size()) << where;
                EXPECT_EQ(r.text, texts[at]) << where << ", record " << at;
                EXPECT_EQ(r.after_bom, bom && at == 0) << where;
                EXPECT_EQ(r.first, at == 0) << where;
                // Plain means exactly that the record's text has no quote character.
                EXPECT_EQ(r.plain, r.text.find('"') == std::string_view::npos) << where << ", record " << at;
                if (r.plain) {
                    const Row& row = whole[at];
                    EXPECT_EQ(r.has_value, row.size() > position) << where << ", record " << at;
                    // Both conditions are needed: has_value alone, if wrong, would index past the
                    // end of the row.
                    if (r.has_value && row.size() > position) {
                        EXPECT_EQ(r.value, row[position]) << where << ", record " << at;
                    }
                }
                ++at;
            },
            piece);
        EXPECT_EQ(count, whole.size()) << where;
        EXPECT_EQ(at, whole.size()) << where;
    }
}

// A value pass on several threads: each work keeps its span's records until they are delivered.
struct SeenValue {
    std::string text;
    bool plain, has_value, after_bom, first;
    std::string value;
    // Compares all members, which is what lets two whole vectors of records be compared with ==.
    bool operator==(const SeenValue&) const = default;
};

// Visits write only to the work's own span_, and the shared all_ is touched in deliver alone.
// There is no lock around all_, so this relies on deliveries coming one at a time, and the
// comparison with the pass in order relies on them coming in file order.
class CollectingWork : public core::RecordValueWork {
public:
    explicit CollectingWork(std::vector<SeenValue>& all) : all_(all) {}
    // Drops records of a span that was visited but not delivered, so that they can't slip into the
    // next one.
    void start() override { span_.clear(); }
    void visit(const core::RecordValue& r) override
    {
        // For a record with quotes, has_value is stored as false and the value as empty, so that
        // the comparison of two passes does not depend on what those fields hold there. The text
        // is still compared.
        span_.push_back({std::string(r.text), r.plain, r.has_value && r.plain, r.after_bom, r.first,
                         r.plain && r.has_value ? std::string(r.value) : std::string()});
    }
    void deliver() override
    {
        all_.insert(all_.end(), span_.begin(), span_.end());
        span_.clear();
    }

private:
    std::vector<SeenValue>& all_;
    std::vector<SeenValue> span_;
};

// Gives the values in delivery order, and through count the number of records the pass itself
// reports. The works refer to the local vector, so they must be done with it when the pass
// returns.
std::vector<SeenValue> values_in_spans(const std::filesystem::path& path, std::size_t position, std::size_t threads,
                                       std::size_t span_bytes, std::size_t* count)
{
    std::vector<SeenValue> all;
    core::LockedFile file(path, core::OpenMode::Read);
    core::LockGuard held(file, core::LockKind::Shared);
    *count = core::for_each_record_value_in_spans(
        file, position, threads, [&] { return std::make_unique<CollectingWork>(all); }, span_bytes);
    return all;
}

// The value pass through spans on several threads gives what the pass in order gives.
void expect_spans_as_in_order(const std::filesystem::path& path, const std::string& name)
{
    for (std::size_t position : {0u, 3u}) {
        std::size_t count = 0;
        // The reference: one thread and the regular piece size.
        const std::vector<SeenValue> in_order = values_in_spans(path, position, 1, core::record_piece_bytes, &count);
        for (std::size_t threads : {2u, 3u}) {
            // From spans shorter than any line up to 1 MiB, which holds each of these test files
            // whole.
            for (std::size_t span_bytes : {1u, 7u, 64u, 1u << 20}) {
                const std::string where = name + ", position " + std::to_string(position) + ", " + std::to_string(threads) +
                                          " threads, span " + std::to_string(span_bytes);
                std::size_t spans_count = 0;
                // EXPECT_TRUE on the comparison makes a failure name the case instead of printing
                // all the records.
                EXPECT_TRUE(values_in_spans(path, position, threads, span_bytes, &spans_count) == in_order) << where;
                EXPECT_EQ(spans_count, count) << where;
            }
        }
    }
}

// Whatever the piece size, the records are the file's bytes cut where csv::parse cuts them, and
// each reads as the whole text's parse reads its row.
void expect_same_as_whole(const std::string& bytes, const std::string& name)
{
    testsupport::TempDir dir;
    const auto path = dir / "daten.csv";
    testsupport::write_file(path, bytes);
    std::string_view body = bytes;
    // The mark belongs to no record, so it is taken off before the reference is parsed and before
    // the texts are compared; only after_bom tells of it.
    const bool bom = body.starts_with(csv::bom);
    if (bom)
        body.remove_prefix(csv::bom.size());
    const std::vector<Row> whole = csv::parse_text_mode(body);
    // The small sizes ask for cuts between CR and LF, inside a doubled quote or within a value;
    // the largest takes the whole input at once.
    for (std::size_t piece : {1u, 2u, 3u, 5u, 8u, 13u, 64u, 1u << 20}) {
        const Pass pass = read_in_pieces(path, piece);
        std::string joined;
        for (const auto& t : pass.texts)
            joined += t;
        // The joined texts must give the body byte for byte, line ends included. The value check
        // below uses these texts as its expectation, so they are checked here first.
        EXPECT_EQ(joined, body) << name << ", piece " << piece;
        EXPECT_EQ(pass.rows, whole) << name << ", piece " << piece;
        EXPECT_EQ(pass.count, whole.size()) << name << ", piece " << piece;
        // A file with a mark but no records has no record to carry the flag, so false is expected
        // there.
        EXPECT_EQ(pass.after_bom, bom && !whole.empty()) << name << ", piece " << piece;
        expect_values_as_whole(path, pass.texts, whole, bom, piece, name);
    }
    expect_spans_as_in_order(path, name);
}

TEST(RecordReader, RecordsAreWhatTheWholeTextParsesToAtEveryPieceSize)
{
    // A hex escape takes in every hex digit that follows, so text right after "\xBF" must not
    // begin with 0-9 or a-f in either case; the "U" of "UUID" ends it. The lengths near 64 are
    // chosen by offset: 63 letters before "\r\n" put the CR at byte 63 and the LF at byte 64, on
    // either side of an edge, and 62 letters before ";b;;" put the two adjacent separators at 64
    // and 65.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"byte-order mark only", "\xEF\xBB\xBF"},
        {"byte-order mark and header", "\xEF\xBB\xBFUUID;Status\r\na;b\r\n"},
        {"CR LF", "UUID;OwnerUUID\r\n1;2\r\n3;4\r\n"},
        {"LF, last line without end", "a;b\nc;d"},
        {"lone CR", "a;b\rc;d\r"},
        {"blank lines", "a\r\n\r\n\nb\r\n\r\n"},
        {"quoted across lines", "h\r\n\"M\xC3\xBCller\r\nHans\";x\r\n\"a;b\";\"c\"\"d\"\r\nz\r\n"},
        {"quote inside a bare value", "ab\"c;d\r\ne;f\r\n"},
        {"unterminated quote", "h\r\n\"offen;bis\r\nzum Ende\r\n"},
        {"doubled quote at a piece edge", "\"\"\"\"\"\";x\r\n"},
        {"short rows", "a;b;c\r\n;\r\n\r\nx\r\n"},
        // Records and values across the 64-byte blocks the value pass classifies the text in.
        {"separators around a block edge", std::string(62, 'a') + ";b;;c;d;e\r\n" + std::string(61, 'f') + ";;g;h;i;j\n"},
        {"line end at a block edge", std::string(63, 'a') + "\r\n" + std::string(62, 'b') + "\r\n" + std::string(64, 'c') + ";d\r"},
        {"quote after a block of plain values", "a;b;c;" + std::string(120, 'd') + ";\"e;f\"\r\ng;h\r\n"},
        {"a value longer than two blocks", "x;y;z;" + std::string(200, 'w') + ";v\r\n;;;" + std::string(130, 'u') + "\r\n"},
    };
    for (const auto& [name, bytes] : cases)
        expect_same_as_whole(bytes, name);
}

TEST(RecordReader, RandomFilesReadAsTheirWholeText)
{
    // A fixed seed, and remainders in place of a library distribution, give the same files on
    // every run and platform, so a failing round number can be reproduced.
    std::mt19937 rng(17);
    // Four of the six characters are special, so quotes left open, blank lines and lone CRs come
    // up often even in files of at most 39 bytes.
    const std::string alphabet = "ab;\"\r\n";
    for (int round = 0; round < 60; ++round) {
        std::string bytes = round % 3 == 0 ? std::string(csv::bom) : std::string();
        const std::size_t n = rng() % 40;
        for (std::size_t i = 0; i < n; ++i)
            bytes.push_back(alphabet[rng() % alphabet.size()]);
        expect_same_as_whole(bytes, "random " + std::to_string(round));
    }
    // Longer records, mostly letters, so that values and line ends fall anywhere in a block.
    const std::string letters = "abcdefgh;;;\r\n\r\n\"";
    for (int round = 0; round < 20; ++round) {
        std::string bytes;
        const std::size_t n = 100 + rng() % 600;
        // Seven of eight bytes are "x". In odd rounds the last of the 16 letters, the quote, is
        // out of reach, so those files have only plain records; even rounds mix in quotes.
        for (std::size_t i = 0; i < n; ++i)
            bytes.push_back(rng() % 8 != 0 ? 'x' : letters[rng() % (letters.size() - (round % 2))]);
        expect_same_as_whole(bytes, "long random " + std::to_string(round));
    }
}

// The pieces of a pass whose visitor is done with `take(text)` bytes of each piece.
struct PieceLog {
    std::string done;                 // the bytes the visitor was done with, in order
    std::vector<std::string> pieces;  // every piece as given
    // The flag given with the piece of the same index.
    std::vector<bool> at_end;
};

PieceLog read_pieces(const std::filesystem::path& path, std::size_t piece, const std::function<std::size_t(std::string_view)>& take)
{
    PieceLog log;
    core::LockedFile file(path, core::OpenMode::Read);
    core::LockGuard held(file, core::LockKind::Shared);
    core::for_each_piece(
        file,
        [&](std::string_view text, bool at_end) {
            log.pieces.emplace_back(text);
            log.at_end.push_back(at_end);
            // The last piece is always taken whole, whatever take would say, so that done can add
            // up to the entire file.
            const std::size_t n = at_end ? text.size() : take(text);
            // substr stops at the end of the text, so a take of five bytes too many logs only what
            // was there, while the pass still gets the excessive number back. The pass has to cut
            // it down itself, or bytes would go missing from done.
            log.done += text.substr(0, n);
            return n;
        },
        piece);
    return log;
}

TEST(RecordReader, PiecesCarryWhatTheVisitorLeftAndGrowWhenItTookNothing)
{
    struct Case {
        const char* name;
        std::function<std::size_t(std::string_view)> take;
    };
    const std::vector<Case> cases = {
        {"all", [](std::string_view t) { return t.size(); }},
        {"nothing until the end", [](std::string_view) { return std::size_t{0}; }},
        {"one byte", [](std::string_view) { return std::size_t{1}; }},
        {"up to the last line end", [](std::string_view t) { const auto at = t.rfind('\n'); return at == t.npos ? 0 : at + 1; }},
        {"more than given", [](std::string_view t) { return t.size() + 5; }},
    };
    testsupport::TempDir dir;
    const auto path = dir / "daten.csv";
    // The line of 300 letters is longer than the pieces up to 64 bytes, so the visitor that waits
    // for a line end takes nothing for a while and the piece has to grow.
    const std::string bytes = "\xEF\xBB\xBFUUID;Status\r\n" + std::string(300, 'x') + "\r\na;b\nc";
    testsupport::write_file(path, bytes);
    for (const auto& c : cases) {
        for (std::size_t piece : {1u, 2u, 7u, 64u, 1u << 20}) {
            const PieceLog log = read_pieces(path, piece, c.take);
            const std::string where = std::string(c.name) + ", piece " + std::to_string(piece);
            EXPECT_EQ(log.done, bytes) << where;
            // Must stop the test here, as back() and front() below need at least one piece.
            ASSERT_FALSE(log.pieces.empty()) << where;
            EXPECT_TRUE(log.at_end.back()) << where;
            // Unlike records, pieces are the raw bytes, mark included.
            EXPECT_TRUE(log.pieces.front().starts_with(csv::bom)) << where;
            for (std::size_t i = 0; i + 1 < log.pieces.size(); ++i) {
                EXPECT_FALSE(log.at_end[i]) << where;
                // Even a piece size of 1 gives at least three bytes, the length of the byte-order
                // mark, so the mark is never split over two pieces.
                EXPECT_GE(log.pieces[i].size(), std::max<std::size_t>(piece, 3)) << where << ", piece no. " << i;
            }
        }
    }
    // Taking nothing makes the piece grow until it holds the whole file, given once more at its end.
    const PieceLog none = read_pieces(path, 16, [](std::string_view) { return std::size_t{0}; });
    EXPECT_EQ(none.pieces.back(), bytes);
    // The second piece is twice the first and begins again at the file's start: the 16 bytes left
    // over and 16 new ones.
    EXPECT_EQ(none.pieces[1], bytes.substr(0, 32));
}

// What a pass over spans gave its works, in the order delivered.
struct SpanLog {
    std::vector<core::Span> spans; // text and size as copied by the work
    std::vector<std::string> texts, beyond;
    // What the pass returned: empty if it got through the file, otherwise the offset where the
    // first undelivered span begins.
    std::optional<std::uint64_t> rest;
};

// work fills only the members of its own object, and deliver moves them to the shared log. A span
// whose work returned false must leave no trace there, which is how the tests see that it was not
// delivered.
class LoggingWork : public core::SpanWork {
public:
    LoggingWork(SpanLog& log, std::uint64_t fail_from) : log_(log), fail_from_(fail_from) {}
    bool work(const core::Span& span) override
    {
        span_ = span;
        // The text is split at span.size into the span's own bytes and those shown beyond it. The
        // tests read these copies, and take only offset, size and at_end from span_.
        text_.assign(span.text.substr(0, span.size));
        beyond_.assign(span.text.substr(span.size));
        // Fails each span that starts at or after fail_from: 0 fails the very first, and the
        // largest value, the default of read_spans, fails none.
        return span.offset < fail_from_;
    }
    void deliver() override
    {
        log_.spans.push_back(span_);
        log_.texts.push_back(text_);
        log_.beyond.push_back(beyond_);
    }

private:
    SpanLog& log_;
    std::uint64_t fail_from_;
    core::Span span_;
    std::string text_, beyond_;
};

SpanLog read_spans(const std::filesystem::path& path, std::size_t threads, std::size_t span_bytes,
                   std::uint64_t fail_from = std::numeric_limits<std::uint64_t>::max())
{
    SpanLog log;
    core::LockedFile file(path, core::OpenMode::Read);
    core::LockGuard held(file, core::LockKind::Shared);
    log.rest = core::for_each_span(file, threads, [&] { return std::make_unique<LoggingWork>(log, fail_from); }, span_bytes);
    return log;
}

// Spans are the file cut at line starts, delivered in order; each but the last shows at least one
// byte beyond its end, and the byte before each but the first is a "\n".
TEST(RecordReader, SpansCutTheFileAtLineStartsInFileOrder)
{
    std::mt19937 rng(23);
    // The line of 20000 letters is far longer than most of the span sizes, yet the pass must still
    // get through: the span is stretched to the line's end.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"byte-order mark and CR LF", "\xEF\xBB\xBFUUID;Status\r\na;b\r\nc;d\r\n"},
        {"LF, last line without end", "a;b\nc;d\n\n\ne"},
        {"lone CR only", "a;b\rc;d\r"},
        {"a long line", std::string(20000, 'x') + "\n" + "y\n"},
    };
    for (int round = 0; round < 10; ++round) {
        std::string bytes;
        // The remainder by 6 stays clear of the literal's terminating zero at index 6.
        for (std::size_t i = 0, n = rng() % 400; i < n; ++i)
            bytes.push_back("ab;\"\r\n"[rng() % 6]);
        cases.emplace_back("random " + std::to_string(round), bytes);
    }
    testsupport::TempDir dir;
    const auto path = dir / "daten.csv";
    for (const auto& [name, bytes] : cases) {
        testsupport::write_file(path, bytes);
        for (std::size_t threads : {1u, 3u}) {
            for (std::size_t span_bytes : {1u, 2u, 7u, 64u, 1000u, 1u << 20}) {
                const std::string where = name + ", " + std::to_string(threads) + " threads, span " + std::to_string(span_bytes);
                const SpanLog log = read_spans(path, threads, span_bytes);
                EXPECT_FALSE(log.rest) << where;
                std::string joined;
                for (std::size_t i = 0; i < log.spans.size(); ++i) {
                    const core::Span& span = log.spans[i];
                    // Each span begins where the bytes logged so far end, which rules out gaps and
                    // overlaps.
                    EXPECT_EQ(span.offset, joined.size()) << where << ", span no. " << i;
                    EXPECT_TRUE(span.offset == 0 || bytes[span.offset - 1] == '\n') << where << ", span no. " << i;
                    EXPECT_EQ(span.at_end, i + 1 == log.spans.size()) << where << ", span no. " << i;
                    if (!span.at_end) {
                        EXPECT_FALSE(log.beyond[i].empty()) << where << ", span no. " << i;
                    }
                    // The bytes beyond are the file's own continuation, not leftovers of a buffer.
                    // They are not joined, since they belong to the next span.
                    EXPECT_EQ(log.beyond[i], bytes.substr(span.offset + span.size, log.beyond[i].size())) << where;
                    joined += log.texts[i];
                }
                EXPECT_TRUE(joined == bytes) << where;
            }
        }
    }
}

// From the first span whose work fails on, nothing is delivered, and the pass says where it begins.
TEST(RecordReader, AFailedSpanEndsThePassAtItsStart)
{
    testsupport::TempDir dir;
    const auto path = dir / "daten.csv";
    std::string bytes;
    for (int i = 0; i < 2000; ++i)
        bytes += "Zeile " + std::to_string(i) + ";x\r\n";
    testsupport::write_file(path, bytes);
    // 0 delivers nothing; 1 lets just the span at offset 0 through; 500 bytes before the end still
    // leaves a span start to fail at, with spans of about 300 bytes and lines of at most 14.
    for (std::uint64_t fail_from : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5000}, std::uint64_t{bytes.size() - 500}}) {
        for (std::size_t threads : {1u, 4u}) {
            const SpanLog log = read_spans(path, threads, 300, fail_from);
            const std::string where = "from " + std::to_string(fail_from) + ", " + std::to_string(threads) + " threads";
            // Needed before rest is dereferenced below.
            ASSERT_TRUE(log.rest) << where;
            std::string joined;
            for (const auto& t : log.texts)
                joined += t;
            EXPECT_EQ(*log.rest, joined.size()) << where;
            EXPECT_EQ(joined, bytes.substr(0, joined.size())) << where;
            // The failed span is the first one at or after fail_from.
            EXPECT_GE(*log.rest, fail_from) << where;
            // Together with the check above this pins the place: the last span delivered began
            // before fail_from, and the next one did not.
            EXPECT_TRUE(log.spans.empty() || log.spans.back().offset < fail_from) << where;
        }
    }
    // A line far longer than a span fails the span it ends.
    testsupport::write_file(path, "a\n" + std::string(300000, 'x') + "\nb\n");
    const SpanLog log = read_spans(path, 2, 1000);
    // No work fails here, since fail_from has its default; the pass itself gives up on the span at
    // 0. An offset of 0 is not the same as an empty rest, and even the short line "a" in front is
    // not delivered.
    EXPECT_EQ(log.rest, std::optional<std::uint64_t>(0));
    EXPECT_TRUE(log.spans.empty());
}

TEST(RecordReader, AReadFailureIsAFileError)
{
    testsupport::TempDir dir;
    const auto folder = dir / "ordner";
    std::filesystem::create_directory(folder);
    // A folder opens on POSIX and fails at the read; on Windows it fails at the open already.
    EXPECT_THROW(
        {
            core::LockedFile file(folder, core::OpenMode::Read);
            core::LockGuard held(file, core::LockKind::Shared);
            core::for_each_record(file, [](const core::Record&) {});
        },
        core::FileError);
    // The work here would fail at any span, which would end the pass with a rest and no exception.
    // Only a read error that comes through to the calling thread passes the test.
    EXPECT_THROW(
        {
            core::LockedFile file(folder, core::OpenMode::Read);
            core::LockGuard held(file, core::LockKind::Shared);
            SpanLog log;
            core::for_each_span(file, 3, [&] { return std::make_unique<LoggingWork>(log, 0); });
        },
        core::FileError);
}

} // namespace
