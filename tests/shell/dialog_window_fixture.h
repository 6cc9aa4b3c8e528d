#pragma once

// A shown top-level window for the dialogs a test opens, and their removal afterwards.

#include "widgets/dialog.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace shelltest {

class DialogWindow {
protected:
    // From SetUp.
    void show_window()
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // From TearDown: dismisses every dialog still shown, so none outlives the test.
    void close_window()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<widgets::Dialog*>(w); d && d->isVisible())
                d->dismiss();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
    }

    std::unique_ptr<QWidget> window;
};

} // namespace shelltest
