#include "register/register_model.h"

#include <QString>
#include <QStringList>
#include <numeric>

namespace register_file {

void append_lower_utf8(std::string& out, std::string_view text)
{
    const std::size_t start = out.size();
    out.append(text);
    const std::size_t n = out.size();
    for (std::size_t i = start; i < n; ++i) {
        auto u = static_cast<unsigned char>(out[i]);
        if (u < 0x80) {
            if (u >= 'A' && u <= 'Z')
                out[i] = static_cast<char>(u + ('a' - 'A'));
            continue;
        }
        // Latin-1 letters (U+0080..U+00FF) are C2/C3 and one continuation byte: À..Þ except ×
        // lower-case by adding 0x20, everything else there has no lower-case form of its own.
        auto next = i + 1 < n ? static_cast<unsigned char>(out[i + 1]) : 0;
        if ((u == 0xC2 || u == 0xC3) && next >= 0x80 && next <= 0xBF) {
            if (u == 0xC3 && next <= 0x9E && next != 0x97)
                out[i + 1] = static_cast<char>(next + 0x20);
            ++i;
            continue;
        }
        // any other letter by the Unicode rules
        QByteArray lowered = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toUtf8();
        out.resize(start);
        out.append(lowered.constData(), static_cast<std::size_t>(lowered.size()));
        return;
    }
}

std::string to_lower_utf8(std::string_view text)
{
    std::string out;
    append_lower_utf8(out, text);
    return out;
}

RegisterModel::RegisterModel(const Row& headers, const Rows& rows, QObject* parent)
    : QAbstractListModel(parent), headers_(headers), rows_(rows)
{
}

int RegisterModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

std::string RegisterModel::joined_text(const RowView& row)
{
    std::string text;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += row[i];
    }
    return text;
}

QVariant RegisterModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const RowView row = rows_[file_row(index.row())];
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

void RegisterModel::show_nothing()
{
    beginResetModel();
    shown_.clear();
    lowered_.clear();
    endResetModel();
}

void RegisterModel::show_all_newest_first()
{
    beginResetModel();
    shown_.resize(rows_.size());
    // newest resident (last line of the file) first
    std::iota(shown_.rbegin(), shown_.rend(), std::uint32_t{0});
    endResetModel();
}

void RegisterModel::invalidate_index()
{
    lowered_.clear();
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
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const RowView row = rows_[i];
        bytes += column < row.size() ? row[column].size() : 0;
    }
    col.text.reserve(bytes);
    col.ends.reserve(rows_.size());
    col.missing.assign(rows_.size(), false);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const RowView row = rows_[i];
        if (column < row.size())
            append_lower_utf8(col.text, row[column]);
        else
            col.missing[i] = true;
        col.ends.push_back(static_cast<std::uint32_t>(col.text.size()));
    }
    return col;
}

void RegisterModel::show_filtered(const std::vector<std::pair<std::string, std::string>>& column_searches)
{
    struct Search {
        const LoweredColumn* column; // null: the column is not in the header, no row matches
        std::string needle;
    };
    std::vector<Search> searches;
    for (const auto& [name, text] : column_searches) {
        if (text.empty())
            continue;
        auto position = column_of(headers_, name);
        searches.push_back({position ? &lowered(*position) : nullptr, to_lower_utf8(text)});
    }

    std::vector<std::uint32_t> shown;
    shown.reserve(searches.empty() ? rows_.size() : rows_.size() / 8);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        bool in = true;
        for (const auto& s : searches) {
            if (s.column == nullptr || s.column->missing[i]) {
                in = false;
                break;
            }
            std::uint32_t begin = i == 0 ? 0 : s.column->ends[i - 1];
            std::string_view value(s.column->text.data() + begin, s.column->ends[i] - begin);
            if (value.find(s.needle) == std::string_view::npos) {
                in = false;
                break;
            }
        }
        if (in)
            shown.push_back(static_cast<std::uint32_t>(i));
    }
    beginResetModel();
    shown_ = std::move(shown);
    endResetModel();
}

int RegisterModel::shown_row_of(const std::string& uuid) const
{
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        const RowView row = rows_[shown_[i]];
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
