// The background refresh's work: one cycle over a 10 000-row voucher file against the stand-in web
// service on loopback (read, one lookup per row on one kept-alive connection, rewrite), and the
// header-based rewrite of a file of 100 000 rows, or as many as the first argument says.

#include "bench_util.h"

#include "core/file_lock.h"
#include "core/http_client.h"
#include "core/uuid.h"
#include "files/voucher_file.h"
#include "standin/standin.h"
#include "vouchers/service.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace service = vouchers::service;

namespace {

const std::string header = "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer";

struct Workdir {
    fs::path path;
    Workdir()
    {
        std::random_device rd;
        path = fs::temp_directory_path() / ("telva-bench-refresh-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~Workdir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::vector<std::string> uuids(std::size_t n)
{
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(core::uuid4());
    return out;
}

void write_voucher_file(const fs::path& path, const std::vector<std::string>& vouchers)
{
    std::string text = header + "\r\n";
    const std::string owner = core::uuid4();
    for (std::size_t i = 0; i < vouchers.size(); ++i) {
        text += vouchers[i] + ";" + owner + ";2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig;";
        text += i % 7 == 0 ? "\"Müller; Hans\"" : "Anwohner persönlich";
        text += "\r\n";
    }
    std::ofstream(path, std::ios::binary) << text;
    // On the disk, as a file that another workstation wrote a while ago: a run's syncs are its own.
    bench::sync_file(path);
}

void bench_cycle(const fs::path& dir)
{
    constexpr std::size_t rows = 10000;
    const auto vouchers = uuids(rows);
    standin::Server server;
    for (std::size_t i = 0; i < rows; ++i)
        server.add_voucher({vouchers[i], "gültig", "", ""});
    for (std::size_t i = 0; i < rows; i += 2)
        server.mark_used(vouchers[i]);
    server.start();
    const std::string token = server.issue_token();
    const fs::path path = dir / "qrcodes.csv";
    write_voucher_file(path, vouchers);

    std::size_t failures = 0;
    const double ms = bench::time_ms([&] {
        voucher_file::VoucherTable table = voucher_file::read_voucher_table(path);
        core::HttpClient client;
        const voucher_file::RefreshPass pass = voucher_file::refresh_rows(
            table, client, server.url(), token, [&](const std::string&, const std::string&) { ++failures; });
        voucher_file::rewrite_voucher_status(path, pass.updates, table);
    });
    if (failures != 0 || server.connection_count() != 1)
        std::fprintf(stderr, "unexpected: %zu failed lookups, %zu connections\n", failures, server.connection_count());
    bench::report(bench::sized("refresh_lookups", rows), static_cast<double>(rows) / (ms / 1000.0), "req/s");
    bench::report(bench::sized("refresh_cycle", rows), ms, "ms");
}

// The best of five header-based rewrites of the file as the refresh read it; `peak_mb` learns the
// most memory one of them added to what the process held before it.
double best_rewrite(const fs::path& path, const std::vector<std::string>& vouchers,
                    const voucher_file::StatusUpdates& updates, const voucher_file::VoucherTable& as_read,
                    double* peak_mb = nullptr)
{
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        // Every run starts from the file as the refresh read it, so that each one really rewrites it.
        write_voucher_file(path, vouchers);
        bench::reset_peak();
        const double before = bench::resident_mb();
        best = std::min(best, bench::time_ms([&] { voucher_file::rewrite_voucher_status(path, updates, as_read); }));
        if (peak_mb)
            *peak_mb = std::max(*peak_mb, bench::peak_mb() - before);
    }
    return best;
}

void bench_rewrite(const fs::path& dir, std::size_t rows)
{
    const auto vouchers = uuids(rows);
    const fs::path path = dir / "gross.csv";
    write_voucher_file(path, vouchers);
    const voucher_file::VoucherTable as_read = voucher_file::read_voucher_table(path);
    voucher_file::StatusUpdates updates;
    for (std::size_t i = 0; i < rows; i += 10)
        updates[vouchers[i]] = {"2024-07-01T09:00:00.000Z", "verwendet"};
    double peak = 0;
    const double journaled = best_rewrite(path, vouchers, updates, as_read, &peak);
    bench::report(bench::sized("header_rewrite", rows), journaled, "ms");
    bench::report(bench::sized("header_rewrite_added_memory", rows), peak, "MB");
    bench::report(bench::sized("header_rewrite_file", rows), static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0), "MB");

    // A folder in the journal's place: the rewrite cannot keep a journal and goes ahead without.
    fs::create_directory(core::journal_path(path));
    const double bare = best_rewrite(path, vouchers, updates, as_read);
    fs::remove(core::journal_path(path));
    bench::report(bench::sized("header_rewrite_without_journal", rows), bare, "ms");
    bench::report(bench::sized("journal_share_of_rewrite", rows), 100.0 * (journaled - bare) / bare, "%");

    // Every voucher found used: the sieve in front of the updates' lookup must stay sparse.
    for (std::size_t i = 0; i < rows; ++i)
        updates[vouchers[i]] = {"2024-07-01T09:00:00.000Z", "verwendet"};
    bench::report(bench::sized("header_rewrite_all_updated", rows), best_rewrite(path, vouchers, updates, as_read), "ms");
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = bench::rows_argument(argc, argv, 100000);
    Workdir dir;
    bench_cycle(dir.path);
    bench_rewrite(dir.path, static_cast<std::size_t>(rows));
    return 0;
}
