#include "register/register_model.h"

#include "core/text.h"

#include "core/console.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <numeric>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace register_file {

namespace {

// Lower-cases text into out, byte for byte, as long as it holds only ASCII and Latin-1: false at
// the first other character, which needs the Unicode rules.
bool lower_latin1(std::string_view text, char* out)
{
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
            out[i] = static_cast<char>(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u);
            continue;
        }
        // Latin-1 letters (U+0080..U+00FF) are C2/C3 and one continuation byte: À..Þ except ×
        // lower-case by adding 0x20, everything else there has no lower-case form of its own.
        auto next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((u != 0xC2 && u != 0xC3) || next < 0x80 || next > 0xBF)
            return false;
        out[i] = static_cast<char>(u);
        out[i + 1] = static_cast<char>(u == 0xC3 && next <= 0x9E && next != 0x97 ? next + 0x20 : next);
        ++i;
    }
    return true;
}

} // namespace

void append_lower_utf8(std::string& out, std::string_view text)
{
    const std::size_t start = out.size();
    out.resize(start + text.size());
    if (lower_latin1(text, out.data() + start))
        return;
    // any other letter by the Unicode rules
    QByteArray lowered = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toUtf8();
    out.resize(start);
    out.append(lowered.constData(), static_cast<std::size_t>(lowered.size()));
}

std::string to_lower_utf8(std::string_view text)
{
    std::string out;
    append_lower_utf8(out, text);
    return out;
}

RegisterModel::RegisterModel(QObject* parent) : QAbstractListModel(parent) {}

void RegisterModel::load_csv_data()
{
    const auto path = to_path(read_config().path_database);
    Bytes bytes = read_bytes_locked(path);
    Row new_headers = header_of(std::string_view(bytes.data(), bytes.size()), path);
    core::console::line("CSV Headers: " + core::console::repr(new_headers));
    // Nothing can fail from here on; the new rows take the memory of the old ones.
    beginResetModel();
    shown_.clear();
    forget_search_index();
    original_data_.assign_file(std::move(bytes));
    original_data_.erase_front();
    headers_ = std::move(new_headers);
#if defined(__GLIBC__)
    // The previous rows' text leaves a hole in the middle of the heap that the allocator would keep.
    malloc_trim(0);
#endif
    show_all_newest_first();
    endResetModel();
}

void RegisterModel::save_row(const Row& row)
{
    if (!replace_row(to_path(read_config().path_database), row))
        throw RegisterError("Der Datensatz ist in der Registerdatei nicht mehr vorhanden.");
}

void RegisterModel::save_to_csv(const std::string& uuid)
{
    if (auto row = find_row(uuid))
        save_row(*row);
}

void RegisterModel::add_entry(const Row& row)
{
    append_row(to_path(read_config().path_database), row);
    forget_search_index();
    original_data_.push_back(row);
    update_table();
}

std::optional<Row> RegisterModel::find_row(const std::string& uuid) const
{
    if (auto i = original_data_.find(uuid))
        return original_data_.row(*i);
    return std::nullopt;
}

bool RegisterModel::replace_entry(const Row& row)
{
    auto i = row.empty() ? std::nullopt : original_data_.find(row.front());
    if (!i)
        return false;
    forget_search_index();
    original_data_.replace(*i, row);
    update_table();
    return true;
}

int RegisterModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QModelIndex RegisterModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || column != 0 || row < 0 || static_cast<std::size_t>(row) >= shown_.size())
        return {};
    return createIndex(row, column);
}

std::string RegisterModel::joined_text(const RowView& row) { return core::text::join(row, ", "); }

QVariant RegisterModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const RowView row = original_data_[file_row(index.row())];
    auto qs = [](std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); };
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(joined_text(row));
    case UuidRole:
        return row.empty() ? QString() : qs(row.front());
    case ValuesRole: {
        QStringList values;
        values.reserve(static_cast<qsizetype>(row.size()));
        for (std::size_t i = 0; i < row.size(); ++i)
            values << qs(row[i]);
        return values;
    }
    case SelectedRole:
        return selected_ && !row.empty() && row.front() == *selected_;
    case FileRowRole:
        return static_cast<int>(file_row(index.row()));
    default:
        return {};
    }
}

void RegisterModel::show_all_newest_first()
{
    shown_.resize(original_data_.size());
    // newest resident (last line of the file) first
    std::iota(shown_.rbegin(), shown_.rend(), std::uint32_t{0});
}

void RegisterModel::update_table()
{
    beginResetModel();
    show_all_newest_first();
    endResetModel();
}

const RegisterModel::LoweredColumn& RegisterModel::lowered(std::size_t column) const
{
    if (lowered_.size() <= column)
        lowered_.resize(column + 1);
    auto& slot = lowered_[column];
    if (slot)
        return *slot;
    slot = std::make_unique<LoweredColumn>();
    LoweredColumn& col = *slot;
    // Grown ahead and written in place: pages never written cost no memory.
    const std::size_t rows = original_data_.size();
    col.text.resize(16 * rows + 64);
    col.ends.resize(rows);
    std::size_t k = 0;
    std::string unicode;
    for (std::size_t i = 0; i < rows; ++i) {
        const RowView row = original_data_[i];
        const std::string_view value = column < row.size() ? row[column] : std::string_view();
        if (col.text.size() - k < value.size())
            col.text.resize(std::max(2 * col.text.size(), k + value.size()));
        if (lower_latin1(value, col.text.data() + k)) {
            k += value.size();
        } else {
            unicode.clear();
            append_lower_utf8(unicode, value);
            if (col.text.size() - k < unicode.size())
                col.text.resize(std::max(2 * col.text.size(), k + unicode.size()));
            std::copy(unicode.begin(), unicode.end(), col.text.begin() + static_cast<std::ptrdiff_t>(k));
            k += unicode.size();
        }
        col.ends[i] = static_cast<std::uint32_t>(k);
    }
    col.text.resize(k);
    return col;
}

void RegisterModel::forget_search_index()
{
    lowered_.clear();
    last_filter_.reset();
}

void RegisterModel::filter_table(const std::vector<std::pair<std::string, std::string>>& column_searches)
{
    constexpr std::size_t no_column = static_cast<std::size_t>(-1);
    LastFilter filter;
    for (const auto& [name, text] : column_searches) {
        if (text.empty())
            continue;
        auto position = column_of(headers_, name);
        filter.searches.emplace_back(position ? *position : no_column, to_lower_utf8(text));
    }
    // A row that holds a text holds every part of it: when each previous search text is part of
    // a new one in the same column, only the previous matches can match now.
    auto narrows = [&](const LastFilter& last) {
        return std::all_of(last.searches.begin(), last.searches.end(), [&](const auto& before) {
            return std::any_of(filter.searches.begin(), filter.searches.end(), [&](const auto& now) {
                return now.first == before.first && now.second.find(before.second) != std::string::npos;
            });
        });
    };
    const std::vector<std::uint32_t>* candidates = last_filter_ && narrows(*last_filter_) ? &last_filter_->matches : nullptr;

    struct Search {
        const LoweredColumn* column; // null: the column is not in the header, no row matches
        std::string_view needle;
    };
    std::vector<Search> searches;
    for (const auto& [position, needle] : filter.searches)
        searches.push_back({position == no_column ? nullptr : &lowered(position), needle});
    // A row without the value has no bytes in its column and holds no search text.
    auto holds = [](const Search& s, std::size_t i) {
        if (s.column == nullptr)
            return false;
        const std::uint32_t begin = i == 0 ? 0 : s.column->ends[i - 1];
        return std::string_view(s.column->text.data() + begin, s.column->ends[i] - begin).find(s.needle) != std::string_view::npos;
    };
    auto holds_rest = [&](std::size_t i) {
        return std::all_of(searches.begin() + 1, searches.end(), [&](const Search& s) { return holds(s, i); });
    };

    std::vector<std::uint32_t>& shown = filter.matches;
    if (searches.empty()) {
        shown.resize(original_data_.size());
        std::iota(shown.begin(), shown.end(), std::uint32_t{0});
    } else if (candidates) {
        shown.reserve(candidates->size());
        for (std::uint32_t i : *candidates) {
            if (holds(searches.front(), i) && holds_rest(i))
                shown.push_back(i);
        }
    } else if (searches.front().column != nullptr) {
        // The first search runs over its whole column at once; each place found is then the row
        // whose value holds it, unless it runs on into the next value.
        const LoweredColumn& col = *searches.front().column;
        const std::string_view text(col.text.data(), col.text.size()), needle = searches.front().needle;
        std::size_t row = 0;
        for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at)) {
            while (col.ends[row] <= at)
                ++row;
            if (at + needle.size() > col.ends[row]) {
                ++at;
                continue;
            }
            if (holds_rest(row))
                shown.push_back(static_cast<std::uint32_t>(row));
            at = col.ends[row];
        }
    }
    beginResetModel();
    shown_ = shown;
    endResetModel();
    last_filter_ = std::move(filter);
}

int RegisterModel::shown_row_of(const std::string& uuid) const
{
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        const RowView row = original_data_[shown_[i]];
        if (!row.empty() && row.front() == uuid)
            return static_cast<int>(i);
    }
    return -1;
}

void RegisterModel::set_selected_uuid(std::optional<std::string> uuid)
{
    selected_ = std::move(uuid);
    if (!shown_.empty())
        emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

} // namespace register_file
