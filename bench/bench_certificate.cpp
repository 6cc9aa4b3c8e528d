// Composing certificates of 1 and of 10 vouchers on the letterhead template, file written; once
// more for a name with a letter the certificate face lacks, drawn from a fallback face.
// bench_certificate [--keep <folder>] leaves the last certificate in that folder.
#include "bench_util.h"
#include "record/certificate/certificate.h"
#include "record/certificate/overlay.h"
#include "record/certificate/pdf_merge.h"
#include "record/certificate/qr_image.h"

#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Fills one Composition with fixed personal details and times certificate::compose on it for 1 and
// 10 vouchers, then for both again after the first name has changed. Between the first two
// measurements report_parts times the single steps on the same Composition, by calling the
// lower-level functions itself. The Composition holds only a pointer to the FontRegistry in main,
// so the registry has to outlive every run. All output lands in one folder, which is deleted at
// the end unless --keep named it.
std::vector<std::string> vouchers(int n)
{
    std::vector<std::string> result;
    for (int i = 0; i < n; ++i) {
        char uuid[40];
        // 36 characters and the terminator fit the 40 bytes; i = 1 gives
        // 3c9d0001-5f2c-4a1e-9b7d-000000000001.
        std::snprintf(uuid, sizeof uuid, "%08x-5f2c-4a1e-9b7d-%012d", 0x3c9d0000 + i, i);
        result.emplace_back(uuid);
    }
    return result;
}

// The composition's console line would drown the results.
class QuietStdout {
public:
    QuietStdout() : saved_(dup(STDOUT_FILENO))
    {
        // Text still buffered from before belongs to the real output, so it has to leave before
        // the descriptor is switched.
        std::fflush(stdout);
        if (std::FILE* null = std::fopen("/dev/null", "w")) {
            // Descriptor 1 now refers to /dev/null by itself, so closing the FILE does not undo
            // the redirection. If fopen fails, output simply stays visible.
            dup2(fileno(null), STDOUT_FILENO);
            std::fclose(null);
        }
    }
    ~QuietStdout()
    {
        // Flushed while descriptor 1 still points at /dev/null; otherwise the silenced text would
        // appear among the results after the switch back.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

double compose_ms(const certificate::Composition& c)
{
    // Ends with this function, so the caller's bench::report prints to the restored output.
    QuietStdout quiet;
    certificate::compose(c); // warm-up: font caches, first template read
    return bench::best_ms(20, [&] { certificate::compose(c); });
}

// Where the time of one page goes: the text layer (Qt's PDF writer, its font embedding), the QR
// image and its PNG file, the merge over the template (qpdf) and writing the document.
void report_parts(const certificate::Composition& c, const fs::path& dir)
{
    // Takes the first voucher only, so c.vouchers must not be empty here.
    const auto items = certificate::page_items(c.layout, c.details, c.clerk, c.today, c.vouchers.front());
    const QFont font = *c.fonts->font(certificate::text_face, 10);
    const std::string template_path = c.templates_path + std::string(certificate::template_file(c.layout));
    std::ifstream in(template_path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string template_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Declared outside the timed lambda because the merge below needs the layer of the last run;
    // the same goes for qr.
    QByteArray layer;
    bench::report("certificate_part_text_layer",
                  bench::best_ms(20, [&] { layer = certificate::draw_overlays({items}, font); }), "ms");
    QImage qr;
    bench::report("certificate_part_qr_image_and_png", bench::best_ms(20, [&] {
                      qr = certificate::qr_image(c.vouchers.front(), certificate::QrLevel::M);
                      certificate::save_png(qr, dir / "qr_part.png");
                  }),
                  "ms");
    bench::report("certificate_part_merge_and_write", bench::best_ms(20, [&] {
                      // Built anew in every run, since add_page changes the document.
                      certificate::MergedDocument document(layer, template_bytes, template_path);
                      document.add_page({qr, 400, 325, certificate::qr_side});
                      const std::string pdf = document.write();
                      // The temporary stream is closed at the end of this statement, so flushing
                      // the file counts towards the time.
                      std::ofstream(dir / "part.pdf", std::ios::binary)
                          .write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
                  }),
                  "ms");
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before the application object is built, which picks the platform plugin; a
    // value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Two levels above this source file, so the fonts and templates are found only while the
    // source tree is where it was at compile time.
    const fs::path source = fs::path(__FILE__).parent_path().parent_path();
    const bool keep = argc == 3 && std::string(argv[1]) == "--keep";
    const fs::path dir = keep ? fs::path(argv[2]) : fs::temp_directory_path() / "telva-bench-certificate";
    fs::create_directories(dir);

    certificate::FontRegistry fonts;
    fonts.register_faces(source / certificate::font_folder);
    certificate::Composition c;
    c.layout = certificate::Layout::letterhead;
    c.details = {{"UUID", "6a1f3e2b-0c4d-4e5f-8a9b-1c2d3e4f5a6b"},
                 {"Anrede", "Frau"},
                 {"Vorname", "Jörg-Hans"},
                 {"Nachname", "Müller-Lüdenscheidt"},
                 {"Strasse", "Lindenstraße"},
                 {"Hausnummer", "12a"},
                 {"Ort", "Telva"},
                 {"Postleitzahl", "12345"}};
    c.clerk = {"Erika", "Mustermann"};
    c.today = QDate(2024, 3, 5);
    // The trailing slash is required: report_parts appends the template's file name by plain
    // string concatenation.
    c.templates_path = (source / "res/templates").string() + "/";
    c.temp_folder = dir;
    c.fonts = &fonts;

    c.vouchers = vouchers(1);
    bench::report("certificate_1_voucher", compose_ms(c), "ms");
    report_parts(c, dir);
    c.vouchers = vouchers(10);
    bench::report("certificate_10_vouchers", compose_ms(c), "ms");
    const double size_kib = static_cast<double>(fs::file_size(dir / "bescheinigung.pdf")) / 1024.0;
    bench::report("certificate_10_vouchers_size", size_kib, "KiB");

    // Index 2 is the Vorname pair of the list above; a new entry in front of it would make this
    // change another field.
    c.details[2].second = "Małgorzata";
    c.vouchers = vouchers(1);
    bench::report("certificate_1_voucher_fallback_face", compose_ms(c), "ms");
    c.vouchers = vouchers(10);
    bench::report("certificate_10_vouchers_fallback_face", compose_ms(c), "ms");
    if (!keep)
        fs::remove_all(dir);
    return 0;
}
