// Counting used vouchers per month over a 100 000-row voucher file.
#include "bench_util.h"
#include "vouchers/statistik_screen.h"

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / "telva-bench-statistics";
    fs::create_directories(dir);
    fs::current_path(dir);

    {
        std::ofstream config("config.ini", std::ios::binary);
        config << "[API]\nurl = http://127.0.0.1:1\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\n"
                  "path_database = datenbank.csv\npath_qrcodes = qrcodes.csv\n\n";
        std::ofstream csv("qrcodes.csv", std::ios::binary);
        csv << "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\r\n";
        std::mt19937 rng(7);
        char line[256];
        for (int i = 0; i < 100000; ++i) {
            bool used = rng() % 3 != 0;
            int month = 1 + rng() % 12;
            if (used)
                std::snprintf(line, sizeof line,
                              "%08x-aaaa-4bbb-8ccc-%012d;%08x-1111-4222-8333-444455556666;2024-01-02T03:04:05.678Z;"
                              "2024-%02d-15T10:11:12.%03uZ;verwendet;Anwohner persönlich\r\n",
                              i, i, i % 5000, month, static_cast<unsigned>(rng() % 1000));
            else
                std::snprintf(line, sizeof line,
                              "%08x-aaaa-4bbb-8ccc-%012d;%08x-1111-4222-8333-444455556666;2024-01-02T03:04:05.678Z;"
                              "kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n",
                              i, i, i % 5000);
            csv << line;
        }
    }

    int total = 0;
    double load = 1e300, count = 1e300;
    for (int i = 0; i < 5; ++i) {
        std::vector<core::csv::Row> rows;
        load = std::min(load, bench::time_ms([&] { rows = vouchers::statistik::load_qr_data(); }));
        count = std::min(count, bench::time_ms([&] {
            total = vouchers::statistik::table_rows(vouchers::statistik::analyze_data(rows)).back().second;
        }));
    }
    bench::report("statistics_load_100k", load, "ms");
    bench::report("statistics_count_100k", count, "ms");
    bench::report("statistics_total_100k", load + count, "ms");
    bench::report("statistics_used_vouchers", total, "rows");
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
