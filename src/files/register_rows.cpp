#include "files/register_rows.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace register_file {

namespace {

bool is_special(char c) { return c == ';' || c == '"' || c == '\r' || c == '\n'; }

// The first separator, quote or line-end byte from p on (end when there is none).
const char* find_special(const char* p, const char* end)
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i semicolon = _mm_set1_epi8(';'), quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, semicolon), _mm_cmpeq_epi8(v, quote)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)))
            return p + std::countr_zero(mask);
    }
#endif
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
    text_.assign(bytes);
    index_text();
}

void Rows::assign_file(std::string&& bytes)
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
    // One pass over the bytes from separator to separator: a record without quotes is indexed
    // where it lies; only a quoted one is parsed on its own, as text-mode reading sees it.
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    auto at = [begin](const char* p) { return static_cast<std::uint32_t>(p - begin); };
    std::vector<Row> parsed;
    for (const char* record = begin; record != end;) {
        const auto first = static_cast<std::uint32_t>(ends_.size());
        for (const char* value = record;;) {
            const char* stop = find_special(value, end);
            if (stop != end && *stop == ';') {
                ends_.push_back(at(stop));
                value = stop + 1;
                continue;
            }
            if (stop != end && *stop == '"') {
                ends_.resize(first);
                const std::size_t past = core::csv::record_end(text_, at(record));
                parsed = core::csv::parse_text_mode(std::string_view(text_).substr(at(record), past - at(record)));
                spans_.push_back(parsed.empty() ? Span{first, 0, 0} : add_values(parsed.front()));
                record = begin + past;
                break;
            }
            // a line end, or the end of the last line; a blank line holds no values
            if (stop != record)
                ends_.push_back(at(stop));
            spans_.push_back({first, static_cast<std::uint32_t>(ends_.size()) - first, at(record)});
            record = stop == end ? end : skip_line_end(stop, end);
            break;
        }
    }
}

template <typename Values>
Rows::Span Rows::add_values(const Values& row)
{
    const auto base = static_cast<std::uint64_t>(text_.size());
    std::uint64_t grown = base + added_.size();
    for (const auto& v : row)
        grown += std::string_view(v).size() + 1;
    if (grown >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("register text too long");
    const Span span{static_cast<std::uint32_t>(ends_.size()), static_cast<std::uint32_t>(row.size()),
                    static_cast<std::uint32_t>(base + added_.size())};
    for (const auto& v : row) {
        added_ += v;
        ends_.push_back(static_cast<std::uint32_t>(base + added_.size()));
        added_ += ';';
    }
    return span;
}

std::string_view Rows::text_between(std::uint32_t begin, std::uint32_t end) const
{
    if (begin >= text_.size())
        return std::string_view(added_).substr(begin - text_.size(), end - begin);
    return std::string_view(text_).substr(begin, end - begin);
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

void Rows::push_back(const Row& row) { spans_.push_back(add_values(row)); }

void Rows::replace(std::size_t i, const Row& row)
{
    // The old values stay unused in the text until the next load.
    spans_[i] = add_values(row);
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
