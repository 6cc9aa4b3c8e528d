#include "widgets/dropdown_menu.h"

#include "widgets/theme.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace widgets {

DropdownMenu::DropdownMenu(QWidget* parent) : QMenu(parent)
{
    // The sheet, its border and shadow are painted here over a picture of what lies beneath, so
    // the rounded corners and the shadow look right with or without a compositor.
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowFlag(Qt::NoDropShadowWindowHint);
    setStyleSheet(QStringLiteral("QMenu { background: transparent; border: none; padding: 8px 0px; }"
                                 "QMenu::item { padding: 18px 24px; color: %1; }"
                                 "QMenu::item:selected { background-color: rgba(0, 0, 0, 0.08); }")
                      .arg(theme::css(theme::text_primary)));
    // Keeps the items (and their highlight) inside the sheet, off the border and the shadow.
    setContentsMargins(1, 1, 1 + shadow, 1 + shadow);
}

QRect DropdownMenu::sheet_rect() const
{
    return rect().adjusted(0, 0, -shadow, -shadow);
}

void DropdownMenu::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        if (beneath_.isNull())
            painter.fillRect(rect(), palette().color(QPalette::Window));
        else
            painter.drawPixmap(0, 0, beneath_);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF sheet = sheet_rect();
        // A soft shadow: a few offset rounded rects fading out.
        painter.setPen(Qt::NoPen);
        for (int i = shadow; i >= 1; --i) {
            painter.setBrush(QColor(0, 0, 0, 14 + 8 * (shadow - i)));
            painter.drawRoundedRect(sheet.translated(i, i), radius + i, radius + i);
        }
        painter.setBrush(theme::surface);
        painter.setPen(QPen(border_colour, 1));
        painter.drawRoundedRect(sheet.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    QMenu::paintEvent(event);
}

void DropdownMenu::showEvent(QShowEvent* event)
{
    // The geometry is final here; the window beneath is the caller's (or the parent's).
    beneath_ = QPixmap();
    QWidget* owner = caller_ ? caller_.data() : parentWidget();
    if (QWidget* window = owner ? owner->window() : nullptr; window && window->isVisible()) {
        const QRect area(window->mapFromGlobal(mapToGlobal(QPoint(0, 0))), size());
        const qreal ratio = devicePixelRatioF();
        beneath_ = QPixmap(size() * ratio);
        beneath_.setDevicePixelRatio(ratio);
        beneath_.fill(palette().color(QPalette::Window));
        QPainter painter(&beneath_);
        // Parts off the window keep the plain background.
        const QRect inside = area.intersected(window->rect());
        if (!inside.isEmpty())
            painter.drawPixmap(inside.topLeft() - area.topLeft(), window->grab(inside));
    }
    QMenu::showEvent(event);
}

void DropdownMenu::hideEvent(QHideEvent* event)
{
    beneath_ = QPixmap();
    QMenu::hideEvent(event);
}

QAction* DropdownMenu::add_item(const QString& text, std::function<void()> on_release)
{
    QAction* action = addAction(text);
    connect(action, &QAction::triggered, this, [on_release = std::move(on_release)] {
        if (on_release)
            on_release();
    });
    return action;
}

void DropdownMenu::set_width_mult(int mult)
{
    setMinimumWidth(56 * mult);
}

void DropdownMenu::set_caller(QWidget* caller)
{
    caller_ = caller;
}

void DropdownMenu::open()
{
    QPoint at = caller_ ? caller_->mapToGlobal(QPoint(0, caller_->height())) : QCursor::pos();
    // Keep the menu on the screen: open above the caller when there is no room below.
    const QSize size = sizeHint();
    if (QScreen* screen = caller_ ? caller_->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        if (caller_ && at.y() + size.height() > area.bottom())
            at.setY(caller_->mapToGlobal(QPoint(0, 0)).y() - size.height());
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    popup(at);
}

void DropdownMenu::dismiss()
{
    hide();
}

void DropdownMenu::mouseReleaseEvent(QMouseEvent* event)
{
    // The item's callback decides whether the menu closes.
    QAction* action = actionAt(event->position().toPoint());
    if (action && action->isEnabled() && !action->menu() && !action->isSeparator()) {
        event->accept();
        action->trigger();
        return;
    }
    QMenu::mouseReleaseEvent(event);
}

void DropdownMenu::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (QAction* action = activeAction(); action && action->isEnabled()) {
            action->trigger();
            return;
        }
    }
    QMenu::keyPressEvent(event);
}

} // namespace widgets
