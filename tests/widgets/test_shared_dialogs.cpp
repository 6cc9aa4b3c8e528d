/*
 * Checks the ready-made dialogs by opening them on the fixture's window, reading their labels and
 * buttons by object name, and clicking as a user would. The tests settle three things: what a
 * dialog shows, which actions close it, and how often and when the retry callback runs. The
 * callbacks count into locals captured by reference, so a dialog has to be finished with before
 * its test's locals go out of scope.
 */
#include "widget_test_fixture.h"

#include "widgets/buttons.h"
#include "widgets/shared_dialogs.h"
#include "widgets/theme.h"

#include <QLabel>

using namespace widgettest;

namespace {

using SharedDialogTest = WindowTest;

// Searches all descendants, so it does not matter how deep the card nests the button. The result
// is null unless both the object name and the Button type match, so the names used below have to
// stay those the dialogs set.
widgets::Button* button(widgets::Dialog* d, const char* name)
{
    return d->findChild<widgets::Button*>(name);
}

TEST_F(SharedDialogTest, AlertShowsItsMessageAndOnlyOkClosesIt)
{
    widgets::Dialog* alert = widgets::show_missing_input_alert(window.get(), "Bitte alle Felder ausfüllen.");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    EXPECT_EQ(alert->findChild<QLabel*>("dialog_title")->text(), "Fehlende Daten");
    EXPECT_EQ(alert->findChild<QLabel*>("dialog_text")->text(), "Bitte alle Felder ausfüllen.");
    EXPECT_EQ(texts(alert->buttons()), QStringList({"OK"}));
    EXPECT_EQ(alert->card()->width(), 400); // 40 % of the window

    // Both ways out are tried before OK, because the alert has to be still open for them to prove
    // anything.
    click_outside(alert);
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_TRUE(alert->isVisible());

    QTest::mouseClick(button(alert, "ok_button"), Qt::LeftButton);
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(SharedDialogTest, MessageShowsTitleTextAndOkAndClosesOutsideOnlyWithAutoDismiss)
{
    // With true the outside click already closes the dialog and the OK step is skipped; with false
    // the dialog survives the click and OK has to close it.
    for (bool auto_dismiss : {true, false}) {
        widgets::Dialog* d = widgets::show_message(window.get(), "note_dialog", "Fehler", "Etwas ging schief.", auto_dismiss);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        EXPECT_EQ(d->objectName(), "note_dialog");
        EXPECT_EQ(d->findChild<QLabel*>("dialog_title")->text(), "Fehler");
        EXPECT_EQ(d->findChild<QLabel*>("dialog_text")->text(), "Etwas ging schief.");
        EXPECT_EQ(texts(d->buttons()), QStringList({"OK"}));
        EXPECT_EQ(d->card()->width(), 400);
        click_outside(d);
        EXPECT_EQ(d->isVisible(), !auto_dismiss);
        if (d->isVisible()) {
            QTest::mouseClick(button(d, "ok_button"), Qt::LeftButton);
            EXPECT_FALSE(d->isVisible());
        }
    }
}

TEST_F(SharedDialogTest, ErrorAlertShowsTheMessageOnceWhileItIsOpenAndOnlyOkClosesIt)
{
    widgets::Dialog* alert = widgets::show_error_alert(window.get(), "Die Datei fehlt.");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    EXPECT_EQ(alert->objectName(), "error_dialog");
    EXPECT_EQ(alert->findChild<QLabel*>("dialog_title")->text(), "Fehler");
    EXPECT_EQ(alert->findChild<QLabel*>("dialog_text")->text(), "Die Datei fehlt.");
    EXPECT_EQ(texts(alert->buttons()), QStringList({"OK"}));
    EXPECT_EQ(alert->card()->width(), 400);
    // The same failure again while its alert is open: no second alert; another one gets its own.
    EXPECT_EQ(widgets::show_error_alert(window.get(), "Die Datei fehlt."), alert);
    // The text decides what counts as the same failure: a different message gives a different
    // dialog while the first stays open.
    widgets::Dialog* other = widgets::show_error_alert(window.get(), "Die Datei ist leer.");
    ASSERT_NE(other, alert);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(other));
    QTest::mouseClick(button(other, "ok_button"), Qt::LeftButton);
    EXPECT_FALSE(other->isVisible());

    click_outside(alert);
    EXPECT_TRUE(alert->isVisible());
    QTest::mouseClick(button(alert, "ok_button"), Qt::LeftButton);
    EXPECT_FALSE(alert->isVisible());
    // Same text as the alert just closed. Visibility is what counts here: handing back the closed,
    // hidden alert would swallow the new failure.
    widgets::Dialog* again = widgets::show_error_alert(window.get(), "Die Datei fehlt.");
    EXPECT_TRUE(again->isVisible()) << "a closed alert is not the open one";
    QTest::mouseClick(button(again, "ok_button"), Qt::LeftButton);
}

TEST_F(SharedDialogTest, EachAlertIsClosedByItsOwnOk)
{
    widgets::Dialog* first = widgets::show_missing_input_alert(window.get(), "Erste");
    widgets::Dialog* second = widgets::show_missing_input_alert(window.get(), "Zweite");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    // The older alert is clicked while the newer one is open. QTest delivers the click straight to
    // the given widget, so what lies on top does not matter, and an OK wired to the latest alert
    // would leave the wrong one in the list.
    QTest::mouseClick(button(first, "ok_button"), Qt::LeftButton);
    EXPECT_EQ(open_dialogs("alert_dialog"), QList<widgets::Dialog*>{second});
    QTest::mouseClick(button(second, "ok_button"), Qt::LeftButton);
    EXPECT_TRUE(open_dialogs("alert_dialog").isEmpty());
}

TEST_F(SharedDialogTest, LockFailureDialogTextsButtonsAndColours)
{
    struct Case {
        widgets::RetryKind kind;
        bool filled;
    };
    // The retry kind also decides the look: the closing kind has a filled retry button, the one
    // that stays open has no background colour set, which reads back as an invalid QColor.
    for (const Case& c : {Case{widgets::RetryKind::closes, true}, Case{widgets::RetryKind::stays_open, false}}) {
        widgets::Dialog* d = widgets::show_lock_failure_dialog(window.get(), [] {}, c.kind);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        EXPECT_EQ(d->findChild<QLabel*>("dialog_title")->text(), "Datei gesperrt");
        EXPECT_EQ(d->findChild<QLabel*>("dialog_text")->text(),
                  "Die Datei wird gerade von einem anderen Benutzer verwendet. Bitte versuchen Sie es später erneut.");
        EXPECT_EQ(texts(d->buttons()), QStringList({"Abbrechen", "Erneut versuchen"}));
        EXPECT_EQ(d->card()->width(), 400);
        EXPECT_FALSE(button(d, "cancel_button")->md_bg_color().isValid());

        widgets::Button* retry = button(d, "retry_button");
        EXPECT_EQ(retry->accessibleName(), "Erneut versuchen");
        if (c.filled) {
            // The fractions are compared tightly: 0.588 * 255 is about 150 and 0.533 * 255 about
            // 136, the pixel expected below. A colour built from those bytes would give 0.58824
            // and 0.53333, both more than 1e-4 off.
            const QColor fill = retry->md_bg_color();
            EXPECT_FLOAT_EQ(fill.redF(), 0.0f);
            EXPECT_NEAR(fill.greenF(), 0.588, 1e-4);
            EXPECT_NEAR(fill.blueF(), 0.533, 1e-4);
            EXPECT_FLOAT_EQ(fill.alphaF(), 1.0f);
            EXPECT_EQ(pixel(retry, QPoint(3, retry->height() / 2)), QColor(0, 150, 136));
        } else {
            EXPECT_FALSE(retry->md_bg_color().isValid());
        }
        d->dismiss();
    }
}

TEST_F(SharedDialogTest, CancelAndOutsideClickCloseWithoutRetrying)
{
    for (bool outside : {false, true}) {
        int retries = 0;
        widgets::Dialog* d = widgets::show_lock_failure_dialog(window.get(), [&] { ++retries; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        if (outside)
            click_outside(d);
        else
            QTest::mouseClick(button(d, "cancel_button"), Qt::LeftButton);
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(retries, 0);
        // No event loop runs between the rounds, so pending deleteLater calls are carried out
        // here, while the counter the callback refers to still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SharedDialogTest, RetryRunsAfterTheDialogClosedSoAFailingRetryShowsExactlyOneNewDialog)
{
    int retries = 0;
    bool closed_before_retry = false;
    // A retry that fails again, as a lock that is still held does.
    std::function<void()> retry = [&] {
        ++retries;
        // Read inside the callback, since only there can it be seen whether the dialog was gone
        // before the retry started.
        closed_before_retry = open_dialogs("retry_dialog").isEmpty();
        // Runs 1 and 2 open a new dialog and run 3 does not, so each of the three rounds finds one
        // dialog and none is left afterwards.
        if (retries < 3)
            widgets::show_lock_failure_dialog(window.get(), retry);
    };
    widgets::show_lock_failure_dialog(window.get(), retry);

    for (int round = 1; round <= 3; ++round) {
        const QList<widgets::Dialog*> shown = open_dialogs("retry_dialog");
        ASSERT_EQ(shown.size(), 1) << round;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.first()));
        // Reset each round, or the true from the previous round would pass for a callback that
        // never ran.
        closed_before_retry = false;
        QTest::mouseClick(button(shown.first(), "retry_button"), Qt::LeftButton);
        EXPECT_EQ(retries, round);
        EXPECT_TRUE(closed_before_retry) << round;
    }
    EXPECT_TRUE(open_dialogs("retry_dialog").isEmpty());
}

TEST_F(SharedDialogTest, TheVoucherListsRetryLeavesItsDialogOpenAndOnlyCancelClosesIt)
{
    int retries = 0;
    widgets::Dialog* d =
        widgets::show_lock_failure_dialog(window.get(), [&] { ++retries; }, widgets::RetryKind::stays_open);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    QTest::mouseClick(button(d, "retry_button"), Qt::LeftButton);
    // The second click shows that the button still works after a retry, not merely that the dialog
    // is still visible.
    QTest::mouseClick(button(d, "retry_button"), Qt::LeftButton);
    EXPECT_EQ(retries, 2);
    EXPECT_TRUE(d->isVisible());
    QTest::mouseClick(button(d, "cancel_button"), Qt::LeftButton);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(retries, 2);
}

} // namespace
