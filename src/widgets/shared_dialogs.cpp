/*
 * Assembles the ready-made dialogs: build, name, fill, connect the buttons, then open and return
 * without waiting for an answer. The two alerts are thin calls to the plain message with fixed
 * names and titles, while the lock dialog is put together separately because it has two buttons
 * and a callback.
 */
#include "widgets/shared_dialogs.h"

#include "widgets/buttons.h"
#include "widgets/theme.h"

#include <QApplication>

namespace widgets {

Dialog* show_message(QWidget* window, const QString& object_name, const QString& title, const QString& text,
                     bool auto_dismiss)
{
    auto* dialog = new Dialog(window);
    dialog->setObjectName(object_name);
    dialog->set_title(title);
    dialog->set_text(text);
    dialog->set_size_hint_x(0.4);
    dialog->set_auto_dismiss(auto_dismiss);
    auto* ok = dialog->add_button(new FlatButton(QStringLiteral("OK")));
    ok->setObjectName(QStringLiteral("ok_button"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &Dialog::dismiss);
    dialog->open();
    return dialog;
}

Dialog* show_error_alert(QWidget* window, const QString& message)
{
    // A screen that loads when it is built and again when it is entered: one alert says it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* open = qobject_cast<Dialog*>(w);
        // Name and exact text must both match, so a different message gets its own alert. The
        // window is not compared: a matching alert opened for another window is returned as well.
        if (open && open->isVisible() && open->objectName() == QLatin1String("error_dialog") && open->text() == message)
            return open;
    }
    return show_message(window, QStringLiteral("error_dialog"), error_title, message, false);
}

Dialog* show_missing_input_alert(QWidget* window, const QString& message)
{
    return show_message(window, QStringLiteral("alert_dialog"), alert_title, message, false);
}

Dialog* show_lock_failure_dialog(QWidget* window, std::function<void()> retry, RetryKind kind)
{
    auto* dialog = new Dialog(window);
    dialog->setObjectName(QStringLiteral("retry_dialog"));
    dialog->set_title(lock_failure_title);
    dialog->set_text(lock_failure_text);
    dialog->set_size_hint_x(0.4);
    dialog->set_auto_dismiss(true);

    auto* cancel = dialog->add_button(new FlatButton(QStringLiteral("Abbrechen")));
    cancel->setObjectName(QStringLiteral("cancel_button"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &Dialog::dismiss);

    auto* again = dialog->add_button(new FlatButton(QStringLiteral("Erneut versuchen")));
    again->setObjectName(QStringLiteral("retry_button"));
    // The fill marks the variant in which pressing the button also closes the dialog.
    if (kind == RetryKind::closes)
        again->set_md_bg_color(theme::accent);
    // The dialog is the connection's context, so the callback cannot run once the dialog is
    // destroyed. Whatever the callback captures must stay valid as long as the dialog can be used.
    QObject::connect(again, &QPushButton::clicked, dialog, [dialog, kind, retry = std::move(retry)] {
        // Closed first, so that a retry that fails again shows exactly one new dialog.
        const std::function<void()> action = retry;
        // The callback was copied to a local first, so it stays usable even if closing the dialog
        // destroys this lambda. With stays_open the dialog remains and the same callback can run
        // again on the next press.
        if (kind == RetryKind::closes)
            dialog->dismiss();
        // An empty std::function would throw when called, so a dialog without a callback simply
        // does nothing more.
        if (action)
            action();
    });
    dialog->open();
    return dialog;
}

} // namespace widgets
