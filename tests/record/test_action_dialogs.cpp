// The voucher-options dialog and the picker dialog, clicked offscreen.

#include "../widgets/widget_test_fixture.h"

#include "gui_wait.h"
#include "record/picker_dialog.h"
#include "record/voucher_options_dialog.h"
#include "widgets/buttons.h"
#include "widgets/checkbox_group.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

using namespace widgettest;

namespace {

class VoucherOptionsDialogTest : public WindowTest {
protected:
    record::VoucherOptionsDialog* open_dialog()
    {
        auto* d = new record::VoucherOptionsDialog(window.get());
        d->open();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns the dialog.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        return d;
    }
};

TEST_F(VoucherOptionsDialogTest, OpensWithNoOptionAndADisabledNameField)
{
    record::VoucherOptionsDialog* d = open_dialog();
    EXPECT_EQ(d->title(), "Optionen auswählen");
    EXPECT_FALSE(d->option1->isChecked());
    EXPECT_FALSE(d->option2->isChecked());
    EXPECT_FALSE(d->name_field->isEnabled());
    EXPECT_EQ(d->name_field->text(), "");
    EXPECT_EQ(d->name_field->hint_text(), "Name des alternativen Abholers");
    EXPECT_EQ(d->option1->accessibleName(), "Anwohner persönlich");
    EXPECT_EQ(d->option2->accessibleName(), "Alternativer Abholer");
    EXPECT_EQ(d->dialog_content->size(), QSize(400, 200));
    // The first option above the second, the name field below both.
    EXPECT_LT(d->option1->mapTo(d, QPoint()).y(), d->option2->mapTo(d, QPoint()).y());
    EXPECT_LT(d->option2->mapTo(d, QPoint()).y(), d->name_field->mapTo(d, QPoint()).y());

    EXPECT_EQ(texts(d->buttons()), QStringList({"Abbrechen", "Erstellen"}));
    EXPECT_EQ(d->create_button->md_bg_color(), widgets::theme::accent);
    // Repeats the colour as plain numbers, about 0, 150, 136 out of 255, so that a changed theme
    // constant fails here even though the comparison with the constant still holds.
    EXPECT_EQ(d->create_button->md_bg_color(), QColor::fromRgbF(0.0f, 0.588f, 0.533f, 1.0f));
    // The check returns the message to show, or nullopt when the choice is complete.
    EXPECT_EQ(d->check(), "Bitte wählen Sie eine Option aus.");
}

TEST_F(VoucherOptionsDialogTest, TheOptionsShareOneGroupAndOnlyTheAlternativeEnablesTheName)
{
    struct Case {
        const char* name;
        std::vector<int> clicks; // 1 and 2: the options; 0: type " Erika " into the name field
        bool option1, option2, field_enabled;
        QString field_text;
        std::optional<std::string> message;
        std::string picker; // when the checks hold
    };
    // Each row starts from a fresh dialog. With {2, 0, 1} the second option enables the field, the
    // name is typed, and the first option then unticks the second and disables the field; the text
    // stays, yet the picker is the resident. {1, 1} shows that the group allows no ticked option
    // at all. A 0 always follows a 2, since the field starts disabled.
    const Case cases[] = {
        {"the resident", {1}, true, false, false, "", std::nullopt, "Anwohner persönlich"},
        {"the alternative without a name", {2}, false, true, true, "", "Bitte geben Sie den Namen des alternativen Abholers ein.", ""},
        {"the alternative with a name", {2, 0}, false, true, true, " Erika ", std::nullopt, "Erika"},
        {"the resident after a typed name", {2, 0, 1}, true, false, false, " Erika ", std::nullopt, "Anwohner persönlich"},
        {"the ticked option ticked again", {1, 1}, false, false, false, "", "Bitte wählen Sie eine Option aus.", ""},
        {"the alternative unticked again", {2, 0, 2}, false, false, false, " Erika ", "Bitte wählen Sie eine Option aus.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record::VoucherOptionsDialog* d = open_dialog();
        for (int click : c.clicks) {
            if (click == 0)
                QTest::keyClicks(d->name_field, " Erika ");
            else
                QTest::mouseClick(click == 1 ? d->option1 : d->option2, Qt::LeftButton);
        }
        EXPECT_EQ(d->option1->isChecked(), c.option1);
        EXPECT_EQ(d->option2->isChecked(), c.option2);
        EXPECT_EQ(d->name_field->isEnabled(), c.field_enabled);
        EXPECT_EQ(d->name_field->text(), c.field_text);
        EXPECT_EQ(d->check(), c.message);
        // The options are read only after a passed check, so the empty picker in the failing rows
        // is never compared. Here the picker loses its outer blanks: " Erika " in the field
        // becomes "Erika".
        if (!c.message) {
            const record::CreationOptions options = d->options();
            EXPECT_EQ(options.option1_selected, c.option1);
            EXPECT_EQ(options.option2_selected, c.option2);
            EXPECT_EQ(record::picker_of(options), c.picker);
        }
        // Closes this case's dialog so that it does not lie over the next one and take its clicks.
        d->dismiss();
    }
}

TEST_F(VoucherOptionsDialogTest, OnlyItsButtonsCloseIt)
{
    // A QPointer turns null when its object is destroyed, which lets the end of the test observe
    // the deletion without touching freed memory.
    QPointer<record::VoucherOptionsDialog> d = open_dialog();
    QSignalSpy create(d.data(), &record::VoucherOptionsDialog::create_requested);

    click_outside(d);
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible()) << "no auto_dismiss";

    // "Erstellen" leaves the checks and the closing to the record screen.
    QTest::mouseClick(d->create_button, Qt::LeftButton);
    EXPECT_EQ(create.count(), 1);
    EXPECT_TRUE(d->isVisible());

    QTest::mouseClick(d->findChild<QPushButton*>("cancel_button"), Qt::LeftButton);
    // The count is still the one from the create button, so cancelling sends no request of its
    // own.
    EXPECT_EQ(create.count(), 1);
    // Polls instead of checking once, because the dialog need not be gone the moment the click
    // returns.
    TELVA_TRY_VERIFY(d.isNull());
}

class PickerDialogTest : public WindowTest {};

TEST_F(PickerDialogTest, ShowsTheCurrentPickerAndOffersSave)
{
    // The name contains the separator of the voucher file, so the field must show it whole and not
    // cut at the semicolon.
    auto* d = new record::PickerDialog("Müller; Hans", window.get());
    d->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    EXPECT_EQ(d->title(), "Abholer bearbeiten");
    EXPECT_EQ(d->picker_field->text(), "Müller; Hans");
    EXPECT_EQ(d->picker_field->hint_text(), "Name des Abholers");
    EXPECT_EQ(texts(d->buttons()), QStringList({"Abbrechen", "Speichern"}));
    EXPECT_EQ(d->save_button->md_bg_color(), widgets::theme::accent);
    delete d;
}

TEST_F(PickerDialogTest, StaysWithItsOwnerAfterClosingWithTheNameAsTyped)
{
    struct Case {
        const char* button;
        int saves;
    };
    // Saving emits one signal and leaves the closing to the caller; cancelling emits none and
    // closes the dialog by itself.
    for (const Case& c : {Case{"save_button", 1}, Case{"cancel_button", 0}}) {
        SCOPED_TRACE(c.button);
        QPointer<record::PickerDialog> d = new record::PickerDialog("", window.get());
        QSignalSpy save(d.data(), &record::PickerDialog::save_requested);
        d->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        click_outside(d);
        EXPECT_TRUE(d->isVisible()) << "no auto_dismiss";

        QTest::keyClicks(d->picker_field, "  Erika  ");
        QTest::mouseClick(d->findChild<QPushButton*>(c.button), Qt::LeftButton);
        EXPECT_EQ(save.count(), c.saves);
        if (c.saves)
            d->dismiss(); // the card closes it after the save
        TELVA_TRY_VERIFY(!d->isVisible());
        // Carries out pending deletions now. Without this, a dialog merely scheduled for deletion
        // would still look alive to the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(d.isNull()) << "a retry reads the name from the closed dialog";
        // The name comes back with its blanks, unlike the trimmed picker of the options dialog, so
        // whoever takes it from here receives the raw text.
        EXPECT_EQ(d->picker_name(), "  Erika  ");
        // Closing does not destroy this dialog, so each case deletes its own before the next
        // opens.
        delete d;
    }
}

} // namespace
