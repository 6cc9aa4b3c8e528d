/*
 * Shows a short-lived message strip along the bottom edge of a window. The strip watches its
 * parent's events to follow resizes, and the free function finds the window, clears older strips
 * and starts the timer that removes the new one.
 */
#include "widgets/snackbar.h"

#include "widgets/dialog.h"
#include "widgets/theme.h"

#include <QEvent>
#include <QTimer>

namespace widgets {

Snackbar::Snackbar(const QString& text, QWidget* window) : QLabel(text, window)
{
    setObjectName(QStringLiteral("snackbar"));
    setAccessibleName(text);
    setWordWrap(false);
    setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    // Clicks fall through to whatever lies beneath the strip.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(QStringLiteral("QLabel { background-color: rgba(50, 50, 50, 1); color: %1; "
                                 "border-radius: 4px; padding: 0px 16px; font-size: 15px; }")
                      .arg(theme::css(theme::white)));
    if (window)
        window->installEventFilter(this);
    place();
}

void Snackbar::place()
{
    QWidget* window = parentWidget();
    if (!window)
        return;
    const int margin = 10;
    const int h = 48;
    // In an 800 by 600 window this gives x 10, y 542, width 780 and height 48. Windows narrower
    // than 20 get width 0 instead of a negative one.
    setGeometry(margin, window->height() - margin - h, std::max(0, window->width() - 2 * margin), h);
    raise();
}

bool Snackbar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QLabel::eventFilter(watched, event);
}

Snackbar* show_snackbar(QWidget* window, const QString& text, int duration_ms)
{
    // Any widget will do: its top-level window becomes the parent, so the search for older strips
    // looks in the right place.
    if (window)
        window = window->window();
    else
        window = default_window();
    if (window) {
        // One message at a time per window.
        for (Snackbar* old : window->findChildren<Snackbar*>(QString(), Qt::FindDirectChildrenOnly))
            delete old;
    }
    auto* bar = new Snackbar(text, window);
    bar->show();
    // With the bar as context, the timer is dropped if a newer message deletes the bar first.
    QTimer::singleShot(duration_ms, bar, &QObject::deleteLater);
    return bar;
}

} // namespace widgets
