#include "widget_test_fixture.h"

#include "widgets/buttons.h"
#include "widgets/dropdown_menu.h"
#include "gui_wait.h"

using namespace widgettest;

namespace {

using DropdownMenuTest = WindowTest;

TEST_F(DropdownMenuTest, OpensBelowTheCallerAndItsCallbackDecidesWhetherItCloses)
{
    auto* caller = new widgets::RaisedButton("Karte", window.get());
    caller->setGeometry(100, 100, 200, 60);
    caller->show();
    widgets::DropdownMenu menu(window.get());
    menu.set_width_mult(4);
    bool close = false;
    int calls = 0;
    QAction* item = menu.add_item("Bearbeiten", [&] {
        ++calls;
        if (close)
            menu.dismiss();
    });
    menu.set_caller(caller);
    menu.open();
    TELVA_TRY_VERIFY(menu.isVisible());
    EXPECT_EQ(menu.geometry().topLeft(), caller->mapToGlobal(QPoint(0, caller->height())));
    EXPECT_GE(menu.width(), 224);

    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(item).center());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(menu.isVisible());

    close = true;
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(item).center());
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(DropdownMenuTest, IsARaisedSheetWithAGreyBorderRoundedCornersAndAShadow)
{
    // A coloured window, so that what lies beneath differs from a plain background.
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(30, 120, 200));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    auto* caller = new widgets::RaisedButton("Karte", window.get());
    caller->setGeometry(100, 100, 200, 60);
    caller->show();
    widgets::DropdownMenu menu(window.get());
    menu.set_width_mult(4);
    QAction* item = menu.add_item("Bearbeiten", [] {});
    menu.set_caller(caller);
    menu.open();
    TELVA_TRY_VERIFY(menu.isVisible());

    const QImage image = menu.grab().toImage();
    // What the window shows at a point of the menu.
    const QImage window_image = window->grab().toImage();
    const auto beneath = [&](QPoint at) {
        return window_image.pixelColor(window->mapFromGlobal(menu.mapToGlobal(at)));
    };
    const QRect sheet = menu.sheet_rect();
    EXPECT_EQ(sheet.topLeft(), QPoint(0, 0));
    const int mid_y = sheet.center().y();
    const int mid_x = sheet.center().x();

    // The border on all four sides, the white sheet inside it.
    for (const QPoint at : {QPoint(sheet.left(), mid_y), QPoint(sheet.right(), mid_y), QPoint(mid_x, sheet.top()),
             QPoint(mid_x, sheet.bottom())})
        EXPECT_EQ(image.pixelColor(at), QColor(0xbd, 0xbd, 0xbd)) << at.x() << "," << at.y();
    EXPECT_EQ(image.pixelColor(sheet.left() + 3, mid_y), QColor(Qt::white));

    // The corners are rounded: what lies beneath shows there, opaque (never black without a
    // compositor).
    for (const QPoint at : {QPoint(0, 0), QPoint(sheet.right(), 0)}) {
        EXPECT_EQ(image.pixelColor(at), beneath(at)) << at.x() << "," << at.y();
        EXPECT_EQ(image.pixelColor(at).alpha(), 255);
    }

    // A shadow right of and below the sheet: what lies beneath, darkened, fading out.
    const auto darker = [](const QColor& c, const QColor& than) {
        return c.red() < than.red() && c.green() < than.green() && c.blue() < than.blue();
    };
    const QPoint right(sheet.right() + 1, mid_y);
    const QPoint below(mid_x, sheet.bottom() + 1);
    for (const QPoint at : {right, below}) {
        EXPECT_EQ(image.pixelColor(at).alpha(), 255);
        EXPECT_TRUE(darker(image.pixelColor(at), beneath(at))) << at.x() << "," << at.y();
    }
    const QPoint outer(sheet.right() + widgets::DropdownMenu::shadow, mid_y);
    EXPECT_TRUE(darker(image.pixelColor(right), image.pixelColor(outer)));
    EXPECT_TRUE(darker(image.pixelColor(outer), beneath(outer)));
    // None above the sheet: the top edge's neighbours right of the corner are the window's.
    EXPECT_EQ(image.pixelColor(sheet.right() + 1, 0), beneath(QPoint(sheet.right() + 1, 0)));

    // The item stays inside the sheet, off the border.
    EXPECT_TRUE(sheet.adjusted(1, 1, -1, -1).contains(menu.actionGeometry(item)));
}

} // namespace
