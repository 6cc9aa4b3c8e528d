#include "widgets/dropdown_menu.h"

#include "widgets/theme.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

namespace widgets {

DropdownMenu::DropdownMenu(QWidget* parent) : QMenu(parent)
{
    setStyleSheet(QStringLiteral("QMenu { background-color: %1; padding: 8px 0px; }"
                                 "QMenu::item { padding: 18px 24px; color: %2; }"
                                 "QMenu::item:selected { background-color: rgba(0, 0, 0, 0.08); }")
                      .arg(theme::css(theme::surface), theme::css(theme::text_primary)));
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
