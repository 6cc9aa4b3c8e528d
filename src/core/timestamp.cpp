#include "core/timestamp.h"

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

} // namespace

std::optional<ServiceTimestamp> parse_service_timestamp(std::string_view text)
{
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

    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month))
        return std::nullopt;
    if (t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    return t;
}

} // namespace core
