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
    return {config.get("API", "url"), core::read_proxies(config), config.get("DATABASE", "path_database"),
            config.get("DATABASE", "path_qrcodes")};
}

std::vector<core::csv::Row> load_qr_data()
{
    try {
        const auto path = voucher_file::to_path(read_config().path_qrcodes);
        auto rows = voucher_file::read_statistics_rows(path);
        std::error_code ec;
        if (rows.empty() && std::filesystem::file_size(path, ec) == 0 && !ec)
            core::console::line("Die Gutscheindatei ist leer; die Statistik zählt keine Gutscheine.");
        return rows;
    } catch (const core::FileError& e) {
        if (e.not_found())
            core::console::line("qrcodes.csv not found.");
        else
            core::console::line("Die Gutscheindatei konnte nicht gelesen werden: " + std::string(e.what()));
    } catch (const core::ConfigError& e) {
        core::console::line("Die Statistik konnte nicht geladen werden: " + std::string(e.what()));
    }
    return {};
}

std::map<std::string, int> analyze_data(const std::vector<core::csv::Row>& qr_data)
{
    std::map<std::string, int> counts;
    int short_rows = 0;
    for (const auto& row : qr_data) {
        if (row.size() <= voucher_file::use_date_position) {
            ++short_rows;
            continue;
        }
        if (auto t = core::parse_service_timestamp(row[voucher_file::use_date_position]))
            ++counts[german_month_names[t->month - 1]];
    }
    if (short_rows > 0)
        core::console::line("Statistik: " + std::to_string(short_rows) +
                            " Zeile(n) der Gutscheindatei ohne Verwendungsdatum wurden nicht gezählt.");
    return counts;
}

std::vector<std::pair<std::string, int>> table_rows(const std::map<std::string, int>& counts)
{
    std::vector<std::pair<std::string, int>> rows;
    int total = 0;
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

    auto* data_layout = new QVBoxLayout;

    qr_data_ = statistik::load_qr_data();
    const auto rows = statistik::table_rows(statistik::analyze_data(qr_data_));

    std::vector<std::string> months;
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
