/*
 * Turns a register row, the clerk, the date and one voucher into the positioned items of a single
 * page. page_items lists the items in a fixed order; value_of looks up the row's columns by name,
 * and text_item picks the height that belongs to the layout. Nothing is drawn or stored here.
 */
#include "record/certificate/layout.h"

#include "record/certificate/error.h"

namespace certificate {

namespace {

struct Position {
    double x;
    double y_plain;
    double y_letterhead;
};

// Texts stand 3 points lower on the letterhead, the QR image 2 points higher.
constexpr Position salutation_at{80, 688, 685};
constexpr Position name_at{80, 673, 670};
constexpr Position street_at{80, 658, 655};
constexpr Position town_at{80, 643, 640};
constexpr Position clerk_at{425, 656, 653};
constexpr Position date_at{425, 567, 564};
constexpr Position voucher_at{350, 433, 430};
// With a side of 100 the image reaches up to 423, 10 points below the voucher's baseline at 433;
// on the letterhead it reaches 425, 5 points below 430.
constexpr Position qr_at{400, 323, 325};
constexpr Position expiry_at{222, 257, 254};

const std::string& value_of(const Details& details, const char* key)
{
    // Names must match exactly, and the first of several equal names wins. An empty value is
    // accepted; only an absent column throws.
    for (const auto& [name, value] : details) {
        if (name == key)
            return value;
    }
    throw CertificateError("Im Datensatz fehlt die Angabe " + in_quotes(key)
                           + ". Die Bescheinigung wurde nicht erstellt.");
}

Item text_item(Layout layout, const Position& at, std::string text)
{
    return {Item::Kind::text, std::move(text), at.x, layout == Layout::plain ? at.y_plain : at.y_letterhead};
}

} // namespace

std::string_view template_file(Layout layout)
{
    return layout == Layout::plain ? "pdf_ohne_kopfbogen.pdf" : "pdf_mit_kopfbogen.pdf";
}

std::vector<Item> page_items(Layout layout, const Details& details, const Clerk& clerk, const QDate& today,
                             const std::string& voucher)
{
    const auto pair = [&](const char* first, const char* second) {
        return value_of(details, first) + " " + value_of(details, second);
    };
    std::vector<Item> items;
    items.push_back(text_item(layout, salutation_at, value_of(details, "Anrede")));
    items.push_back(text_item(layout, name_at, pair("Vorname", "Nachname")));
    items.push_back(text_item(layout, street_at, pair("Strasse", "Hausnummer")));
    items.push_back(text_item(layout, town_at, pair("Postleitzahl", "Ort")));
    items.push_back(text_item(layout, clerk_at, clerk.firstname + " " + clerk.lastname));
    items.push_back(text_item(layout, date_at, today.toString(QStringLiteral("dd.MM.yyyy")).toStdString()));
    items.push_back(text_item(layout, voucher_at, voucher));
    // Built as an empty text so that the layout picks its height like any other item's, then
    // changed to the image kind that qr_item searches for.
    Item qr = text_item(layout, qr_at, {});
    qr.kind = Item::Kind::qr_image;
    items.push_back(qr);
    // The last day of the year of today: any day in 2025 gives "31.12.2025", even that day itself.
    items.push_back(text_item(layout, expiry_at, "31.12." + std::to_string(today.year())));
    return items;
}

} // namespace certificate
