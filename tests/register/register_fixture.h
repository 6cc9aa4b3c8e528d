#pragma once

// Shared by the register screen tests: the list in a shown window and a few GUI helpers; the
// register's working folder comes from the test support.

#include "register/add_entry_popup.h"
#include "register/card.h"
#include "register/edit_entry_popup.h"
#include "register/main_screen.h"
#include "files/register_file.h"
#include "register/register_model.h"
#include "register/rv.h"
#include "screens/record_target.h"
#include "screens/sharedscreen.h"
#include "register_workspace.h"
#include "gui_input.h"
#include "support.h"
#include "widgets/text_field.h"

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace regtest {

using register_file::Row;

// A visible top-level widget (dialogs are windows of their own) by objectName; null when none.
QWidget* visible_window(const QString& object_name);
template <class T>
T* visible(const QString& object_name)
{
    return qobject_cast<T*>(visible_window(object_name));
}
int visible_count(const QString& object_name);
// A child button of a widget by its objectName, clicked with the left button.
void click_child(QWidget* parent, const QString& button_name);
// Closes every dialog that is still open.
void close_dialogs();
// Types into a field key by key, umlauts included.
using testsupport::type_into;
// Selects all of a field's text and deletes it with the keyboard.
void clear_by_keys(QWidget* field);

// The record screen as the list sees it: it records what it was handed.
class FakeRecordScreen : public screens::Screen, public screens::RecordTarget {
public:
    FakeRecordScreen() : screens::Screen("datensatz_screen") {}
    void update_details(const register_file::DetailsMap& details_dict) override { received.push_back(details_dict); }
    std::vector<register_file::DetailsMap> received;
};

// A shown window with the overview "main_screen" (its register list under test) and a fake
// "datensatz_screen"; every test works in its own folder.
class ListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The overview built (its register list loads at once), then registered and entered.
    void make_list();
    void build_list();
    void show_list();

    register_file::RegisterModel* model() const { return rv->register_model(); }
    std::vector<std::string> shown_uuids() const;
    QPoint card_center(int shown_row) const;
    int row_of(int resident) const { return model()->shown_row_of(uuid(resident)); }
    void click(int shown_row, Qt::MouseButton button = Qt::LeftButton);
    void double_click(int shown_row);
    void type(const std::string& column, const QString& text) { type_into(rv->search_inputs.at(column), text); }
    // The card's background, sampled inside its padding where no text is drawn.
    QColor card_colour(int shown_row) const;
    // The open context menu's one entry, clicked.
    void choose_bearbeiten();

    // The entry dialogs.
    register_file::AddEntryPopup* open_add();
    register_file::EditEntryPopup* open_edit_from_menu(int resident);
    static widgets::TextField* field(register_file::EntryPopup* popup, const std::string& column);
    static void fill(register_file::EntryPopup* popup, const std::vector<std::pair<std::string, QString>>& texts);
    static void press_save(register_file::EntryPopup* popup);

    static inline FakeRecordScreen* record_ = nullptr;
    Workspace ws;
    register_file::MainScreen* screen_ = nullptr;
    register_file::RV* rv = nullptr;
};

} // namespace regtest
