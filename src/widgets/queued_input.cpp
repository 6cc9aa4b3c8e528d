/*
 * Empties the event queue at the end of a scope while an application-wide filter swallows new
 * presses. The filter exists only during that one pass, so input arriving later is handled
 * normally.
 */
#include "widgets/queued_input.h"

#include <QCoreApplication>
#include <QEvent>

namespace widgets {

namespace {

class PressFilter : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        // One key stroke can also arrive as a shortcut, so stopping KeyPress alone would still let
        // shortcuts trigger actions.
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

DropQueuedInput::~DropQueuedInput()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    PressFilter filter;
    app->installEventFilter(&filter);
    QCoreApplication::processEvents();
    app->removeEventFilter(&filter);
}

} // namespace widgets
