#pragma once

// The alert for failures of the register file that have no documented dialog of their own
// (a missing, unreadable or foreign file, a failed write): the German message and "OK". An alert
// with the same message that is still open is not shown twice. objectName "error_dialog".

#include <QString>

class QWidget;

namespace widgets {
class Dialog;
}

namespace register_file {

inline const QString error_title = QStringLiteral("Fehler");

widgets::Dialog* show_error_alert(QWidget* window, const QString& message);

} // namespace register_file
