#pragma once

// The status-update rule and the refresh pass that the background refresh and the record screen's
// manual refresh share: every voucher of the file is looked up at the web service, and only a
// voucher the service reports as used changes its row.

#include "core/file_lock.h"
#include "core/http_client.h"
#include "core/webservice.h"
#include "files/voucher_file.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace voucher_file {

// True while a background cycle runs; written by the background thread alone.
extern std::atomic<bool> is_updating;

// --- console lines of both refreshes ---------------------------------------------------------------

inline constexpr std::string_view no_token_line = "Kein Token vorhanden, kann keine API-Anfragen durchführen.";
// "Fehler beim Abrufen der aktualisierten Daten für <uuid>: <description>"
std::string row_failure_line(const std::string& uuid, const std::string& description);

// --- the status-update rule and the refresh pass of both refreshes ---------------------------------

// Only a service status of "verwendet" in any letter case changes a row: UseDate becomes the
// record's updatedAt and Status the service's status, both as received. True when it set them.
// Throws std::runtime_error when the header lacks the column to set.
bool apply_status_rule(VoucherTable& table, std::size_t row, const core::webservice::Lookup& answer);

// An answer without the members the rule needs: an error of the whole cycle or run.
class RefreshError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RefreshPass {
    StatusUpdates updates; // what the rule set, by UUID, for the rewrite
    bool aborted = false;          // a request was aborted; the pass ended there
};

// Called for a row whose request failed: its UUID and the client's description of the failure.
using RowFailureHandler = std::function<void(const std::string& uuid, const std::string& description)>;

// Looks up every data row of the table on the one client, one after another in file order, and
// applies the rule. A failed request is handed to on_row_failure and leaves its row unchanged; an
// answer without the rule's members throws RefreshError; an aborted request ends the pass.
RefreshPass refresh_rows(VoucherTable& table, core::HttpClient& client, const std::string& api_url,
                         const std::string& token, const RowFailureHandler& on_row_failure);

// --- one whole status refresh of the voucher file --------------------------------------------------
//
//   core::HttpClient client(proxies);
//   voucher_file::refresh_voucher_status(path, client, api_url, token, {print_row_failure, {}});

// The lock call of the rewrite failed; the file keeps its earlier content. The read's lock failure
// is a plain core::LockException.
class RewriteLockException : public core::LockException {
public:
    explicit RewriteLockException(const std::string& what) : core::LockException(what) {}
};

struct StatusRefreshHooks {
    RowFailureHandler on_row_failure;
    // Asked after the read, after the requests and once the rewrite's lock is granted; true ends
    // the refresh there and leaves the file as it is.
    std::function<bool()> stop_requested;
};

enum class RefreshEnd {
    NoRows,  // the file held no data rows: nothing asked, nothing written
    Written, // the refreshed values are in the file (a file that would get its own bytes is left alone)
    Stopped, // stop_requested said so, or a request was aborted
};

// Reads the voucher file under the exclusive lock, looks up every row (refresh_rows) and writes the
// refreshed values back with the merging rewrite under a second exclusive lock, so that rows
// appended or changed in between are kept. Throws core::LockException when the read's lock fails,
// RewriteLockException when the rewrite's does, RefreshError for an answer without the rule's
// members, core::FileError for the file; the file is left as it was whenever it throws.
RefreshEnd refresh_voucher_status(const std::filesystem::path& path, core::HttpClient& client,
                                  const std::string& api_url, const std::string& token,
                                  const StatusRefreshHooks& hooks);

} // namespace voucher_file
