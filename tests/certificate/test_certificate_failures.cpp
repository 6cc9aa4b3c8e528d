// A composition that cannot be made says why in German and stops at the failing step; the faces
// are registered once, and a face that cannot be read is reported.

#include "certificate_fixture.h"
#include "pdf_tools.h"

#include "record/certificate/certificate.h"
#include "record/certificate/fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace certificate_test;

namespace {

// The target must not hold these files yet: copy_file without options throws when the destination
// exists.
void copy_faces(const fs::path& to)
{
    fs::create_directories(to);
    for (const auto& face : certificate::faces)
        fs::copy_file(testsupport::source_dir() / certificate::font_folder / face.file, to / face.file);
}

} // namespace

// Each case composes with a CertificateTest object of its own, which the empty TestBody in the
// fixture makes possible. Files and settings of one failure therefore cannot influence the next
// case.
TEST_F(CertificateTest, FailuresSayWhyAndStopAtTheFailingStep)
{
    // Declared ahead of the cases because one of them captures it by reference and leaves a
    // pointer to it in the composition, so it has to outlive the compose call.
    certificate::FontRegistry broken_bold;
    struct Case {
        const char* name;
        // Prepares the composition; nowhere is a fresh path in its temporary folder.
        std::function<void(CertificateTest&, const fs::path& nowhere)> prepare;
        // Gives a part of the expected text, which is searched for within the exception's message,
        // so a case may leave out the temporary path or the wording around it.
        std::function<std::string(const fs::path& nowhere)> message;
        bool qr_written; // whether qr_0.png was written before the failure
    };
    const std::vector<Case> cases{
        {"template missing",
         [](CertificateTest& t, const fs::path& nowhere) { t.composition.templates_path = nowhere.string() + "/"; },
         [](const fs::path& nowhere) {
             return "Die Vorlage \u201E" + nowhere.string() + "/pdf_ohne_kopfbogen.pdf\u201C wurde nicht gefunden.";
         },
         false},
        {"template not a PDF",
         [](CertificateTest& t, const fs::path& nowhere) {
             // The letterhead layout reads a different template file from the plain one, so this
             // case must switch the layout for the unreadable file to be opened at all.
             fs::create_directories(nowhere);
             testsupport::write_file(nowhere / "pdf_mit_kopfbogen.pdf", "Vorlage folgt");
             t.composition.templates_path = nowhere.string() + "/";
             t.composition.layout = certificate::Layout::letterhead;
         },
         [](const fs::path&) { return std::string("pdf_mit_kopfbogen.pdf\u201C ist keine lesbare PDF-Datei."); },
         false},
        {"temporary folder not writable",
         [](CertificateTest& t, const fs::path& nowhere) {
             // A file where the folder should be: no QR image can go there, whoever runs the test.
             testsupport::write_file(nowhere, "");
             // The QR image is then expected at nowhere/qr_0.png, which cannot exist below a
             // regular file.
             t.composition.temp_folder = nowhere;
         },
         [](const fs::path& nowhere) {
             return "Das QR-Bild \u201E" + (nowhere / "qr_0.png").string() + "\u201C konnte nicht geschrieben werden.";
         },
         false},
        {"certificate held open",
         [](CertificateTest& t, const fs::path&) { fs::create_directories(t.temp.path() / "bescheinigung.pdf"); },
         [](const fs::path&) {
             // A folder named bescheinigung.pdf blocks the output file just as an open handle
             // would. The QR image is already on disk by then, which makes this the one case that
             // expects qr_0.png.
             return std::string("konnte nicht geschrieben werden. Ist sie noch in einem anderen Programm geöffnet?");
         },
         true},
        {"detail missing", [](CertificateTest& t, const fs::path&) { t.composition.details.pop_back(); },
         [](const fs::path&) { return std::string("Im Datensatz fehlt die Angabe \u201EPostleitzahl\u201C."); },
         false},
        {"face unreadable",
         [&broken_bold](CertificateTest& t, const fs::path& nowhere) {
             // The full set is copied first and the bold file then overwritten with plain text, so
             // exactly one face fails to register and the composition has to name that one.
             copy_faces(nowhere);
             testsupport::write_file(nowhere / "ExpletusSans-Bold.ttf", "keine Schrift");
             EXPECT_EQ(broken_bold.register_faces(nowhere).size(), 1u);
             t.composition.fonts = &broken_bold;
         },
         [](const fs::path&) { return std::string("Die Schriftart \u201EExpletus_SansBd\u201C"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each round, and its temporary folder with it, so a qr_0.png found below
        // can only come from this case.
        CertificateTest t;
        const fs::path nowhere = t.temp.path() / "nowhere";
        c.prepare(t, nowhere);
        try {
            t.compose_quietly();
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as a whole.
            ADD_FAILURE() << "composed";
        } catch (const certificate::CertificateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message(nowhere)), std::string::npos) << e.what();
        }
        EXPECT_EQ(fs::exists(t.temp.path() / "qr_0.png"), c.qr_written);
        // Asks for a regular file rather than mere existence, since the case with the blocked
        // output has a folder of that name.
        EXPECT_FALSE(fs::is_regular_file(t.temp.path() / "bescheinigung.pdf"));
    }
}

TEST_F(CertificateTest, AFailedCompositionLeavesTheEarlierCertificate)
{
    const fs::path path = compose_quietly();
    const std::string before = testsupport::read_file(path);
    // The second voucher would change the page count, so a rewritten certificate could not pass
    // for the earlier one in the byte comparison below.
    composition.vouchers = {voucher_a, voucher_b};
    composition.templates_path = (temp.path() / "nowhere").string() + "/";
    EXPECT_THROW(compose_quietly(), certificate::CertificateError);
    EXPECT_EQ(testsupport::read_file(path), before);
}

TEST(Fonts, RegisteredUnderTheirNamesOnceAndMissingOnesReported)
{
    testsupport::TempDir dir;
    copy_faces(dir / "faces");
    fs::remove(dir / "faces" / "ExpletusSans-Italic.ttf");

    certificate::FontRegistry registry;
    const auto failed = registry.register_faces(dir / "faces");
    // An assertion that ends the test, because the next lines read element 0.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].name, "Expletus_SansIt");
    EXPECT_EQ(failed[0].file, dir / "faces" / "ExpletusSans-Italic.ttf");
    for (const char* name : {"Expletus_Sans", "Expletus_SansBd", "Expletus_SansBI"})
        EXPECT_TRUE(registry.registered(name)) << name;
    EXPECT_FALSE(registry.registered("Expletus_SansIt"));
    // The registry keeps its own record of the faces still missing, apart from the list returned
    // by the registration call.
    EXPECT_EQ(registry.missing().size(), 1u);
    const auto regular = registry.font("Expletus_Sans", 10);
    ASSERT_TRUE(regular);
    // Faces are looked up by names such as Expletus_SansBI, while the resulting font carries the
    // plain family name and reports bold and italic as properties.
    EXPECT_EQ(regular->family(), "Expletus Sans");
    EXPECT_DOUBLE_EQ(regular->pointSizeF(), 10);
    EXPECT_TRUE(registry.font("Expletus_SansBI", 10)->bold());
    EXPECT_TRUE(registry.font("Expletus_SansBI", 10)->italic());
    // A face that failed to register yields an empty result instead of some substitute font.
    EXPECT_FALSE(registry.font("Expletus_SansIt", 10));

    // Once the file is back, a second registration adds only what was missing.
    fs::copy_file(testsupport::source_dir() / certificate::font_folder / "ExpletusSans-Italic.ttf",
                  dir / "faces" / "ExpletusSans-Italic.ttf");
    EXPECT_TRUE(registry.register_faces(dir / "faces").empty());
    EXPECT_TRUE(registry.missing().empty());
}

TEST(Fonts, StartUpRegistrationPrintsALineForEachFaceItCannotRead)
{
    testsupport::TempDir dir;
    copy_faces(dir / "res" / "fonts" / "Expletus_Sans");
    fs::remove(dir / "res" / "fonts" / "Expletus_Sans" / "ExpletusSans-Bold.ttf");
    // register_fonts takes no folder and looks below the working directory, so the faces must be
    // laid out under res/fonts first and the directory changed before the call.
    testsupport::ScopedWorkingDir cwd(dir.path());

    testing::internal::CaptureStdout();
    const auto failed = certificate::register_fonts();
    const std::string console = testing::internal::GetCapturedStdout();

    ASSERT_EQ(failed.size(), 1u);
    // The path is printed relative, as it was looked up, so the expected text does not depend on
    // where the temporary folder lies.
    EXPECT_EQ(console, "Schriftart Expletus_SansBd nicht lesbar: res/fonts/Expletus_Sans/ExpletusSans-Bold.ttf "
                       "(Bescheinigungen können nicht erstellt werden)\n");
    EXPECT_TRUE(certificate::fonts().registered("Expletus_Sans"));
    // The message is built from the shared registry that register_fonts filled, which shows that
    // the failure is still known after start-up.
    EXPECT_EQ(certificate::missing_fonts_message(certificate::fonts().missing()),
              "Die Schriftart \u201EExpletus_SansBd\u201C (res/fonts/Expletus_Sans/ExpletusSans-Bold.ttf) konnte "
              "nicht gelesen werden. Ohne sie kann keine Bescheinigung erstellt werden.");
}
