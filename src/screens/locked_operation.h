#pragma once

// One way for every screen to run a file access under a whole-file lock: a lock call that fails
// (core::LockException) opens the lock-failure dialog, whose "Erneut versuchen" runs the same
// access again the same way, so a retry that fails again opens a new dialog.
//
//   screens::run_locked(window(), [this] { save_details(); });
//   screens::run_locked(window(), [this] { load_qr_data(); }, widgets::RetryKind::stays_open);

#include "widgets/shared_dialogs.h"

#include <functional>

class QWidget;

namespace screens {

// Runs operation; true when it returned, false when it threw core::LockException and the dialog
// is open. Other exceptions pass through to the caller.
bool run_locked(QWidget* window, std::function<void()> operation,
                widgets::RetryKind kind = widgets::RetryKind::closes);

} // namespace screens
