#pragma once

// The owner's vouchers as the record screen lists them, without a window: the load's parse and
// console lines, the row texts of the list and what a voucher card shows.
//
//   core::console::LineWriter line;                  // the whole file in list notation
//   record::VoucherListParser parser(owner, [&](std::string_view piece) { line.write(piece); });
//   voucher_file::read_voucher_list_locked(path, [&](core::LockedFile& file) { parser.read(file); });
//   auto load = parser.take_load();
//   record::card_content(load.owner_rows.front());  // labels of the first card

#include "core/csv.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {
class LockedFile;
}

namespace record {

using Row = core::csv::Row;

struct VoucherListLoad {
    Row headers;                 // the first row (empty for an empty file or a blank first line)
    std::vector<Row> owner_rows; // the data rows whose value at position 1 is the owner's UUID, in file order
};

// The bytes of the voucher file as the list load reads them (line ends translated, a byte-order
// mark ignored). file_line is given every row of the file, the header first, in list notation,
// piece by piece: together the pieces equal core::console::repr of all parsed rows. They come
// straight from the bytes, as a large file would otherwise cost a string per value twice over.
VoucherListLoad parse_voucher_list(std::string_view bytes, const std::optional<std::string>& owner_uuid,
                                   const std::function<void(std::string_view)>& file_line);

// The same parse given the file's bytes piece by piece, as core::for_each_piece hands them: feed
// is done with the whole records of a piece (and a byte-order mark at the file's start), and the
// rest is given again at the start of the next piece. After the piece at the end, take_load holds
// the result and file_line has had all of the line.
class VoucherListParser {
public:
    VoucherListParser(std::optional<std::string> owner_uuid, std::function<void(std::string_view)> file_line);
    ~VoucherListParser();
    VoucherListParser(const VoucherListParser&) = delete;
    VoucherListParser& operator=(const VoucherListParser&) = delete;

    std::size_t feed(std::string_view piece, bool at_end);
    // The whole parse from a locked file instead of feed: spans of span_bytes read and parsed on
    // `threads` threads at once (0: as many as the file's size and the processor make useful),
    // handed to file_line in order on the calling thread. Throws core::FileError when reading
    // fails, once file_line has had the whole records of the spans read before.
    void read(core::LockedFile& file, std::size_t threads = 0, std::size_t span_bytes = std::size_t{1} << 18);
    VoucherListLoad take_load();

private:
    class Parse;
    const std::optional<std::string> owner_;
    const std::function<void(std::string_view)> file_line_;
    std::unique_ptr<Parse> parse_;
};

// The row text of the list: the values joined by ", ".
std::string row_text(const Row& row);

// The console lines of update_table: the list's data as row maps, and its last row map.
std::string data_line(const std::vector<Row>& rows);
std::string last_element_line(const Row& row);

// What a card shows for a row. Every value is one label, whole: a comma inside it splits nothing.
struct CardContent {
    std::string uuid;                // the first value without white space at its ends
    std::vector<std::string> labels; // the UUID, then each value after the owner's UUID
    std::vector<std::string> notes;  // console lines of the build, in order
};
CardContent card_content(const Row& row);
// The UUID a card shows and its QR code holds: the first value without white space at its ends.
std::string card_uuid(const Row& row);

// "Datum: %Y-%m-%d Uhrzeit: %H:%M:%S" of a service timestamp, in UTC as stored; nullopt when the
// text is no such timestamp.
std::optional<std::string> card_date(std::string_view text);

// Whether a text reads as a UUID: 32 hexadecimal digits, with or without hyphens, in braces or
// with the "urn:uuid:" prefix.
bool reads_as_uuid(std::string_view text);

// The voucher's UUID of a row: its first value without white space at its ends, when that reads
// as a UUID.
std::optional<std::string> voucher_uuid(const Row& row);

} // namespace record
