/*
 * Prepares what the certificate tests compose from and measure against: a complete valid
 * composition, a compose call that holds back console output, a blank template with known page
 * boxes, and a table of expected text positions. A test changes single fields of the composition,
 * calls compose_quietly, then compares the resulting PDF with the table. The composition writes
 * into the fixture's own temporary folder, so files from one fixture object do not reach another.
 */
#include "certificate_fixture.h"

#include "certificate_support.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace certificate_test {

void write_blank_template(const std::filesystem::path& path, double width, double height)
{
    QPDF pdf;
    pdf.emptyPDF();
    const auto n = [](double v) { return std::to_string(v); };
    const std::string media = "[0 0 " + n(width) + " " + n(height) + "]";
    QPDFObjectHandle content = QPDFObjectHandle::newStream(&pdf, "0.8 g 0 0 50 50 re f\n");
    // Each box has its own inset, so a box copied from the wrong key shows up in the numbers: at
    // 612 by 792 the crop box is [5 5 607 787] and the art box [20 20 592 772].
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /Resources << >> /CropBox [5 5 " + n(width - 5) + " " + n(height - 5) + "] /BleedBox [6 6 "
        + n(width - 6) + " " + n(height - 6) + "] /TrimBox [8 8 " + n(width - 8) + " " + n(height - 8)
        + "] /ArtBox [20 20 " + n(width - 20) + " " + n(height - 20) + "] >>"));
    page.replaceKey("/Contents", content);
    pdf.addPage(page, false);
    // The media box only in the page tree: the page inherits it.
    pdf.getRoot().getKey("/Pages").replaceKey("/MediaBox", QPDFObjectHandle::parse(media));
    QPDFWriter writer(pdf, path.string().c_str());
    writer.write();
}

CertificateTest::CertificateTest()
{
    composition.layout = certificate::Layout::plain;
    // Tests reach into this list by position: index 2 is the first name, index 3 the surname, and
    // pop_back removes the postcode.
    composition.details = {{"UUID", "5b6c7d8e-9f01-4a2b-8c3d-4e5f60718293"},
                           {"Anrede", "Herr"},
                           {"Vorname", "Konrad"},
                           {"Nachname", "Zuse"},
                           {"Strasse", "Ahornweg"},
                           {"Hausnummer", "7"},
                           {"Ort", "Leipzig"},
                           {"Postleitzahl", "04109"}};
    composition.clerk = {"Erika", "Mustermann"};
    composition.today = QDate(2024, 3, 5);
    composition.vouchers = {voucher_a};
    composition.templates_path = testsupport::source_templates_path();
    composition.temp_folder = temp.path();
    composition.fonts = &testsupport::source_fonts();
}

std::filesystem::path CertificateTest::compose_quietly()
{
    testing::internal::CaptureStdout();
    std::filesystem::path pdf;
    try {
        pdf = certificate::compose(composition);
    } catch (...) {
        // The capture has to end on this path too, because GoogleTest allows one stdout capture at
        // a time and the next one would abort.
        console = testing::internal::GetCapturedStdout();
        throw;
    }
    console = testing::internal::GetCapturedStdout();
    return pdf;
}

// The order matters: tests take the date as entry 5 and the expiry as entry 7, and match the first
// five entries with the items by index.
const std::vector<Place>& text_places()
{
    static const std::vector<Place> places{
        {"salutation", "Herr", "Herr", 80, 688, 685},
        {"name", "Konrad", "Konrad Zuse", 80, 673, 670},
        {"street", "Ahornweg", "Ahornweg 7", 80, 658, 655},
        {"town", "04109", "04109 Leipzig", 80, 643, 640},
        {"clerk", "Erika", "Erika Mustermann", 425, 656, 653},
        {"date", "05.03.2024", "05.03.2024", 425, 567, 564},
        {"voucher", "0f8e2b6c-3d4a-4c1e-9f7b-2a6d5e8c1b30", "0f8e2b6c-3d4a-4c1e-9f7b-2a6d5e8c1b30", 350, 433, 430},
        {"expiry", "31.12.2024", "31.12.2024", 222, 257, 254},
    };
    return places;
}

} // namespace certificate_test
