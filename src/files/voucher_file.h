#pragma once

// The voucher file: one CSV file of all vouchers, shared by every workstation. Each access below
// opens the file, takes its lock, reads or writes, releases the lock and closes the file before it
// returns; every lock waits until it is granted.
//
// Every reader tolerates a UTF-8 byte-order mark at the start of the file (it is not part of the
// first header name) and every rewrite keeps it.

#include "core/csv.h"
#include "core/record_reader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace voucher_file {

using Row = core::csv::Row;

// The header this system writes into a voucher file that does not exist yet.
inline constexpr std::string_view voucher_header_line = "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer";

// Header names of the columns the header-based accesses address.
inline constexpr std::string_view uuid_column = "UUID";
inline constexpr std::string_view use_date_column = "UseDate";
inline constexpr std::string_view status_column = "Status";

// Positions of the positional accesses.
inline constexpr std::size_t uuid_position = 0;
inline constexpr std::size_t owner_position = 1;
inline constexpr std::size_t use_date_position = 3;
inline constexpr std::size_t picker_position = 5;

// A configured path (UTF-8) as a file-system path.
std::filesystem::path to_path(const std::string& utf8);

// Failures: a missing file on a read throws core::FileError with not_found() true; other open,
// read and write failures throw core::FileError; a failing lock call throws core::LockException.

// --- positional accesses -------------------------------------------------------------------------

// The voucher list load: all rows, parsed after the exclusive lock taken for the read was released.
struct VoucherList {
    std::vector<Row> rows;       // the whole file in file order, the header row first, blank lines as empty rows
    Row headers;                 // the first row (empty for an empty file)
    std::vector<Row> owner_rows; // the data rows whose value at position 1 equals the owner's UUID
};
VoucherList load_voucher_list(const std::filesystem::path& path, const std::optional<std::string>& owner_uuid);
// Its file access alone: the file's bytes as stored, read under the exclusive lock, which is
// released before they are parsed.
std::string read_voucher_list_bytes(const std::filesystem::path& path);
// The same access without a copy of the file: under the exclusive lock, the file's bytes as
// stored are given to `visit` piece by piece (core::for_each_piece), and the lock is released
// once the last piece was visited.
void read_voucher_list_pieces(const std::filesystem::path& path, const core::PieceVisitor& visit);
// The same lock for a reader of its own (several threads reading at once): `read` is given the
// open file under the exclusive lock, which is released once it returns.
void read_voucher_list_locked(const std::filesystem::path& path, const std::function<void(core::LockedFile&)>& read);

// The picker read under a shared lock: position 5 of the first row whose position 0 equals the
// voucher's UUID, or the empty text (no such row, a row of fewer than six values, no UUID).
std::string read_picker_name(const std::filesystem::path& path, const std::optional<std::string>& voucher_uuid);

// The picker rewrite under one exclusive lock from before the read until after the write: in every
// row whose position 0 equals the voucher's UUID, position 5 becomes the new name (appended as the
// last value to a shorter row). Every row is written back in its order with "\n" after it. The file
// is never created.
void rewrite_picker(const std::filesystem::path& path, const std::optional<std::string>& voucher_uuid,
                    const std::string& new_picker_name);

// The voucher append under the exclusive lock: one row followed by "\r\n". A file that does not
// exist, is empty or holds only a byte-order mark gets the header line first; a last line without
// a line end is ended first, so that the new row stands on a line of its own.
void append_voucher(const std::filesystem::path& path, const Row& row);

// The statistics read under a shared lock: the data rows in file order, without the header row.
// A failing lock call is reported as core::FileError.
std::vector<Row> read_statistics_rows(const std::filesystem::path& path);
// The same read as one pass for a caller that keeps nothing per row: `row` sees each data row's
// values in file order, as read_statistics_rows gives them, valid for the call only. Returns the
// number of data rows.
using ValuesVisitor = std::function<void(std::span<const std::string_view>)>;
std::size_t scan_statistics_rows(const std::filesystem::path& path, const ValuesVisitor& row);
// The same pass for a caller that needs of each data row only its value at `position`, as
// read_statistics_rows gives it, or nothing for a row of `position` values or fewer; on several
// threads at once, for a tally that does not depend on which thread adds a row: each thread adds
// rows to an empty() tally of its own, and the tallies are merged into `total` in file order, so
// that merging by appending gives the rows in file order.
// `threads` 0: as many as the file's size and the processors give; `span_bytes` 0: the default.
class ValueTally {
public:
    virtual ~ValueTally() = default;
    virtual std::unique_ptr<ValueTally> empty() const = 0;
    virtual void add(std::optional<std::string_view> value) = 0;
    // Takes in the rows of `later`, which come after this one's in the file.
    virtual void merge(ValueTally& later) = 0;
};
std::size_t tally_statistics_values(const std::filesystem::path& path, std::size_t position, ValueTally& total,
                                    std::size_t threads = 0, std::size_t span_bytes = 0);

// --- header-based accesses (the two status refreshes) --------------------------------------------

// The file as header and data rows keyed by the header's names. Blank lines are dropped; a row
// shorter than the header is padded with empty values; a longer row keeps all its values.
struct VoucherTable {
    bool bom = false; // the file started with a byte-order mark
    Row header;
    std::vector<Row> rows;
    // Set by parse: a digest of the rows' UUIDs in their order and the number of rows it covers,
    // so that a status rewrite can tell cheaply whether the file still holds these rows.
    std::optional<std::uint64_t> uuid_digest;
    std::size_t uuid_digest_rows = 0;

    std::optional<std::size_t> column(std::string_view name) const;
    // The row's value under the header name; nullptr when the header has no such name.
    const std::string* value(std::size_t row, std::string_view name) const;
    // Throws std::runtime_error (German text) when the header has no such name.
    void set_value(std::size_t row, std::string_view name, std::string value);

    // Parses the bytes of a file as stored (line ends untranslated).
    static VoucherTable parse(std::string_view bytes);
    // The file's bytes: byte-order mark as read, the header, every row, "\r\n" after each record.
    std::string format() const;
};

// The header-based read under the exclusive lock (held for the read only).
VoucherTable read_voucher_table(const std::filesystem::path& path);

// What a status refresh found for one voucher.
struct StatusUpdate {
    std::string use_date;
    std::string status;
};
// Looks a UUID up without copying it out of the file's bytes.
struct UuidHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view uuid) const noexcept { return std::hash<std::string_view>{}(uuid); }
};
// By voucher UUID.
using StatusUpdates = std::unordered_map<std::string, StatusUpdate, UuidHash, std::equal_to<>>;

// The header-based rewrite of a status refresh. Under its own exclusive lock it reads the file as it
// is now and sets UseDate and Status of every row whose UUID has an update, so that rows appended or
// changed by others since the refresh's read are kept. When the file now lacks rows of `as_read`
// (it vanished, was emptied or replaced meanwhile, and others may have appended since), those rows
// are the only copy left: the rows of `as_read` are written in their order (each in the file's
// version where the file still holds it), then the file's other rows, all with the updates, under
// the file's header, or the header as read when the file has none. When neither holds data rows,
// nothing is written. `proceed`, when given, is asked once the lock is granted; false leaves the
// file as it is. The whole new content is ready before the file is cut; content equal to the
// file's bytes is not written again. Returns false when it left the file alone for want of data
// rows or because `proceed` said so.
bool rewrite_voucher_status(const std::filesystem::path& path, const StatusUpdates& updates,
                            const VoucherTable& as_read, const std::function<bool()>& proceed = {});

} // namespace voucher_file
