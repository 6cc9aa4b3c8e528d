// The register list with a generated register (100 000 residents unless the first argument says
// otherwise): the load until the list is shown, one keystroke in a search field, and the resident
// memory afterwards.
//   register_load_<size>: N ms, register_filter_keystroke_<size>: N ms, register_rss_<size>: N MB

#include "bench_util.h"

#include "core/csv.h"
#include "register/register_model.h"
#include "register/rv.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// Writes a random register and a config.ini into a temporary folder, builds the list widget there,
// times its loading and then types two letters into its surname search field. The folder must be
// the working directory, with both files in it, before the widget exists, because the configured
// paths are relative. Memory is read while the widget is still alive; the figures are printed
// after the window is gone, and the folder is removed last.
std::string make_register(int residents)
{
    const char* anreden[] = {"Herr", "Frau", "Familie"};
    const char* vornamen[] = {"Anna", "Bernd", "Clara", "Dieter", "Emma", "Fritz", "Gülay", "Hans", "Ingrid", "Jörg"};
    const char* nachnamen[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker",
                               "Schulz", "Hoffmann", "Schäfer", "Koch", "Bauer", "Richter", "Klein", "Wolf"};
    const char* strassen[] = {"Hauptstraße", "Bachweg", "Am Anger", "Lindenallee", "Kirchgasse", "Mühlenweg"};
    const char* orte[] = {"Erlwiese", "Bergdorf", "Lindenberg", "Talheim"};
    std::mt19937 rng(7);
    // row by row into one text, so that generating leaves no small blocks behind
    std::string text;
    // Estimates 90 bytes per resident, 9 MB for 100 000, so that the text seldom or never has to
    // be moved while it grows.
    text.reserve(residents * 90);
    core::csv::append_row(text, {"UUID", "Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer", "Ort", "Postleitzahl"},
                          "\r\n");
    for (int i = 0; i < residents; ++i) {
        char uuid[40];
        // The last group is 32 random bits times 65536 plus 16 more, which makes at most 12 hex
        // digits: 1 and 2 give 0x10002, printed as 000000010002.
        std::snprintf(uuid, sizeof uuid, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(rng()), static_cast<unsigned>(rng() & 0xffff),
                      static_cast<unsigned>(rng() & 0xfff), static_cast<unsigned>(0x8000 | (rng() & 0x3fff)),
                      static_cast<unsigned long long>(rng()) * 65536ULL + (rng() & 0xffff));
        core::csv::append_row(text,
                              {uuid, anreden[rng() % 3], vornamen[rng() % 10], nachnamen[rng() % 16], strassen[rng() % 6],
                               std::to_string(1 + rng() % 120), orte[rng() % 4], std::to_string(48900 + rng() % 4)},
                              "\r\n");
    }
    return text;
}

// Sends press and release straight to the widget and returns once both are handled; sendEvent does
// not take ownership, so the events can live on the stack. c must be a lower-case letter from a to
// z.
void type_key(QWidget* field, char c)
{
    // Qt numbers its letter keys in sequence: 'e' - 'a' is 4, and Key_A + 4 is Key_E.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c)));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c)));
    QApplication::sendEvent(field, &press);
    QApplication::sendEvent(field, &release);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int residents = bench::rows_argument(argc, argv, 100000);
    QApplication app(argc, argv);

    // The process id keeps two benchmarks running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("telva-bench-register-" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    std::ofstream("config.ini") << "[DATABASE]\npath_database = register.csv\npath_qrcodes = qrcodes.csv\n";
    // The generated text is a temporary, freed at the end of this statement, and the stream is
    // closed with it, so the file is complete before the list reads it.
    std::ofstream("register.csv", std::ios::binary) << make_register(residents);

    double load_ms = 0, first_key_ms = 0, next_key_ms = 0, rss = 0;
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        register_file::RV* rv = nullptr;
        {
            // The list prints its header line at every load; keep it out of the results.
            bench::QuietStdout quiet;
            // built with the overview screen, which then reloads at every entry
            rv = new register_file::RV;
            // The layout makes window the parent of the list, which is therefore deleted with it
            // at the end of the block.
            layout->addWidget(rv);
            window.resize(1400, 800);
            window.show();
            QApplication::processEvents();
            // Events are processed inside the timing because painting is only posted by the load.
            load_ms = bench::best_ms(5, [&] {
                rv->register_model()->load_csv_data();
                QApplication::processEvents();
            });
        }
        auto* field = rv->search_inputs.at("Nachname");
        // Puts the field into the shown window, which it needs to be visible and take the focus.
        layout->insertWidget(0, field);
        QApplication::processEvents();
        field->setFocus();
        // the first keystroke after a load also lower-cases the searched column
        first_key_ms = bench::time_ms([&] {
            type_key(field, 'm');
            QApplication::processEvents();
        });
        next_key_ms = bench::time_ms([&] {
            type_key(field, 'e');
            QApplication::processEvents();
        });
        rss = bench::resident_mb();
        // The generated surname Meyer starts with the typed "me", so an empty list counts as
        // unexpected.
        if (rv->register_model()->rowCount() == 0 || rv->register_model()->original_data().size() != static_cast<std::size_t>(residents))
            std::fprintf(stderr, "unexpected list: %d shown\n", rv->register_model()->rowCount());
    }
    bench::report(bench::sized("register_load", residents), load_ms, "ms");
    // Reports the slower of the two keystrokes: 12 ms and 5 ms give 12.
    bench::report(bench::sized("register_filter_keystroke", residents), std::max(first_key_ms, next_key_ms), "ms");
    bench::report(bench::sized("register_rss", residents), rss, "MB");
    bench::report(bench::sized("register_file", residents), static_cast<double>(fs::file_size("register.csv")) / (1024.0 * 1024.0), "MB");

    // Comes after the file size above, which uses a relative path, and before the removal, so that
    // the working directory is not the folder being deleted.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
