#include "register/register_access.h"

#include "core/config.h"
#include "files/register_file.h"
#include "screens/locked_operation.h"
#include "widgets/shared_dialogs.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace register_file {

bool run_register_access(QWidget* window, std::function<void()> access, const QString& left_undone)
{
    // A retry runs later, when the window may be gone.
    QPointer<QWidget> alert_window(window);
    // Outlives this call: the dialog keeps the attempt for its retry.
    const auto done = std::make_shared<bool>(false);
    const auto attempt = [alert_window, access = std::move(access), left_undone, done] {
        const auto alert = [&](const std::exception& e) {
            widgets::show_error_alert(alert_window,
                                      QString::fromUtf8(e.what()) + (left_undone.isEmpty() ? "" : "\n" + left_undone));
        };
        try {
            access();
            *done = true;
        } catch (const RegisterError& e) {
            alert(e);
        } catch (const core::ConfigError& e) {
            alert(e);
        }
    };
    screens::run_locked(window, attempt);
    return *done;
}

} // namespace register_file
