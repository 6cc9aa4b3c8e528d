// Counting used vouchers per month over a voucher file of 100 000 rows, or as many as the first
// argument says: as the screen does it, counting while reading, and the rows read, then counted.
#include "bench_util.h"
#include "vouchers/statistik_screen.h"

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>

namespace fs = std::filesystem;

// Generates a voucher file in a temporary folder and computes the monthly table of used vouchers
// in two ways: in one pass over the file, and by loading all rows before analysing them. Each way
// runs five times; the shortest time and the largest memory growth are kept. The totals of both
// ways are compared, and a difference is printed to stderr but leaves the exit code at 0.
int main(int argc, char** argv)
{
    const int row_count = bench::rows_argument(argc, argv, 100000);
    QCoreApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / "telva-bench-statistics";
    fs::create_directories(dir);
    fs::current_path(dir);

    {
        // Both streams close at the end of this block, which puts their buffered text into the
        // files before the first count opens them.
        std::ofstream config("config.ini", std::ios::binary);
        config << "[API]\nurl = http://127.0.0.1:1\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\n"
                  "path_database = datenbank.csv\npath_qrcodes = qrcodes.csv\n\n";
        std::ofstream csv("qrcodes.csv", std::ios::binary);
        csv << "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\r\n";
        std::mt19937 rng(7);
        char line[256];
        for (int i = 0; i < row_count; ++i) {
            // About two thirds of the rows are used; only these carry a date, such as 2024-03-15
            // for month 3, and can be counted.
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

    // The screen's path: counted while the file is read, no row kept.
    double scan = 1e300, scan_added = 0;
    int scan_total = 0;
    for (int i = 0; i < 5; ++i) {
        // The peak is reset before each run, so that peak minus the level before it is this run's
        // own growth: 95 MB after a start at 80 MB gives 15.
        bench::reset_peak();
        const double before = bench::resident_mb();
        scan = std::min(scan, bench::time_ms([&] {
            // The last table row carries the total, which is compared with the other way's total
            // below.
            scan_total = vouchers::statistik::table_rows(vouchers::statistik::count_qr_data().counts).back().second;
        }));
        // The largest growth is kept because later runs can reuse memory the process already holds
        // and then seem to need less.
        scan_added = std::max(scan_added, bench::peak_mb() - before);
    }
    int total = 0;
    double load = 1e300, count = 1e300, added = 0;
    for (int i = 0; i < 5; ++i) {
        // Declared outside the timed lambdas, so freeing the rows counts neither as loading nor as
        // counting, and ends before the next run takes its starting level.
        std::vector<core::csv::Row> rows;
        bench::reset_peak();
        const double before = bench::resident_mb();
        load = std::min(load, bench::time_ms([&] { rows = vouchers::statistik::load_qr_data(); }));
        count = std::min(count, bench::time_ms([&] {
            total = vouchers::statistik::table_rows(vouchers::statistik::analyze_data(rows)).back().second;
        }));
        // Read while the rows are still held, so it covers loading and counting together.
        added = std::max(added, bench::peak_mb() - before);
    }
    if (scan_total != total)
        std::fprintf(stderr, "unexpected: %d counted while reading, %d after\n", scan_total, total);
    bench::report(bench::sized("statistics_read_and_count", row_count), scan, "ms");
    bench::report(bench::sized("statistics_read_and_count_added_memory", row_count), scan_added, "MB");
    bench::report(bench::sized("statistics_load", row_count), load, "ms");
    bench::report(bench::sized("statistics_count", row_count), count, "ms");
    // Adds the two best times, which may come from different runs: a load of 40 ms and a count of
    // 5 ms give 45.
    bench::report(bench::sized("statistics_total", row_count), load + count, "ms");
    bench::report(bench::sized("statistics_added_memory", row_count), added, "MB");
    bench::report(bench::sized("statistics_file", row_count), static_cast<double>(fs::file_size("qrcodes.csv")) / (1024.0 * 1024.0), "MB");
    bench::report(bench::sized("statistics_used_vouchers", row_count), total, "rows");
    // Leaves the folder before deleting it; the relative file size above has to be read first.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
