/*
 * Opens modal dialogs over the fixture's window and checks them through simulated input, geometry
 * and rendered pixels. A test fills the dialog, opens it and waits until it is exposed, because
 * positions and colours mean nothing earlier. Changes to the window reach the dialog through
 * events, so the tests wait for its new size or position before reading the card. Closed dialogs
 * are deleted later by default, which is why tests that look at one after closing hold it in a
 * QPointer.
 */
#include "widget_test_fixture.h"

#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/text_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include "gui_wait.h"

using namespace widgettest;

namespace {

class DialogTest : public WindowTest {
protected:
    // The window is the parent and deletes the dialog if a test leaves it open. The Abbrechen
    // button has no action connected here.
    widgets::Dialog* make_dialog(bool auto_dismiss)
    {
        auto* d = new widgets::Dialog(window.get());
        d->setObjectName("test_dialog");
        d->set_title("Titel");
        d->set_text("Ein Text");
        d->set_auto_dismiss(auto_dismiss);
        d->add_button(new widgets::FlatButton("Abbrechen"));
        return d;
    }
};

TEST_F(DialogTest, ButtonsKeepTheirOrderAndRunTheirOwnActions)
{
    auto* d = new widgets::Dialog(window.get());
    QStringList ran;
    for (const char* text : {"Eins", "Zwei", "Drei"}) {
        auto* b = d->add_button(new widgets::FlatButton(text));
        // text is captured by value because the loop variable changes, while ran is shared by all
        // three actions.
        QObject::connect(b, &QPushButton::clicked, [&ran, text] { ran.append(text); });
    }
    d->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));

    const QList<QPushButton*> buttons = d->buttons();
    EXPECT_EQ(texts(buttons), QStringList({"Eins", "Zwei", "Drei"}));
    // Laid out left to right in that order, at the bottom of the card.
    EXPECT_LT(buttons[0]->mapTo(d, QPoint()).x(), buttons[1]->mapTo(d, QPoint()).x());
    // Positions are mapped to the dialog because pos() would be relative to each widget's own
    // parent.
    EXPECT_LT(buttons[1]->mapTo(d, QPoint()).x(), buttons[2]->mapTo(d, QPoint()).x());
    EXPECT_GT(buttons[0]->mapTo(d, QPoint()).y(), d->findChild<QLabel*>("dialog_text")->mapTo(d, QPoint()).y());

    // Eins is never clicked, so its absence from the list shows that a click runs only that
    // button's action.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_EQ(ran, QStringList({"Zwei", "Drei"}));
    EXPECT_TRUE(d->isVisible()); // buttons close the dialog only when their action says so
}

struct OutsideCase {
    bool auto_dismiss;
    bool closes;
};

// Test listings show the setting instead of the case's bytes.
void PrintTo(const OutsideCase& c, std::ostream* os) { *os << (c.auto_dismiss ? "auto_dismiss" : "no_auto_dismiss"); }

// Takes the parameter through WithParamInterface, since TestWithParam would bring in a second Test
// base beside the one from DialogTest.
class DialogOutsideTest : public DialogTest, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(DialogOutsideTest, ClickOutsideAndEscapeCloseOnlyWithAutoDismiss)
{
    for (bool by_escape : {false, true}) {
        // Turns null when the dialog is deleted, which is what the closing branch checks.
        QPointer<widgets::Dialog> d = make_dialog(GetParam().auto_dismiss);
        bool dismissed = false;
        QObject::connect(d, &widgets::Dialog::dismissed, [&] { dismissed = true; });
        d->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        // A click on the card itself never closes.
        QTest::mouseClick(d->card(), Qt::LeftButton, {}, QPoint(10, 10));
        ASSERT_TRUE(d->isVisible());

        if (by_escape)
            QTest::keyClick(d, Qt::Key_Escape);
        else
            click_outside(d);
        EXPECT_EQ(!d->isVisible(), GetParam().closes) << (by_escape ? "escape" : "outside click");
        EXPECT_EQ(dismissed, GetParam().closes);
        // Deletion on close is only posted as an event, so those events are sent by hand before
        // the pointer is looked at.
        if (GetParam().closes) {
            // Nothing keeps a closed dialog.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(d.isNull());
        } else {
            // Closed here so that it does not lie over the dialog of the next round. The dismissed
            // flag is still in scope for the signal this sends.
            d->dismiss();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AutoDismiss, DialogOutsideTest,
                         ::testing::Values(OutsideCase{true, true}, OutsideCase{false, false}));

TEST_F(DialogTest, IsModalAndCoversItsWindow)
{
    auto* d = make_dialog(true);
    d->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    EXPECT_EQ(QApplication::activeModalWidget(), d);
    // The dialog is a window of its own with its geometry in screen coordinates, so the window's
    // corner has to be mapped to the screen.
    EXPECT_EQ(d->geometry(), QRect(window->mapToGlobal(QPoint()), window->size()));

    // The card stays centred when the window changes size.
    window->resize(600, 500);
    // The dialog learns of the resize through events, so the card's place is read only after the
    // new size has arrived.
    TELVA_TRY_COMPARE(d->size(), QSize(600, 500));
    const QRect card = d->card()->geometry();
    // QRect::right() is the last column inside, hence the + 1. A card 400 wide in 600 has left 100
    // and right 499, and 600 - 500 is 100 again.
    EXPECT_EQ(card.left(), 600 - (card.right() + 1));
}

TEST_F(DialogTest, WidthFollowsSizeHintOrTheDefault)
{
    struct Case {
        std::optional<double> share;
        int window_width;
        int card_width;
    };
    // With a share the card takes that part of the window: 0.4 of 1000 is 400, of 1500 is 600.
    // Without one it is 560 wide, or narrower where that does not fit: a window of 500 leaves 452,
    // which is 48 less than the window.
    for (const Case& c : {Case{0.4, 1000, 400}, Case{0.4, 1500, 600}, Case{std::nullopt, 1000, 560},
                          Case{std::nullopt, 500, 452}}) {
        window->resize(c.window_width, 700);
        auto* d = make_dialog(true);
        d->set_size_hint_x(c.share);
        d->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        EXPECT_EQ(d->card()->width(), c.card_width) << c.window_width;
        d->dismiss();
    }
}

TEST_F(DialogTest, FixedWidthHoldsWhenTheWindowMovesOrResizes)
{
    struct Case {
        std::optional<double> share;
        std::optional<int> fixed;
        int width_at_1000; // window 1000 wide
        int width_at_700;  // after a resize to 700
    };
    // A fixed width wins over a share and ignores the window's size. Only the last case follows
    // the window, from 0.4 * 1000 = 400 to 0.4 * 700 = 280.
    for (const Case& c : {Case{std::nullopt, 450, 450, 450}, Case{0.4, 450, 450, 450}, Case{0.4, std::nullopt, 400, 280}}) {
        window->resize(1000, 800);
        auto* d = make_dialog(true);
        d->set_size_hint_x(c.share);
        d->set_fixed_width(c.fixed);
        d->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        EXPECT_EQ(d->card()->width(), c.width_at_1000);
        window->move(window->pos() + QPoint(30, 20));
        // Waits until the dialog has followed the move, so that the width is measured after any
        // new layout this causes.
        TELVA_TRY_COMPARE(d->pos(), window->mapToGlobal(QPoint()));
        EXPECT_EQ(d->card()->width(), c.width_at_1000) << "after a move";
        window->resize(700, 600);
        TELVA_TRY_COMPARE(d->size(), QSize(700, 600));
        EXPECT_EQ(d->card()->width(), c.width_at_700) << "after a resize";
        // Still centred.
        const QRect card = d->card()->geometry();
        EXPECT_EQ(card.left(), 700 - (card.right() + 1));
        d->dismiss();
    }
}

// Enter in a field of a dialog presses no button: the first one would be "Abbrechen".
TEST_F(DialogTest, EnterInAFieldPressesNoButton)
{
    auto* d = new widgets::Dialog(window.get());
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* field = new widgets::TextField("Name");
    layout->addWidget(field);
    // A plain button inside the content is counted too, so the rule is tested beyond the buttons
    // made by add_button.
    auto* inner = new QPushButton("Im Inhalt");
    layout->addWidget(inner);
    d->set_content(content);
    int pressed = 0;
    QObject::connect(inner, &QPushButton::clicked, [&] { ++pressed; });
    for (const char* text : {"Abbrechen", "Speichern"}) {
        auto* b = d->add_button(new widgets::FlatButton(text));
        QObject::connect(b, &QPushButton::clicked, [&] { ++pressed; });
        // Each added button also closes the dialog, so a stray press would show in its visibility
        // as well as in the count.
        QObject::connect(b, &QPushButton::clicked, d, &widgets::Dialog::dismiss);
    }
    d->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    field->setFocus();
    QTest::keyClicks(field, "Anna");
    // Qt reports the main Enter key as Key_Return and the one on the number pad as Key_Enter.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(field, key);
    EXPECT_EQ(pressed, 0);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(field->text(), "Anna");
}

TEST_F(DialogTest, AKeptDialogCanBeOpenedAndDismissedAgain)
{
    QPointer<widgets::Dialog> d = make_dialog(true);
    // Without this the first close would delete the dialog and there would be nothing to open
    // again.
    d->setAttribute(Qt::WA_DeleteOnClose, false);
    int dismissed = 0;
    QObject::connect(d, &widgets::Dialog::dismissed, [&] { ++dismissed; });
    // By the dismiss slot, by a click outside and by Escape, one after another on the same dialog.
    for (int round = 0; round < 3; ++round) {
        d->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        if (round == 0)
            d->dismiss();
        else if (round == 1)
            click_outside(d);
        else
            QTest::keyClick(d, Qt::Key_Escape);
        EXPECT_FALSE(d->isVisible()) << round;
        // The signal must come exactly once for each closing, whichever way it was done.
        EXPECT_EQ(dismissed, round + 1);
    }
    // Carries out any deletion that was posted, so that the check below would notice one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(d.isNull());
    delete d;
}

TEST_F(DialogTest, CustomContentSitsBetweenTitleAndButtonsAndTakesInput)
{
    auto* d = make_dialog(false);
    auto* content = new QWidget;
    content->setObjectName("content");
    auto* layout = new QVBoxLayout(content);
    auto* field = new widgets::TextField("Name des Abholers");
    field->setObjectName("name_field");
    layout->addWidget(field);
    d->set_content(content);
    d->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));

    // Finding the field by name from the dialog shows that set_content made the content part of
    // its widget tree.
    EXPECT_EQ(d->findChild<widgets::TextField*>("name_field"), field);
    const int title_y = d->findChild<QLabel*>("dialog_title")->mapTo(d, QPoint()).y();
    const int content_y = content->mapTo(d, QPoint()).y();
    const int buttons_y = d->buttons().first()->mapTo(d, QPoint()).y();
    EXPECT_LT(title_y, content_y);
    EXPECT_LT(content_y, buttons_y);
    // The content's rectangle is mapped to the dialog first, so that both rectangles use the same
    // coordinates.
    EXPECT_TRUE(d->card()->geometry().contains(QRect(content->mapTo(d, QPoint()), content->size())));

    field->setFocus();
    QTest::keyClicks(field, "Anna");
    EXPECT_EQ(field->text(), "Anna");
}

// The backdrop is what lies beneath, darkened: never black, even where no compositor runs.
class DialogBackdropTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // Two coloured halves, so that a stale or missing picture of the window shows.
        auto* layout = new QHBoxLayout(window.get());
        // With no margins or spacing the halves cover the window right to its edges, where the
        // tests take their samples.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (QWidget** half : {&left, &right}) {
            *half = new QWidget(window.get());
            (*half)->setAutoFillBackground(true);
            layout->addWidget(*half);
        }
        paint(left, QColor(200, 40, 40));
        paint(right, QColor(40, 160, 90));
        // Lets the layout and the new colours take effect before a test opens a dialog.
        QApplication::processEvents();
    }

    static void paint(QWidget* w, const QColor& colour)
    {
        // Works because the halves fill their background from the palette's Window colour. Setting
        // the palette also asks for a repaint.
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, colour);
        w->setPalette(palette);
    }

    // A colour under the dialogs' shade.
    static QColor darkened(const QColor& beneath)
    {
        // The shade is painted rather than calculated, so rounding is left to Qt. Black at alpha
        // 100 keeps 155 / 255 of each channel, taking 200 to about 122.
        QImage image(1, 1, QImage::Format_RGB32);
        image.fill(beneath);
        // The temporary painter ends with this statement, so the image is finished before its
        // pixel is read.
        QPainter(&image).fillRect(image.rect(), QColor(0, 0, 0, 100));
        return image.pixelColor(0, 0);
    }

    // Waits for a condition; a QTRY_ macro would only leave the test, never fail it.
    template <class F>
    static bool eventually(F condition)
    {
        return QTest::qWaitFor(condition, 2000);
    }

    // Grabbing renders the window without the dialogs above it, which gives the colour before any
    // shade.
    QColor window_pixel(QPoint at) const { return window->grab().toImage().pixelColor(at); }

    QWidget* left = nullptr;
    QWidget* right = nullptr;
};

TEST_F(DialogBackdropTest, ShowsTheWindowDarkenedAndFollowsItsChanges)
{
    auto* d = make_dialog(true);
    d->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    // Opposite corners, one in each half and both clear of the card.
    for (const QPoint at : {QPoint(5, 5), QPoint(995, 795)}) {
        ASSERT_FALSE(d->card()->geometry().contains(at));
        EXPECT_EQ(pixel(d, at), darkened(window_pixel(at))) << at.x() << "," << at.y();
        EXPECT_NE(pixel(d, at), QColor(Qt::black));
    }

    // A wider window: the halves move, the backdrop shows where they are now.
    window->resize(1400, 900);
    ASSERT_TRUE(eventually([&] { return d->size() == QSize(1400, 900); }));
    const QPoint moved(650, 5); // the green half before, the red one now
    // Confirms that the halves have moved, now meeting at 700. Otherwise an outdated backdrop
    // could not be told from a current one.
    ASSERT_EQ(window_pixel(moved), QColor(200, 40, 40));
    EXPECT_EQ(pixel(d, moved), darkened(QColor(200, 40, 40)));
    EXPECT_EQ(pixel(d, QPoint(1395, 895)), darkened(window_pixel(QPoint(1395, 895))));

    // The window repainted beneath the open dialog.
    paint(left, QColor(20, 20, 180));
    EXPECT_TRUE(eventually([&] { return pixel(d, QPoint(5, 5)) == darkened(QColor(20, 20, 180)); }));
    // Repeats the awaited comparison so that a failure prints both colours instead of just false.
    EXPECT_EQ(pixel(d, QPoint(5, 5)), darkened(QColor(20, 20, 180)));
}

TEST_F(DialogBackdropTest, AStackedDialogShowsTheOneBeneathDarkenedAgain)
{
    auto* first = make_dialog(false);
    first->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    auto* second = new widgets::Dialog(nullptr);
    second->set_title("Oben");
    // Narrower than the first dialog's card, so that a corner of that card stays visible beside
    // this one.
    second->set_fixed_width(200);
    second->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));

    // Reads the card's position anew on each call because it moves with the window. A failed
    // ASSERT leaves only this lambda, not the test.
    const auto check = [&](const char* when) {
        // The first dialog's backdrop and its card, both under the second's shade.
        const QPoint first_card = first->card()->geometry().topLeft() + QPoint(3, 3);
        for (const QPoint at : {QPoint(5, 5), first_card}) {
            ASSERT_FALSE(second->card()->geometry().contains(at));
            EXPECT_EQ(pixel(second, at), darkened(pixel(first, at))) << when << " " << at.x() << "," << at.y();
        }
        // Two shades lie over the window here: the red half's 200 falls to about 122 and then to
        // about 74.
        EXPECT_EQ(pixel(second, QPoint(5, 5)), darkened(darkened(window_pixel(QPoint(5, 5))))) << when;
    };
    check("opened");
    // Both follow the window; the second shows the first where it is now.
    window->resize(1300, 700);
    ASSERT_TRUE(eventually([&] { return first->size() == QSize(1300, 700) && second->size() == QSize(1300, 700); }));
    check("after a resize");

    second->dismiss();
    // With the second dialog gone, a single shade is left.
    EXPECT_EQ(pixel(first, QPoint(5, 5)), darkened(window_pixel(QPoint(5, 5))));
}

TEST_F(DialogTest, SeveralDialogsStackAndCloseOneByOne)
{
    auto* first = make_dialog(false);
    first->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    // The first dialog has to be the active window by now, or the later check that the second
    // covers the main window instead would prove little.
    TELVA_TRY_COMPARE(QApplication::activeWindow(), first);
    // Opened without naming a window, as an alert over an open dialog is.
    auto* second = new widgets::Dialog(nullptr);
    second->setObjectName("test_dialog");
    second->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    // Both dialogs carry the same object name, so one lookup finds the whole stack.
    EXPECT_EQ(open_dialogs("test_dialog").size(), 2);
    // It covers the window beneath, not the first dialog.
    EXPECT_EQ(second->covered_window(), window.get());
    second->dismiss();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(open_dialogs("test_dialog"), QList<widgets::Dialog*>{first});
}

} // namespace
