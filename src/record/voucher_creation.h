#pragma once

// Creating a voucher without a window: the checks of the voucher-options dialog, the registration
// of a new voucher UUID with the web service and its console lines, and the append of its row.
// The record screen shows `alert` texts in the missing-input alert and runs the append through
// screens::run_locked, whose retry appends the same row again.
//
//   record::Creation c = record::create_voucher(get_selected_owner_uuid(), options);
//   if (c.alert) show_alert_dialog(*c.alert);
//   if (c.row) ... record::store_voucher(c.voucher_file, *c.row) ...

#include "files/voucher_file.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace record {

// Values of a new voucher row.
inline constexpr std::string_view resident_in_person = "Anwohner persönlich";
inline constexpr std::string_view no_use_date = "kein Aktualisierungsdatum";
inline constexpr std::string_view valid_status = "gültig";

// The dialog's missing-input messages.
inline constexpr std::string_view no_option_message = "Bitte wählen Sie eine Option aus.";
inline constexpr std::string_view no_name_message = "Bitte geben Sie den Namen des alternativen Abholers ein.";

// The owner check.
inline constexpr std::string_view owner_invalid_line = "Fehler: OwnerUUID ist ungültig oder fehlt.";
inline constexpr std::string_view owner_invalid_message = "OwnerUUID ist ungültig oder fehlt.";

// The service's answer.
inline constexpr std::string_view sent_line = "Erfolgreich an die API gesendet.";
inline constexpr std::string_view success_prefix = "Erfolgreich: ";
inline constexpr std::string_view created_at_prefix = "CreatedAt: ";
inline constexpr std::string_view error_prefix = "Fehler: ";
inline constexpr std::string_view send_error_prefix = "Fehler beim Senden an die API: ";
// Nothing was sent.
inline constexpr std::string_view not_created_prefix = "Der QR-Code wurde nicht erstellt: ";
// The service holds the voucher, the voucher file does not.
inline constexpr std::string_view not_recorded_prefix =
    "Der QR-Code wurde beim Webdienst angemeldet, aber nicht in der Datei gespeichert: ";

// Who collects with the voucher.
struct CreationOptions {
    bool option1_selected = false;        // the resident in person
    bool option2_selected = false;        // an alternative picker
    std::string alternative_picker_name;  // trimmed; empty unless option2_selected
};

// The dialog's checks in their order: the missing-input message, or none when the choice holds.
std::optional<std::string> check_creation_choice(bool option1, bool option2, const std::string& name_text);
// The options the dialog passes on once the checks hold.
CreationOptions creation_options(bool option1, bool option2, const std::string& name_text);

// The picker of the new row: "Anwohner persönlich" for the resident, else the alternative name.
std::string picker_of(const CreationOptions& options);

struct Creation {
    std::optional<std::string> alert; // for the missing-input alert
    // Registered with a creation time: the row to append to `voucher_file`.
    std::optional<voucher_file::Row> row;
    std::filesystem::path voucher_file;
};

// Reads the token, makes the new voucher UUID, checks the owner, registers the voucher with the
// service and prints the lines of its answer. Never throws; every failure comes back as `alert`.
Creation create_voucher(const std::optional<std::string>& owner_uuid, const CreationOptions& options);

// The append of a registered voucher's row under the exclusive lock. A lock failure passes as
// core::LockException (nothing written); any other failure comes back as the alert text, with
// nothing of the row left in the file.
std::optional<std::string> store_voucher(const std::filesystem::path& voucher_file, const voucher_file::Row& row);

} // namespace record
