#pragma once

// Material Design icons by name, from "res/icons/NAME.svg" relative to the working directory
// (the set-up script generates them). A missing file gives a null icon, never an error.
//
//   button->setIcon(widgets::icon("home", widgets::theme::white, 40));

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace widgets {

// "res/icons/<name>.svg" in the current working directory.
QString icon_path(const QString& name);
bool has_icon(const QString& name);

// The icon drawn in the given colour at the given size (logical pixels); null when the file is
// missing or unreadable.
QIcon icon(const QString& name, const QColor& color, int size);
QPixmap icon_pixmap(const QString& name, const QColor& color, int size);

} // namespace widgets
