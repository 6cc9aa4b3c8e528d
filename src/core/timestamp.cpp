#include "core/timestamp.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace core {

namespace {

class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    // Letters match in either case ("t", "z").
    bool literal(char c)
    {
        if (pos_ < s_.size() && (s_[pos_] == c || (c >= 'A' && c <= 'Z' && s_[pos_] == c - 'A' + 'a'))) {
            ++pos_;
            return true;
        }
        return false;
    }

    // min..max digits, greedy.
    std::optional<int> digits(int min, int max)
    {
        int value = 0, n = 0;
        while (n < max && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
            value = value * 10 + (s_[pos_] - '0');
            ++pos_;
            ++n;
        }
        if (n < min)
            return std::nullopt;
        return value;
    }

    // A month, day, hour, minute or second: one or two digits, or a blank and a single digit
    // (" 5", never " 15").
    std::optional<int> field()
    {
        if (!literal(' '))
            return digits(1, 2);
        auto value = digits(1, 1);
        if (!value || next_is_digit())
            return std::nullopt;
        return value;
    }

    size_t pos() const { return pos_; }
    bool at_end() const { return pos_ == s_.size(); }

private:
    bool next_is_digit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }

    std::string_view s_;
    size_t pos_ = 0;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

bool in_range(const ServiceTimestamp& t)
{
    // Every month has 28 days: the month's length is looked up only past them.
    return t.year >= 1 && t.month >= 1 && t.month <= 12 && t.day >= 1 && (t.day <= 28 || t.day <= days_in_month(t.year, t.month))
           && t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// The form the service writes, "2024-03-05T09:07:41.123Z", read at its fixed places and checked
// eight bytes at a time: a large voucher file holds little else. False for any other form.
constexpr std::string_view usual_shape = "dddd-dd-ddTdd:dd:dd.dddZ";

// Per eight bytes of the shape: the bytes that must be digits, and the others as they must be.
struct ShapeWord {
    std::uint64_t digits = 0, fixed = 0;
};
constexpr std::array<ShapeWord, 3> make_shape_words()
{
    std::array<ShapeWord, 3> words{};
    for (std::size_t i = 0; i < usual_shape.size(); ++i) {
        const unsigned shift = 8 * (i % 8);
        if (usual_shape[i] == 'd')
            words[i / 8].digits |= std::uint64_t{0xFF} << shift;
        else
            words[i / 8].fixed |= std::uint64_t{static_cast<unsigned char>(usual_shape[i])} << shift;
    }
    return words;
}
constexpr std::array<ShapeWord, 3> shape_words = make_shape_words();

inline std::uint64_t shape_word(std::string_view s, std::size_t w)
{
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, s.data() + 8 * w, sizeof word);
    } else {
        for (std::size_t i = 8; i-- > 0;)
            word = word << 8 | static_cast<unsigned char>(s[8 * w + i]);
    }
    return word;
}

// Whether the eight bytes at word w fit the shape; all three are checked before one branch.
inline bool fits_shape(std::uint64_t word, const ShapeWord& shape)
{
    constexpr std::uint64_t highs = 0xF0F0F0F0F0F0F0F0ull, lows = 0x0F0F0F0F0F0F0F0Full;
    constexpr std::uint64_t threes = 0x3030303030303030ull, sixes = 0x0606060606060606ull;
    // A digit is 0x30 to 0x39: high half 3, low half at most 9 (adding 6 stays below 0x10).
    return (((word & ~shape.digits) ^ shape.fixed) | ((word & shape.digits & highs) ^ (threes & shape.digits))
            | (((word & shape.digits & lows) + (sixes & shape.digits)) & highs))
           == 0;
}

bool read_usual_form(std::string_view s, ServiceTimestamp& t)
{
    if (s.size() != usual_shape.size())
        return false;
    if (!(fits_shape(shape_word(s, 0), shape_words[0]) & fits_shape(shape_word(s, 1), shape_words[1])
          & fits_shape(shape_word(s, 2), shape_words[2])))
        return false;
    auto digit = [&](std::size_t at) { return s[at] - '0'; };
    auto two = [&](std::size_t at) { return digit(at) * 10 + digit(at + 1); };
    t.year = two(0) * 100 + two(2);
    t.month = two(5);
    t.day = two(8);
    t.hour = two(11);
    t.minute = two(14);
    t.second = two(17);
    t.microsecond = (digit(20) * 100 + two(21)) * 1000;
    return true;
}

} // namespace

std::optional<ServiceTimestamp> parse_service_timestamp(std::string_view text)
{
    ServiceTimestamp usual{};
    if (read_usual_form(text, usual))
        return in_range(usual) ? std::optional(usual) : std::nullopt;
    Scanner sc(text);
    ServiceTimestamp t{};
    auto year = sc.digits(4, 4);
    if (!year || !sc.literal('-'))
        return std::nullopt;
    auto month = sc.field();
    if (!month || !sc.literal('-'))
        return std::nullopt;
    auto day = sc.field();
    if (!day || !sc.literal('T'))
        return std::nullopt;
    auto hour = sc.field();
    if (!hour || !sc.literal(':'))
        return std::nullopt;
    auto minute = sc.field();
    if (!minute || !sc.literal(':'))
        return std::nullopt;
    auto second = sc.field();
    if (!second || !sc.literal('.'))
        return std::nullopt;
    size_t fraction_start = sc.pos();
    auto fraction = sc.digits(1, 6);
    if (!fraction)
        return std::nullopt;
    int fraction_digits = static_cast<int>(sc.pos() - fraction_start);
    if (!sc.literal('Z') || !sc.at_end())
        return std::nullopt;

    t.year = *year;
    t.month = *month;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    t.second = *second;
    t.microsecond = *fraction;
    for (int i = fraction_digits; i < 6; ++i)
        t.microsecond *= 10;

    if (!in_range(t))
        return std::nullopt;
    return t;
}

} // namespace core
