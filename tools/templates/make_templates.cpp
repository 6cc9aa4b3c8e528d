// Draws the two certificate templates: the fixed text of the certificate and light frames where the
// drawn items land, on US Letter; the second with the teal letterhead.
// Run once to refresh res/templates: make_templates <res folder>

#include "record/certificate/fonts.h"
#include "record/certificate/layout.h"

#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cstdio>
#include <string>

namespace {

using certificate::Item;
using certificate::Layout;

const QColor teal(0x00, 0x96, 0x88);
const QColor label_grey(0x55, 0x55, 0x55);
const QColor frame_grey(0xb4, 0xb4, 0xb4);
// US Letter height in points. It only fits while write_template keeps the writer at 72 dpi, where
// one painter unit is one point.
constexpr double page_height = 792;

const char* const sender = "Grünschnitt-Service Telva · Am Wertstoffhof 1 · 12345 Telva";

// Points from the lower-left corner, as the items are placed; the painter counts from the top.
QPointF at(double x, double y)
{
    // A baseline at y = 758 becomes 792 - 758 = 34 from the top edge.
    return {x, page_height - y};
}

QRectF frame(double left, double bottom, double right, double top)
{
    // The vertical edges swap roles in the flip: frame(0, 738, 612, 792) runs from y = 0 down to y
    // = 54, so the height stays positive.
    return QRectF(QPointF(left, page_height - top), QPointF(right, page_height - bottom));
}

// Holds references only, so the painter and the font registry must outlive it. Each drawing method
// sets the painter state it depends on, which lets calls come in any order.
class Page {
public:
    Page(QPainter& painter, const certificate::FontRegistry& fonts) : p_(painter), fonts_(fonts) {}

    // The point is the left end of the text's baseline, not a corner of its box. The font lookup
    // is dereferenced directly, so the face must be registered; main gives up before drawing when
    // the registry reports missing ones.
    void text(double x, double y, const QString& text, double size, const QColor& color = Qt::black,
              std::string_view face = "Expletus_Sans")
    {
        p_.setFont(*fonts_.font(face, size));
        p_.setPen(color);
        p_.drawText(at(x, y), text);
    }

    void box(const QRectF& rect)
    {
        // The brush set by fill stays on the painter. Without NoBrush, the first box after the
        // letterhead would come out solid teal.
        p_.setPen(QPen(frame_grey, 0.6));
        p_.setBrush(Qt::NoBrush);
        p_.drawRoundedRect(rect, 3, 3);
    }

    void fill(const QRectF& rect, const QColor& color)
    {
        // Without a pen no outline widens the shape, so the rule from 92 to 93 in the letterhead
        // stays one point thick.
        p_.setPen(Qt::NoPen);
        p_.setBrush(color);
        p_.drawRect(rect);
    }

private:
    QPainter& p_;
    const certificate::FontRegistry& fonts_;
};

void draw_letterhead(Page& page)
{
    page.fill(frame(0, 738, 612, 792), teal);
    page.text(80, 758, "Grünschnitt-Service Telva", 20, Qt::white, "Expletus_SansBd");
    page.text(425, 764, "Am Wertstoffhof 1", 9, Qt::white);
    page.text(425, 752, "12345 Telva", 9, Qt::white);
    page.fill(frame(80, 92, 532, 93), teal);
    page.text(80, 78, "Grünschnitt-Service Telva · Am Wertstoffhof 1 · 12345 Telva", 8, teal);
    page.text(80, 67, "Sammelstellen und Öffnungszeiten erfahren Sie bei Ihrer Gemeinde.", 8, teal);
}

void draw_template(QPainter& painter, const certificate::FontRegistry& fonts, Layout layout)
{
    // The items of a sample page give the places of the frames.
    const certificate::Details sample{{"Anrede", "x"},     {"Vorname", "x"},      {"Nachname", "x"},
                                      {"Strasse", "x"},    {"Hausnummer", "x"},   {"Ort", "x"},
                                      {"Postleitzahl", "x"}};
    // Only the positions of these items are used; the sample values are never drawn. The indexes
    // below rely on the order in which page_items returns its items, so a change there must be
    // matched here.
    const auto items = certificate::page_items(layout, sample, {"x", "x"}, QDate(2024, 1, 1), "x");
    const Item& salutation = items[0];
    const Item& town = items[3];
    const Item& clerk = items[4];
    const Item& date = items[5];
    const Item& voucher = items[6];
    const Item& qr = items[7];
    const Item& expiry = items[8];

    Page page(painter, fonts);
    if (layout == Layout::letterhead)
        draw_letterhead(page);

    // Address window with the sender line above it.
    page.text(salutation.x, salutation.y + 16, sender, 6.5, label_grey);
    // Spans from the fourth item up to the first, so the lines between need no lookup. The top
    // edge lies 12 above the salutation's baseline, leaving 4 points to the sender line at 16.
    page.box(frame(salutation.x - 8, town.y - 8, salutation.x + 220, salutation.y + 12));

    page.text(clerk.x, clerk.y + 16, "Sachbearbeitung", 8, label_grey);
    page.box(frame(clerk.x - 6, clerk.y - 6, clerk.x + 150, clerk.y + 12));
    page.text(date.x, date.y + 16, "Datum", 8, label_grey);
    page.box(frame(date.x - 6, date.y - 6, date.x + 150, date.y + 12));

    // The body text has fixed coordinates and doesn't follow the layout's items; moving an item
    // may need these lines moved too.
    page.text(80, 520, "Bescheinigung", 20, Qt::black, "Expletus_SansBd");
    page.text(80, 502, "über einen Gutschein für die kostenlose Abgabe von Grünschnitt", 12);
    page.text(80, 478, "Für den oben genannten Haushalt wurde der folgende Gutschein ausgestellt. Er berechtigt", 10);
    page.text(80, 464, "zur einmaligen kostenlosen Abgabe von Grünschnitt an den Sammelstellen.", 10);

    page.text(245, voucher.y, "Gutschein-Nummer", 9, label_grey);
    // The right edge is fixed at 580, so moving the voucher item changes the width of this frame.
    page.box(frame(voucher.x - 6, voucher.y - 2.5, 580, voucher.y + 12));

    page.text(150, qr.y + 62, "Bitte zeigen Sie diesen QR-Code", 9, label_grey);
    page.text(150, qr.y + 50, "bei der Abgabe an der Sammelstelle vor.", 9, label_grey);
    page.text(150, qr.y + 38, "Er gilt für eine Anlieferung.", 9, label_grey);
    // The 1.5 margin keeps the stroke off the code: a 0.6 pen reaches 0.3 inwards, which leaves
    // 1.2 points clear.
    page.box(frame(qr.x - 1.5, qr.y - 1.5, qr.x + certificate::qr_side + 1.5, qr.y + certificate::qr_side + 1.5));

    page.text(150, expiry.y, "Gültig bis", 9, label_grey);
    page.box(frame(expiry.x - 6, expiry.y - 6, expiry.x + 80, expiry.y + 12));

    page.text(80, 212, "Diese Bescheinigung wurde maschinell erstellt und ist ohne Unterschrift gültig.", 9);
    page.text(80, 186, "Mit freundlichen Grüßen", 10);
    page.text(80, 172, "Ihr Grünschnitt-Service Telva", 10);
}

bool write_template(const QString& path, const certificate::FontRegistry& fonts, Layout layout)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    // Zero margins put the painter's origin at the paper's corner, which at() and frame() assume.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                     QPageLayout::Point));
    writer.setTitle(layout == Layout::plain ? "Bescheinigung" : "Bescheinigung mit Kopfbogen");
    writer.setCreator("Dashboard Telva make_templates");
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    painter.setRenderHint(QPainter::Antialiasing);
    draw_template(painter, fonts, layout);
    // Ending explicitly finishes the PDF while its result can still be returned to main.
    return painter.end();
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the application object is constructed, since Qt picks its platform plugin
    // there. Offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, because Qt removes the options it recognises
    // from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_templates <res folder>\n");
        return 2;
    }
    const std::string res = argv[1];
    certificate::FontRegistry fonts;
    for (const auto& failed : fonts.register_faces(res + "/fonts/Expletus_Sans"))
        std::fprintf(stderr, "make_templates: cannot read %s\n", failed.file.string().c_str());
    if (!fonts.missing().empty())
        return 1;
    const QString dir = QString::fromStdString(res) + "/templates/";
    bool ok = write_template(dir + QString::fromStdString(std::string(certificate::template_file(Layout::plain))),
                             fonts, Layout::plain);
    // The call stands before "&& ok" so that the second template is still written when the first
    // one failed.
    ok = write_template(dir + QString::fromStdString(std::string(certificate::template_file(Layout::letterhead))),
                        fonts, Layout::letterhead)
         && ok;
    return ok ? 0 : 1;
}
