#pragma once

// A shown top-level window for widget tests, and helpers to find the dialogs it shows.

#include "widgets/dialog.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include <ostream>

// Readable failure messages.
inline void PrintTo(const QColor& c, std::ostream* os)
{
    *os << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace widgettest {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->setObjectName("test_window");
        window->resize(1000, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        for (widgets::Dialog* d : open_dialogs())
            d->dismiss();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
    }

    // Visible dialogs, optionally of one objectName, in the order they were created.
    static QList<widgets::Dialog*> open_dialogs(const QString& name = {})
    {
        QList<widgets::Dialog*> result;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<widgets::Dialog*>(w);
            if (d && d->isVisible() && (name.isEmpty() || d->objectName() == name))
                result.append(d);
        }
        return result;
    }

    // A click on the backdrop, away from the dialog's card.
    static void click_outside(widgets::Dialog* dialog)
    {
        const QRect card = dialog->card()->geometry();
        ASSERT_FALSE(card.contains(QPoint(5, 5)));
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    }

    std::unique_ptr<QWidget> window;
};

// The colour a widget shows at a point of its own.
inline QColor pixel(QWidget* w, QPoint at)
{
    return w->grab().toImage().pixelColor(at);
}

inline QStringList texts(const QList<QPushButton*>& buttons)
{
    QStringList result;
    for (QPushButton* b : buttons)
        result.append(b->text());
    return result;
}

} // namespace widgettest
