/*
 * Draws the button kinds in the fixture's window and checks their fill, accessible names, signals
 * and icons. Colours are read back from rendered pixels, so a button must have its size and be
 * shown before it is sampled. The icon test supplies its own res/icons folder and enters it first,
 * because icons are looked up relative to the working directory.
 */
#include "widget_test_fixture.h"

#include "support.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/theme.h"

#include <filesystem>

using namespace widgettest;

namespace {

using ButtonTest = WindowTest;

TEST_F(ButtonTest, FillColoursAreExact)
{
    struct Case {
        const char* what;
        widgets::Button* button;
        QColor fill; // invalid: none given, the kind's default
        QColor shown;
    };
    // The buttons are created with the window as parent, which deletes them with it.
    const Case cases[] = {
        {"raised default", new widgets::RaisedButton("Anmelden", window.get()), {}, QColor(0, 150, 136)},
        {"raised accent", new widgets::RaisedButton("Speichern", window.get()), widgets::theme::accent,
         QColor(0, 150, 136)},
        {"raised blue", new widgets::RaisedButton("Speichern", window.get()), widgets::theme::blue, QColor(0, 0, 255)},
        {"flat accent", new widgets::FlatButton("Erneut versuchen", window.get()), widgets::theme::accent,
         QColor(0, 150, 136)},
        {"round icon", new widgets::RoundIconButton("arrow-left", "Zurück", window.get()), {}, QColor(0, 150, 136)},
        {"fab grey", new widgets::FloatingActionButton("home", window.get()), widgets::theme::grey,
         QColor(128, 128, 128)},
    };
    for (const Case& c : cases) {
        // Buttons without a given fill are left untouched, so that the kind's own default is what
        // gets sampled.
        if (c.fill.isValid())
            c.button->set_md_bg_color(c.fill);
        // The sampling point depends on the height, so the size has to be settled first: a button
        // 40 high is read at (20, 4).
        c.button->resize(c.button->sizeHint());
        c.button->show();
        // Near the top, above text and icon, inside rounded ends.
        const QPoint at(c.button->height() / 2, 4);
        EXPECT_EQ(pixel(c.button, at), c.shown) << c.what;
    }
    EXPECT_EQ(QColor(0x00, 0x96, 0x88), widgets::theme::primary);
    // The accent is held more finely than eight bits: 150 / 255 is 0.5882, outside the tolerance
    // around 0.588. Rounded for display, it still gives 150 and 136, the same as primary.
    EXPECT_NEAR(widgets::theme::accent.greenF(), 0.588, 1e-4);
    EXPECT_NEAR(widgets::theme::accent.blueF(), 0.533, 1e-4);
}

TEST_F(ButtonTest, FlatAndIconButtonsHaveNoFillAndTheirAccessibleNames)
{
    // Locals with a parent are fine here: they are destroyed before the fixture's window and take
    // themselves off its list of children.
    widgets::FlatButton flat("Abbrechen", window.get());
    widgets::IconButton icon("plus-circle-outline", window.get());
    widgets::FloatingActionButton fab("chart-bar", window.get());
    EXPECT_FALSE(flat.md_bg_color().isValid());
    EXPECT_FALSE(icon.md_bg_color().isValid());
    EXPECT_EQ(flat.accessibleName(), "Abbrechen");
    // Buttons that show only an icon use the icon's name as their accessible name.
    EXPECT_EQ(icon.accessibleName(), "plus-circle-outline");
    EXPECT_EQ(fab.accessibleName(), "chart-bar");
}

TEST_F(ButtonTest, PressAndReleaseAreSeparateSignals)
{
    widgets::RaisedButton button("Anmelden", window.get());
    button.show();
    QStringList seen;
    QObject::connect(&button, &QPushButton::pressed, [&] { seen.append("press"); });
    QObject::connect(&button, &QPushButton::clicked, [&] { seen.append("release"); });
    QTest::mousePress(&button, Qt::LeftButton);
    // Checked between the two events, to show that clicked waits for the release.
    EXPECT_EQ(seen, QStringList({"press"}));
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(seen, QStringList({"press", "release"}));
}

TEST_F(ButtonTest, IconsComeFromResIconsInTheWorkingDirectoryOrAreLeftOut)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "res/icons");
    // A filled square, as the icon files are single-colour shapes.
    testsupport::write_file(dir / "res/icons/home.svg",
                            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
                            R"(<path d="M0 0h24v24H0z"/></svg>)");
    testsupport::ScopedWorkingDir cwd(dir.path());

    EXPECT_TRUE(widgets::has_icon("home"));
    EXPECT_FALSE(widgets::has_icon("chart-bar"));
    const QImage drawn = widgets::icon_pixmap("home", widgets::theme::white, 40).toImage();
    ASSERT_EQ(drawn.size(), QSize(40, 40));
    // The shape names no colour of its own, which SVG would draw black, so a white centre shows
    // that the requested colour is applied.
    EXPECT_EQ(drawn.pixelColor(20, 20), QColor(255, 255, 255));

    widgets::FloatingActionButton with_icon("home", window.get());
    widgets::FloatingActionButton without_icon("chart-bar", window.get());
    EXPECT_FALSE(with_icon.icon().isNull());
    EXPECT_TRUE(without_icon.icon().isNull());
    // The missing icon leaves a plain filled button.
    without_icon.show();
    // No fill was set, so this is the default colour.
    EXPECT_EQ(pixel(&without_icon, QPoint(28, 28)), QColor(0, 150, 136));
}

} // namespace
