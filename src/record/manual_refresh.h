#pragma once

// The record screen's status refresh on demand, without a window: one run over the whole voucher
// file through the status refresh both refreshes share (files/status_rule.h), reported through
// console lines and the alerts the screen opens from the hooks.
//
//   screens::run_locked(window(), [this] { record::refresh_qr_status(hooks); });

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace record {

inline constexpr std::string_view refresh_skipped_line =
    "Regelmäßiges Update läuft, manuelle Aktualisierung übersprungen.";
inline constexpr std::string_view refresh_start_line = "Manuelle Aktualisierung der qrcodes.csv...";
inline constexpr std::string_view refresh_done_line = "Manuelle Aktualisierung abgeschlossen.";
inline constexpr std::string_view refresh_error_prefix = "Fehler bei der manuellen Aktualisierung der qrcodes.csv:";

struct ManualRefreshHooks {
    // Opens an alert at the moment its error occurs: one per failed row, one for the run.
    std::function<void(const std::string& text)> row_error;
    std::function<void(const std::string& text)> run_error;
    // The voucher list's reload after every press.
    std::function<void()> reload;
};

// One run over the whole voucher file. A lock failure of the read ends the run without a further
// line; one of the rewrite keeps the file as it was and the run ends with its completion line.
// Either comes back for the lock-failure dialog; null otherwise.
std::exception_ptr manual_update_qrcodes(const ManualRefreshHooks& hooks);

// One press of "QR-Code aktualisieren": only the skip line while a background cycle runs, else the
// run between the press's own two lines; the reload in both cases. A lock failure of the run is
// thrown (core::LockException) after the reload, so that screens::run_locked answers it with the
// lock-failure dialog whose retry is another press.
void refresh_qr_status(const ManualRefreshHooks& hooks);

} // namespace record
