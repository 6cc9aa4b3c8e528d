/*
 * Builds the screens of shell::create_other_screens and drives them through the shared screen
 * manager. The fixture writes the config and CSV files into a temporary working directory first,
 * then creates the screens and adds them to the manager. The tests hand over a record or send
 * mouse events, then read the manager's current screen and the widgets' texts. The manager
 * outlives each test, so TearDown takes out what SetUp added.
 */
#include "shell/other_screens.h"

#include "record/datensatz_screen.h"
#include "record/qr_card.h"
#include "record/qr_recycle_view.h"
#include "register/register_model.h"
#include "register/rv.h"
#include "screens/record_target.h"
#include "screens/sharedscreen.h"
#include "support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testsupport::TempDir;

class OtherScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests read the current screen right after a click and do not wait for a slide to
        // finish. The setting is static, so TearDown turns it back on.
        screens::SharedScreenManager::set_animations_enabled(false);
        // The CSV paths are relative and resolve in the temporary directory, which `wd` has
        // already made the working directory. The API address stays on the local machine.
        testsupport::write_file(dir / "config.ini",
                                "[API]\nurl = http://127.0.0.1:1\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\n"
                                "path_database = datenbank.csv\npath_qrcodes = qrcodes.csv\n\n"
                                "[WINDOW]\nwidth = 1920\nheight = 1080\nsize_set = True\n\n");
        testsupport::write_file(dir / "datenbank.csv",
                                "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n"
                                "3f2b8c1e-7a4d-4e6b-9c2a-1d5e8f0a7b31;Frau;Anna;Schneider;Lindenweg;4;Erlwiese;48900\r\n");
        // Header only: no vouchers exist unless a test rewrites the file.
        testsupport::write_file(dir / "qrcodes.csv", "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\r\n");
        testsupport::StreamCapture capture;
        screens = shell::create_other_screens();
        capture.stop();
        auto& sm = screens::shared_sm();
        sm.add_widget(screens.main_screen.get());
        sm.add_widget(screens.statistik_screen.get());
        sm.add_widget(screens.datensatz_screen.get());
    }

    void TearDown() override
    {
        auto& sm = screens::shared_sm();
        // The screens leave the manager in reverse order of adding, while the fixture's `screens`
        // member still holds them.
        for (auto* s : {screens.datensatz_screen.get(), screens.statistik_screen.get(), screens.main_screen.get()})
            sm.remove_widget(s);
        screens::SharedScreenManager::set_animations_enabled(true);
    }

    // Declaration order matters: `wd` needs the path of `dir`, and destruction runs backwards, so
    // the screens go first and the directory last.
    TempDir dir;
    testsupport::ScopedWorkingDir wd{dir.path()};
    shell::OtherScreens screens;
};

TEST_F(OtherScreensTest, AreBuiltInOrderUnderTheirNames)
{
    EXPECT_EQ(screens.main_screen->name(), "main_screen");
    EXPECT_EQ(screens.statistik_screen->name(), "statistik_screen");
    EXPECT_EQ(screens.datensatz_screen->name(), "datensatz_screen");
}

TEST_F(OtherScreensTest, RecordScreenShowsTheHandedOverResidentAndLeadsBack)
{
    auto* target = dynamic_cast<screens::RecordTarget*>(screens.datensatz_screen.get());
    ASSERT_NE(target, nullptr);
    testing::internal::CaptureStdout();
    target->update_details({{"UUID", "3f2b8c1e-7a4d-4e6b-9c2a-1d5e8f0a7b31"}, {"Vorname", "Anna"}, {"Nachname", "Schneider"}});
    testing::internal::GetCapturedStdout();
    for (const auto& [column, value] : {std::pair{"Vorname", "Anna"}, std::pair{"Nachname", "Schneider"}}) {
        // Value labels are found by object name, the column with a prefix: "Vorname" gives
        // "value_Vorname".
        auto* shown = screens.datensatz_screen->findChild<QLabel*>(QString("value_") + column);
        ASSERT_NE(shown, nullptr) << column;
        EXPECT_EQ(shown->text(), value);
    }

    auto& sm = screens::shared_sm();
    testsupport::StreamCapture capture;
    sm.set_current("datensatz_screen");
    EXPECT_EQ(sm.window()->windowTitle(), "Dashboard Telva - Datensatz");
    auto* back = screens.datensatz_screen->findChild<QAbstractButton*>("back_button");
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    capture.stop();
    EXPECT_EQ(sm.current(), "main_screen");
    // Later switches slide left again.
    EXPECT_EQ(sm.transition().direction, screens::SlideTransition::Direction::left);
}

TEST_F(OtherScreensTest, ADoubleClickInTheRegisterOpensTheRecordWithItsVouchers)
{
    // Replaces the header-only file after the screens were built, so the card can only appear if
    // the file is read later. The second column is Anna's UUID, which ties the voucher to her.
    testsupport::write_file(dir / "qrcodes.csv",
                            "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\r\n"
                            "a0000000-0000-4000-8000-000000000001;3f2b8c1e-7a4d-4e6b-9c2a-1d5e8f0a7b31;2024-03-05T09:07:41.123Z;"
                            "kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n");
    auto& sm = screens::shared_sm();
    sm.resize(1600, 900);
    sm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sm));
    auto* rv = screens.main_screen->findChild<register_file::RV*>("rv");
    ASSERT_NE(rv, nullptr);
    testsupport::StreamCapture quiet;
    rv->register_model()->load_csv_data();
    // Lets pending events run before the row's rectangle is measured for the click.
    QApplication::processEvents();
    const QModelIndex first = rv->model()->index(0, 0);
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the view
    // itself.
    QTest::mouseDClick(rv->viewport(), Qt::LeftButton, {}, rv->visualRect(first).center());
    quiet.stop();

    EXPECT_EQ(sm.current(), "datensatz_screen");
    auto* record = static_cast<record::DatensatzScreen*>(screens.datensatz_screen.get());
    EXPECT_EQ(record->get_selected_owner_uuid(), "3f2b8c1e-7a4d-4e6b-9c2a-1d5e8f0a7b31");
    auto* shown = record->findChild<QLabel*>("value_Nachname");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "Schneider");
    // Stops the test on a wrong count, because the next line indexes the first card.
    ASSERT_EQ(record->qr_rv->cards().size(), 1u);
    EXPECT_EQ(record->qr_rv->cards()[0]->get_uuid(), "a0000000-0000-4000-8000-000000000001");
    sm.hide();
}

} // namespace
