/*
 * Leads from the press that asks for a certificate to a PDF that is opened, mailed or moved. The
 * request is checked and turned into one Composition, which a CertificateActions object shared by
 * the three dialog entries keeps for the dialog's life. A click composes a new file from it, and
 * only when that yields a path does the chosen action go on. Failures end in an alert, and the
 * options dialog stays open for another attempt.
 */
#include "record/certificate_dialog.h"

#include "core/paths.h"
#include "record/certificate/file_move.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/list_item.h"
#include "widgets/platform.h"
#include "widgets/shared_dialogs.h"

#include <QString>

#include <exception>
#include <memory>
#include <system_error>

namespace record {

namespace {

QString text_of(const std::filesystem::path& path)
{
    return QString::fromStdString(core::path_to_utf8(path));
}

// The qualified call is essential: an unqualified one would find this function again, convert the
// string back to a path and recurse without end.
std::string in_quotes(const std::filesystem::path& path)
{
    return certificate::in_quotes(core::path_to_utf8(path));
}

} // namespace

widgets::Dialog* generate_pdf(QWidget* window, CertificateRequest request)
{
    // Checked before the clerk is asked for, so a press with nothing ticked does not run that
    // callback.
    if (request.vouchers.empty())
        return widgets::show_message(window, QStringLiteral("error_dialog"), QStringLiteral("Fehler"),
                                     QString::fromUtf8(no_voucher_text), false);

    certificate::Composition composition;
    try {
        // An unset callback leaves the clerk's names at their defaults; one that throws ends here
        // with its own text as the alert, before the options dialog is created.
        if (request.clerk)
            composition.clerk = request.clerk();
    } catch (const std::exception& e) {
        return widgets::show_message(window, QStringLiteral("certificate_error_dialog"), QStringLiteral("Fehler"),
                                     QString::fromStdString(e.what()), false);
    }
    // Fixed once per dialog: a certificate composed after midnight from a dialog opened before it
    // still carries the earlier day.
    composition.today = request.today.isNull() ? QDate::currentDate() : request.today;
    composition.details = std::move(request.details);
    composition.vouchers = std::move(request.vouchers);
    composition.templates_path = std::move(request.templates_path);
    composition.temp_folder = std::move(request.temp_folder);
    composition.fonts = request.fonts;

    auto* dialog = new widgets::Dialog(window);
    dialog->setObjectName(QStringLiteral("pdf_options_dialog"));
    dialog->set_title(QStringLiteral("PDF Optionen"));
    // Choosing an entry must not close the dialog, so that the clerk can, say, print and then
    // save; the cancel button is connected to dismiss below.
    dialog->set_auto_dismiss(false);

    // The actions live as long as the dialog's entries.
    auto actions = std::make_shared<CertificateActions>(dialog->covered_window(), std::move(composition));
    const struct {
        const char* object_name;
        const char* text;
        const char* icon;
        void (CertificateActions::*action)();
    } entries[] = {
        {"print_item", "Drucken", "printer", &CertificateActions::print_pdf},
        {"email_item", "E-Mail senden", "email", &CertificateActions::email_pdf},
        {"save_item", "Speichern", "file-download", &CertificateActions::save_pdf},
    };
    for (const auto& entry : entries) {
        auto* item = new widgets::ListItem(QString::fromUtf8(entry.text), QString::fromUtf8(entry.icon));
        item->setObjectName(QString::fromUtf8(entry.object_name));
        // The member pointer is captured by value because the entries array ends with this
        // function, while clicks come later. Each lambda also holds a share of the actions object,
        // released when its item is destroyed.
        QObject::connect(item, &QPushButton::clicked, item, [actions, action = entry.action] { (*actions.*action)(); });
        dialog->add_item(item);
    }
    auto* cancel = dialog->add_button(new widgets::FlatButton(QStringLiteral("Abbrechen")));
    cancel->setObjectName(QStringLiteral("cancel_button"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &widgets::Dialog::dismiss);
    dialog->open();
    return dialog;
}

CertificateActions::CertificateActions(QWidget* window, certificate::Composition composition)
    : window_(window), composition_(std::move(composition))
{
}

// Failures are shown here, so callers only test for an empty path and return without a second
// alert.
std::filesystem::path CertificateActions::compose(certificate::Layout layout)
{
    // The layout is the one part of the composition that changes between clicks; it is set before
    // every run, so the previous action's choice has no effect.
    composition_.layout = layout;
    try {
        std::filesystem::path path = certificate::compose(composition_);
        std::error_code ec;
        // The path is handed to other programs, whose working directory may differ. If it cannot
        // be made absolute, the path as composed is used instead of failing.
        std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        return ec ? path : absolute;
    } catch (const certificate::CertificateError& e) {
        // The text of a CertificateError is shown as it stands; any other std::exception is
        // wrapped in a German sentence, with its own text in parentheses.
        show_failure(e.what());
    } catch (const std::exception& e) {
        show_failure(std::string("Die Bescheinigung konnte nicht erstellt werden (") + e.what() + ").");
    }
    return {};
}

void CertificateActions::print_pdf()
{
    // Printing is the one action that uses the plain layout; mailing and saving use the
    // letterhead.
    const std::filesystem::path pdf = compose(certificate::Layout::plain);
    if (pdf.empty())
        return;
    // The file already exists at this point, so the message names its place and the clerk can
    // still open it by hand.
    if (!widgets::DefaultAppOpener::open_file(text_of(pdf)))
        show_failure("Die Bescheinigung konnte nicht geöffnet werden: Für PDF-Dateien ist kein Programm "
                     "eingerichtet. Sie liegt unter "
                     + in_quotes(pdf) + ".");
}

void CertificateActions::email_pdf()
{
    const std::filesystem::path pdf = compose(certificate::Layout::letterhead);
    if (pdf.empty())
        return;
    // The path goes into the link unchanged, not percent-encoded.
    if (!widgets::MailLinkOpener::open_link(QStringLiteral("mailto:?attach=") + text_of(pdf)))
        show_failure("Das E-Mail-Programm konnte nicht geöffnet werden: Für E-Mail-Links ist kein Programm "
                     "eingerichtet. Die Bescheinigung liegt unter "
                     + in_quotes(pdf) + ".");
}

void CertificateActions::save_pdf()
{
    // Composing comes before the question for a target, so a certificate that cannot be made is
    // reported before the clerk picks a name.
    const std::filesystem::path pdf = compose(certificate::Layout::letterhead);
    if (pdf.empty())
        return;
    widgets::SaveFileDialog::Request request;
    request.filter = QStringLiteral("PDF files (*.pdf)");
    request.default_suffix = QStringLiteral(".pdf");
    const QString chosen = widgets::SaveFileDialog::get_save_file_name(window_, request);
    // Cancelled: the certificate stays in the temporary folder.
    if (chosen.isEmpty())
        return;
    try {
        // The composed file is moved, not copied, so a second save cannot reuse it and composes
        // its own.
        certificate::move_file(pdf, core::path_from_utf8(chosen.toStdString()));
    } catch (const certificate::CertificateError& e) {
        show_failure(e.what());
    }
}

void CertificateActions::show_failure(const std::string& message) const
{
    widgets::show_message(window_, QStringLiteral("certificate_error_dialog"), QStringLiteral("Fehler"),
                          QString::fromStdString(message), false);
}

} // namespace record
