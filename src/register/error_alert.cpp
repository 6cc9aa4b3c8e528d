#include "register/error_alert.h"

#include "widgets/shared_dialogs.h"

#include <QApplication>

namespace register_file {

widgets::Dialog* show_error_alert(QWidget* window, const QString& message)
{
    // The overview loads when it is built and again when it is entered: one alert says it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* open = qobject_cast<widgets::Dialog*>(w);
        if (open && open->isVisible() && open->objectName() == QLatin1String("error_dialog") && open->text() == message)
            return open;
    }
    return widgets::show_message(window, QStringLiteral("error_dialog"), error_title, message, false);
}

} // namespace register_file
