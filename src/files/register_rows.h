#pragma once

// The register's data rows in memory, in file order: the file's bytes themselves hold the values
// of its plain records, so that 100 000 residents take the file's few megabytes instead of a
// million small strings, and a load copies nothing. Each row keeps as many values as its line held.

#include "core/bytes.h"
#include "core/csv.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace register_file {

using Row = core::csv::Row;
class Rows;

using core::UninitializedAllocator;
// A file's bytes, read into memory that was not cleared first.
using Bytes = core::Bytes;

// One row's values, valid until the rows change.
class RowView {
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t i) const;
    std::string_view front() const { return (*this)[0]; }
    Row to_row() const;

private:
    friend class Rows;
    RowView(const Rows& rows, std::uint32_t first, std::uint32_t count, std::uint32_t begin)
        : rows_(&rows), first_(first), count_(count), begin_(begin)
    {
    }
    const Rows* rows_;
    std::uint32_t first_, count_, begin_;
};

class Rows {
public:
    Rows() = default;
    // All rows of a CSV file's bytes as text-mode reading and core::csv::parse give them: CR LF
    // and a lone CR end a line like LF, also inside quoted values, where they read as LF.
    static Rows parse_file(std::string_view bytes);
    // The same in place of the present rows, in their memory; the second keeps the bytes as the
    // rows' text instead of copying them.
    void assign_file(std::string_view bytes);
    void assign_file(Bytes&& bytes);
    // The first of those rows alone (empty for an empty file).
    static Row parse_first_row(std::string_view bytes);

    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    RowView operator[](std::size_t i) const { return RowView(*this, spans_[i].first, spans_[i].count, spans_[i].begin); }
    Row row(std::size_t i) const { return (*this)[i].to_row(); }
    std::vector<Row> to_vector() const;

    void push_back(const Row& row);
    void erase_front();
    // The row at i takes the new values; its place stays.
    void replace(std::size_t i, const Row& row);
    // The first row whose first value equals key.
    std::optional<std::size_t> find(std::string_view key) const;
    // Calls visit(value, readable) with the value at `column` of the rows from `from` to before
    // `to` in order (empty where the row has fewer values). `readable` bytes may be read from
    // value.data() on, at least value.size(): the rest of the text that holds it, so that short
    // values can be read whole.
    template <typename Visit>
    void for_each_value(std::size_t column, std::size_t from, std::size_t to, Visit&& visit) const;

private:
    friend class RowView;
    struct Span {
        std::uint32_t first; // index of the row's first value in ends_
        std::uint32_t count;
        std::uint32_t begin; // where its first value begins
    };
    void index_text();
    // The record from `from` on, which holds a quote, as its own row; where the next one begins.
    std::size_t add_quoted_record(std::size_t from, std::size_t& n);
    // Puts the values into added_ and their ends into ends_ from n on (n moves past them).
    template <typename Values>
    Span add_values(const Values& row, std::size_t& n);
    std::string_view text_between(std::uint32_t begin, std::uint32_t end) const;
    std::string_view text() const { return {text_.data(), text_.size()}; }

    // Positions count through text_ and then on through added_. The values of a row lie in one of
    // them, one after the other, each followed by one byte that is not part of it (in the file's
    // bytes the separator or line end).
    Bytes text_;                      // the file's bytes
    std::string added_;               // values of quoted records and of rows put in since the load
    // end of every value; the next one in its row begins one byte later
    std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> ends_;
    std::vector<Span> spans_;
};

template <typename Visit>
void Rows::for_each_value(std::size_t column, std::size_t from, std::size_t to, Visit&& visit) const
{
    const char* const text = text_.data();
    const std::size_t text_size = text_.size();
    for (std::size_t row = from; row < to; ++row) {
        const Span& span = spans_[row];
        if (column >= span.count) {
            visit(std::string_view(), std::size_t{0});
            continue;
        }
        const std::uint32_t index = span.first + static_cast<std::uint32_t>(column);
        const std::uint32_t begin = column == 0 ? span.begin : ends_[index - 1] + 1;
        const std::uint32_t size = ends_[index] - begin;
        if (begin < text_size) {
            visit(std::string_view(text + begin, size), text_size - begin);
        } else {
            const std::size_t at = begin - text_size;
            visit(std::string_view(added_.data() + at, size), added_.size() - at);
        }
    }
}

} // namespace register_file
