#pragma once

// The dialogs every screen shares: a plain message with "OK", the error alert, the missing-input
// alert and the lock-failure dialog. Each call builds a new dialog and opens it at once; nothing
// keeps it.
//
//   widgets::show_message(window(), "settings_failed_dialog", "Speichern fehlgeschlagen", "...", true);
//   widgets::show_error_alert(window(), "Die Registerdatei ... wurde nicht gefunden.");
//   widgets::show_missing_input_alert(window(), "Bitte füllen Sie alle Felder aus.");
//   widgets::show_lock_failure_dialog(window(), [this] { save_entry(); });
//   // the voucher list's own variant: an unfilled retry button that leaves the dialog open
//   widgets::show_lock_failure_dialog(window(), [this] { load_qr_data(); }, widgets::RetryKind::stays_open);
//
// Screens reach the lock-failure dialog through screens::run_locked, which also catches the lock
// failure.
//
// objectNames: dialogs "error_dialog" / "alert_dialog" / "retry_dialog"; buttons "ok_button",
// "cancel_button", "retry_button".

#include "dialog.h"

#include <QString>
#include <functional>

namespace widgets {

inline const QString error_title = QStringLiteral("Fehler");
inline const QString alert_title = QStringLiteral("Fehlende Daten");
inline const QString lock_failure_title = QStringLiteral("Datei gesperrt");
inline const QString lock_failure_text = QStringLiteral(
    "Die Datei wird gerade von einem anderen Benutzer verwendet. Bitte versuchen Sie es später erneut.");

// Title, text and one "OK" ("ok_button") that closes it; 40 % of the window's width. With
// auto_dismiss a click outside and Escape close it too.
Dialog* show_message(QWidget* window, const QString& object_name, const QString& title, const QString& text,
                     bool auto_dismiss);

// "Fehler" with the message and "OK", for failures that have no dialog of their own (a missing,
// unreadable or foreign file, a failed write); a click outside does not close it. While an error
// alert with the same message is open, that one is returned and no second one is shown.
Dialog* show_error_alert(QWidget* window, const QString& message);

// "Fehlende Daten" with the message and "OK"; a click outside does not close it.
Dialog* show_missing_input_alert(QWidget* window, const QString& message);

// closes: "Erneut versuchen" is filled with the accent colour, closes the dialog and then runs the
// retry. stays_open: "Erneut versuchen" has no fill and only runs the retry; "Abbrechen" closes.
enum class RetryKind { closes, stays_open };

// "Datei gesperrt" with "Abbrechen" and "Erneut versuchen"; a click outside closes it like
// "Abbrechen".
Dialog* show_lock_failure_dialog(QWidget* window, std::function<void()> retry,
                                 RetryKind kind = RetryKind::closes);

} // namespace widgets
