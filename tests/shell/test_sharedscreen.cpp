#include "screens_fixture.h"

#include "core/config.h"
#include "screens/resizable_screen.h"
#include "screens/sharedscreen.h"
#include "support.h"

#include <filesystem>
#include "gui_wait.h"

using namespace screentest;

namespace {

using ScreenManagerTest = ScreensTest;

TEST_F(ScreenManagerTest, OneManagerRegistersScreensAndTheFirstBecomesCurrentAtOnce)
{
    EXPECT_EQ(&screens::SharedScreenManager::instance(), &screens::shared_sm());
    auto& sm = screens::shared_sm();

    add("login_screen");
    EXPECT_EQ(sm.current(), "login_screen");
    EXPECT_EQ(entered, QStringList({"login_screen"}));

    screens::Screen* main = add("main_screen");
    add("statistik_screen");
    EXPECT_EQ(sm.current(), "login_screen"); // registering does not switch
    EXPECT_EQ(entered, QStringList({"login_screen"}));
    EXPECT_EQ(sm.get_screen("main_screen"), main);
    EXPECT_TRUE(sm.has_screen("statistik_screen"));
    EXPECT_FALSE(sm.has_screen("datensatz_screen"));
    EXPECT_EQ(sm.get_screen("datensatz_screen"), nullptr);
    EXPECT_EQ(sm.screen_names(), QStringList({"login_screen", "main_screen", "statistik_screen"}));
}

TEST_F(ScreenManagerTest, SwitchingShowsTheScreenAndThenEntersIt)
{
    auto& sm = screens::shared_sm();
    add("login_screen");
    screens::Screen* main = add("main_screen");
    show_manager();

    EXPECT_TRUE(sm.set_current("main_screen"));
    EXPECT_EQ(sm.currentWidget(), main);
    EXPECT_TRUE(main->isVisible());
    // "(early)" would mark an entry before the switch was complete.
    EXPECT_EQ(entered, QStringList({"login_screen", "main_screen"}));

    // The shown screen again: nothing happens.
    EXPECT_TRUE(sm.set_current("main_screen"));
    EXPECT_EQ(entered, QStringList({"login_screen", "main_screen"}));

    testsupport::StreamCapture capture;
    EXPECT_FALSE(sm.set_current("datensatz_screen"));
    EXPECT_EQ(capture.stop(), "Kein Screen mit dem Namen datensatz_screen vorhanden.\n");
    EXPECT_EQ(sm.current(), "main_screen");
    EXPECT_EQ(sm.currentWidget(), main);
}

TEST_F(ScreenManagerTest, SlideRunsInTheTransitionsDirectionAndEntersAfterIt)
{
    struct Case {
        screens::SlideTransition::Direction direction;
        int sign; // where the incoming screen starts: +1 right of the view, -1 left
    };
    screens::SharedScreenManager::set_animations_enabled(true);
    auto& sm = screens::shared_sm();
    add("main_screen");
    add("datensatz_screen");
    show_manager();
    EXPECT_EQ(sm.transition().direction, screens::SlideTransition::Direction::left);
    EXPECT_EQ(sm.transition().duration_ms, 400);

    const Case cases[] = {{screens::SlideTransition::Direction::left, 1},
                          {screens::SlideTransition::Direction::right, -1}};
    QString target = "datensatz_screen";
    for (const Case& c : cases) {
        if (c.direction != screens::SlideTransition::Direction::left)
            sm.set_transition({c.direction});
        entered.clear();
        ASSERT_TRUE(sm.set_current(target));
        EXPECT_EQ(sm.current(), target); // the name changes at once
        EXPECT_TRUE(sm.in_transition());
        EXPECT_TRUE(entered.isEmpty());   // entered only after the slide
        screens::Screen* in = sm.get_screen(target);
        QTest::qWait(50);
        EXPECT_TRUE(in->isVisible());
        EXPECT_EQ(in->x() > 0 ? 1 : in->x() < 0 ? -1 : 0, c.sign) << target.toStdString();
        TELVA_TRY_VERIFY_WITH_TIMEOUT(!sm.in_transition(), 3000);
        EXPECT_EQ(entered, QStringList({target}));
        EXPECT_EQ(in->pos(), QPoint(0, 0));
        EXPECT_EQ(sm.currentWidget(), in);
        target = target == "main_screen" ? "datensatz_screen" : "main_screen";
    }
}

TEST_F(ScreenManagerTest, ASwitchDuringASlideFinishesTheFirstOne)
{
    screens::SharedScreenManager::set_animations_enabled(true);
    auto& sm = screens::shared_sm();
    add("main_screen");
    add("statistik_screen");
    add("datensatz_screen");
    show_manager();
    entered.clear();
    sm.set_current("statistik_screen");
    sm.set_current("datensatz_screen");
    EXPECT_EQ(entered, QStringList({"statistik_screen"}));
    TELVA_TRY_VERIFY_WITH_TIMEOUT(!sm.in_transition(), 3000);
    EXPECT_EQ(entered, QStringList({"statistik_screen", "datensatz_screen"}));
    EXPECT_FALSE(sm.get_screen("statistik_screen")->isVisible());
}

// The window-size rule of the resizable screens, with a real "config.ini" in the working folder.
class WindowSizeTest : public ScreensInTempDirTest {
protected:
    static std::string config_text(const char* size_set)
    {
        core::IniConfig config = core::default_config();
        config.set("WINDOW", "size_set", size_set);
        return config.to_text("\n");
    }

    std::filesystem::path config_file() const { return dir_ / "config.ini"; }
};

TEST_F(WindowSizeTest, SizeSetFalseAppliesTheSizeOnceAndKeepsTheRestOfTheFile)
{
    testsupport::write_file(config_file(), config_text("False"));
    screens::sharedscreen::load_config(); // the program starts
    auto& sm = screens::shared_sm();
    add("login_screen");
    add<screens::ResizableScreen>("main_screen");
    add<screens::ResizableScreen>("statistik_screen");
    show_manager({800, 600});

    // The login writes the clerk's data after start-up; the rewrite must keep it.
    core::IniConfig after_login = core::IniConfig::read_file(config_file());
    after_login.set("USER", "firstname", "Anna");
    after_login.set("USER", "lastname", "Berg");
    after_login.set("USER", "telephone", "0123 456");
    after_login.write_file(config_file());
    EXPECT_EQ(sm.size(), QSize(800, 600)); // the login screen never applies the size

    sm.set_current("main_screen");
    EXPECT_EQ(sm.size(), QSize(1920, 1080));
    core::IniConfig expected = after_login;
    expected.set("WINDOW", "size_set", "True");
    const std::string written = testsupport::read_file(config_file());
    EXPECT_EQ(written, expected.to_text(core::platform_line_end()));

    // Later entries in this run leave window and file alone.
    sm.resize(1000, 700);
    sm.set_current("statistik_screen");
    sm.set_current("main_screen");
    EXPECT_EQ(sm.size(), QSize(1000, 700));
    EXPECT_EQ(testsupport::read_file(config_file()), written);
    EXPECT_EQ(entered, QStringList({"login_screen", "main_screen", "statistik_screen", "main_screen"}));
}

TEST_F(WindowSizeTest, NoEntryChangesWindowOrFileWhenTheSizeCountsAsSet)
{
    struct Case {
        const char* what;
        std::optional<std::string> file_at_start; // nullopt: no file when the program starts
    };
    const Case cases[] = {
        {"size_set True", config_text("True")},
        {"size_set true", config_text("true")},
        {"no file at start", std::nullopt},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(config_file());
        if (c.file_at_start)
            testsupport::write_file(config_file(), *c.file_at_start);
        screens::sharedscreen::load_config();
        // On a first run the default file is written during start-up, after the load.
        if (!c.file_at_start)
            core::write_default_config_if_missing(config_file());
        const std::string before = testsupport::read_file(config_file());

        auto* screen = add<screens::ResizableScreen>(QString("screen_") + c.what);
        show_manager({800, 600});
        screens::shared_sm().set_current(screen->name());
        EXPECT_EQ(entered.last(), screen->name());
        EXPECT_EQ(screens::shared_sm().size(), QSize(800, 600)) << c.what;
        EXPECT_EQ(testsupport::read_file(config_file()), before) << c.what;
    }
}

TEST_F(WindowSizeTest, AChangeOfTheFileAfterStartWaitsForTheNextStart)
{
    testsupport::write_file(config_file(), config_text("True"));
    screens::sharedscreen::load_config();
    testsupport::write_file(config_file(), config_text("False"));
    add("login_screen");
    add<screens::ResizableScreen>("main_screen");
    show_manager({800, 600});
    screens::shared_sm().set_current("main_screen");
    EXPECT_EQ(screens::shared_sm().size(), QSize(800, 600));
    EXPECT_EQ(testsupport::read_file(config_file()), config_text("False"));
}

TEST_F(WindowSizeTest, AMaximisedWindowTakesTheConfiguredSize)
{
    testsupport::write_file(config_file(), config_text("False"));
    screens::sharedscreen::load_config();
    add("login_screen");
    add<screens::ResizableScreen>("main_screen");
    auto& sm = screens::shared_sm();
    sm.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sm));
    sm.set_current("main_screen");
    EXPECT_FALSE(sm.isMaximized());
    TELVA_TRY_COMPARE(sm.size(), QSize(1920, 1080));
}

} // namespace
