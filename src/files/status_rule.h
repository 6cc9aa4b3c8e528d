#pragma once

// The status-update rule and the refresh pass that the background refresh and the record screen's
// manual refresh share: every voucher of the file is looked up at the web service, and only a
// voucher the service reports as used changes its row.

#include "core/http_client.h"
#include "core/webservice.h"
#include "files/voucher_file.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

namespace voucher_file {

// True while a background cycle runs; written by the background thread alone.
extern std::atomic<bool> is_updating;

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

} // namespace voucher_file
