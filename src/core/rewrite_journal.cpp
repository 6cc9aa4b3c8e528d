/*
 * Writes, checks and removes the file that can restore the tail of another file after a broken
 * rewrite. begin() puts the old bytes behind a gap left for the header and flushes them; seal()
 * then fills the gap, and that second write is what makes the journal count. A Draft carries the
 * open handle, the sizes and the checksum from one to the other, and ends in either seal() or
 * discard(). read() accepts a journal only when mark, header checksum, lengths and tail checksum
 * all agree.
 */
#include "core/rewrite_journal.h"

#include "core/file_lock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>

namespace core::journal {

namespace {

// The header: a mark, then little-endian 64-bit numbers: old size, new size, first changed byte,
// number of old bytes that follow, their checksum, the checksum of the header before it.
constexpr std::string_view mark = "TelvaJn1";
constexpr std::size_t fields = 6;
// 8 bytes of mark and 6 * 8 of numbers make 56; the old bytes begin at that offset.
constexpr std::size_t header_size = mark.size() + fields * 8;

void put(std::string& out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Goes from the highest byte down, undoing put(). The cast keeps bytes from 0x80 up from being
// sign-extended. The caller makes sure that eight bytes exist at `at`.
std::uint64_t get(std::string_view in, std::size_t at)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return value;
}

// memcpy because p need not be aligned for a 64-bit read.
std::uint64_t load(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// r must be 1 to 63: at 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t k2 = 0xC2B2AE3D27D4EB4Full;

std::uint64_t mix(std::uint64_t h, std::uint64_t w) { return rotl(h ^ (w * k2), 31) * k1; }

std::string header(const Draft& draft, std::uint64_t new_size)
{
    std::string out(mark);
    put(out, draft.old_size);
    put(out, new_size);
    put(out, draft.from);
    put(out, draft.old_size - draft.from);
    put(out, draft.sum);
    // The argument is computed before put() appends, so this sum covers just the 48 bytes so far.
    put(out, checksum(out));
    return out;
}

file_sys::Error read_whole(const std::filesystem::path& path, std::string& out)
{
    file_sys::Handle h = file_sys::no_handle;
    if (file_sys::Error err = file_sys::open(path, file_sys::Access::Read, h))
        return err;
    std::uint64_t size = 0;
    file_sys::Error err = file_sys::size(h, size);
    if (err == 0) {
        out.assign(static_cast<std::size_t>(size), '\0');
        std::size_t len = 0;
        // A read may give fewer bytes than asked for. If the file ends early, `out` is cut to what
        // came and no error is returned; read() finds the wrong length.
        while (len < out.size()) {
            std::size_t got = 0;
            if ((err = file_sys::read_at(h, len, out.data() + len, out.size() - len, got)) != 0 || got == 0)
                break;
            len += got;
        }
        out.resize(len);
    }
    file_sys::close(h);
    return err;
}

} // namespace

std::filesystem::path path_for(const std::filesystem::path& file)
{
    std::filesystem::path journal = file;
    journal += "-journal";
    return journal;
}

std::uint64_t checksum(std::string_view bytes)
{
    // Four lanes of eight bytes, so that the multiplications overlap.
    std::array<std::uint64_t, 4> lane = {k1 + k2, k2, 0, 0 - k1};
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    // 45 bytes take one round of 32 here, one word of 8 below, and leave 5 for `rest`.
    for (; n >= 32; p += 32, n -= 32) {
        for (std::size_t i = 0; i < 4; ++i)
            lane[i] = mix(lane[i], load(p + 8 * i));
    }
    std::uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18);
    for (; n >= 8; p += 8, n -= 8)
        h = mix(h, load(p));
    std::uint64_t rest = 0;
    if (n > 0)
        std::memcpy(&rest, p, n);
    // The length tells apart inputs that differ only in zero bytes at the end: with none or one
    // zero byte `rest` is 0 both times, but 0 or 8 is mixed in.
    h = mix(h, rest ^ (static_cast<std::uint64_t>(bytes.size()) << 3));
    h ^= h >> 33;
    h *= k2;
    h ^= h >> 29;
    return h;
}

bool Record::fits(std::uint64_t file_size) const
{
    // With sizes 1000 and 1200, a length of 1100 fits (cut short while growing or shrinking) and
    // 1201 does not.
    return file_size >= std::min(old_size, new_size) && file_size <= std::max(old_size, new_size);
}

file_sys::Error begin(const std::filesystem::path& journal, std::string_view old_tail, std::uint64_t old_size,
                      std::uint64_t from, unsigned permissions, Draft& out)
{
    out = Draft{file_sys::no_handle, old_size, from, 0};
    // The sum goes only into the header (seal): for a large tail it is taken beside the writing.
    const bool large = old_tail.size() > part_bytes;
    // The destructor of a future from std::async waits for the task, so even the early return
    // below does not leave it reading old_tail.
    std::future<std::uint64_t> sum;
    if (large)
        sum = std::async(std::launch::async, [old_tail] { return checksum(old_tail); });
    else
        out.sum = checksum(old_tail);
    if (file_sys::Error err = file_sys::open(journal, file_sys::Access::Replace, out.handle, permissions))
        return err;
    file_sys::Error err = 0;
    // A tail of 2.5 MiB goes in parts of 1, 1 and 0.5 MiB, with the test step reached twice,
    // between parts.
    for (std::size_t done = 0; err == 0 && done < old_tail.size();) {
        const std::size_t part = std::min(part_bytes, old_tail.size() - done);
        err = file_sys::write_at(out.handle, header_size + done, old_tail.data() + done, part);
        if (err == 0)
            file_sys::start_writeback(out.handle, header_size + done, part);
        done += part;
        if (err == 0 && done < old_tail.size())
            testing::detail::rewrite_step(testing::RewriteStep::JournalPart);
    }
    // The old bytes must be on disk before seal() writes a header that vouches for them.
    if (err == 0)
        err = file_sys::sync(out.handle);
    if (large)
        out.sum = sum.get();
    if (err != 0)
        discard(journal, out);
    return err;
}

file_sys::Error seal(const std::filesystem::path& journal, Draft& draft, std::uint64_t new_size, bool& left_behind)
{
    left_behind = false;
    const std::string head = header(draft, new_size);
    file_sys::Error err = file_sys::write_at(draft.handle, 0, head.data(), head.size());
    if (err == 0)
        err = file_sys::sync(draft.handle);
    file_sys::close(draft.handle);
    draft.handle = file_sys::no_handle;
    if (err == 0) {
        file_sys::sync_folder(journal.parent_path());
        testing::detail::rewrite_step(testing::RewriteStep::JournalWritten);
        return 0;
    }
    // Set only when the removal failed and the journal is still there: exists() gives 0 for a file
    // that is present.
    left_behind = file_sys::remove(journal) != 0 && file_sys::exists(journal) == 0;
    return err;
}

void discard(const std::filesystem::path& journal, Draft& draft)
{
    file_sys::close(draft.handle);
    draft.handle = file_sys::no_handle;
    // Without its header it is never used: left behind, it is removed by the next lock.
    file_sys::remove(journal);
}

file_sys::Error remove(const std::filesystem::path& journal)
{
    if (file_sys::Error err = file_sys::remove(journal))
        return err;
    // Were the removal lost, the journal would later undo this rewrite and whatever came after it.
    file_sys::sync_folder(journal.parent_path());
    return 0;
}

Found read(const std::filesystem::path& journal, Record& out, file_sys::Error& err)
{
    err = 0;
    if (file_sys::exists(journal) != 0)
        return Found::None;
    std::string bytes;
    // The journal may vanish between the exists() check and the opening; that counts as none, with
    // err cleared.
    if ((err = read_whole(journal, bytes)) != 0)
        return file_sys::is_not_found(err) ? (err = 0, Found::None) : Found::Unreadable;
    // The size is tested first, so that the reads at fixed offsets stay inside `bytes`.
    if (bytes.size() < header_size || std::string_view(bytes).substr(0, mark.size()) != mark
        || get(bytes, header_size - 8) != checksum(std::string_view(bytes).substr(0, header_size - 8)))
        return Found::Incomplete;
    out.old_size = get(bytes, mark.size());
    out.new_size = get(bytes, mark.size() + 8);
    out.from = get(bytes, mark.size() + 16);
    const std::uint64_t count = get(bytes, mark.size() + 24);
    const std::uint64_t sum = get(bytes, mark.size() + 32);
    // from > old_size is ruled out before the subtraction, which would wrap. For old size 1000 and
    // from 900, count must be 100 and the journal 156 bytes long. `out` is already partly filled
    // here, so its content means something only with Complete.
    if (out.from > out.old_size || count != out.old_size - out.from || bytes.size() - header_size != count)
        return Found::Incomplete;
    out.old_tail = bytes.substr(header_size);
    if (checksum(out.old_tail) != sum)
        return Found::Incomplete;
    return Found::Complete;
}

} // namespace core::journal
