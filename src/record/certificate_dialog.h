#pragma once

// "PDF erstellen": the dialog "Fehler" when no voucher is ticked, otherwise the dialog
// "PDF Optionen" with "Drucken" (opened with the default application for PDF files),
// "E-Mail senden" (handed to the mail client) and "Speichern" (moved where the clerk chooses).
// Each entry composes the certificate anew; the dialog stays open until "Abbrechen". A failure
// shows a German alert over it and changes nothing else.
//
//   record::generate_pdf(window(), {qr_rv->selected_uuids(), details_dict, [] {
//       const auto config = read_config();
//       return certificate::Clerk{config.firstname, config.lastname};
//   }});
//
// objectNames: "error_dialog" (nothing ticked), "pdf_options_dialog" with "print_item",
// "email_item", "save_item" and "cancel_button"; a failure: "certificate_error_dialog".

#include "record/certificate/certificate.h"

#include <QDate>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace widgets {
class Dialog;
}

namespace record {

inline constexpr const char* no_voucher_text = "Bitte wählen Sie mindestens einen QR-Code aus.";

// What a press of "PDF erstellen" hands over.
struct CertificateRequest {
    // The ticked vouchers' UUIDs in list order: the pages.
    std::vector<std::string> vouchers;
    // The resident's details map.
    certificate::Details details;
    // The clerk's names from the configuration; asked once a voucher is ticked. May throw a
    // std::exception whose what() is a German sentence.
    std::function<certificate::Clerk()> clerk;
    // Null: the day of the press.
    QDate today;
    std::string templates_path = std::string(certificate::default_templates_path);
    // Empty: the system's folder for temporary files.
    std::filesystem::path temp_folder;
    // Null: the faces registered for this process.
    const certificate::FontRegistry* fonts = nullptr;
};

// The handler of "PDF erstellen": opens "Fehler" or "PDF Optionen" over the window and returns it.
widgets::Dialog* generate_pdf(QWidget* window, CertificateRequest request);

// The three actions of one dialog "PDF Optionen", each composing the certificate afresh from what
// the press took.
class CertificateActions {
public:
    CertificateActions(QWidget* window, certificate::Composition composition);

    void print_pdf();
    void email_pdf();
    void save_pdf();

private:
    // The certificate's absolute path; empty after a failure, which has been shown.
    std::filesystem::path compose(certificate::Layout layout);
    void show_failure(const std::string& message) const;

    QWidget* window_;
    certificate::Composition composition_;
};

} // namespace record
