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
    // The memory of the previous rows takes the new ones.
    text_.clear();
    ends_.clear();
    spans_.clear();
    text_.reserve(bytes.size());
    // Record by record: a record without quotes goes from the bytes straight into the text; only
    // a quoted one is parsed on its own, as text-mode reading sees it.
    std::vector<std::string_view> values;
    std::vector<Row> parsed;
    for (std::size_t from = 0; from < bytes.size();) {
        const core::csv::RecordView record = core::csv::scan_record(bytes, from, values);
        if (!record.plain) {
            parsed = core::csv::parse_text_mode(bytes.substr(from, record.end - from));
            if (!parsed.empty())
                values.assign(parsed.front().begin(), parsed.front().end());
        }
        spans_.push_back({add_values(values), static_cast<std::uint32_t>(values.size())});
        from = record.end;
    }
}

template <typename Values>
std::uint32_t Rows::add_values(const Values& row)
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
