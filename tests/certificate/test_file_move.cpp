// Saving a certificate moves it: a rename on the same volume, a copy and a removal onto another.

#include "record/certificate/error.h"
#include "record/certificate/file_move.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Inode numbers are unique only within one device, so a file is identified by the pair.
struct Identity {
    dev_t device;
    ino_t inode;
};

Identity identity_of(const fs::path& path)
{
    struct stat st {};
    // A failed stat is recorded as a test failure, but the function still returns, with the zeros
    // the structure was initialised with.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

// A folder on another volume than the system's temporary folder, when this machine has one.
std::optional<fs::path> other_volume(const fs::path& than)
{
    for (const char* candidate : {"/dev/shm", "/run/user", "/var/tmp"}) {
        // The overloads that take an error code report failure by their result, so a candidate
        // that is absent or not writable is passed over instead of ending the test.
        std::error_code ec;
        if (!fs::is_directory(candidate, ec))
            continue;
        // The process id keeps test runs at the same time from sharing a folder.
        const fs::path probe = fs::path(candidate) / ("telva-move-" + std::to_string(::getpid()));
        if (!fs::create_directory(probe, ec))
            continue;
        // The folder is returned as created, and removing it falls to the caller. Only a differing
        // device number guarantees that a rename from the other path cannot work.
        if (identity_of(probe).device != identity_of(than).device)
            return probe;
        fs::remove(probe, ec);
    }
    return std::nullopt;
}

} // namespace

TEST(FileMove, OnTheSameVolumeARenameThatReplacesAnExistingFile)
{
    testsupport::TempDir dir;
    const fs::path from = dir / "bescheinigung.pdf";
    fs::create_directories(dir / "Ablage");
    // The first pass moves to a free name, the second onto a file that is already there.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        const fs::path to = dir / "Ablage" / "Nachweis.pdf";
        if (existing)
            testsupport::write_file(to, "ältere Bescheinigung");
        testsupport::write_file(from, "%PDF-1.4 neu");
        // Read before the move, since the source path no longer exists afterwards.
        const Identity before = identity_of(from);

        certificate::move_file(from, to);

        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(testsupport::read_file(to), "%PDF-1.4 neu");
        // A rename keeps the inode, whereas a copy on the same volume would get a new one while
        // the source still exists.
        EXPECT_EQ(identity_of(to).inode, before.inode) << "copied, not renamed";
        fs::remove(to);
    }
}

TEST(FileMove, OntoAnotherVolumeACopyThenTheSourceRemoved)
{
    testsupport::TempDir dir;
    const auto volume = other_volume(dir.path());
    if (!volume)
        GTEST_SKIP() << "no second volume on this machine";
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        const fs::path from = dir / "bescheinigung.pdf";
        const fs::path to = *volume / "Nachweis.pdf";
        if (existing)
            testsupport::write_file(to, "ältere Bescheinigung");
        testsupport::write_file(from, "%PDF-1.4 neu");

        certificate::move_file(from, to);

        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(testsupport::read_file(to), "%PDF-1.4 neu");
        // No partial file under this name may be left beside the finished one.
        EXPECT_FALSE(fs::exists(*volume / "Nachweis.pdf.part"));
    }
    fs::remove_all(*volume);
}

TEST(FileMove, AFailedMoveSaysWhereTheCertificateStays)
{
    testsupport::TempDir dir;
    const fs::path from = dir / "bescheinigung.pdf";
    testsupport::write_file(from, "%PDF-1.4");
    struct Case {
        const char* name;
        fs::path to;
    };
    testsupport::write_file(dir / "Datei", "");
    // The folder has an entry, so it cannot be replaced the way an empty folder might be.
    fs::create_directories(dir / "Nachweis.pdf" / "belegt");
    for (const Case& c : {Case{"folder missing", dir / "fehlt" / "Nachweis.pdf"},
                          Case{"a file in place of the folder", dir / "Datei" / "Nachweis.pdf"},
                          Case{"a folder of that name", dir / "Nachweis.pdf"}}) {
        SCOPED_TRACE(c.name);
        try {
            // The three cases share one source file, so each failed move must leave it in place
            // for the next.
            certificate::move_file(from, c.to);
            ADD_FAILURE() << "moved";
        } catch (const certificate::CertificateError& e) {
            // Compares the whole message, because it has to name both the wanted target and the
            // place where the certificate still lies.
            EXPECT_EQ(std::string(e.what()),
                      "Die Bescheinigung konnte nicht unter \u201E" + c.to.string()
                          + "\u201C gespeichert werden. Bitte prüfen Sie, ob der Ordner besteht und beschreibbar ist "
                            "und die Datei in keinem anderen Programm geöffnet ist. Die Bescheinigung liegt "
                            "weiterhin unter \u201E"
                          + from.string() + "\u201C.");
        }
        EXPECT_EQ(testsupport::read_file(from), "%PDF-1.4");
    }
}
