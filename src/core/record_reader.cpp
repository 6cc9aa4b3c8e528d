#include "core/record_reader.h"

#include "core/file_lock.h"

#include <algorithm>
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

std::size_t for_each_record(LockedFile& file, const RecordVisitor& visit, std::size_t piece_bytes)
{
    std::vector<std::string_view> values;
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
            while (from < text.size()) {
                const csv::RecordView record = csv::scan_record(text, from, values);
                // A record that reaches the end of the piece may go on in the next one (even its
                // "\r" may be the first half of "\r\n").
                if (record.end == text.size() && !at_end)
                    break;
                visit(Record{text.substr(from, record.end - from), record.plain, values, bom && records == 0});
                ++records;
                from = record.end;
            }
            return from;
        },
        piece_bytes);
    return records;
}

} // namespace core
