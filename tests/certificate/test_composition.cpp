// Certificates checked with independent tools: qpdf and poppler read the PDF, zbar the QR codes.

#include "certificate_fixture.h"
#include "pdf_tools.h"

#include "record/certificate/certificate.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace certificate {
// Readable parameter names.
inline void PrintTo(Layout layout, std::ostream* os)
{
    *os << (layout == Layout::plain ? "plain" : "letterhead");
}
} // namespace certificate

namespace fs = std::filesystem;
namespace pdf = testsupport::pdf;
using certificate::Layout;
using namespace certificate_test;

namespace {

// In points. At the 288 dpi used for rendering, a pixel is 0.25 points wide, so this allows a
// shift of two pixels.
constexpr double tolerance = 0.5;

// Supplies the suffix of the parameterised test names, where GoogleTest accepts only letters,
// digits and underscores.
std::string layout_name(Layout layout)
{
    return layout == Layout::plain ? "plain" : "letterhead";
}

// Checks that the word's baseline starts at (x, y), in points from the page's lower-left corner.
// pdftotext puts a word's box from the baseline minus the face's ascent to the baseline minus its
// descent, both from the font descriptor.
void expect_at(const pdf::Page& page, const pdf::Word& word, const pdf::FontDescriptor& face, double x, double y,
               double size = 10)
{
    EXPECT_NEAR(word.x_min, x, tolerance) << word.text;
    // The expected y counts upwards from the bottom while the word boxes count downwards from the
    // top: on a page 792 points high, a baseline at 688 lies 104 points from the top.
    const double baseline_from_top = page.height - y;
    // Descriptor values are thousandths of the font size, and the descent is negative below the
    // baseline. A descent of -200 at size 10 would put the lower edge 2 points further down, at
    // 106 in the example above.
    EXPECT_NEAR(word.y_max, baseline_from_top - face.descent / 1000 * size, tolerance) << word.text;
    EXPECT_NEAR(word.y_min, baseline_from_top - face.ascent / 1000 * size, tolerance) << word.text;
}

// Follows the PDF convention with the origin at the lower left, so top is greater than bottom.
struct Box {
    double left, bottom, right, top;
};

// The extent of the black pixels of a page drawn at dpi, within a region given in points from the
// lower-left corner; in points as well.
Box dark_box(const fs::path& png, int dpi, double page_height, const Box& region)
{
    const QImage image(QString::fromStdString(png.string()));
    // A point is 1/72 inch, so 288 dpi gives 4 pixels per point.
    const double scale = dpi / 72.0;
    // Starts inside out, so the first dark pixel sets all four edges. If the region has none,
    // these extremes are returned and the caller's comparisons fail.
    Box found{1e9, 1e9, -1e9, -1e9};
    // Image rows run downwards from the top edge. For a region top of 424 on a page 792 points
    // high at 288 dpi, the first row is (792 - 424) * 4 = 1472.
    const int top = static_cast<int>((page_height - region.top) * scale);
    // Only the lower and right limits are cut to the image, so a region has to begin on the page.
    const int bottom = std::min(image.height(), static_cast<int>((page_height - region.bottom) * scale));
    const int left = static_cast<int>(region.left * scale);
    const int right = std::min(image.width(), static_cast<int>(region.right * scale));
    for (int py = top; py < bottom; ++py) {
        for (int px = left; px < right; ++px) {
            // The middle of the grey scale divides dark from light, so the light grey of the blank
            // template's square does not count as dark.
            if (qGray(image.pixel(px, py)) >= 128)
                continue;
            found.left = std::min(found.left, px / scale);
            // A pixel covers the span from px to px + 1, so the right edge takes its far side. The
            // lower edge does the same with py + 1; without it the box would be one pixel too
            // small in both directions.
            found.right = std::max(found.right, (px + 1) / scale);
            found.top = std::max(found.top, page_height - py / scale);
            found.bottom = std::min(found.bottom, page_height - (py + 1) / scale);
        }
    }
    return found;
}

// The QR image of a 36-character UUID: 29 modules and 4 of quiet zone on each side, over 100
// points; its dark part starts one quiet zone in.
void expect_qr_at(const fs::path& png, int dpi, double page_height, double x, double y)
{
    // Comes to about 10.81 points. A code placed at x = 400 is therefore expected to be dark from
    // 410.81 to 489.19.
    const double quiet = 100.0 * 4 / 37;
    // Searches one point beyond the image on each side, so a code shifted slightly outwards is
    // still measured rather than cut off at its nominal edge.
    const Box dark = dark_box(png, dpi, page_height, {x - 1, y - 1, x + 101, y + 101});
    EXPECT_NEAR(dark.left, x + quiet, tolerance);
    EXPECT_NEAR(dark.right, x + 100 - quiet, tolerance);
    EXPECT_NEAR(dark.bottom, y + quiet, tolerance);
    EXPECT_NEAR(dark.top, y + 100 - quiet, tolerance);
}

// Builds the bracketed list that composing prints, for instance ['a', 'b'] and a line feed for the
// two entries a and b.
std::string console_line(const std::vector<std::string>& uuids)
{
    std::string line = "[";
    // The line holds just the opening bracket before the first entry, so a length above 1 means
    // that a separator is due.
    for (const std::string& u : uuids)
        line += (line.size() > 1 ? ", '" : "'") + u + "'";
    return line + "]\n";
}

} // namespace

TEST_F(CertificateTest, OnePagePerVoucherInListOrderEachWithItsQrCode)
{
    // The second selection is in neither alphabetical nor declaration order, so pages sorted by
    // voucher would be noticed. Both selections go to the same folder, which makes the second run
    // replace the first certificate.
    const std::vector<std::vector<std::string>> selections{{voucher_b}, {voucher_c, voucher_a, voucher_b}};
    for (const auto& vouchers : selections) {
        SCOPED_TRACE(vouchers.size());
        composition.vouchers = vouchers;
        const fs::path path = compose_quietly();

        EXPECT_EQ(path, temp.path() / "bescheinigung.pdf");
        EXPECT_EQ(console, console_line(vouchers));
        EXPECT_TRUE(pdf::qpdf_check(path));
        ASSERT_EQ(pdf::page_count(path), static_cast<int>(vouchers.size()));
        for (std::size_t p = 0; p < vouchers.size(); ++p) {
            SCOPED_TRACE(p);
            // Pages count from 1 and the QR files from 0: the first voucher is on page 1 and in
            // qr_0.png.
            const int page = static_cast<int>(p) + 1;
            EXPECT_NE(pdf::words(path, page).find(vouchers[p]), nullptr);

            const fs::path qr_file = temp.path() / ("qr_" + std::to_string(p) + ".png");
            // The 37 modules across, quiet zone included, are drawn at 10 pixels each.
            EXPECT_EQ(QImage(QString::fromStdString(qr_file.string())).size(), QSize(370, 370));
            EXPECT_EQ(pdf::decode_qr(qr_file), vouchers[p]);

            // The folder name carries the number of vouchers, so images taken from the first
            // certificate do not mix with those of the second.
            const fs::path extracted = temp.path() / ("images" + std::to_string(vouchers.size()));
            fs::create_directories(extracted);
            const auto images = pdf::images(path, page, extracted);
            ASSERT_EQ(images.size(), 1u);
            // Decoding the image taken out of the PDF shows that the page itself carries the right
            // code; the check on the file beside it could pass even if the pages were mixed up.
            EXPECT_EQ(pdf::decode_qr(images[0]), vouchers[p]);
        }
    }
}

// Combines the ready composition with a layout parameter, so the same checks run against both
// templates.
class ItemPlaces : public CertificateTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(ItemPlaces, EveryItemStandsAtItsPlaceOverTheTemplate)
{
    composition.layout = GetParam();
    const fs::path path = compose_quietly();
    const bool plain = GetParam() == Layout::plain;

    const pdf::Page page = pdf::words(path, 1);
    EXPECT_DOUBLE_EQ(page.width, 612);
    EXPECT_DOUBLE_EQ(page.height, 792);
    // The ascent and descent come from the PDF under test, because pdftotext derives its word
    // boxes from the same descriptor.
    const auto face = pdf::font_descriptor(path, "ExpletusSans-Regular");
    ASSERT_TRUE(face);
    for (const Place& place : text_places()) {
        SCOPED_TRACE(place.item);
        const pdf::Word* word = page.find(place.first_word);
        ASSERT_NE(word, nullptr);
        // The letterhead template takes the text items 3 points lower than the plain one: the
        // salutation stands at 685 instead of 688.
        expect_at(page, *word, *face, place.x, plain ? place.y_plain : place.y_letterhead);
        EXPECT_EQ(page.line_of(*word), place.line);
    }
    // The template's own text lies beneath.
    EXPECT_NE(page.find("Bescheinigung"), nullptr);
    // This text belongs to the letterhead template alone, so finding it shows that the layout
    // picked the right file.
    if (!plain) {
        EXPECT_NE(page.find("Grünschnitt-Service"), nullptr);
    }

    const int dpi = 288;
    // The QR code moves the other way from the text: it stands 2 points higher on the letterhead,
    // at 325 instead of 323.
    expect_qr_at(pdf::render(path, 1, dpi, temp.path() / "page"), dpi, 792, 400, plain ? 323 : 325);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ItemPlaces, ::testing::Values(Layout::plain, Layout::letterhead),
                         [](const auto& info) { return layout_name(info.param); });

// Checks that positions are fixed distances from the lower-left corner and do not scale with the
// page. On Legal paper the salutation is still 688 points from the bottom, which is 320 from the
// top instead of 104 on a page of 792.
TEST_F(CertificateTest, TemplatePageKeepsItsSizeAndBoxesAndItemsTheirCoordinates)
{
    struct Size {
        const char* name;
        double width, height;
    };
    for (const Size& size : {Size{"A4", 595.276, 841.89}, Size{"Legal", 612, 1008}}) {
        SCOPED_TRACE(size.name);
        const fs::path templates = temp.path() / size.name;
        fs::create_directories(templates);
        // Writing the plain template is enough, as the fixture's composition uses the plain
        // layout.
        write_blank_template(templates / "pdf_ohne_kopfbogen.pdf", size.width, size.height);
        composition.templates_path = templates.string() + "/";
        // Two vouchers, so that the second use of the template page is checked for its boxes as
        // well as the first.
        composition.vouchers = {voucher_a, voucher_b};
        const fs::path path = compose_quietly();

        ASSERT_EQ(pdf::page_count(path), 2);
        const auto face = pdf::font_descriptor(path, "ExpletusSans-Regular");
        ASSERT_TRUE(face);
        for (int page = 1; page <= 2; ++page) {
            SCOPED_TRACE(page);
            const pdf::Boxes boxes = pdf::boxes(path, page);
            // The template holds the media box only in its page tree, so this fails if composing
            // takes over the page's own entries without the inherited one.
            EXPECT_NEAR(boxes.media[2], size.width, 0.01);
            EXPECT_NEAR(boxes.media[3], size.height, 0.01);
            // One edge of each further box is enough to tell them apart, as every inset differs.
            // The order is left, bottom, right, top, so for A4 trim[2] is 595.276 - 8 = 587.276.
            EXPECT_NEAR(boxes.crop[0], 5, 0.01);
            EXPECT_NEAR(boxes.bleed[0], 6, 0.01);
            EXPECT_NEAR(boxes.trim[2], size.width - 8, 0.01);
            EXPECT_NEAR(boxes.art[3], size.height - 20, 0.01);

            const pdf::Page words = pdf::words(path, page);
            EXPECT_NEAR(words.height, size.height, 0.01);
            for (const Place& place : text_places()) {
                SCOPED_TRACE(place.item);
                const bool voucher = std::string(place.item) == "voucher";
                // The table knows only the first voucher, so page 2 has to be searched for the
                // second one at the same place.
                const pdf::Word* word = words.find(voucher ? (page == 1 ? voucher_a : voucher_b) : place.first_word);
                ASSERT_NE(word, nullptr);
                expect_at(words, *word, *face, place.x, place.y_plain);
            }
        }
        const int dpi = 288;
        expect_qr_at(pdf::render(path, 2, dpi, templates / "page"), dpi, size.height, 400, 323);
    }
}

TEST_F(CertificateTest, FacesAreEmbeddedAsSubsetsAndAMissingGlyphComesFromAFallbackFace)
{
    // The blank template has no text and hence no fonts, so every font found in the result was
    // brought in by the drawn items.
    write_blank_template(temp.path() / "pdf_ohne_kopfbogen.pdf", 612, 792);
    composition.templates_path = temp.path().string() + "/";
    const auto face_size =
        fs::file_size(testsupport::source_dir() / certificate::font_folder / "ExpletusSans-Regular.ttf");

    {
        const fs::path path = compose_quietly();
        const auto fonts = pdf::fonts(path);
        ASSERT_EQ(fonts.size(), 1u);
        EXPECT_EQ(fonts[0].name, "ExpletusSans-Regular");
        EXPECT_EQ(fonts[0].type, "CID TrueType");
        EXPECT_TRUE(fonts[0].embedded);
        const auto descriptor = pdf::font_descriptor(path, "ExpletusSans-Regular");
        ASSERT_TRUE(descriptor);
        EXPECT_GT(descriptor->program_size, 0u);
        // The few letters of a certificate need far less than half of the face file; a larger font
        // program means the face was embedded whole.
        EXPECT_LT(descriptor->program_size, face_size / 2) << "not a subset";
    }

    // "ł" and "ş" are not in the certificate face.
    composition.details[2].second = "Michał";
    // These replace first name and surname by their position in the fixture's list.
    composition.details[3].second = "Yılmaz-Şen";
    const fs::path path = compose_quietly();
    const pdf::Page page = pdf::words(path, 1);
    const pdf::Word* name = page.find("Michał");
    ASSERT_NE(name, nullptr);
    // The missing glyph must not move the start of the line, which stays at the usual place for
    // the name.
    EXPECT_NEAR(name->x_min, 80, tolerance);
    // The line has to read as one text although its letters come from more than one face.
    EXPECT_EQ(page.line_of(*name), "Michał Yılmaz-Şen");
    bool fallback = false;
    for (const pdf::Font& f : pdf::fonts(path)) {
        EXPECT_TRUE(f.embedded) << f.name;
        fallback = fallback || f.name != "ExpletusSans-Regular";
    }
    EXPECT_TRUE(fallback) << "no second face for the missing letters";
    for (const pdf::FontDescriptor& d : pdf::font_descriptors(path)) {
        EXPECT_GT(d.program_size, 0u) << d.name;
        // A fixed limit, because the test does not know which fallback face is chosen and so has
        // no file size to compare with.
        if (d.name != "ExpletusSans-Regular") {
            EXPECT_LT(d.program_size, 100'000u) << d.name << " not a subset";
        }
    }
}

TEST_F(CertificateTest, DateOfTheDayAndTheLastDayOfItsYear)
{
    struct Day {
        QDate today;
        const char* date;
        const char* expiry;
    };
    const Place& date_place = text_places()[5];
    const Place& expiry_place = text_places()[7];
    // The middle case makes both dates the same text, and the last one needs leading zeros and an
    // expiry in another year.
    for (const Day& day : {Day{QDate(2024, 3, 5), "05.03.2024", "31.12.2024"},
                           Day{QDate(2024, 12, 31), "31.12.2024", "31.12.2024"},
                           Day{QDate(2025, 1, 9), "09.01.2025", "31.12.2025"}}) {
        SCOPED_TRACE(day.date);
        composition.today = day.today;
        const fs::path path = compose_quietly();
        const pdf::Page page = pdf::words(path, 1);
        const auto face = pdf::font_descriptor(path, "ExpletusSans-Regular");
        ASSERT_TRUE(face);
        // These point into page.words, so they are valid only while page lives, which is to the
        // end of this round.
        std::vector<const pdf::Word*> date_words, expiry_words;
        for (const pdf::Word& w : page.words) {
            // Words are told apart by place as well as text: on 31 December the same string stands
            // at x = 425 and at x = 222, and a search by text alone could return either.
            if (std::abs(w.x_min - date_place.x) < 1 && w.text == day.date)
                date_words.push_back(&w);
            if (std::abs(w.x_min - expiry_place.x) < 1 && w.text == day.expiry)
                expiry_words.push_back(&w);
        }
        ASSERT_EQ(date_words.size(), 1u);
        ASSERT_EQ(expiry_words.size(), 1u);
        expect_at(page, *date_words[0], *face, date_place.x, date_place.y_plain);
        expect_at(page, *expiry_words[0], *face, expiry_place.x, expiry_place.y_plain);
    }
}

TEST_F(CertificateTest, EmptyValuesDrawNothingButKeepTheBlankBetween)
{
    struct Case {
        const char* name;
        certificate::Details details;
        certificate::Clerk clerk;
        std::vector<std::string> texts; // salutation, name, street, town, clerk
    };
    // The first case copies the fixture's details here, before the loop below starts to overwrite
    // them.
    const std::vector<Case> cases{
        {"clerk unknown",
         composition.details,
         {"", ""},
         {"Herr", "Konrad Zuse", "Ahornweg 7", "04109 Leipzig", " "}},
        {"no house number",
         {{"Anrede", "Frau"}, {"Vorname", "Ada"}, {"Nachname", "Lovelace"}, {"Strasse", "Ringstraße"},
          {"Hausnummer", ""}, {"Ort", "Bonn"}, {"Postleitzahl", "53111"}},
         {"Erika", ""},
         {"Frau", "Ada Lovelace", "Ringstraße ", "53111 Bonn", "Erika "}},
        {"nothing but blanks",
         {{"Anrede", ""}, {"Vorname", ""}, {"Nachname", ""}, {"Strasse", ""}, {"Hausnummer", ""}, {"Ort", ""},
          {"Postleitzahl", ""}},
         {"", "Mustermann"},
         {"", " ", " ", " ", " Mustermann"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The items are inspected directly because lone or trailing blanks, as in "Erika ", cannot
        // be seen reliably in text extracted from a PDF.
        const auto items = certificate::page_items(Layout::plain, c.details, c.clerk, QDate(2024, 3, 5), voucher_a);
        // One more than the eight entries of text_places; the loop compares the first five, which
        // stand in the same order.
        ASSERT_EQ(items.size(), 9u);
        for (std::size_t i = 0; i < c.texts.size(); ++i)
            EXPECT_EQ(items[i].text, c.texts[i]) << text_places()[i].item;

        composition.details = c.details;
        composition.clerk = c.clerk;
        // Composing the same values shows that empty strings do not stop the certificate from
        // being made.
        const fs::path path = compose_quietly();
        ASSERT_EQ(pdf::page_count(path), 1);
        const pdf::Page page = pdf::words(path, 1);
        if (c.clerk.firstname.empty() && c.clerk.lastname.empty()) {
            // The blank leaves nothing to see in the clerk's frame.
            for (const pdf::Word& w : page.words) {
                // The lower edge of the word box lies a little under the baseline, so the window
                // from 650 to 660 leaves room around the clerk's baseline at 656.
                const double baseline = 792 - w.y_max;
                EXPECT_FALSE(w.x_min > 420 && baseline > 650 && baseline < 660) << "in the clerk's place: " << w.text;
            }
        }
        EXPECT_NE(page.find(voucher_a), nullptr);
    }
}

TEST_F(CertificateTest, ALaterCompositionReplacesItsOwnImagesAndLeavesTheOthers)
{
    composition.vouchers = {voucher_a, voucher_b, voucher_c};
    compose_quietly();
    // Taken before the second run, so that a rewrite of the image with the same content would
    // still be noticed.
    const auto before = fs::last_write_time(temp.path() / "qr_1.png");

    // A single voucher needs only qr_0.png, so the two higher-numbered images must stay as the
    // first run left them.
    composition.vouchers = {voucher_c};
    const fs::path path = compose_quietly();

    EXPECT_EQ(pdf::page_count(path), 1);
    // This file held voucher_a after the first run, so reading voucher_c proves that it was
    // replaced.
    EXPECT_EQ(pdf::decode_qr(temp.path() / "qr_0.png"), voucher_c);
    EXPECT_EQ(pdf::decode_qr(temp.path() / "qr_1.png"), voucher_b);
    EXPECT_EQ(pdf::decode_qr(temp.path() / "qr_2.png"), voucher_c);
    EXPECT_EQ(fs::last_write_time(temp.path() / "qr_1.png"), before);
}

TEST_F(CertificateTest, WithoutAFolderGivenItWritesToTheSystemsTemporaryFolder)
{
    // The system's folder for temporary files, for this test.
    struct ScopedTmpdir {
        explicit ScopedTmpdir(const fs::path& dir) : had(std::getenv("TMPDIR") != nullptr)
        {
            // Copied before setenv runs, because the pointer from getenv may no longer be valid
            // once the variable changes.
            if (had)
                saved = std::getenv("TMPDIR");
            ::setenv("TMPDIR", dir.c_str(), 1);
        }
        // A variable that was not set before is removed rather than set to an empty string, and
        // this happens even when an assertion leaves the test early.
        ~ScopedTmpdir() { had ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR"); }
        bool had;
        std::string saved;
    } tmpdir(temp.path());
    // An empty path stands for no folder given, which makes composing fall back to the system's
    // folder, here the one TMPDIR names.
    composition.temp_folder.clear();
    const fs::path path = compose_quietly();

    EXPECT_EQ(path, temp.path() / "bescheinigung.pdf");
    EXPECT_EQ(pdf::page_count(path), 1);
    EXPECT_EQ(pdf::decode_qr(temp.path() / "qr_0.png"), voucher_a);
}
