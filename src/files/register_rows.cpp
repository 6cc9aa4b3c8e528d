#include "files/register_rows.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>


namespace register_file {

namespace {

bool is_special(char c) { return c == ';' || c == '"' || c == '\r' || c == '\n'; }

// The first separator, quote or line-end byte from p on (end when there is none).
const char* find_special(const char* p, const char* end)
{
    while (p != end && !is_special(*p))
        ++p;
    return p;
}

const char* skip_line_end(const char* p, const char* end)
{
    if (*p == '\r' && p + 1 != end && p[1] == '\n')
        return p + 2;
    return p + 1;
}

} // namespace

std::string_view RowView::operator[](std::size_t i) const
{
    const auto index = first_ + static_cast<std::uint32_t>(i);
    const std::uint32_t begin = i == 0 ? begin_ : rows_->ends_[index - 1] + 1;
    return rows_->text_between(begin, rows_->ends_[index]);
}

Row RowView::to_row() const
{
    Row row;
    row.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i)
        row.emplace_back((*this)[i]);
    return row;
}

Row Rows::parse_first_row(std::string_view bytes)
{
    auto rows = core::csv::parse_text_mode(bytes.substr(0, core::csv::record_end(bytes, 0)));
    return rows.empty() ? Row() : std::move(rows.front());
}

Rows Rows::parse_file(std::string_view bytes)
{
    Rows rows;
    rows.assign_file(bytes);
    return rows;
}

void Rows::assign_file(std::string_view bytes)
{
    text_.assign(bytes.begin(), bytes.end());
    index_text();
}

void Rows::assign_file(Bytes&& bytes)
{
    text_ = std::move(bytes);
    index_text();
}

void Rows::index_text()
{
    if (text_.size() >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("register text too long");
    // The memory of the previous rows takes the new ones.
    added_.clear();
    ends_.clear();
    spans_.clear();
    // One pass over the bytes from separator to separator, 64 bytes at a time: a record without
    // quotes is indexed where it lies; only a quoted one is parsed on its own, as text-mode reading
    // sees it. A special byte before `record` belongs to a record already done. The value ends go
    // straight into ends_, grown ahead of them: n are in use.
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* record = begin;
    std::size_t first = 0, n = 0;
    ends_.resize(std::max<std::size_t>(ends_.capacity(), 1024));
    std::uint32_t* out = ends_.data();
    std::size_t room = ends_.size();
    // at a quote or a line-end byte; n and record move past the record
    auto end_record = [this, begin, end](const char* stop, const char* record, std::size_t first, std::size_t& n) {
        if (*stop == '"')
            return begin + add_quoted_record(static_cast<std::size_t>(record - begin), n = first);
        // a blank line holds no values
        if (stop != record)
            ends_[n++] = static_cast<std::uint32_t>(stop - begin);
        spans_.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(n - first),
                          static_cast<std::uint32_t>(record - begin)});
        return skip_line_end(stop, end);
    };
    auto grow = [&](std::size_t more) {
        if (room - n < more) {
            ends_.resize(std::max(2 * room, n + more + 1024));
            out = ends_.data();
            room = ends_.size();
        }
    };
    const char* p = begin;
    for (;; p += 64) {
        p = std::max(p, record);
        if (end - p < 64)
            break;
        std::uint64_t semicolons, stops;
        core::csv::find_specials_64(p, 64, semicolons, stops);
        grow(64);
        for (std::uint64_t all = semicolons | stops; all != 0; all &= all - 1) {
            const int bit = std::countr_zero(all);
            if (p + bit < record)
                continue;
            if ((semicolons >> bit) & 1) {
                out[n++] = static_cast<std::uint32_t>(p + bit - begin);
                continue;
            }
            std::size_t k = n;
            record = end_record(p + bit, record, first, k);
            first = n = k;
            // a quoted record's values may have grown ends_
            out = ends_.data();
            room = ends_.size();
            grow(64);
        }
    }
    for (const char* stop = find_special(std::max(p, record), end); stop != end;
         stop = find_special(std::max(stop + 1, record), end)) {
        grow(1);
        if (*stop == ';') {
            out[n++] = static_cast<std::uint32_t>(stop - begin);
            continue;
        }
        std::size_t k = n;
        record = end_record(stop, record, first, k);
        first = n = k;
        out = ends_.data();
        room = ends_.size();
    }
    // the last line without a line end
    if (record != end) {
        grow(1);
        out[n++] = static_cast<std::uint32_t>(end - begin);
        spans_.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(n - first),
                          static_cast<std::uint32_t>(record - begin)});
    }
    ends_.resize(n);
}

std::size_t Rows::add_quoted_record(std::size_t from, std::size_t& n)
{
    const std::size_t past = core::csv::record_end(text(), from);
    const std::vector<Row> parsed = core::csv::parse_text_mode(text().substr(from, past - from));
    spans_.push_back(parsed.empty() ? Span{static_cast<std::uint32_t>(n), 0, 0} : add_values(parsed.front(), n));
    return past;
}

template <typename Values>
Rows::Span Rows::add_values(const Values& row, std::size_t& n)
{
    const auto base = static_cast<std::uint64_t>(text_.size());
    std::uint64_t grown = base + added_.size();
    for (const auto& v : row)
        grown += std::string_view(v).size() + 1;
    if (grown >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("register text too long");
    const Span span{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(row.size()),
                    static_cast<std::uint32_t>(base + added_.size())};
    if (ends_.size() < n + row.size())
        ends_.resize(n + row.size());
    for (const auto& v : row) {
        added_ += v;
        ends_[n++] = static_cast<std::uint32_t>(base + added_.size());
        added_ += ';';
    }
    return span;
}

std::string_view Rows::text_between(std::uint32_t begin, std::uint32_t end) const
{
    if (begin >= text_.size())
        return std::string_view(added_).substr(begin - text_.size(), end - begin);
    return text().substr(begin, end - begin);
}

std::vector<Row> Rows::to_vector() const
{
    std::vector<Row> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        out.push_back(row(i));
    return out;
}

void Rows::erase_front()
{
    spans_.erase(spans_.begin());
}

void Rows::push_back(const Row& row)
{
    std::size_t n = ends_.size();
    spans_.push_back(add_values(row, n));
}

void Rows::replace(std::size_t i, const Row& row)
{
    // The old values stay unused in the text until the next load.
    std::size_t n = ends_.size();
    spans_[i] = add_values(row, n);
}

std::optional<std::size_t> Rows::find(std::string_view key) const
{
    for (std::size_t i = 0; i < size(); ++i) {
        RowView r = (*this)[i];
        if (!r.empty() && r.front() == key)
            return i;
    }
    return std::nullopt;
}

} // namespace register_file
