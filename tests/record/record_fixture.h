#pragma once

// Shared by the record tests: a working folder with "config.ini" naming "register.csv" and
// "qrcodes.csv", voucher rows, another process holding a file's lock, stdout capture, the QR
// decoder and a shown record screen.

#include "core/csv.h"
#include "record/datensatz_screen.h"
#include "screens/screen.h"
#include "gui_input.h"
#include "support.h"

#include <QImage>
#include <QProcess>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace recordtest {

using Row = core::csv::Row;

inline const Row register_header = {"UUID", "Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer", "Ort", "Postleitzahl"};
inline const Row voucher_header = {"UUID", "OwnerUUID", "IssueDate", "UseDate", "Status", "Abholer"};

// Recognisable UUIDs: owner(3) == "00000000-0000-4000-8000-000000000003", voucher(3) == "a0000000-...-000000000003".
std::string owner(int n);
std::string voucher(int n);
Row resident(int n, const std::string& nachname);
Row voucher_row(int n, int owner_n, const std::string& picker = "Anwohner persönlich");
// A register row as the register list hands it over.
register_file::DetailsMap details_of(const Row& row);

// The working folder of one test.
class Workspace {
public:
    Workspace();
    std::filesystem::path register_path() const { return dir_ / "register.csv"; }
    std::filesystem::path voucher_path() const { return dir_ / "qrcodes.csv"; }
    void write_config(std::string_view text) const;
    void write_register(const std::vector<Row>& rows) const;
    void write_vouchers(const std::vector<Row>& rows) const;
    std::string register_bytes() const;
    const testsupport::TempDir& dir() const { return dir_; }

private:
    testsupport::TempDir dir_;
    testsupport::ScopedWorkingDir cwd_;
};

inline const std::string default_config =
    "[API]\nurl = http://127.0.0.1:9\n\n[PROXY]\nhttp = \nhttps = \n\n"
    "[DATABASE]\npath_database = register.csv\npath_qrcodes = qrcodes.csv\n\n"
    "[WINDOW]\nwidth = 1920\nheight = 1080\nsize_set = True\n\n"
    "[USER]\nremember = False\nusername = \nfirstname = Erika\nlastname = Muster\ntelephone = 0123\n\n";

// Another workstation: a process that takes the exclusive lock on the file, holds it for hold_ms,
// appends the row (when one is given) and releases the lock.
class LockHolder : public testsupport::LockHolder {
public:
    LockHolder(const std::filesystem::path& file, int hold_ms, const Row& append = {})
        : testsupport::LockHolder(file, {.hold_ms = hold_ms, .append = append})
    {
        wait_locked();
    }
};

using StdoutCapture = testsupport::StreamCapture;
using testsupport::type_into;

// The text zbar reads from the image; nullopt when it finds no QR code (or zbar is missing).
std::optional<std::string> decode_qr(const QImage& image);
bool have_qr_decoder();

// Visible dialogs (widgets::Dialog) of that objectName, in no particular order.
std::vector<QWidget*> visible_dialogs(const QString& object_name);
void click_button(QWidget* parent, const QString& button_name);
void close_dialogs();

// A shown window with a "main_screen" and the record screen under test, built in the test's folder.
class RecordScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Builds the record screen (which reads the voucher file) and shows it as the current screen.
    void make_screen();
    // Hands the resident over as the register list does, and shows the record screen.
    void open_record(const register_file::DetailsMap& details);
    void press(QWidget* button);

    static inline screens::Screen* main_screen_ = nullptr;
    Workspace ws;
    std::unique_ptr<record::DatensatzScreen> screen;
};

} // namespace recordtest
