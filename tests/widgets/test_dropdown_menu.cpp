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

} // namespace
