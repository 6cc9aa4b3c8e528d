// A locked file access run through run_locked: a lock failure opens the lock-failure dialog, and
// "Erneut versuchen" runs the same access again until it succeeds.

#include "screens/locked_operation.h"

#include "core/file_lock.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <memory>

#include <gtest/gtest.h>

namespace {

QList<widgets::Dialog*> open_lock_dialogs(QWidget* window)
{
    QList<widgets::Dialog*> open;
    for (widgets::Dialog* d : window->findChildren<widgets::Dialog*>("retry_dialog"))
        if (d->isVisible())
            open.append(d);
    return open;
}

void press_retry(widgets::Dialog* d)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    QTest::mouseClick(d->findChild<widgets::Button*>("retry_button"), Qt::LeftButton);
}

class RunLocked : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    std::unique_ptr<QWidget> window;
};

TEST_F(RunLocked, ASuccessfulAccessShowsNoDialog)
{
    int runs = 0;
    EXPECT_TRUE(screens::run_locked(window.get(), [&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(open_lock_dialogs(window.get()).isEmpty());
}

TEST_F(RunLocked, EachFailureOpensOneDialogWhoseRetryRepeatsTheAccess)
{
    for (widgets::RetryKind kind : {widgets::RetryKind::closes, widgets::RetryKind::stays_open}) {
        int runs = 0;
        // Fails twice, as a lock that is still held does, then succeeds.
        auto access = [&] {
            if (++runs < 3)
                throw core::LockException("lock failed");
        };
        EXPECT_FALSE(screens::run_locked(window.get(), access, kind));
        ASSERT_EQ(open_lock_dialogs(window.get()).size(), 1);

        press_retry(open_lock_dialogs(window.get()).last());
        EXPECT_EQ(runs, 2);
        // The closing kind leaves the new dialog alone; the voucher list's kind stacks one on top.
        ASSERT_EQ(open_lock_dialogs(window.get()).size(), kind == widgets::RetryKind::closes ? 1 : 2);

        press_retry(open_lock_dialogs(window.get()).last());
        EXPECT_EQ(runs, 3);
        EXPECT_EQ(open_lock_dialogs(window.get()).size(), kind == widgets::RetryKind::closes ? 0 : 2);
        for (widgets::Dialog* d : open_lock_dialogs(window.get()))
            d->dismiss();
    }
}

TEST_F(RunLocked, OtherFailuresReachTheCaller)
{
    EXPECT_THROW(screens::run_locked(window.get(), [] { throw core::FileError("kaputt", false); }), core::FileError);
    EXPECT_TRUE(open_lock_dialogs(window.get()).isEmpty());
}

} // namespace
