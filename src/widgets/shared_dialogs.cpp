#include "widgets/shared_dialogs.h"

#include "widgets/buttons.h"
#include "widgets/theme.h"

namespace widgets {

Dialog* show_missing_input_alert(QWidget* window, const QString& message)
{
    auto* dialog = new Dialog(window);
    dialog->setObjectName(QStringLiteral("alert_dialog"));
    dialog->set_title(alert_title);
    dialog->set_text(message);
    dialog->set_size_hint_x(0.4);
    dialog->set_auto_dismiss(false);
    auto* ok = dialog->add_button(new FlatButton(QStringLiteral("OK")));
    ok->setObjectName(QStringLiteral("ok_button"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &Dialog::dismiss);
    dialog->open();
    return dialog;
}

Dialog* show_lock_failure_dialog(QWidget* window, std::function<void()> retry, RetryFill fill)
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
    if (fill == RetryFill::accent)
        again->set_md_bg_color(theme::accent);
    QObject::connect(again, &QPushButton::clicked, dialog, [dialog, retry = std::move(retry)] {
        // Closed first, so that a retry that fails again shows exactly one new dialog.
        const std::function<void()> action = retry;
        dialog->dismiss();
        if (action)
            action();
    });
    dialog->open();
    return dialog;
}

} // namespace widgets
