// "PDF erstellen" with real clicks: the dialogs, the certificates they compose (read back with
// poppler), and what reached the platform seams.

#include "../widgets/widget_test_fixture.h"
#include "certificate_support.h"
#include "pdf_tools.h"
#include "support.h"

#include "record/certificate_dialog.h"
#include "widgets/list_item.h"
#include "widgets/platform.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
namespace pdf = testsupport::pdf;

namespace {

// Drives record::generate_pdf through a real window: request() builds the input, open() hands it
// over and waits for the dialog, click() presses a button or entry by its object name, and the
// tests then look at the PDF, the recorders and any alert. The temporary folder and the recorders
// belong to the fixture, so what one click leaves behind is still there for the next one in the
// same test. Certificates are told apart by page count and by the letterhead's address at the top
// of page one.
const std::string voucher_a = "0f8e2b6c-3d4a-4c1e-9f7b-2a6d5e8c1b30";
const std::string voucher_b = "7c1d9e2f-5a3b-4e6d-8c0f-1b2a3c4d5e6f";

// The letterhead template puts its address in the teal band at the page's top.
bool has_letterhead(const fs::path& path)
{
    // Finding the word is not enough: it must also begin less than 50 from the page's top, so the
    // same word further down does not count as a letterhead. A page without the word gives false.
    const pdf::Page page = pdf::words(path, 1);
    const pdf::Word* street = page.find("Wertstoffhof");
    return street && street->y_min < 50;
}

class CertificateDialogTest : public widgettest::WindowTest {
public:
    // The clerk callback captures `this`, so the request must not outlive the fixture, and the
    // reads of all requests in a test add up in clerk_reads.
    record::CertificateRequest request()
    {
        record::CertificateRequest r;
        r.vouchers = {voucher_a, voucher_b};
        r.details = {{"UUID", "5b6c7d8e-9f01-4a2b-8c3d-4e5f60718293"}, {"Anrede", "Herr"}, {"Vorname", "Konrad"},
                     {"Nachname", "Zuse"}, {"Strasse", "Ahornweg"}, {"Hausnummer", "7"}, {"Ort", "Leipzig"},
                     {"Postleitzahl", "04109"}};
        r.clerk = [this] {
            ++clerk_reads;
            return certificate::Clerk{"Erika", "Mustermann"};
        };
        r.today = QDate(2024, 3, 5);
        r.templates_path = testsupport::source_templates_path();
        r.temp_folder = temp.path();
        r.fonts = &testsupport::source_fonts();
        return r;
    }

    // The request is moved on, so a caller cannot use its own afterwards. A dialog that is not
    // exposed in time is reported, but still returned, since EXPECT does not stop the test.
    widgets::Dialog* open(record::CertificateRequest r)
    {
        widgets::Dialog* dialog = record::generate_pdf(window.get(), std::move(r));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        return dialog;
    }

    // The list entries such as "print_item" are found as QPushButton too. ASSERT leaves only this
    // function, so after an unknown name the test reports a failure and goes on.
    static void click(widgets::Dialog* dialog, const char* name)
    {
        auto* target = dialog->findChild<QPushButton*>(name);
        ASSERT_NE(target, nullptr) << name;
        QTest::mouseClick(target, Qt::LeftButton);
    }

    // The one failure alert now shown, or null.
    static widgets::Dialog* alert()
    {
        // Two or more alerts give null as well, so a result that is not null proves there is
        // exactly one.
        const auto alerts = open_dialogs("certificate_error_dialog");
        return alerts.size() == 1 ? alerts.first() : nullptr;
    }

    // Follows the fixture's folder, not the request's, so it holds only while temp_folder is left
    // as request() set it.
    fs::path certificate() const { return temp.path() / "bescheinigung.pdf"; }

    testsupport::TempDir temp;
    int clerk_reads = 0;
    // Records what would have been opened, in `opened`; with `fail` set the opening fails, which
    // is how the cases without an application are made.
    widgets::DefaultAppOpener::Recorder viewer;
    widgets::MailLinkOpener::Recorder mail;
    // Answers are used up in the order they were queued. With none left the save counts as
    // cancelled, yet the request is still recorded.
    widgets::SaveFileDialog::Answers save_dialog;
};

} // namespace

TEST_F(CertificateDialogTest, NothingTickedOpensFehlerAndNothingElse)
{
    record::CertificateRequest r = request();
    r.vouchers.clear();
    // Capturing begins before open(), because anything the press prints comes out while
    // generate_pdf runs.
    testing::internal::CaptureStdout();
    widgets::Dialog* dialog = open(std::move(r));
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(dialog->objectName(), "error_dialog");
    EXPECT_EQ(dialog->title(), "Fehler");
    EXPECT_EQ(dialog->text(), "Bitte wählen Sie mindestens einen QR-Code aus.");
    EXPECT_EQ(dialog->size_hint_x(), 0.4);
    EXPECT_EQ(widgettest::texts(dialog->buttons()), QStringList{"OK"});
    EXPECT_EQ(console, "");
    EXPECT_EQ(clerk_reads, 0) << "the configuration was read";

    click_outside(dialog);
    EXPECT_TRUE(dialog->isVisible());
    click(dialog, "ok_button");
    // Asked without a name, so this also rules out an options dialog left behind the error.
    EXPECT_TRUE(open_dialogs().isEmpty());
    EXPECT_FALSE(fs::exists(certificate()));
}

TEST_F(CertificateDialogTest, OptionsOfferThreeEntriesAndCloseOnlyOnAbbrechen)
{
    widgets::Dialog* dialog = open(request());

    EXPECT_EQ(dialog->objectName(), "pdf_options_dialog");
    EXPECT_EQ(dialog->title(), "PDF Optionen");
    QStringList texts, icons;
    for (auto* item : dialog->findChildren<widgets::ListItem*>()) {
        texts.append(item->text());
        icons.append(item->icon_name());
    }
    EXPECT_EQ(texts, (QStringList{"Drucken", "E-Mail senden", "Speichern"}));
    EXPECT_EQ(icons, (QStringList{"printer", "email", "file-download"}));
    EXPECT_EQ(widgettest::texts(dialog->buttons()), QStringList{"Abbrechen"});
    // The names are already read when the options appear, while the certificate waits for the
    // choice of an entry.
    EXPECT_EQ(clerk_reads, 1);
    EXPECT_FALSE(fs::exists(certificate())) << "composed before an entry was chosen";

    click_outside(dialog);
    EXPECT_TRUE(dialog->isVisible());
    click(dialog, "cancel_button");
    EXPECT_TRUE(open_dialogs().isEmpty());
}

TEST_F(CertificateDialogTest, PrintOpensThePlainCertificateAndMailAttachesTheLetterheadOne)
{
    widgets::Dialog* dialog = open(request());
    const QString absolute = QString::fromStdString(fs::absolute(certificate()).string());

    testing::internal::CaptureStdout();
    click(dialog, "print_item");
    std::string console = testing::internal::GetCapturedStdout();
    // The ticked UUIDs appear as one bracketed list for each certificate composed. The mail click
    // below prints it again because it composes anew.
    EXPECT_EQ(console, "['" + voucher_a + "', '" + voucher_b + "']\n");
    EXPECT_EQ(viewer.opened, std::vector<QString>{absolute});
    // Two vouchers make two pages, which is why voucher_b is looked for on page 2 further down.
    EXPECT_EQ(pdf::page_count(certificate()), 2);
    EXPECT_FALSE(has_letterhead(certificate()));
    EXPECT_TRUE(dialog->isVisible());

    testing::internal::CaptureStdout();
    click(dialog, "email_item");
    console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "['" + voucher_a + "', '" + voucher_b + "']\n");
    EXPECT_EQ(mail.opened, std::vector<QString>{"mailto:?attach=" + absolute});
    // Print and mail write to the same path, so the letterhead here shows that the plain
    // certificate was replaced.
    EXPECT_TRUE(has_letterhead(certificate()));
    EXPECT_EQ(pdf::text(certificate(), 2).find(voucher_b) != std::string::npos, true);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(clerk_reads, 1) << "the names are taken once, at the press";
}

TEST_F(CertificateDialogTest, SaveMovesTheCertificateToTheChosenPath)
{
    widgets::Dialog* dialog = open(request());
    // The target folder must exist beforehand; moving into a missing one is the "move refused"
    // case of the failure test.
    fs::create_directories(temp / "Ablage");

    // Typed without extension; the second save lands on the file the first one made.
    save_dialog.queue_answer(QString::fromStdString((temp / "Ablage" / "Nachweis").string()));
    save_dialog.queue_answer(QString::fromStdString((temp / "Ablage" / "Nachweis.pdf").string()));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The target now holds plain text, so a page count of 2 after the second click can only
        // come from a save that replaced the file.
        if (round == 1)
            testsupport::write_file(temp / "Ablage" / "Nachweis.pdf", "eine ältere Datei");
        click(dialog, "save_item");
        // Saving moves the file instead of copying it, so the second round has to compose it
        // again.
        EXPECT_FALSE(fs::exists(certificate()));
        ASSERT_TRUE(fs::exists(temp / "Ablage" / "Nachweis.pdf"));
        EXPECT_EQ(pdf::page_count(temp / "Ablage" / "Nachweis.pdf"), 2);
        EXPECT_TRUE(has_letterhead(temp / "Ablage" / "Nachweis.pdf"));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(alert(), nullptr);
    }
    // The name as typed, without the suffix, must not appear as a second file.
    EXPECT_FALSE(fs::exists(temp / "Ablage" / "Nachweis"));
    ASSERT_EQ(save_dialog.requests.size(), 2u);
    const auto& asked = save_dialog.requests.front();
    EXPECT_EQ(asked.filter, "PDF files (*.pdf)");
    EXPECT_EQ(asked.default_suffix, ".pdf");
    EXPECT_TRUE(asked.caption.isEmpty());
    EXPECT_TRUE(asked.directory.isEmpty());
}

TEST_F(CertificateDialogTest, CancelledSaveLeavesTheCertificateInTheTemporaryFolder)
{
    widgets::Dialog* dialog = open(request());
    click(dialog, "save_item"); // no answer queued: the clerk cancels
    EXPECT_EQ(save_dialog.requests.size(), 1u);
    // The certificate is composed before the path is asked for, so a cancel leaves it there and
    // raises no alert.
    EXPECT_TRUE(fs::exists(certificate()));
    EXPECT_EQ(alert(), nullptr);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(CertificateDialogTest, EveryFailureShowsAGermanAlertAndTheDialogGoesOn)
{
    // Stands outside the cases because the request keeps only a pointer to it; it must outlive the
    // dialog that uses it.
    certificate::FontRegistry no_faces;
    struct Case {
        const char* name;
        // Runs between request() and open(), so a case can change the request as well as the
        // fixture's recorders, answers and folder.
        std::function<void(record::CertificateRequest&, CertificateDialogTest&)> prepare;
        const char* entry;
        // Searched for as a part of the alert's text, so the words around it may differ.
        const char* message;
    };
    const std::vector<Case> cases{
        {"template missing",
         [](record::CertificateRequest& r, CertificateDialogTest& t) {
             r.templates_path = (t.temp / "fehlt").string() + "/";
         },
         "print_item", "pdf_ohne_kopfbogen.pdf\u201C wurde nicht gefunden."},
        {"temporary folder not writable",
         [](record::CertificateRequest& r, CertificateDialogTest& t) {
             // A plain file stands where the folder should be, so nothing can be written below it
             // whatever rights the test has.
             testsupport::write_file(t.temp / "keine-ablage", "");
             r.temp_folder = t.temp / "keine-ablage";
         },
         "email_item", "konnte nicht geschrieben werden"},
        {"certificate held open",
         [](record::CertificateRequest&, CertificateDialogTest& t) {
             // A directory with the certificate's name cannot be opened for writing, which brings
             // the same alert as a file held by another program.
             fs::create_directories(t.temp / "bescheinigung.pdf");
         },
         "save_item", "Ist sie noch in einem anderen Programm geöffnet?"},
        {"faces unreadable",
         [&no_faces](record::CertificateRequest& r, CertificateDialogTest&) { r.fonts = &no_faces; }, "print_item", "konnten nicht gelesen werden. Ohne sie kann keine Bescheinigung erstellt werden."},
        {"no application for PDF files",
         [](record::CertificateRequest&, CertificateDialogTest& t) { t.viewer.fail = true; }, "print_item",
         "Für PDF-Dateien ist kein Programm eingerichtet."},
        {"no handler for mail links", [](record::CertificateRequest&, CertificateDialogTest& t) { t.mail.fail = true; },
         "email_item", "Für E-Mail-Links ist kein Programm eingerichtet."},
        {"move refused",
         [](record::CertificateRequest&, CertificateDialogTest& t) {
             // Nobody creates "fehlt", so the certificate is composed and then its move fails.
             t.save_dialog.queue_answer(QString::fromStdString((t.temp / "fehlt" / "Nachweis.pdf").string()));
         },
         "save_item", "gespeichert werden."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record::CertificateRequest r = request();
        c.prepare(r, *this);
        testing::internal::CaptureStdout();
        widgets::Dialog* dialog = open(std::move(r));
        click(dialog, c.entry);
        testing::internal::GetCapturedStdout();

        widgets::Dialog* shown = alert();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title(), "Fehler");
        EXPECT_NE(shown->text().toStdString().find(c.message), std::string::npos) << shown->text().toStdString();
        EXPECT_TRUE(dialog->isVisible());
        // The alert closes on its own and leaves the options usable. Both must be gone before the
        // next case, since alert() accepts one alert at a time.
        click(shown, "ok_button");
        EXPECT_EQ(alert(), nullptr);
        EXPECT_TRUE(dialog->isVisible());
        click(dialog, "cancel_button");
        EXPECT_TRUE(open_dialogs().isEmpty());

        // The recorders and the folder serve all cases, so each case's traces are undone here.
        // remove_all takes away a composed file as well as the directory made for "certificate
        // held open", and does nothing if neither exists.
        viewer.fail = mail.fail = false;
        fs::remove_all(temp / "bescheinigung.pdf");
    }
}

TEST_F(CertificateDialogTest, ANameReadThatFailsIsShownInsteadOfTheOptions)
{
    record::CertificateRequest r = request();
    r.clerk = []() -> certificate::Clerk {
        // The text of the exception reaches the alert unchanged, as the comparison below shows.
        throw std::runtime_error("In \u201Econfig.ini\u201C fehlt der Abschnitt USER.");
    };
    open(std::move(r));
    widgets::Dialog* shown = alert();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "In \u201Econfig.ini\u201C fehlt der Abschnitt USER.");
    EXPECT_TRUE(open_dialogs("pdf_options_dialog").isEmpty());
}
