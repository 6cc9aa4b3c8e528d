/*
 * Counts the voucher file's rows by the calendar month of their use date and shows the result as a
 * table. The screen's constructor drives it: count_qr_data passes the file through a MonthCounter,
 * table_rows turns the sparse month map into a fixed list, and that list goes to the console and
 * the table widget. load_qr_data followed by analyze_data takes the other route, with the rows
 * held in memory. Both routes read through guarded_read, which turns file and configuration errors
 * into console lines, so the screen is built even without a readable file.
 */
#include "vouchers/statistik_screen.h"

#include "core/config.h"
#include "core/console.h"
#include "core/file_lock.h"
#include "core/timestamp.h"
#include "files/voucher_file.h"
#include "screens/sharedscreen.h"
#include "screens/sidebar.h"
#include "widgets/data_table.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vouchers {

namespace statistik {

Config read_config()
{
    const auto config = core::load_config(false);
    // The braces fill Config by position. Swapping the two paths would still compile, so this
    // order must follow the struct's declaration.
    return {config.get("API", "url"), core::read_proxies(config), config.get("DATABASE", "path_database"),
            config.get("DATABASE", "path_qrcodes")};
}

namespace {

// Runs a read of the voucher file, which returns its number of data rows; a missing, unreadable
// or empty file and a faulty configuration give their console lines.
template <typename Read>
void guarded_read(Read&& read)
{
    // Exceptions other than the two types caught below pass through to the caller.
    try {
        const auto path = voucher_file::to_path(read_config().path_qrcodes);
        const std::size_t rows = read(path);
        // Zero rows alone does not mean an empty file: one with only a header also gives 0 but has
        // a size above 0, so it prints nothing. The error code keeps a file that vanished after
        // the read from throwing here.
        std::error_code ec;
        if (rows == 0 && std::filesystem::file_size(path, ec) == 0 && !ec)
            core::console::line("Die Gutscheindatei ist leer; die Statistik zählt keine Gutscheine.");
    } catch (const core::FileError& e) {
        if (e.not_found())
            core::console::line("qrcodes.csv not found.");
        else
            core::console::line("Die Gutscheindatei konnte nicht gelesen werden: " + std::string(e.what()));
    } catch (const core::ConfigError& e) {
        core::console::line("Die Statistik konnte nicht geladen werden: " + std::string(e.what()));
    }
}

// Used vouchers per month, one row at a time.
class MonthCounter : public voucher_file::ValueTally {
public:
    std::unique_ptr<voucher_file::ValueTally> empty() const override { return std::make_unique<MonthCounter>(); }
    void add(std::optional<std::string_view> use_date) override { add_use_date(use_date); }
    void merge(voucher_file::ValueTally& later) override
    {
        // The cast is unchecked: later must be a MonthCounter, as the ones made by empty() are.
        // Merging is plain addition, so the totals do not depend on how the rows were divided.
        const auto& other = static_cast<const MonthCounter&>(later);
        for (std::size_t m = 0; m < months_.size(); ++m)
            months_[m] += other.months_[m];
        short_rows_ += other.short_rows_;
    }

    // The row's use date, none for a row too short to have one.
    void add_use_date(std::optional<std::string_view> use_date)
    {
        if (!use_date) {
            ++short_rows_;
            return;
        }
        // Month 3 lands in months_[2]; the year is ignored. Text that does not parse adds to
        // neither counter, so it does not appear in the console line of finish().
        if (auto t = core::parse_service_timestamp(*use_date))
            ++months_[static_cast<std::size_t>(t->month - 1)];
    }
    // The counts by month name (months without any left out), with the console line about rows
    // that could not be counted.
    std::map<std::string, int> finish() const
    {
        // The map sorts by name, which loses the calendar order; table_rows restores it.
        std::map<std::string, int> counts;
        for (std::size_t m = 0; m < months_.size(); ++m) {
            if (months_[m] > 0)
                counts.emplace(german_month_names[m], months_[m]);
        }
        if (short_rows_ > 0)
            core::console::line("Statistik: " + std::to_string(short_rows_) +
                                " Zeile(n) der Gutscheindatei ohne Verwendungsdatum wurden nicht gezählt.");
        return counts;
    }

private:
    // Index 0 is January, matching german_month_names.
    std::array<int, 12> months_{};
    int short_rows_ = 0;
};

} // namespace

std::vector<core::csv::Row> load_qr_data()
{
    std::vector<core::csv::Row> rows;
    guarded_read([&](const std::filesystem::path& path) {
        // Assigned only once the read has returned, so an error leaves rows empty.
        rows = voucher_file::read_statistics_rows(path);
        return rows.size();
    });
    return rows;
}

std::map<std::string, int> analyze_data(const std::vector<core::csv::Row>& qr_data)
{
    MonthCounter counter;
    // Position p exists only in a row of at least p + 1 fields; a shorter row is passed as nullopt
    // and counted as short.
    for (const auto& row : qr_data)
        counter.add(row.size() > voucher_file::use_date_position ? std::optional<std::string_view>(row[voucher_file::use_date_position])
                                                                 : std::nullopt);
    return counter.finish();
}

Counted count_qr_data()
{
    // Both live outside the lambda so that they survive a failed read. counted.rows is set only
    // when the tally returns and otherwise stays 0.
    MonthCounter counter;
    Counted counted;
    guarded_read([&](const std::filesystem::path& path) {
        counted.rows = voucher_file::tally_statistics_values(path, voucher_file::use_date_position, counter);
        return counted.rows;
    });
    counted.counts = counter.finish();
    return counted;
}

std::vector<std::pair<std::string, int>> table_rows(const std::map<std::string, int>& counts)
{
    std::vector<std::pair<std::string, int>> rows;
    int total = 0;
    // Walks the month names rather than the map, so absent months get a 0 and unknown keys are
    // ignored. März 3 and Mai 2 give ten rows of 0, those two, and a total of 5.
    for (const auto& month : german_month_names) {
        auto it = counts.find(month);
        int n = it == counts.end() ? 0 : it->second;
        rows.emplace_back(month, n);
        total += n;
    }
    rows.emplace_back("Insgesamt", total);
    return rows;
}

} // namespace statistik

StatistikScreen::StatistikScreen(QWidget* parent) : screens::ResizableScreen({}, parent)
{
    auto* main_layout = new QHBoxLayout(this);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);
    main_layout->addWidget(new screens::Sidebar(screens::shared_sm()));

    // Created without a parent, like the table below; addLayout at the end puts both under the
    // screen, which then owns them.
    auto* data_layout = new QVBoxLayout;

    const statistik::Counted counted = statistik::count_qr_data();
    qr_row_count_ = counted.rows;
    const auto rows = statistik::table_rows(counted.counts);

    std::vector<std::string> months;
    // Stops before index 12, the total, so the console shows the months alone.
    for (size_t i = 0; i < 12; ++i)
        months.push_back(core::console::pair_of(core::console::repr(rows[i].first), core::console::repr(rows[i].second)));
    core::console::line(core::console::list_of(months));

    QList<QStringList> row_data;
    for (const auto& [name, count] : rows)
        row_data.append({QString::fromStdString(name), QString::number(count)});

    data_table_ = new widgets::DataTable;
    data_table_->setObjectName("data_table");
    data_table_->set_column_data({{"Monat", 30}, {"Verwendet", 30}});
    data_table_->set_row_data(row_data);
    data_layout->addWidget(data_table_);
    main_layout->addLayout(data_layout);
}

} // namespace vouchers
