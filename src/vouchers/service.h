#pragma once

// The background status refresh: one thread that asks the web service about every voucher of the
// voucher file, applies the status-update rule (files/status_rule.h) and writes the file back,
// then pauses.

#include "core/http_client.h"
#include "core/webservice.h"
#include "files/status_rule.h"
#include "files/voucher_file.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace vouchers::service {

// --- the unit's own reads --------------------------------------------------------------------------

// "config.ini" with a new parser at every call; no default file, no fallback values.
struct Config {
    std::string api_url;
    core::Proxies proxies;
    std::string path_database;
    std::string path_qrcodes;
};
Config read_config(); // throws core::ConfigError

// The text of "token.txt" in the working directory without white space at both ends. Prints
// "Token-Datei nicht gefunden." and returns nullopt when the file does not exist; throws
// std::runtime_error (German text) when it cannot be read.
std::optional<std::string> read_token();

// --- console lines ---------------------------------------------------------------------------------

inline constexpr std::string_view token_file_missing_line = "Token-Datei nicht gefunden.";
using voucher_file::no_token_line;
inline constexpr std::string_view cycle_start_line = "Aktualisiere qrcodes.csv...";
inline constexpr std::string_view cycle_done_line =
    "Aktualisierung abgeschlossen. Nächste Aktualisierung in 15 Minuten.";
inline constexpr std::string_view cycle_error_prefix = "Fehler beim Lesen/Schreiben der qrcodes.csv:";
using voucher_file::row_failure_line;

// --- the background thread ------------------------------------------------------------------------

inline constexpr std::chrono::minutes update_interval{15};
// How long a stop waits for a thread that is waiting for another workstation's lock on the voucher
// file (a lock wait cannot be interrupted) before it leaves the thread to end with the process.
inline constexpr std::chrono::seconds stop_wait_limit{10};

// One background refresh thread: update_qrcodes runs on it until the thread is stopped or, without
// a token, right after its start. The pause between cycles and a running request are interrupted
// by stop(). `http` sets the time limits of the cycles' requests.
class UpdateThread {
public:
    explicit UpdateThread(std::chrono::milliseconds interval = update_interval,
                          std::chrono::milliseconds stop_wait = stop_wait_limit, core::HttpOptions http = {});
    ~UpdateThread(); // stops and joins
    UpdateThread(const UpdateThread&) = delete;
    UpdateThread& operator=(const UpdateThread&) = delete;

    // Starts the thread the first time; false when it had been started before.
    bool start();
    // Asks the thread to end, aborts a running request and joins the thread. A cycle that is
    // stopped before its rewrite leaves the file untouched and prints no further line; a rewrite
    // that has begun is finished. A thread that is still waiting for a lock after `stop_wait` is
    // detached: when the lock comes it ends without writing or printing anything.
    void stop();
    // The thread body has returned (no token, an error at thread start, or stop()).
    bool finished() const;

private:
    struct State;
    std::shared_ptr<State> state_; // shared with the thread, which may outlive a stop that gave up waiting
    std::chrono::milliseconds stop_wait_;
    std::thread thread_;
};

// The application's one background refresh. start_background_refresh starts it once per process
// (true when this call started it); stop_background_refresh stops and joins it at quit.
bool start_background_refresh();
void stop_background_refresh();
// The thread both of them act on.
UpdateThread& background_refresh();

} // namespace vouchers::service
