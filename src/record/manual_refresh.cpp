/*
 * Runs the voucher status refresh for one press and sorts its outcomes into console lines, alerts
 * and a lock failure. refresh_qr_status decides whether to run, and manual_update_qrcodes does the
 * work and returns a lock failure as a value instead of throwing it. That lets the reload happen
 * before the failure is thrown on to the caller.
 */
#include "record/manual_refresh.h"

#include "core/console.h"
#include "core/file_lock.h"
#include "core/http_client.h"
#include "files/status_rule.h"
#include "record/record_config.h"
#include "record/service_access.h"

namespace console = core::console;

namespace record {

// Prints its own start and completion lines inside those of refresh_qr_status, so a full press
// shows each twice. A missing token, a lock failure of the read or another error leaves out the
// inner completion line.
std::exception_ptr manual_update_qrcodes(const ManualRefreshHooks& hooks)
{
    console::line(refresh_start_line);
    try {
        const std::string token = read_login_token();
        if (token.empty()) {
            console::line(voucher_file::no_token_line);
            return nullptr;
        }
        const Config settings = read_config();
        core::HttpClient client(settings.proxies);
        const voucher_file::StatusRefreshHooks refresh_hooks{
            [&](const std::string& uuid, const std::string& description) {
                const std::string text = voucher_file::row_failure_line(uuid, description);
                console::line(text);
                if (hooks.row_error)
                    hooks.row_error(text);
            },
            {}};
        voucher_file::refresh_voucher_status(voucher_file::to_path(settings.path_qrcodes), client, settings.api_url,
                                             token, refresh_hooks);
    } catch (const voucher_file::RewriteLockException&) {
        // Handlers are tried in order, so the rewrite's lock failure has to be caught ahead of the
        // general one to get its completion line.
        console::line(refresh_done_line);
        return std::current_exception();
    } catch (const core::LockException&) {
        return std::current_exception();
    } catch (const std::exception& e) {
        const std::string text = std::string(refresh_error_prefix) + " " + e.what();
        console::line(text);
        if (hooks.run_error)
            hooks.run_error(text);
        return nullptr;
    }
    console::line(refresh_done_line);
    return nullptr;
}

void refresh_qr_status(const ManualRefreshHooks& hooks)
{
    std::exception_ptr lock_failure;
    if (voucher_file::is_updating) {
        console::line(refresh_skipped_line);
    } else {
        console::line(refresh_start_line);
        lock_failure = manual_update_qrcodes(hooks);
        console::line(refresh_done_line);
    }
    // Runs after a skipped or failed refresh too; rethrowing first would leave the list without
    // its reload.
    if (hooks.reload)
        hooks.reload();
    if (lock_failure)
        std::rethrow_exception(lock_failure);
}

} // namespace record
