/*
 * Runs the steps that turn a Composition into a PDF on disk, each step throwing CertificateError
 * to end the run. compose checks fonts and vouchers, builds the items of every page, then reads
 * the template and hands it with the drawn text layers to a MergedDocument. Each page's item list
 * serves twice: draw_overlays takes the texts from it, qr_item the place of the QR image.
 * Vouchers, item lists and layers are matched by index alone, so their order must stay the same
 * throughout.
 */
#include "record/certificate/certificate.h"

#include "core/console.h"
#include "core/paths.h"
#include "record/certificate/overlay.h"
#include "record/certificate/pdf_merge.h"
#include "record/certificate/qr_image.h"

#include <QFile>

#include <fstream>
#include <iterator>
#include <system_error>

namespace certificate {

namespace {

std::string read_template(const std::string& path_text)
{
    const std::filesystem::path path = core::path_from_utf8(path_text);
    std::error_code ec;
    // With the error_code overload a path that cannot be queried counts as not found and ends in
    // the German message, not in a filesystem_error.
    if (!std::filesystem::is_regular_file(path, ec))
        throw CertificateError("Die Vorlage " + in_quotes(path_text)
                               + " wurde nicht gefunden. Die Bescheinigung wurde nicht erstellt.");
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has failbit set without eofbit and throws here; an empty
    // file passes as an empty string.
    if (!in && !in.eof())
        throw CertificateError("Die Vorlage " + in_quotes(path_text)
                               + " konnte nicht gelesen werden. Die Bescheinigung wurde nicht erstellt.");
    return bytes;
}

void write_certificate(const std::filesystem::path& path, const std::string& bytes)
{
    // The old file stays untouched until the whole new document is ready; a viewer that holds it
    // open (and locked) makes the open fail.
    QFile file(QString::fromStdString(core::path_to_utf8(path)));
    // The chain stops at the first failure, and a short write counts as one. The flush pushes out
    // QFile's own buffer, so an error there still reaches the check below.
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                    && file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size())
                    && file.flush();
    if (!ok)
        throw CertificateError("Die Bescheinigung " + in_quotes(core::path_to_utf8(path))
                               + " konnte nicht geschrieben werden. Ist sie noch in einem anderen Programm "
                                 "geöffnet? Bitte schließen Sie es und versuchen Sie es erneut.");
}

// The result refers into the given vector, which must outlive it.
const Item& qr_item(const std::vector<Item>& items)
{
    for (const Item& item : items) {
        if (item.kind == Item::Kind::qr_image)
            return item;
    }
    throw CertificateError("Auf der Seite der Bescheinigung fehlt der QR-Code.");
}

} // namespace

std::filesystem::path output_folder(const Composition& composition)
{
    if (!composition.temp_folder.empty())
        return composition.temp_folder;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec)
        throw CertificateError("Der Ordner für temporäre Dateien ist nicht bekannt. Die Bescheinigung wurde nicht "
                               "erstellt.");
    return folder;
}

std::filesystem::path compose(const Composition& c)
{
    const FontRegistry& registry = c.fonts ? *c.fonts : fonts();
    const std::vector<FontFailure> missing = registry.missing();
    if (!missing.empty())
        throw CertificateError(missing_fonts_message(missing));
    if (c.vouchers.empty())
        throw CertificateError("Bitte wählen Sie mindestens einen QR-Code aus.");
    // The optional holds a value here: missing() was empty and text_face is in the table of faces.
    const QFont font = *registry.font(text_face, 10);
    const std::filesystem::path folder = output_folder(c);

    // Every page's texts first: a missing detail stops before anything is written.
    std::vector<std::vector<Item>> pages;
    pages.reserve(c.vouchers.size());
    for (const std::string& voucher : c.vouchers)
        pages.push_back(page_items(c.layout, c.details, c.clerk, c.today, voucher));

    core::console::line(core::console::repr(c.vouchers));

    // No separator is added, so templates_path must bring its own: "./res/templates/" gives
    // "./res/templates/pdf_ohne_kopfbogen.pdf".
    const std::string template_path = c.templates_path + std::string(template_file(c.layout));
    std::string template_bytes = read_template(template_path);
    MergedDocument document(draw_overlays(pages, font), std::move(template_bytes), template_path);
    // add_page takes the next unused layer rather than an index, so this loop must follow the
    // order of pages; otherwise a QR code would land on another voucher's text.
    for (std::size_t p = 0; p < c.vouchers.size(); ++p) {
        const QImage qr = qr_image(c.vouchers[p], QrLevel::M);
        save_png(qr, folder / ("qr_" + std::to_string(p) + ".png"));
        const Item& at = qr_item(pages[p]);
        document.add_page({qr, at.x, at.y, qr_side});
    }

    const std::filesystem::path path = folder / std::string(certificate_file);
    write_certificate(path, document.write());
    return path;
}

} // namespace certificate
