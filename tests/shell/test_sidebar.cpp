/*
 * Puts a sidebar into screens of the shared screen manager and checks its geometry, its painted
 * pixels and the navigation its entries trigger. Each test adds its screens under the names that
 * the entries use as targets, shows the manager, and only then reads sizes or presses buttons.
 * Widgets are found by object names built from the target name. Presses go through a helper that
 * leaves the button down, so a test can look at the current screen between press and release.
 */
#include "screens_fixture.h"

#include "screens/sidebar.h"
#include "widgets/buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include "gui_wait.h"

using namespace screentest;

namespace {

// A screen with its own sidebar, as the overview and statistics screens have.
class SidebarScreen : public screens::Screen {
public:
    explicit SidebarScreen(const QString& name) : screens::Screen(name)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new screens::Sidebar(screens::shared_sm(), this));
        layout->addStretch(1);
    }
    // Looks the child up by the object name "sidebar", which the constructor above does not set,
    // so Sidebar has to name itself; otherwise this returns null.
    screens::Sidebar* sidebar() const { return findChild<screens::Sidebar*>("sidebar"); }
};

// No icon files in the working folder: the buttons show their plain fill.
class SidebarTest : public ScreensInTempDirTest {
protected:

    // Presses the entry's button and keeps it down; the caller releases it.
    static widgets::Button* press(screens::Sidebar* sidebar, const QString& target)
    {
        auto* button = sidebar->findChild<widgets::Button*>("nav_" + target);
        // ASSERT_NE would need a function returning void; this one hands back null instead, and
        // callers assert on the result before they release the button.
        EXPECT_NE(button, nullptr) << target.toStdString();
        if (button)
            QTest::mousePress(button, Qt::LeftButton);
        return button;
    }
};

TEST_F(SidebarTest, EntriesInOrderWithIconsCaptionsAndColours)
{
    auto* screen = add<SidebarScreen>("main_screen");
    show_manager({800, 600});
    screens::Sidebar* sidebar = static_cast<SidebarScreen*>(screen)->sidebar();
    EXPECT_EQ(sidebar->width(), 72);
    EXPECT_EQ(sidebar->height(), 600);

    struct Entry {
        const char* icon;
        const char* caption;
        const char* target;
    };
    // Starts at -1 so that a first button at y = 0 still passes the strict comparison.
    int last_y = -1;
    for (const Entry& e : {Entry{"home", "Übersicht", "main_screen"}, Entry{"chart-bar", "Statistik", "statistik_screen"}}) {
        auto* button = sidebar->findChild<widgets::Button*>(QString("nav_") + e.target);
        auto* caption = sidebar->findChild<QLabel*>(QString("nav_label_") + e.target);
        ASSERT_NE(button, nullptr);
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(button->kind(), widgets::ButtonKind::floating_action);
        EXPECT_EQ(button->icon_name(), e.icon);
        EXPECT_EQ(button->icon_size(), 40);
        EXPECT_EQ(button->accessibleName(), e.caption);
        EXPECT_EQ(caption->text(), e.caption);
        // The caption spans the whole sidebar, under its button.
        const QRect label_rect(caption->mapTo(sidebar, QPoint()), caption->size());
        EXPECT_EQ(label_rect.left(), 0);
        EXPECT_EQ(label_rect.width(), 72);
        EXPECT_EQ(label_rect.height(), 14);
        const QRect button_rect(button->mapTo(sidebar, QPoint()), button->size());
        // QRect::right() is left + width - 1, so the middle of the 72 pixels is (0 + 71) / 2 = 35
        // in integer arithmetic.
        EXPECT_EQ(button_rect.center().x(), 35) << "centred";
        EXPECT_LT(button_rect.bottom(), label_rect.top());
        EXPECT_GT(button_rect.top(), last_y);
        last_y = label_rect.bottom();
        EXPECT_EQ(caption->palette().color(QPalette::WindowText), QColor(255, 255, 255));
        EXPECT_EQ(caption->font().pixelSize(), 14);

        const QImage shown = sidebar->grab().toImage();
        EXPECT_EQ(shown.pixelColor(button_rect.center().x(), button_rect.top() + 4), QColor(128, 128, 128));
    }
    // Entries at the top: below them only background.
    EXPECT_LT(last_y, 200);
    const QImage shown = sidebar->grab().toImage();
    // Row 400 is well below the last caption, and column 30 is well left of the shadow, which
    // starts at 69.
    EXPECT_EQ(shown.pixelColor(30, 400), QColor(0, 150, 136));
}

TEST_F(SidebarTest, BackgroundAndThreeShadowStripsFollowEveryResize)
{
    auto* screen = add<SidebarScreen>("main_screen");
    show_manager({800, 600});
    screens::Sidebar* sidebar = static_cast<SidebarScreen*>(screen)->sidebar();
    // The opacity falls linearly, 0.2 * (1 - i / 3) for strip i: 0.2, then two thirds and one
    // third of it.
    const double alphas[] = {0.2, 0.13333333333333336, 0.06666666666666668};
    for (int height : {600, 450, 900, 451}) {
        screens::shared_sm().resize(800, height);
        TELVA_TRY_COMPARE(sidebar->height(), height);
        EXPECT_EQ(sidebar->background_rect(), QRect(0, 0, 72, height));
        const auto& strips = sidebar->shadow_strips();
        // An ASSERT, because the loop indexes the strips 0 to 2.
        ASSERT_EQ(strips.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(strips[i].rect, QRectF(69 + i, 0, 1, height)) << height << " " << i;
            EXPECT_DOUBLE_EQ(strips[i].alpha, alphas[i]);
        }
        // Drawn over the teal background: darkest at the right edge minus 3, none beyond.
        const QImage shown = sidebar->grab().toImage();
        for (int i = 0; i < 3; ++i) {
            const QColor c = shown.pixelColor(69 + i, height - 5);
            // Black at opacity a leaves a channel at c * (1 - a): green 150 becomes 120, 130 and
            // 140 from left to right. The tolerance covers rounding to whole colour values. Red is
            // 0 in the background and would show nothing.
            EXPECT_NEAR(c.green(), 150 * (1 - alphas[i]), 1.5) << i;
            EXPECT_NEAR(c.blue(), 136 * (1 - alphas[i]), 1.5) << i;
        }
        // Column 68 is the last one before the first strip and must keep the plain background
        // colour.
        EXPECT_EQ(shown.pixelColor(68, height - 5), QColor(0, 150, 136));
    }
}

TEST_F(SidebarTest, EntriesSwitchBetweenOverviewAndStatistics)
{
    auto& sm = screens::shared_sm();
    auto* main = static_cast<SidebarScreen*>(add<SidebarScreen>("main_screen"));
    auto* statistik = static_cast<SidebarScreen*>(add<SidebarScreen>("statistik_screen"));
    show_manager();
    ASSERT_EQ(sm.current(), "main_screen");

    struct Step {
        SidebarScreen* on;
        const char* target;
    };
    // The last: the entry of the screen already shown, so no switch and no new entry.
    for (const Step& step : {Step{main, "statistik_screen"}, Step{statistik, "main_screen"}, Step{main, "main_screen"}}) {
        widgets::Button* button = press(step.on->sidebar(), step.target);
        ASSERT_TRUE(button);
        EXPECT_EQ(sm.current(), step.target) << "switched on the press";
        QTest::mouseRelease(button, Qt::LeftButton);
        EXPECT_EQ(sm.current(), step.target) << "the release changes nothing";
    }
    // Three presses but only two switches: the first name comes from showing the manager, and
    // pressing the entry of the current screen adds none.
    EXPECT_EQ(entered, QStringList({"main_screen", "statistik_screen", "main_screen"}));
}

TEST_F(SidebarTest, AnUnknownTargetPrintsOneLineAndStays)
{
    auto& sm = screens::shared_sm();
    auto* main = static_cast<SidebarScreen*>(add<SidebarScreen>("main_screen"));
    show_manager();

    // Starts after the manager is shown, so that only output from the press and release is
    // compared.
    testsupport::StreamCapture capture;
    widgets::Button* button = press(main->sidebar(), "statistik_screen");
    ASSERT_TRUE(button);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(capture.stop(), "Screen statistik_screen nicht gefunden.\n");
    EXPECT_EQ(sm.current(), "main_screen");
    EXPECT_EQ(entered, QStringList({"main_screen"}));
}

} // namespace
