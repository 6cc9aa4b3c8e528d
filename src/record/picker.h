#pragma once

// The picker of one voucher without a window: read under the shared lock for the picker dialog,
// written back under one exclusive lock by its "Speichern". A lock failure passes as
// core::LockException for the card's lock-failure dialog; other failures come back as alert texts.
//
//   const record::PickerRead current = record::read_current_picker(current_editing_uuid);
//   if (auto failure = record::save_picker(current_editing_uuid, field_text)) ...

#include <optional>
#include <string>
#include <string_view>

namespace record {

inline constexpr std::string_view picker_not_read_prefix = "Der Abholer konnte nicht gelesen werden: ";
inline constexpr std::string_view picker_not_saved_prefix = "Der Abholer wurde nicht gespeichert: ";

// "Die Datei <path> wurde nicht gefunden."
std::string missing_file_line(const std::string& path);

struct PickerRead {
    std::string name;                 // empty when none is stored or the read failed
    std::optional<std::string> alert; // a failure other than a missing file
};

// The voucher's picker as stored. A missing voucher file prints its line and gives the empty text.
PickerRead read_current_picker(const std::optional<std::string>& voucher_uuid);

// Stores the name exactly as typed as the voucher's picker; every line of the file then ends in
// "\n". A missing or unreadable file is neither created nor changed: its alert text comes back.
std::optional<std::string> save_picker(const std::optional<std::string>& voucher_uuid, const std::string& name);

} // namespace record
