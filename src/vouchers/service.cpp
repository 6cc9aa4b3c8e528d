#include "vouchers/service.h"

#include "core/config.h"
#include "core/console.h"
#include "core/token_file.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;
namespace console = core::console;

namespace vouchers::service {

Config read_config()
{
    const core::IniConfig config = core::load_config(false);
    Config out;
    out.api_url = config.get("API", "url");
    out.proxies = core::read_proxies(config);
    out.path_database = config.get("DATABASE", "path_database");
    out.path_qrcodes = config.get("DATABASE", "path_qrcodes");
    return out;
}

std::optional<std::string> read_token()
{
    std::optional<std::string> token = core::read_token_text();
    if (!token)
        console::line(token_file_missing_line);
    return token;
}

// --- the background thread --------------------------------------------------------------------------

struct UpdateThread::State {
    State(std::chrono::milliseconds pause, core::HttpOptions options) : interval(pause), http(options) {}

    const std::chrono::milliseconds interval;
    const core::HttpOptions http;
    std::mutex mutex;
    std::condition_variable wake; // a stop request, and the end of the thread body
    bool stop = false;
    bool started = false;
    bool finished = false;
    core::HttpClient* client = nullptr; // the running cycle's, for stop() to abort

    bool stopping()
    {
        std::lock_guard lock(mutex);
        return stop;
    }

    void update_qrcodes();
    void run_cycle(const Config& start, const std::string& token);
    bool pause(); // false when asked to stop
};

namespace {

// Makes the cycle's client reachable for stop() while it exists.
class ClientRegistration {
public:
    ClientRegistration(std::mutex& mutex, core::HttpClient*& slot, core::HttpClient& client, bool& stop)
        : mutex_(mutex), slot_(slot)
    {
        std::lock_guard lock(mutex_);
        slot_ = &client;
        if (stop)
            client.abort();
    }
    ~ClientRegistration()
    {
        std::lock_guard lock(mutex_);
        slot_ = nullptr;
    }
    ClientRegistration(const ClientRegistration&) = delete;
    ClientRegistration& operator=(const ClientRegistration&) = delete;

private:
    std::mutex& mutex_;
    core::HttpClient*& slot_;
};

} // namespace

void UpdateThread::State::update_qrcodes()
{
    // The web service's address, the proxies and the token hold for the whole life of the thread.
    Config start;
    std::optional<std::string> token;
    try {
        start = read_config();
        token = read_token();
    } catch (const std::exception& e) {
        console::error_line(std::string("Hintergrundaktualisierung der qrcodes.csv nicht gestartet: ") + e.what());
        return;
    }
    if (!token || token->empty()) {
        console::line(no_token_line);
        return;
    }
    while (!stopping()) {
        run_cycle(start, *token);
        if (!pause())
            break;
    }
}

void UpdateThread::State::run_cycle(const Config& start, const std::string& token)
{
    console::line(cycle_start_line);
    voucher_file::is_updating = true;
    // A quit ends the cycle at the next step without a further line. The lock waits cannot be
    // interrupted; a quit that gave up waiting for one may already be tearing the process down when
    // the lock comes, so after each of them the thread looks at the stop first and then touches
    // nothing but its own state.
    bool stopped = false;
    try {
        // The voucher file's path is taken afresh for every cycle.
        const fs::path path = voucher_file::to_path(read_config().path_qrcodes);
        // One kept-alive connection for all requests of the cycle.
        core::HttpClient client(start.proxies, http);
        ClientRegistration registration(mutex, this->client, client, stop);
        const voucher_file::StatusRefreshHooks hooks{
            [](const std::string& uuid, const std::string& description) {
                console::line(row_failure_line(uuid, description));
            },
            [this] { return stopping(); }};
        const voucher_file::RefreshEnd end =
            voucher_file::refresh_voucher_status(path, client, start.api_url, token, hooks);
        stopped = end == voucher_file::RefreshEnd::Stopped || stopping();
    } catch (const std::exception& e) {
        stopped = stopping();
        if (!stopped)
            console::line(std::string(cycle_error_prefix) + " " + e.what());
    }
    if (!stopped)
        console::line(cycle_done_line);
    voucher_file::is_updating = false;
}

bool UpdateThread::State::pause()
{
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, interval, [this] { return stop; });
}

UpdateThread::UpdateThread(std::chrono::milliseconds interval, std::chrono::milliseconds stop_wait,
                           core::HttpOptions http)
    : state_(std::make_shared<State>(interval, http)), stop_wait_(stop_wait)
{
}

UpdateThread::~UpdateThread() { stop(); }

bool UpdateThread::start()
{
    std::lock_guard lock(state_->mutex);
    if (state_->started)
        return false;
    state_->started = true;
    thread_ = std::thread([state = state_] {
        state->update_qrcodes();
        {
            std::lock_guard lock(state->mutex);
            state->finished = true;
        }
        state->wake.notify_all();
    });
    return true;
}

void UpdateThread::stop()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
        if (state_->client)
            state_->client->abort();
    }
    state_->wake.notify_all();
    if (!thread_.joinable())
        return;
    bool ended;
    {
        std::unique_lock lock(state_->mutex);
        ended = state_->wake.wait_for(lock, stop_wait_, [this] { return state_->finished; });
    }
    if (ended) {
        thread_.join();
        return;
    }
    // Still waiting for another workstation's lock on the voucher file, which no call can cut
    // short. Once it gets the lock it sees the stop, writes nothing and ends; the thread shares
    // nothing but its own state, so it may outlive this object and end with the process.
    console::error_line(
        "Die Hintergrundaktualisierung der qrcodes.csv wartet noch auf die Datei und endet mit dem Programm.");
    thread_.detach();
}

bool UpdateThread::finished() const
{
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

UpdateThread& background_refresh()
{
    static UpdateThread thread;
    return thread;
}

bool start_background_refresh() { return background_refresh().start(); }

void stop_background_refresh() { background_refresh().stop(); }

} // namespace vouchers::service
