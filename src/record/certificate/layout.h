#pragma once

// What one certificate page shows and where: the items in drawing order, in points from the
// page's lower-left corner (a text at the left end of its baseline, the QR image at its lower-left
// corner). The two layouts differ only in their template and the vertical positions.

#include <QDate>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certificate {

enum class Layout { plain, letterhead };

// The template file of a layout, "pdf_ohne_kopfbogen.pdf" or "pdf_mit_kopfbogen.pdf".
std::string_view template_file(Layout layout);

// One register row, column name to value, in the file's column order.
using Details = std::vector<std::pair<std::string, std::string>>;

struct Clerk {
    std::string firstname;
    std::string lastname;
};

struct Item {
    enum class Kind { text, qr_image };
    Kind kind;
    std::string text; // empty for the QR image
    double x;
    double y;
};

// The QR image's side on the page.
inline constexpr double qr_side = 100;

// The items of the page of one voucher, in drawing order. Throws CertificateError when the details
// lack one of the keys a page shows.
std::vector<Item> page_items(Layout layout, const Details& details, const Clerk& clerk, const QDate& today,
                             const std::string& voucher);

} // namespace certificate
