/*
 * Dresses a push button as a flat, left-aligned list row. The constructor does all the work and
 * stores the icon name only for its getter, so the look is settled once from the arguments.
 */
#include "widgets/list_item.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

namespace widgets {

ListItem::ListItem(const QString& text, const QString& icon_name, QWidget* parent)
    : QPushButton(text, parent), icon_name_(icon_name)
{
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    // The height follows the name, not the file: a name without a usable file still gives 56.
    setFixedHeight(icon_name.isEmpty() ? 48 : 56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (!icon_name.isEmpty()) {
        setIcon(widgets::icon(icon_name, QColor(0, 0, 0, 138), 24));
        setIconSize(QSize(24, 24));
    }
    setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; background: transparent; "
                                 "padding: 0px 16px; color: %1; font-size: 16px; }"
                                 "QPushButton:hover { background-color: rgba(0, 0, 0, 0.04); }"
                                 "QPushButton:pressed { background-color: rgba(0, 0, 0, 0.12); }")
                      .arg(theme::css(theme::text_primary)));
}

} // namespace widgets
