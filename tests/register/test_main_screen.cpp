// The overview screen in its window: its arrangement, its entries (console lines, title, the one
// background refresh, the reload) and the plus button.

#include "register/add_entry_popup.h"
#include "register/main_screen.h"
#include "register_fixture.h"

#include "screens/sidebar.h"
#include "widgets/buttons.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <algorithm>
#include <functional>
#include <system_error>
#include <gtest/gtest.h>
#include "gui_wait.h"

using namespace regtest;
using register_file::MainScreen;
using register_file::RV;

namespace {

const std::string headers_line =
    "CSV Headers: ['UUID', 'Anrede', 'Vorname', 'Nachname', 'Strasse', 'Hausnummer', 'Ort', 'Postleitzahl']";

class Overview : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ws_ = new Workspace;
        ws_->write_register({header, resident(1, "Alt"), resident(2, "Neu")});
        screens::SharedScreenManager::set_animations_enabled(false);
        // The background refresh is the application's; here it reports a running thread, or fails
        // as a system that refuses a new thread would.
        screen_ = new MainScreen([] { return start_refresh(); });
        other_ = new screens::Screen("statistik_screen");
        auto& sm = screens::shared_sm();
        sm.resize(1400, 800);
        sm.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sm));
    }
    static void TearDownTestSuite()
    {
        delete ws_;
        ws_ = nullptr;
    }
    void TearDown() override { close_dialogs(); }

    // Registers the overview (entering it, as the first screen) and a second screen; false when
    // an earlier test of this process did.
    static bool register_screens()
    {
        auto& sm = screens::shared_sm();
        if (sm.has_screen("main_screen"))
            return false;
        sm.add_widget(screen_);
        sm.add_widget(other_);
        return true;
    }

    static inline std::function<bool()> start_refresh = [] { return true; };
    static inline Workspace* ws_ = nullptr;
    static inline MainScreen* screen_ = nullptr;
    static inline screens::Screen* other_ = nullptr;
};

} // namespace

// Runs first in its process: the first entry of the overview.
TEST_F(Overview, EntriesPrintTheirLinesStartTheRefreshOnceAndReload)
{
    auto& sm = screens::shared_sm();
    {
        testsupport::StreamCapture out;
        ASSERT_TRUE(register_screens()); // the first screen becomes current and is entered
        EXPECT_EQ(out.lines(),
                  (std::vector<std::string>{"Entering MainScreen", "Starte Thread...", "True", "Thread gestartet.",
                                            headers_line}));
    }
    EXPECT_TRUE(MainScreen::update_thread_started);
    EXPECT_EQ(sm.window()->windowTitle(), "Dashboard Telva - Übersicht");

    // another workstation adds a resident; coming back shows it first
    auto rows = ws_->rows();
    rows.push_back(resident(3, "Später"));
    ws_->write_register(rows);
    sm.set_current("statistik_screen");
    sm.window()->setWindowTitle("anders");
    testsupport::StreamCapture out;
    sm.set_current("main_screen");
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"Entering MainScreen", "Update-Thread läuft bereits, kein Neustart erforderlich.",
                                        headers_line}));
    EXPECT_EQ(sm.window()->windowTitle(), "Dashboard Telva - Übersicht");
    EXPECT_EQ(register_file::Card::get_selected_data_uuid(screen_->rv->register_model()->index(0)), uuid(3));
}

TEST_F(Overview, SidebarSearchBarAndListAreArrangedAsOneColumnBesideTheSidebar)
{
    register_screens();
    QApplication::processEvents();
    EXPECT_EQ(screen_->name(), "main_screen");
    EXPECT_EQ(screen_->sidebar->width(), 72);
    EXPECT_EQ(screen_->search_bar->height(), 60);
    EXPECT_EQ(screen_->search_bar->mapTo(screen_, QPoint(0, 0)), QPoint(72 + 20, 20));
    EXPECT_EQ(screen_->rv->mapTo(screen_, QPoint(0, 0)).y(), 20 + 60);

    // the seven fields in column order, equally wide, then the 48 x 48 button box
    int x = -1, width = -1;
    for (const auto& column : RV::columns) {
        auto* field = screen_->rv->search_inputs.at(column);
        EXPECT_EQ(field->parentWidget(), screen_->search_bar);
        EXPECT_GT(field->x(), x);
        x = field->x();
        if (width >= 0) {
            EXPECT_NEAR(field->width(), width, 1);
        }
        width = field->width();
    }
    auto* box = screen_->search_bar->findChild<QWidget*>("button_box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->size(), QSize(48, 48));
    EXPECT_GT(box->x(), x);
    EXPECT_EQ(screen_->add_button->icon_name(), "plus-circle-outline");
    EXPECT_EQ(screen_->add_button->icon_size(), 44);
}

// The bar's padding is [0, 10] and its spacing 10; each search field is 50 pixels high.
TEST_F(Overview, SearchBarPaddingSpacingAndFieldHeight)
{
    register_screens();
    QApplication::processEvents();
    auto* layout = screen_->search_bar->layout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 10, 0, 10));
    EXPECT_EQ(layout->spacing(), 10);

    QWidget* previous = nullptr;
    for (const auto& column : RV::columns) {
        auto* field = screen_->rv->search_inputs.at(column);
        EXPECT_EQ(field->height(), 50) << column;
        if (previous == nullptr) {
            EXPECT_EQ(field->x(), 0);
        } else {
            EXPECT_EQ(field->x() - previous->geometry().right() - 1, 10) << column;
        }
        previous = field;
    }
    auto* box = screen_->search_bar->findChild<QWidget*>("button_box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->x() - previous->geometry().right() - 1, 10);
    EXPECT_EQ(box->geometry().right(), screen_->search_bar->width() - 1);
}

// A system that refuses the thread: the failure is reported, and neither the running state nor
// "Thread gestartet." is printed; no later entry tries again.
TEST_F(Overview, AThreadThatCannotStartIsReportedWithoutTheSuccessLines)
{
    const bool was_started = MainScreen::update_thread_started;
    const auto start = start_refresh;
    MainScreen::update_thread_started = false;
    start_refresh = []() -> bool {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    testsupport::StreamCapture out;
    screen_->start_update_thread();
    screen_->start_update_thread();
    auto lines = out.lines();
    start_refresh = start;
    const bool started_after = MainScreen::update_thread_started;
    MainScreen::update_thread_started = was_started;

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Starte Thread...");
    EXPECT_EQ(lines[1].rfind("Der Aktualisierungs-Thread konnte nicht gestartet werden: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Update-Thread läuft bereits, kein Neustart erforderlich.");
    EXPECT_TRUE(started_after);
}

TEST(OverviewSearchBar, IsTallerOnMacOs)
{
    for (auto [kernel, height] : std::vector<std::pair<QString, int>>{{"darwin", 110}, {"linux", 60}, {"winnt", 60}})
        EXPECT_EQ(MainScreen::search_bar_height(kernel), height) << kernel.toStdString();
}

TEST_F(Overview, EachPlusPressOpensANewAddDialog)
{
    register_screens();
    QTest::mouseClick(screen_->add_button, Qt::LeftButton);
    auto* first = visible<register_file::AddEntryPopup>("add_entry_popup");
    ASSERT_NE(first, nullptr);
    type_into(first->text_inputs.at("Nachname"), "Zwischen");
    click_child(first, "cancel_button");
    TELVA_TRY_COMPARE(visible_count("add_entry_popup"), 0);

    QTest::mouseClick(screen_->add_button, Qt::LeftButton);
    auto* second = visible<register_file::AddEntryPopup>("add_entry_popup");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text_inputs.at("Nachname")->text(), "");
    EXPECT_EQ(second->text_inputs.at("Ort")->text(), "Erlwiese");
    EXPECT_EQ(second->model, screen_->rv->register_model());
}
