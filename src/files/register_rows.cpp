#include "files/register_rows.h"

#include <algorithm>


namespace register_file {

std::string_view RowView::operator[](std::size_t i) const { return rows_->value(first_ + static_cast<std::uint32_t>(i)); }

Row RowView::to_row() const
{
    Row row;
    row.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i)
        row.emplace_back((*this)[i]);
    return row;
}

void Rows::append(std::vector<Row>& parsed)
{
    for (auto& row : parsed) {
        spans_.push_back({add_values(row), static_cast<std::uint32_t>(row.size())});
        Row().swap(row);
    }
}

namespace {

// Reading a file in text mode: CR LF and a lone CR become LF, also inside quoted values. Without
// quotes no value holds a line break and the reader takes every line end as it stands.
std::string_view text_of(std::string_view bytes, bool quotes, std::string& translated)
{
    if (!quotes || bytes.find('\r') == std::string_view::npos)
        return bytes;
    translated = core::csv::translate_newlines(bytes);
    return translated;
}

// Just past the line end at or after pos (CR LF, a lone CR or LF); npos when there is none.
std::size_t past_line_end(std::string_view t, std::size_t pos)
{
    std::size_t end = t.find_first_of("\r\n", pos);
    if (end == std::string_view::npos)
        return end;
    return end + (t.compare(end, 2, "\r\n") == 0 ? 2 : 1);
}

// Text holding quotes: from a record start, the end (just past its line feed) of the first record
// that ends at or after min_end; npos when the text ends first. A quote opens a value only at its
// start, as the reader has it, so a line feed inside a quoted value ends no record.
std::size_t record_end(std::string_view t, std::size_t pos, std::size_t min_end)
{
    bool value_start = true;
    while (pos < t.size()) {
        const char c = t[pos];
        if (value_start && c == '"') {
            ++pos;
            for (;;) {
                std::size_t q = t.find('"', pos);
                if (q == std::string_view::npos)
                    return std::string_view::npos; // unterminated: the rest is one value
                if (q + 1 < t.size() && t[q + 1] == '"') {
                    pos = q + 2; // a doubled quote
                    continue;
                }
                pos = q + 1;
                break;
            }
            value_start = false;
        } else if (c == ';') {
            value_start = true;
            ++pos;
        } else if (c == '\n') {
            value_start = true;
            if (++pos >= min_end)
                return pos;
        } else {
            // unquoted text, also after a closing quote: quotes in it are plain characters
            value_start = false;
            pos = t.find_first_of(";\n", pos);
        }
    }
    return std::string_view::npos;
}

// The end of the slice that starts at a record start and holds at least `slice` bytes.
std::size_t slice_end(std::string_view t, std::size_t begin, bool quotes, std::size_t slice)
{
    std::size_t end = quotes ? record_end(t, begin, begin + slice) : past_line_end(t, std::min(begin + slice, t.size()));
    return end == std::string_view::npos ? t.size() : end;
}

} // namespace

Row Rows::parse_first_row(std::string_view bytes)
{
    const bool quotes = bytes.find('"') != std::string_view::npos;
    std::string translated;
    std::string_view t = text_of(bytes, quotes, translated);
    std::size_t end = quotes ? record_end(t, 0, 0) : past_line_end(t, 0);
    auto rows = core::csv::parse(t.substr(0, end));
    return rows.empty() ? Row() : std::move(rows.front());
}

Rows Rows::parse_file(std::string_view bytes, std::size_t slice)
{
    Rows rows;
    rows.assign_file(bytes, slice);
    return rows;
}

void Rows::assign_file(std::string_view bytes, std::size_t slice)
{
    const bool quotes = bytes.find('"') != std::string_view::npos;
    std::string translated;
    std::string_view t = text_of(bytes, quotes, translated);
    // The memory of the previous rows takes the new ones.
    text_.clear();
    ends_.clear();
    spans_.clear();
    text_.reserve(t.size());
    ends_.reserve(t.size() / 8);
    spans_.reserve(t.size() / 64);
    // Slices that end where a record ends read exactly as the whole text does, and only one
    // slice's rows are ever held as separate strings.
    for (std::size_t begin = 0; begin < t.size();) {
        std::size_t end = slice_end(t, begin, quotes, std::max<std::size_t>(slice, 1));
        auto parsed = core::csv::parse(t.substr(begin, end - begin));
        append(parsed);
        begin = end;
    }
}

std::uint32_t Rows::add_values(const Row& row)
{
    auto first = static_cast<std::uint32_t>(ends_.size());
    for (const auto& v : row) {
        text_ += v;
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
    return first;
}

std::string_view Rows::value(std::uint32_t index) const
{
    std::uint32_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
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
    spans_.push_back({add_values(row), static_cast<std::uint32_t>(row.size())});
}

void Rows::replace(std::size_t i, const Row& row)
{
    // The old values stay unused in the text until the next load.
    spans_[i] = {add_values(row), static_cast<std::uint32_t>(row.size())};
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
