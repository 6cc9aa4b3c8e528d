/*
 * Asks the web service about each voucher row in turn and writes the changes back in one rewrite
 * at the end. refresh_voucher_status reads the table, refresh_rows applies the rule to that copy
 * in memory and also collects the changes by UUID, and the rewrite receives both. Until then the
 * file is untouched, so a stop or an exception on the way discards the whole pass.
 */
#include "files/status_rule.h"

namespace voucher_file {

std::atomic<bool> is_updating{false};

std::string row_failure_line(const std::string& uuid, const std::string& description)
{
    return "Fehler beim Abrufen der aktualisierten Daten für " + uuid + ": " + description;
}

bool apply_status_rule(VoucherTable& table, std::size_t row, const core::webservice::Lookup& answer)
{
    if (!answer.used())
        return false;
    table.set_value(row, use_date_column, answer.updated_at);
    table.set_value(row, status_column, answer.status);
    return true;
}

RefreshPass refresh_rows(VoucherTable& table, core::HttpClient& client, const std::string& api_url,
                         const std::string& token, const RowFailureHandler& on_row_failure)
{
    RefreshPass pass;
    // Checked before the column lookup, so a table without rows is no error even when its header
    // lacks the UUID column.
    if (table.rows.empty())
        return pass;
    const auto uuid_at = table.column(uuid_column);
    if (!uuid_at)
        throw RefreshError("Die Kopfzeile hat keine Spalte \"UUID\".");
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const std::string uuid = table.rows[i][*uuid_at];
        const core::webservice::LookupResult result = core::webservice::lookup_voucher(client, api_url, token, uuid);
        if (result.failure) {
            // An abort also arrives as a failure; it is sorted out first so that it is neither
            // reported as a row failure nor thrown.
            if (result.failure->kind == core::webservice::Failure::Kind::Aborted) {
                pass.aborted = true;
                return pass;
            }
            if (!result.request_failed())
                throw RefreshError(result.failure->description);
            if (on_row_failure)
                on_row_failure(uuid, result.failure->description);
            continue;
        }
        if (apply_status_rule(table, i, *result.lookup))
            pass.updates[uuid] = {result.lookup->updated_at, result.lookup->status};
    }
    return pass;
}

RefreshEnd refresh_voucher_status(const std::filesystem::path& path, core::HttpClient& client,
                                  const std::string& api_url, const std::string& token,
                                  const StatusRefreshHooks& hooks)
{
    // An unset hook counts as no stop; calling an empty std::function would throw
    // std::bad_function_call.
    auto stop = [&] { return hooks.stop_requested && hooks.stop_requested(); };
    VoucherTable table = read_voucher_table(path);
    // A lock wait may have outlasted a stop: nothing more once it is seen.
    if (stop())
        return RefreshEnd::Stopped;
    if (table.rows.empty())
        return RefreshEnd::NoRows;
    const RefreshPass pass = refresh_rows(table, client, api_url, token, hooks.on_row_failure);
    // Updates collected before an abort are dropped too: if the third request is aborted, changes
    // from the first two are not written.
    if (pass.aborted || stop())
        return RefreshEnd::Stopped;
    // Only the rewrite is inside the try, so a lock failure of the read above keeps its plain type
    // and callers can tell the two apart.
    try {
        // The table holds data rows, so only a stop keeps the rewrite from writing.
        return rewrite_voucher_status(path, pass.updates, table, [&] { return !stop(); }) ? RefreshEnd::Written
                                                                                         : RefreshEnd::Stopped;
    } catch (const core::LockException& e) {
        throw RewriteLockException(e.what());
    }
}

} // namespace voucher_file
