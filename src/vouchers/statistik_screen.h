#pragma once

// The statistics screen: used vouchers per month of the year, all years together, as the voucher
// file stood when the screen was built.

#include "core/csv.h"
#include "core/http_client.h"
#include "screens/resizable_screen.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace widgets {
class DataTable;
}

namespace vouchers {

inline const std::array<std::string, 12> german_month_names = {
    "Januar", "Februar", "März", "April", "Mai", "Juni",
    "Juli", "August", "September", "Oktober", "November", "Dezember"};

namespace statistik {

struct Config {
    std::string api_url;
    core::Proxies proxies;
    std::string path_database;
    std::string path_qrcodes;
};
// The unit's own reading of "config.ini"; writes no default file. Throws core::ConfigError.
Config read_config();

// The voucher file's data rows without the header; empty (with its console line) when the file
// does not exist or cannot be read.
std::vector<core::csv::Row> load_qr_data();

// Counts per German month name of every row whose use date is a service timestamp.
std::map<std::string, int> analyze_data(const std::vector<core::csv::Row>& qr_data);

// analyze_data(load_qr_data()) with the same console lines, counted while the file is read, so
// that no row is kept.
struct Counted {
    std::map<std::string, int> counts;
    std::size_t rows = 0; // data rows read
};
Counted count_qr_data();

// The thirteen table rows: the twelve months in calendar order, then "Insgesamt" and the total.
std::vector<std::pair<std::string, int>> table_rows(const std::map<std::string, int>& counts);

} // namespace statistik

class StatistikScreen : public screens::ResizableScreen {
    Q_OBJECT
public:
    explicit StatistikScreen(QWidget* parent = nullptr);

    // The data rows of the voucher file as counted when the screen was built.
    std::size_t qr_row_count() const { return qr_row_count_; }
    widgets::DataTable* data_table() const { return data_table_; }

private:
    std::size_t qr_row_count_ = 0;
    widgets::DataTable* data_table_ = nullptr;
};

} // namespace vouchers
