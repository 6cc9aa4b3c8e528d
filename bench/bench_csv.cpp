// CSV parse and write of a generated register file of 100 000 rows (about 10 MB).

#include "bench_util.h"
#include "core/csv.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a table of random residents, formats it as CSV text, then times parsing that text and
// formatting the parsed rows again. The write runs take their input from the last parse run, so
// the parse loop has to come first. If the written text differs from the generated one, the
// program ends with exit code 1 before it reports a figure.
std::string make_register(int rows)
{
    // The fixed seed repeats the same text on every run of one build, which keeps results
    // comparable.
    std::mt19937 rng(42);
    const char* anreden[] = {"Herr", "Frau", "Divers", ""};
    // Quotation marks here and the semicolon in a street below bring the quoting of fields into
    // the round trip.
    const char* vornamen[] = {"Max", "Anna", "Jürgen", "Sophie", "Karl-Heinz", "Marie \"Mia\""};
    const char* nachnamen[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer-Lüdenscheidt"};
    const char* strassen[] = {"Hauptstraße", "Am Erlenbruch", "Lindenweg", "Haupt;straße", "Zum \"Alten\" Hof",
                              "Kirchplatz"};
    const char* orte[] = {"Erlwiese", "Bad Bentheim", "Schüttorf", "Nordhorn"};
    std::uniform_int_distribution<int> pick(0, 1 << 30);
    std::vector<core::csv::Row> table;
    table.push_back({"UUID", "Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer", "Ort", "Postleitzahl"});
    char uuid[37];
    for (int i = 0; i < rows; ++i) {
        // 0x8000 with 14 random bits keeps the fourth group within 8000 to bfff. The last group
        // joins two draws: 1 << 18 | 5 is 0x40005, printed as 000000040005.
        std::snprintf(uuid, sizeof uuid, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(pick(rng)),
                      static_cast<unsigned>(pick(rng) & 0xffff), static_cast<unsigned>(pick(rng) & 0xfff),
                      static_cast<unsigned>(0x8000 | (pick(rng) & 0x3fff)),
                      static_cast<unsigned long long>(pick(rng)) << 18 | static_cast<unsigned>(pick(rng) & 0x3ffff));
        // House numbers run from 1 to 200, and a draw divisible by 5 adds an "a".
        table.push_back({uuid, anreden[pick(rng) % 4], vornamen[pick(rng) % 6], nachnamen[pick(rng) % 6],
                         strassen[pick(rng) % 6], std::to_string(pick(rng) % 200 + 1) + (pick(rng) % 5 ? "" : "a"),
                         orte[pick(rng) % 4], std::to_string(48000 + pick(rng) % 1000)});
    }
    return core::csv::format(table, "\r\n");
}

} // namespace

int main()
{
    const std::string text = make_register(100'000);
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::vector<core::csv::Row> rows;
    std::string written;

    // Best of several runs; freeing the previous run's result stays outside the timing.
    double parse_ms = 1e300;
    double write_ms = 1e300;
    for (int run = 0; run < 7; ++run) {
        std::vector<core::csv::Row> parsed;
        parse_ms = std::min(parse_ms, bench::time_ms([&] { parsed = core::csv::parse(text); }));
        rows.swap(parsed);
    }
    for (int run = 0; run < 7; ++run) {
        std::string out;
        write_ms = std::min(write_ms, bench::time_ms([&] { out = core::csv::format(rows, "\r\n"); }));
        written.swap(out);
    }
    if (written != text) {
        std::fprintf(stderr, "round trip differs\n");
        return 1;
    }
    bench::report("csv_file_size", mb, "MB");
    // Throughput from the fastest run: 10 MB in 50 ms is 10 / 0.05 = 200 MB/s.
    bench::report("csv_parse", mb / (parse_ms / 1000.0), "MB/s");
    bench::report("csv_write", mb / (write_ms / 1000.0), "MB/s");
    return 0;
}
