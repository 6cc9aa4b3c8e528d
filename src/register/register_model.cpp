#include "register/register_model.h"

#include "core/parallel.h"
#include "core/simd.h"
#include "core/text.h"

#include "core/console.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace register_file {

namespace {

// Eight ASCII bytes lower-cased at once (every byte below 0x80).
inline std::uint64_t lower_ascii8(std::uint64_t w)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    const std::uint64_t at_least_a = w + 0x3f * ones; // high bit set from 'A' (0x41) on
    const std::uint64_t beyond_z = w + 0x25 * ones;   // high bit set from '[' (0x5B) on
    return w | (((at_least_a & ~beyond_z) & 0x80 * ones) >> 2);
}

// Lower-cases text into out as long as it holds only ASCII and Latin-1: false at the first
// other character, which needs the Unicode rules.
bool lower_latin1(std::string_view text, char* out)
{
    const char* const p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        if ((w & 0x8080808080808080) != 0)
            break;
        w = lower_ascii8(w);
        std::memcpy(out + i, &w, sizeof w);
    }
    for (; i < n; ++i) {
        auto u = static_cast<unsigned char>(p[i]);
        if (u < 0x80) {
            out[i] = static_cast<char>(static_cast<unsigned>(u - 'A') < 26u ? u + ('a' - 'A') : u);
            continue;
        }
        // Latin-1 letters (U+0080..U+00FF) are C2/C3 and one continuation byte: À..Þ except ×
        // lower-case by adding 0x20, everything else there has no lower-case form of its own.
        auto next = i + 1 < n ? static_cast<unsigned char>(p[i + 1]) : 0;
        if ((u != 0xC2 && u != 0xC3) || next < 0x80 || next > 0xBF)
            return false;
        out[i] = static_cast<char>(u);
        out[i + 1] = static_cast<char>(u == 0xC3 && next <= 0x9E && next != 0x97 ? next + 0x20 : next);
        ++i;
    }
    return true;
}

// The same for a value of at most 16 bytes with 16 readable, all at once; out takes 16 bytes.
// False (nothing decided) for any other value and for a character beyond Latin-1.
bool lower_latin1_short(std::string_view text, std::size_t readable, char* out)
{
#if TELVA_SSE2
    const std::size_t n = text.size();
    if (n > 16 || readable < 16)
        return false;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    auto bytes = [](unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); };
    const __m128i c3 = _mm_cmpeq_epi8(v, bytes(0xC3));
    const __m128i latin1_lead = _mm_or_si128(_mm_cmpeq_epi8(v, bytes(0xC2)), c3);
    const __m128i any_lead = _mm_cmpeq_epi8(_mm_max_epu8(v, bytes(0xC0)), v);
    const unsigned in_text = static_cast<unsigned>((std::uint32_t{1} << n) - 1);
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(latin1_lead, any_lead))) & in_text) != 0)
        return false;
    const __m128i ascii_upper = _mm_and_si128(_mm_cmpgt_epi8(v, bytes('A' - 1)), _mm_cmplt_epi8(v, bytes('Z' + 1)));
    // after C3, the bytes 80..9E except 97 (signed: below 9F) are the letters À..Þ
    const __m128i latin1_upper = _mm_andnot_si128(_mm_cmpeq_epi8(v, bytes(0x97)),
                                                  _mm_and_si128(_mm_slli_si128(c3, 1), _mm_cmplt_epi8(v, bytes(0x9F))));
    const __m128i lowered = _mm_or_si128(v, _mm_and_si128(_mm_or_si128(ascii_upper, latin1_upper), bytes(0x20)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowered);
    return true;
#else
    (void)text;
    (void)readable;
    (void)out;
    return false;
#endif
}

// Finds a lower-cased search text in lower-cased values. A short value is looked at in two
// loads: the places where the text's first and last bytes both fit are the only ones to compare.
class Needle {
public:
    explicit Needle(std::string_view text) : text_(text)
    {
#if TELVA_SSE2
        first_ = _mm_set1_epi8(text.front());
        last_ = _mm_set1_epi8(text.back());
#endif
    }
    // Whether value holds the text; `readable` bytes may be read from value.data(). Kept small
    // enough to sit in the loop over the rows.
    [[gnu::always_inline]] bool in(std::string_view value, std::size_t readable) const
    {
#if TELVA_SSE2
        const std::size_t n = value.size(), m = text_.size();
        if (n > 16 || readable < 16 + m)
            return in_long(value);
        if (m > n)
            return false;
        const char* const p = value.data();
        const __m128i first = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first_);
        const __m128i last = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1)), last_);
        const auto places = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first, last))) & ((2u << (n - m)) - 1);
        return m <= 2 ? places != 0 : places != 0 && in_places(p, places);
#else
        (void)readable;
        return in_long(value);
#endif
    }

private:
    [[gnu::noinline]] bool in_long(std::string_view value) const { return value.find(text_) != std::string_view::npos; }
    [[gnu::noinline]] bool in_places(const char* p, unsigned places) const
    {
        for (; places != 0; places &= places - 1) {
            if (std::memcmp(p + std::countr_zero(places) + 1, text_.data() + 1, text_.size() - 2) == 0)
                return true;
        }
        return false;
    }

    std::string_view text_;
#if TELVA_SSE2
    __m128i first_, last_;
#endif
};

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

namespace {

// Rows per part of a pass that runs in parts at once.
constexpr std::size_t rows_per_part = 65536;

// The lower-cased values of one column's rows from `from` to before `to`, end to end.
struct LoweredPart {
    Bytes text;
    std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> ends; // from the part's start
    std::size_t size = 0;
};

void lower_part(const Rows& rows, std::size_t column, std::size_t from, std::size_t to, LoweredPart& part)
{
    // Grown ahead and written in place: pages never written cost no memory. Each value is
    // written with up to 16 bytes beyond it, which the next one overwrites.
    part.text.resize(16 * (to - from) + 64);
    part.ends.resize(to - from);
    std::size_t k = 0, i = 0;
    std::string unicode;
    rows.for_each_value(column, from, to, [&](std::string_view value, std::size_t readable) {
        if (part.text.size() - k < value.size() + 16)
            part.text.resize(std::max(2 * part.text.size(), k + value.size() + 16));
        char* const out = part.text.data() + k;
        if (lower_latin1_short(value, readable, out) || lower_latin1(value, out)) {
            k += value.size();
        } else {
            unicode.clear();
            append_lower_utf8(unicode, value);
            if (part.text.size() - k < unicode.size() + 16)
                part.text.resize(std::max(2 * part.text.size(), k + unicode.size() + 16));
            std::copy(unicode.begin(), unicode.end(), part.text.begin() + static_cast<std::ptrdiff_t>(k));
            k += unicode.size();
        }
        part.ends[i++] = static_cast<std::uint32_t>(k);
    });
    part.size = k;
}

} // namespace

const RegisterModel::LoweredColumn& RegisterModel::lowered(std::size_t column) const
{
    if (lowered_.size() <= column)
        lowered_.resize(column + 1);
    auto& slot = lowered_[column];
    if (slot)
        return *slot;
    auto col = std::make_unique<LoweredColumn>();
    const std::size_t rows = original_data_.size();
    const std::size_t parts = core::parts_for(rows, rows_per_part);
    std::vector<LoweredPart> pieces(parts);
    std::vector<std::size_t> firsts(parts);
    core::in_parts(rows, parts, [&](std::size_t p, std::size_t from, std::size_t to) {
        firsts[p] = from;
        lower_part(original_data_, column, from, to, pieces[p]);
    });
    std::size_t size = 0;
    if (parts == 1) {
        col->text = std::move(pieces[0].text);
        col->ends = std::move(pieces[0].ends);
        size = pieces[0].size;
    } else {
        std::vector<std::size_t> offsets(parts);
        for (std::size_t p = 0; p < parts; ++p) {
            offsets[p] = size;
            size += pieces[p].size;
        }
        col->text.resize(size + slack);
        col->ends.resize(rows);
        core::in_parts(rows, parts, [&](std::size_t p, std::size_t, std::size_t) {
            const LoweredPart& piece = pieces[p];
            std::memcpy(col->text.data() + offsets[p], piece.text.data(), piece.size);
            const auto offset = static_cast<std::uint32_t>(offsets[p]);
            std::uint32_t* out = col->ends.data() + firsts[p];
            for (std::uint32_t end : piece.ends)
                *out++ = end + offset;
        });
    }
    col->text.resize(size + slack);
    std::fill(col->text.begin() + static_cast<std::ptrdiff_t>(size), col->text.end(), '\0');
    slot = std::move(col);
    return *slot;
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
    // (after a filter without texts, every row is a candidate: looking at all of them in order is quicker)
    const auto* candidates =
        last_filter_ && !last_filter_->searches.empty() && narrows(*last_filter_) ? &last_filter_->matches : nullptr;

    struct Search {
        const LoweredColumn* column; // null: the column is not in the header, no row matches
        Needle needle;
    };
    std::vector<Search> searches;
    for (const auto& [position, needle] : filter.searches)
        searches.push_back({position == no_column ? nullptr : &lowered(position), Needle(needle)});
    // A row without the value has no bytes in its column and holds no search text.
    auto holds = [](const Search& s, std::size_t i) {
        if (s.column == nullptr)
            return false;
        const std::uint32_t begin = i == 0 ? 0 : s.column->ends[i - 1];
        return s.needle.in(std::string_view(s.column->text.data() + begin, s.column->ends[i] - begin), s.column->text.size() - begin);
    };
    auto holds_rest = [&](std::size_t i) {
        return std::all_of(searches.begin() + 1, searches.end(), [&](const Search& s) { return holds(s, i); });
    };

    // Every row looked at is written in the next place and kept there only when it matches: no
    // branch per row to guess wrong.
    auto& shown = filter.matches;
    auto keep_matches = [&](std::size_t n, auto row_at) {
        const Search& first = searches.front();
        const char* const text = first.column->text.data();
        const std::size_t size = first.column->text.size();
        const std::uint32_t* const ends = first.column->ends.data();
        const bool more = searches.size() > 1;
        shown.resize(n);
        // each part keeps its matches at the front of its own range, which then move together
        std::vector<std::size_t> firsts(core::parts_for(n, rows_per_part)), counts(firsts.size());
        core::in_parts(n, firsts.size(), [&](std::size_t p, std::size_t from, std::size_t to) {
            std::uint32_t* const out = shown.data() + from;
            std::size_t count = 0;
            for (std::size_t k = from; k < to; ++k) {
                const std::uint32_t i = row_at(k);
                const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
                out[count] = i;
                const bool hit = first.needle.in(std::string_view(text + begin, ends[i] - begin), size - begin);
                count += hit && (!more || holds_rest(i)) ? 1 : 0;
            }
            firsts[p] = from;
            counts[p] = count;
        });
        std::size_t kept = counts[0];
        for (std::size_t p = 1; p < firsts.size(); ++p) {
            std::memmove(shown.data() + kept, shown.data() + firsts[p], counts[p] * sizeof(std::uint32_t));
            kept += counts[p];
        }
        shown.resize(kept);
    };
    if (searches.empty()) {
        shown.resize(original_data_.size());
        std::iota(shown.begin(), shown.end(), std::uint32_t{0});
    } else if (searches.front().column == nullptr) {
        // a column the header lacks: no row matches
    } else if (candidates) {
        keep_matches(candidates->size(), [c = candidates->data()](std::size_t k) { return c[k]; });
    } else {
        keep_matches(original_data_.size(), [](std::size_t k) { return static_cast<std::uint32_t>(k); });
    }
    beginResetModel();
    shown_.assign(shown.begin(), shown.end());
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
