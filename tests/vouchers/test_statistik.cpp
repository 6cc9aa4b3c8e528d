/*
 * Runs the monthly voucher statistics against small CSV files and checks both the counts and the
 * text printed on the way. Each file-based test makes a temporary directory the working directory,
 * writes a config.ini naming the voucher file, and only then calls the code, which is handed no
 * path. The parameterised test sends the same file through two routes, reading then counting and
 * counting while reading, and expects identical results. The screen tests capture output around
 * the constructor, because reading and printing happen there, and then compare the table cells.
 */
#include "vouchers/statistik_screen.h"

#include "screens/sharedscreen.h"
#include "support.h"
#include "widgets/data_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

using testsupport::TempDir;

const char* const header = "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\r\n";
// Needed because inside CountCase the name header means the member itself, so the member's default
// value must refer to this text under another name.
const std::string default_header = header;

// Only the voucher path varies between tests. The datenbank.csv named here is never written by the
// tests below.
void write_config(const TempDir& dir, const std::string& qrcodes)
{
    testsupport::write_file(dir / "config.ini",
                            "[API]\nurl = http://127.0.0.1:1\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\n"
                            "path_database = " + (dir / "datenbank.csv").string() + "\npath_qrcodes = " + qrcodes + "\n\n");
}

// Builds one row of six fields with use_date in the fourth place and everything else fixed. The
// line end is included, so rows can be joined with +. The date goes in unquoted, so a semicolon in
// it would shift the later fields.
std::string voucher(const std::string& use_date)
{
    return "u;o;2024-01-01T00:00:00.000Z;" + use_date + ";verwendet;Anwohner persönlich\r\n";
}

// Splits at "\n". A final newline adds no empty entry, so "a\nb\n" gives two lines, and empty text
// gives an empty list, which equals the default of CountCase::lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Sets the process's local time zone for a scope.
class ScopedTimeZone {
public:
    // A null zone leaves the environment alone, and active_ stays false so that the destructor
    // leaves it alone too.
    explicit ScopedTimeZone(const char* zone)
    {
        if (zone == nullptr)
            return;
        active_ = true;
        // The value is copied into a string because the pointer from getenv may no longer hold
        // once the variable is changed.
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        set(zone);
    }
    // When TZ was not set before, saved_ is empty and the variable is removed again rather than
    // left behind with an empty value.
    ~ScopedTimeZone()
    {
        if (active_)
            set(saved_ ? saved_->c_str() : nullptr);
    }
    // A copy would restore the old zone a second time, possibly in the middle of another scope.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    static void set(const char* zone)
    {
#ifdef _WIN32
        // On Windows an empty value removes the variable, which matches unsetenv in the other
        // branch.
        _putenv_s("TZ", zone ? zone : "");
        _tzset();
#else
        if (zone)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
        // The C library takes over a changed TZ for local time only after this call.
        tzset();
#endif
    }
    bool active_ = false;
    std::optional<std::string> saved_;
};

// The members from lines onwards have defaults, so a case may stop after counts. Cases that set
// only header or time_zone use designated initialisers, which must keep the order of declaration.
struct CountCase {
    const char* name;
    std::string rows;
    std::map<std::string, int> counts;
    std::vector<std::string> lines = {}; // what reading and counting print
    std::string header = default_header;
    const char* time_zone = nullptr;
};

// Test listings show the case's name instead of its bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class StatistikCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(StatistikCountTest, CountsUseDatesPerMonth)
{
    const auto& c = GetParam();
    // Locals are destroyed in reverse order, so the time zone and working directory objects end
    // before the directory object does.
    TempDir dir;
    testsupport::ScopedWorkingDir wd(dir.path());
    const ScopedTimeZone zone(c.time_zone);
    write_config(dir, (dir / "qrcodes.csv").string());
    testsupport::write_file(dir / "qrcodes.csv", c.header + c.rows);

    // The rows read and then counted, and counted while they are read: the same counts and lines.
    const std::vector<std::pair<const char*, std::function<std::map<std::string, int>()>>> paths = {
        {"read, then count", [] { return vouchers::statistik::analyze_data(vouchers::statistik::load_qr_data()); }},
        {"count while reading", [] { return vouchers::statistik::count_qr_data().counts; }},
    };
    for (const auto& [path, count] : paths) {
        // Each route gets its own capture, stopped before the checks, so that neither the other
        // route's lines nor failure messages end up in the compared text.
        testsupport::StreamCapture capture;
        const auto counts = count();
        const std::string out = capture.stop();
        // The maps must match exactly: a month without vouchers has to be absent, not present with
        // zero.
        EXPECT_EQ(counts, c.counts) << c.name << ", " << path;
        EXPECT_EQ(lines_of(out), c.lines) << c.name << ", " << path;
    }
}

// The cases fix what counts as a use date: a whole field holding a real calendar day and a
// fraction of one to six digits, so .1 and .123456 count but a missing fraction or .1234567 does
// not. Months are taken in UTC: 23:30 on 31 December is 13:30 on 1 January at fourteen hours
// ahead, yet counts as Dezember. Rows too short to have the field are reported in a printed line,
// while unusable dates are passed over silently. A quoted field may contain semicolons and line
// breaks.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatistikCountTest,
    ::testing::Values(
        CountCase{"two Aprils of different years",
                  voucher("2023-04-02T10:00:00.000Z") + voucher("2024-04-30T10:00:00.000Z"), {{"April", 2}}},
        // Fourteen hours ahead of UTC, where this moment is already New Year's Day.
        CountCase{.name = "31 December 23:30 in a time zone ahead of UTC",
                  .rows = voucher("2023-12-31T23:30:00.000Z"),
                  .counts = {{"Dezember", 1}},
                  .time_zone = "Pacific/Kiritimati"},
        CountCase{"no fraction", voucher("2024-05-01T10:00:00Z"), {}},
        CountCase{"one fraction digit", voucher("2024-05-01T10:00:00.1Z"), {{"Mai", 1}}},
        CountCase{"seven fraction digits", voucher("2024-05-01T10:00:00.1234567Z"), {}},
        CountCase{"text before the stamp", voucher("am 2024-05-01T10:00:00.000Z"), {}},
        CountCase{"text after the stamp", voucher("2024-05-01T10:00:00.000Z Uhr"), {}},
        CountCase{"placeholder", voucher("kein Aktualisierungsdatum"), {}},
        CountCase{"header only", "", {}},
        CountCase{.name = "a header with a timestamp in the fourth place",
                  .rows = voucher("2024-06-01T10:00:00.000Z"),
                  .counts = {{"Juni", 1}},
                  .header = "UUID;OwnerUUID;IssueDate;2024-03-05T09:07:41.123Z;Status;Abholer\r\n"},
        CountCase{"short row and blank line", "a;b;c\r\n\r\n" + voucher("2024-03-01T10:00:00.000Z"), {{"März", 1}},
                  {"Statistik: 2 Zeile(n) der Gutscheindatei ohne Verwendungsdatum wurden nicht gezählt."}},
        CountCase{"no such day", voucher("2024-02-30T10:00:00.000Z"), {}},
        CountCase{"quoted values and every kind of line end",
                  "\"u1\";o;i;2024-07-01T10:00:00.000Z;verwendet;\"Müller;\r\nHans\"\n"
                  "u2;o;i;2024-07-02T10:00:00.000Z;verwendet;x\r"
                  "u3;o;i;\"2024-08-02T10:00:00.000Z\";verwendet;x",
                  {{"Juli", 2}, {"August", 1}}},
        CountCase{"mixed months", voucher("2024-01-15T08:00:00.123456Z") + voucher("2024-03-01T10:00:00.5Z") +
                                      voucher("2022-03-09T11:11:11.11Z"),
                  {{"Januar", 1}, {"März", 2}}}),
    [](const auto& info) {
        std::string n = info.param.name;
        // Test names may hold only letters, digits and underscores, so "no fraction" becomes
        // no_fraction. Case names must still differ after this. The cast matters because isalnum
        // is undefined for negative char values.
        for (auto& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(StatistikTable, ThirteenRowsWithTotal)
{
    // Months absent from the map are filled in with zero, and the last row adds up the counts: 2 +
    // 3 = 5.
    const auto rows = vouchers::statistik::table_rows({{"April", 2}, {"Dezember", 3}});
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[0], (std::pair<std::string, int>{"Januar", 0}));
    EXPECT_EQ(rows[3], (std::pair<std::string, int>{"April", 2}));
    EXPECT_EQ(rows[11], (std::pair<std::string, int>{"Dezember", 3}));
    EXPECT_EQ(rows[12], (std::pair<std::string, int>{"Insgesamt", 5}));
}

TEST(StatistikScreen, AFileWithoutCountsPrintsItsLineAndShowsZeros)
{
    // The printed list has the twelve months but not the Insgesamt row, which appears only in the
    // table.
    const std::string zero_months = "[('Januar', 0), ('Februar', 0), ('März', 0), ('April', 0), ('Mai', 0), "
                                    "('Juni', 0), ('Juli', 0), ('August', 0), ('September', 0), ('Oktober', 0), "
                                    "('November', 0), ('Dezember', 0)]";
    struct Case {
        const char* name;
        // Puts something, or nothing, at the configured path. The expected line is a function as
        // well, because the path exists only once the loop has made its directory.
        std::function<void(const std::filesystem::path&)> arrange;
        std::function<std::string(const std::filesystem::path&)> line;
    };
    const std::vector<Case> cases = {
        {"missing, under any file name", [](const auto&) {}, [](const auto&) { return "qrcodes.csv not found."; }},
        {"empty", [](const auto& path) { testsupport::write_file(path, ""); },
         [](const auto&) { return "Die Gutscheindatei ist leer; die Statistik zählt keine Gutscheine."; }},
#ifndef _WIN32
        {"unreadable", [](const auto& path) { std::filesystem::create_directory(path); },
         [](const auto& path) {
             // A directory in place of the file makes reading fail with EISDIR, and the expected
             // text takes the system's own wording for that error.
             return "Die Gutscheindatei konnte nicht gelesen werden: Die Datei \"" + path.string()
                    + "\" konnte nicht gelesen werden (" + std::generic_category().message(EISDIR) + ").";
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testsupport::ScopedWorkingDir wd(dir.path());
        const auto path = dir / "gutscheine.csv";
        write_config(dir, path.string());
        c.arrange(path);

        testsupport::StreamCapture capture;
        vouchers::StatistikScreen screen;
        const std::string out = capture.stop();

        // Comparing the whole list also shows that nothing else is printed: first the reason, then
        // the months.
        EXPECT_EQ(lines_of(out), (std::vector<std::string>{c.line(path), zero_months}));
        auto* table = screen.data_table();
        ASSERT_EQ(table->row_count(), 13);
        for (int r = 0; r < 13; ++r)
            EXPECT_EQ(table->cell_text(r, 1), "0");
        EXPECT_EQ(table->cell_text(12, 0), "Insgesamt");
    }
}

TEST(StatistikScreen, TableShowsThirteenRowsAndPrintsTheMonths)
{
    TempDir dir;
    testsupport::ScopedWorkingDir wd(dir.path());
    write_config(dir, (dir / "qrcodes.csv").string());
    testsupport::write_file(dir / "qrcodes.csv", std::string(header) + voucher("2024-03-05T09:07:41.123Z") +
                                                     voucher("2023-03-05T09:07:41.123Z") +
                                                     voucher("2024-11-05T09:07:41.123Z") +
                                                     voucher("kein Aktualisierungsdatum"));

    testsupport::StreamCapture capture;
    vouchers::StatistikScreen screen;
    const std::string out = capture.stop();

    EXPECT_NE(out.find("[('Januar', 0), ('Februar', 0), ('März', 2), ('April', 0), ('Mai', 0), ('Juni', 0), "
                       "('Juli', 0), ('August', 0), ('September', 0), ('Oktober', 0), ('November', 1), "
                       "('Dezember', 0)]\n"),
              std::string::npos)
        << out;
    // All four rows are held, including the one without a date, while the total in the table is
    // only 2 + 1 = 3.
    EXPECT_EQ(screen.qr_row_count(), 4u);

    auto* table = screen.findChild<widgets::DataTable*>("data_table");
    // Stops here on a null pointer, since every later line dereferences it.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->header_text(0), "Monat");
    EXPECT_EQ(table->header_text(1), "Verwendet");
    ASSERT_EQ(table->row_count(), 13);
    const QStringList months = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli",
                                "August", "September", "Oktober", "November", "Dezember", "Insgesamt"};
    const QStringList counts = {"0", "0", "2", "0", "0", "0", "0", "0", "0", "0", "1", "0", "3"};
    for (int r = 0; r < 13; ++r) {
        EXPECT_EQ(table->cell_text(r, 0), months[r]);
        EXPECT_EQ(table->cell_text(r, 1), counts[r]);
    }
}

} // namespace
