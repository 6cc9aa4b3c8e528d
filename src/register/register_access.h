#pragma once

// The register file's accesses as the overview and its dialogs run them: through
// screens::run_locked, so a failed lock call opens the lock-failure dialog whose "Erneut
// versuchen" runs the same access again; every other failure of the file or the configuration
// shows the error alert, with what was left undone after the reason.
//
//   register_file::run_register_access(window(), [model] { model->load_csv_data(); });
//   register_file::run_register_access(window(), [model, row] { model->save_row(row); },
//                                      "Die Änderung wurde nicht gespeichert.");

#include <QString>

#include <functional>

class QWidget;

namespace register_file {

// True when the access went through.
bool run_register_access(QWidget* window, std::function<void()> access, const QString& left_undone = {});

} // namespace register_file
