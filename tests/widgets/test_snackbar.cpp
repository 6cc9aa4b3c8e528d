/*
 * Checks the message bar at the bottom of a window: its place, its removal after the given time,
 * and that a new message takes over from the old one.
 */
#include "widget_test_fixture.h"

#include "widgets/snackbar.h"

#include <QLabel>
#include <QPointer>
#include "gui_wait.h"

using namespace widgettest;

namespace {

using SnackbarTest = WindowTest;

TEST_F(SnackbarTest, ShowsTheTextAtTheBottomThenGoes)
{
    auto* inner = new QWidget(window.get()); // any widget of the window will do
    // The QPointer turns null when the label is deleted, so the wait below can watch for its end.
    QPointer<QLabel> bar = widgets::show_snackbar(inner, "Netzwerk-Timeout. Bitte überprüfen Sie Ihre Internetverbindung.", 200);
    ASSERT_EQ(window->findChild<QLabel*>("snackbar"), bar.data());
    EXPECT_EQ(bar->text(), "Netzwerk-Timeout. Bitte überprüfen Sie Ihre Internetverbindung.");
    EXPECT_TRUE(bar->isVisible());
    // QRect::bottom() is top + height - 1, so 11 here means a gap of 10 pixels.
    EXPECT_EQ(bar->geometry().bottom(), window->height() - 11);
    EXPECT_GT(bar->width(), window->width() / 2);

    window->resize(700, 500);
    EXPECT_EQ(bar->geometry().bottom(), 500 - 11);

    TELVA_TRY_VERIFY_WITH_TIMEOUT(bar.isNull(), 3000);
    EXPECT_EQ(window->findChild<QLabel*>("snackbar"), nullptr);
}

TEST_F(SnackbarTest, ANewMessageReplacesTheShownOne)
{
    widgets::show_snackbar(window.get(), "Anmeldung fehlgeschlagen. Bitte überprüfen Sie Ihre Anmeldedaten.");
    widgets::show_snackbar(window.get(), "Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut.");
    // findChildren also returns hidden labels, so the first bar has to be gone from the window at
    // once, not just hidden.
    const QList<QLabel*> bars = window->findChildren<QLabel*>("snackbar");
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars.first()->text(), "Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut.");
}

} // namespace
