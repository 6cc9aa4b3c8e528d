/*
 * Puts the register list into a shown window and drives it with simulated mouse and key events, so
 * that tests pass through the same handlers as a user. The window and the fake record screen are
 * shared by all tests of the process, while the list screen is built per test and removed in
 * TearDown. The model and the list view come from that screen, so build_list or make_list has to
 * run before a helper that uses them. Rows are addressed by their shown position, which is turned
 * into a point in the list's viewport.
 */
#include "register_fixture.h"

#include "core/csv.h"
#include "widgets/accessibility.h"
#include "widgets/dialog.h"

#include <QApplication>
#include "widgets/dropdown_menu.h"
#include "widgets/text_field.h"
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include "gui_wait.h"

namespace regtest {

QWidget* visible_window(const QString& object_name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == object_name)
            return w;
    }
    return nullptr;
}

int visible_count(const QString& object_name)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() && w->objectName() == object_name;
    return n;
}

void click_child(QWidget* parent, const QString& button_name)
{
    // A failed ASSERT leaves only this helper, not the calling test, which runs on.
    ASSERT_NE(parent, nullptr);
    auto* button = parent->findChild<QPushButton*>(button_name);
    ASSERT_NE(button, nullptr) << button_name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

void close_dialogs()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<widgets::Dialog*>(w); dialog && dialog->isVisible())
            dialog->dismiss();
    }
    // Handles what the closing has queued while the list screen still exists.
    QApplication::processEvents();
}

void clear_by_keys(QWidget* field)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
}

void ListTest::SetUpTestSuite()
{
    screens::SharedScreenManager::set_animations_enabled(false);
    auto& sm = screens::shared_sm();
    // The pointer is static and this runs once for each suite built on the fixture, so a second
    // suite in the same process reuses the window.
    if (record_)
        return;
    // As the application does, so that open menus are in the accessibility tree.
    widgets::install_accessible_menus();
    record_ = new FakeRecordScreen;
    sm.add_widget(record_);
    sm.resize(1400, 800);
    sm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sm));
}

void ListTest::SetUp()
{
    // The fake screen outlives the test, so what an earlier test handed over has to go.
    record_->received.clear();
}

void ListTest::TearDown()
{
    // Dialogs go first, since they work on the model of the screen deleted below. A test that
    // built no list stops after that. The manager is moved to the other screen before the current
    // one is taken out and deleted.
    close_dialogs();
    if (!screen_)
        return;
    auto& sm = screens::shared_sm();
    sm.set_current("datensatz_screen");
    sm.remove_widget(screen_);
    delete screen_;
}

void ListTest::build_list()
{
    // The background refresh is the application's; here it only reports a running thread.
    screen_ = new register_file::MainScreen([] { return true; });
    // Borrowed from the screen and invalid once TearDown has deleted it.
    rv = screen_->rv;
}

void ListTest::show_list()
{
    auto& sm = screens::shared_sm();
    sm.add_widget(screen_);
    sm.set_current("main_screen");
    QApplication::processEvents();
}

void ListTest::make_list()
{
    build_list();
    show_list();
}

std::vector<std::string> ListTest::shown_uuids() const
{
    std::vector<std::string> out;
    for (int i = 0; i < model()->rowCount(); ++i)
        out.push_back(register_file::Card::get_selected_data_uuid(model()->index(i)));
    return out;
}

QPoint ListTest::card_center(int shown_row) const
{
    QModelIndex index = model()->index(shown_row);
    // Scrolled first, because the rectangle of a card out of view lies outside the viewport and a
    // click there would miss.
    rv->scrollTo(index);
    return rv->visualRect(index).center();
}

void ListTest::click(int shown_row, Qt::MouseButton button)
{
    QTest::mouseClick(rv->viewport(), button, {}, card_center(shown_row));
}

void ListTest::double_click(int shown_row)
{
    QTest::mouseDClick(rv->viewport(), Qt::LeftButton, {}, card_center(shown_row));
}

QColor ListTest::card_colour(int shown_row) const
{
    // Does not scroll, so the card has to be in view already.
    QRect r = rv->visualRect(model()->index(shown_row));
    return rv->viewport()->grab().toImage().pixelColor(r.left() + 3, r.center().y());
}

register_file::AddEntryPopup* ListTest::open_add()
{
    auto* popup = new register_file::AddEntryPopup(model(), rv->window());
    popup->open();
    QApplication::processEvents();
    return popup;
}

register_file::EditEntryPopup* ListTest::open_edit_from_menu(int resident)
{
    // Gives null when no dialog appeared, so callers check the result before using it.
    click(row_of(resident), Qt::RightButton);
    choose_bearbeiten();
    return visible<register_file::EditEntryPopup>("edit_entry_popup");
}

widgets::TextField* ListTest::field(register_file::EntryPopup* popup, const std::string& column)
{
    return popup->text_inputs.at(column);
}

void ListTest::fill(register_file::EntryPopup* popup, const std::vector<std::pair<std::string, QString>>& texts)
{
    for (const auto& [column, text] : texts) {
        // Cleared first, or the text would be added to a default or stored value.
        clear_by_keys(field(popup, column));
        type_into(field(popup, column), text);
    }
}

void ListTest::press_save(register_file::EntryPopup* popup) { click_child(popup, "save_button"); }

void ListTest::choose_bearbeiten()
{
    TELVA_TRY_VERIFY(rv->menu->isVisible());
    // Gives null for an empty menu, which the next check catches.
    QAction* action = rv->menu->actions().value(0);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Bearbeiten");
    QTest::mouseClick(rv->menu, Qt::LeftButton, {}, rv->menu->actionGeometry(action).center());
}

} // namespace regtest
