#pragma once

// The certificate of ticked vouchers: one page per voucher, each the first page of the layout's
// template with the resident's address, the clerk's name, the date, the voucher and its QR code
// drawn over it. Composition in, PDF path out; no window. Needs a QGuiApplication.
//
//   certificate::Composition c;
//   c.layout = certificate::Layout::letterhead;
//   c.details = details_dict;            // Anrede, Vorname, Nachname, Strasse, Hausnummer, Postleitzahl, Ort
//   c.clerk = {"Erika", "Muster"};
//   c.today = QDate::currentDate();
//   c.vouchers = {uuid_1, uuid_2};       // the ticked vouchers in list order: the pages
//   std::filesystem::path pdf = certificate::compose(c);   // <temp>/bescheinigung.pdf
//
// It also writes qr_0.png, qr_1.png, ... (the page's QR image) beside the certificate and leaves
// them there. A failure throws CertificateError and stops at the failing step.

#include "record/certificate/error.h"
#include "record/certificate/fonts.h"
#include "record/certificate/layout.h"

#include <QDate>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace certificate {

inline constexpr std::string_view default_templates_path = "./res/templates/";
inline constexpr std::string_view certificate_file = "bescheinigung.pdf";

struct Composition {
    Layout layout = Layout::plain;
    Details details;
    Clerk clerk;
    QDate today;
    std::vector<std::string> vouchers;
    // A template's path is this text followed directly by the template's file name.
    std::string templates_path = std::string(default_templates_path);
    // Empty: the system's folder for temporary files.
    std::filesystem::path temp_folder;
    // Null: the faces registered for this process.
    const FontRegistry* fonts = nullptr;
};

// The folder the composition writes to: temp_folder, or the system's one when that is empty.
std::filesystem::path output_folder(const Composition& composition);

// Writes the certificate and returns its path, the output folder joined with "bescheinigung.pdf".
// Prints the vouchers as one console line first. Throws CertificateError.
std::filesystem::path compose(const Composition& composition);

} // namespace certificate
