// The voucher list of the record screen: one owner's 50 vouchers loaded from a voucher file of
// 100 000 rows (or as many as the first argument says) until the first screen of cards (QR codes included) is shown, and a list of 1 000
// vouchers scrolled page by page. Console output goes to /dev/null while timed.
//   record_load_first_screen_<size>: N ms (best of runs), record_load_first_screen_<size>_first: N ms
//   (the process's first load), record_load_without_paint_<size>, record_load_paint_<size>,
//   record_load_switch_owner_<size> (loads of two owners in turn, every card built and painted anew),
//   record_load_read_<size> (the locked read through the reused buffer), record_load_parse_<size>
//   (the parse of bytes in memory on one thread), record_load_read_parse_<size> (the locked read
//   with the parse on threads, as the load does it): N ms (its parts),
//   record_scroll_page_1000: N ms (slowest page), record_scroll_page_1000_median: N ms

#include "bench_util.h"

#include "core/file_lock.h"
#include "files/voucher_file.h"
#include "record/qr_card.h"
#include "record/qr_recycle_view.h"
#include "record/voucher_list.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string owner(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x-1111-4222-8333-444455556666", n);
    return text;
}

// rows vouchers of 2 000 owners, every owner's in turn; `heavy` owns `heavy_rows` more among them.
void write_vouchers(const fs::path& path, int rows, int heavy_rows)
{
    std::ofstream csv(path, std::ios::binary);
    csv << "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\r\n";
    const int every = heavy_rows > 0 ? std::max(1, rows / heavy_rows) : rows + 1;
    char line[256];
    for (int i = 0; i < rows; ++i) {
        const std::string o = i % every == 0 ? owner(999999) : owner(i % 2000);
        std::snprintf(line, sizeof line,
                      "%08x-aaaa-4bbb-8ccc-%012d;%s;2024-01-02T03:04:05.678Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n",
                      i, i, o.c_str());
        csv << line;
    }
}

struct Window {
    QWidget host;
    record::QRRecycleView* list = nullptr;
    Window()
    {
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new record::QRRecycleView(std::nullopt, &host);
        layout->addWidget(list);
        // the list's share of a full-HD window beside the details
        host.resize(1340, 990);
        host.show();
        QApplication::processEvents();
    }
    // Laid out and painted: the update requests are posted events.
    void show_now() { QApplication::processEvents(); }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int row_count = bench::rows_argument(argc, argv, 100000);
    QApplication app(argc, argv);
    widgets::apply_theme(app);
    const fs::path dir = fs::temp_directory_path() / ("telva-bench-record-" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    std::ofstream("config.ini") << "[API]\nurl = http://127.0.0.1:1\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\n"
                                   "path_database = datenbank.csv\npath_qrcodes = qrcodes.csv\n\n";
    write_vouchers("qrcodes.csv", row_count, 50);
    write_vouchers("qrcodes_1000.csv", 1000, 1000);

    double first = 0, best = 0, load_only = 0, paint = 1e300, switched = 0, read = 0, parse = 0, read_parse = 0, worst_page = 0, median_page = 0;
    std::size_t shown_rows = 0, cards = 0, pages = 0;
    {
        bench::QuietStdout quiet;
        Window window;
        window.list->set_owner_uuid(owner(999999));
        first = bench::time_ms([&] {
            window.list->load_qr_data();
            window.show_now();
        });
        best = bench::best_ms(10, [&] {
            window.list->load_qr_data();
            window.show_now();
        });
        // The same in two halves: the load with its cards, then the painting of the window.
        load_only = bench::best_ms(10, [&] {
            window.list->load_qr_data();
            paint = std::min(paint, bench::time_ms([&] { window.show_now(); }));
        });
        load_only -= paint;
        shown_rows = window.list->original_data().size();
        cards = window.list->cards().size();
        // Two owners in turn: every card then shows other rows, so each is built anew (its QR code
        // included) and painted.
        const std::string owners[2] = {owner(1), owner(999999)};
        int turn = 0;
        switched = bench::best_ms(10, [&] {
            window.list->set_owner_uuid(owners[turn++ % 2]);
            window.list->load_qr_data();
            window.show_now();
        });

        // The read as the load does it, through the reused buffer, the bytes only looked at.
        std::size_t read_bytes = 0;
        read = bench::best_ms(10, [&] {
            read_bytes = 0;
            voucher_file::read_voucher_list_pieces("qrcodes.csv", [&](std::string_view text, bool) {
                read_bytes += text.size();
                return text.size();
            });
        });
        const std::string bytes = voucher_file::read_voucher_list_bytes("qrcodes.csv");
        if (read_bytes != bytes.size())
            std::fprintf(stderr, "read %zu of %zu bytes\n", read_bytes, bytes.size());
        parse = bench::best_ms(10, [&] {
            record::parse_voucher_list(bytes, owner(999999), [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
        });

        read_parse = bench::best_ms(10, [&] {
            record::VoucherListParser parser(owner(999999), [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
            voucher_file::read_voucher_list_locked("qrcodes.csv", [&](core::LockedFile& file) { parser.read(file); });
            if (parser.take_load().owner_rows.size() != 50)
                std::fprintf(stderr, "read and parsed the wrong rows\n");
        });

        std::ofstream("config.ini") << "[API]\nurl = http://127.0.0.1:1\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\n"
                                       "path_database = datenbank.csv\npath_qrcodes = qrcodes_1000.csv\n\n";
        Window long_list;
        long_list.list->set_owner_uuid(owner(999999));
        long_list.list->load_qr_data();
        long_list.show_now();
        QScrollBar* bar = long_list.list->verticalScrollBar();
        std::vector<double> page_ms;
        while (bar->value() < bar->maximum()) {
            page_ms.push_back(bench::time_ms([&] {
                bar->setValue(bar->value() + long_list.list->viewport()->height());
                long_list.show_now();
            }));
        }
        pages = page_ms.size();
        std::sort(page_ms.begin(), page_ms.end());
        worst_page = page_ms.empty() ? 0 : page_ms.back();
        median_page = page_ms.empty() ? 0 : page_ms[page_ms.size() / 2];
    }
    if (shown_rows != 50 || cards == 0 || pages == 0)
        std::fprintf(stderr, "unexpected list: %zu rows, %zu cards, %zu pages\n", shown_rows, cards, pages);
    bench::report(bench::sized("record_load_first_screen", row_count), best, "ms");
    bench::report(bench::sized("record_load_first_screen", row_count) + "_first", first, "ms");
    bench::report(bench::sized("record_load_without_paint", row_count), load_only, "ms");
    bench::report(bench::sized("record_load_paint", row_count), paint, "ms");
    bench::report(bench::sized("record_load_switch_owner", row_count), switched, "ms");
    bench::report(bench::sized("record_load_read", row_count), read, "ms");
    bench::report(bench::sized("record_load_parse", row_count), parse, "ms");
    bench::report(bench::sized("record_load_read_parse", row_count), read_parse, "ms");
    bench::report(bench::sized("record_first_screen_cards", row_count), static_cast<double>(cards), "cards");
    bench::report("record_scroll_page_1000", worst_page, "ms");
    bench::report("record_scroll_page_1000_median", median_page, "ms");

    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
