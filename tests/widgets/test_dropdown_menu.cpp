#include "widget_test_fixture.h"

#include "widgets/buttons.h"
#include "widgets/dropdown_menu.h"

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
    QTRY_VERIFY(menu.isVisible());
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
    widgets::DropdownMenu menu(window.get());
    menu.set_width_mult(4);
    QAction* item = menu.add_item("Bearbeiten", [] {});
    menu.open();
    QTRY_VERIFY(menu.isVisible());

    const QImage image = menu.grab().toImage();
    const QRect sheet = menu.sheet_rect();
    EXPECT_EQ(sheet.topLeft(), QPoint(0, 0));
    const int mid_y = sheet.center().y();
    const int mid_x = sheet.center().x();

    // The border on all four sides, the white sheet inside it.
    for (const QPoint at : {QPoint(sheet.left(), mid_y), QPoint(sheet.right(), mid_y), QPoint(mid_x, sheet.top()),
             QPoint(mid_x, sheet.bottom())})
        EXPECT_EQ(image.pixelColor(at), QColor(0xbd, 0xbd, 0xbd)) << at.x() << "," << at.y();
    EXPECT_EQ(image.pixelColor(sheet.left() + 3, mid_y), QColor(Qt::white));

    // The corners are rounded: what lies beneath shows through.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(sheet.right(), 0).alpha(), 0);

    // A shadow right of and below the sheet, fading out, but none above or left of it.
    const QColor right = image.pixelColor(sheet.right() + 1, mid_y);
    const QColor below = image.pixelColor(mid_x, sheet.bottom() + 1);
    for (const QColor& c : {right, below}) {
        EXPECT_GT(c.alpha(), 0);
        EXPECT_LT(c.alpha(), 255);
        EXPECT_LT(c.red(), 0x60); // dark, not the border's grey
    }
    EXPECT_GT(right.alpha(), image.pixelColor(sheet.right() + widgets::DropdownMenu::shadow, mid_y).alpha());

    // The item stays inside the sheet, off the border.
    EXPECT_TRUE(sheet.adjusted(1, 1, -1, -1).contains(menu.actionGeometry(item)));
}

} // namespace
