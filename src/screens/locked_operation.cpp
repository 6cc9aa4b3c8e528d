#include "screens/locked_operation.h"

#include "core/file_lock.h"

#include <QPointer>
#include <QWidget>

namespace screens {

bool run_locked(QWidget* window, std::function<void()> operation, widgets::RetryKind kind)
{
    try {
        operation();
        return true;
    } catch (const core::LockException&) {
        // The window may be gone by the time the clerk presses "Erneut versuchen".
        QPointer<QWidget> guard(window);
        widgets::show_lock_failure_dialog(window, [guard, operation, kind] {
            if (guard)
                run_locked(guard, operation, kind);
        }, kind);
        return false;
    }
}

} // namespace screens
