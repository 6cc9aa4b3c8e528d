#pragma once

// A local stand-in for the collection service's web service and the maker's release server: a real
// HTTP server on 127.0.0.1 for tests (in-process, any free port) and for local runs
// (the program telva-standin).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct User {
    std::string identifier;
    std::string password;
    // Missing members are left out of the login answer.
    std::optional<std::string> firstname, lastname, telephone;
};

struct Voucher {
    std::string uuid;
    std::optional<std::string> status = "gültig"; // none: registered without a Status (null in the answers)
    std::string created_at; // "%Y-%m-%dT%H:%M:%S.%fZ" with milliseconds; empty = now
    std::string updated_at; // as created_at
};

// What the server holds at start: from a seed file or built by a test.
struct Seed {
    std::vector<User> users;
    std::vector<Voucher> vouchers;
    std::optional<std::string> release_tag; // no release: the release route answers 404
};

// Seed file, JSON:
// {"users": [{"identifier": "demo", "password": "demo", "firstname": "Erika",
//             "lastname": "Mustermann", "telephone": "0761 123456"}],
//  "vouchers": [{"uuid": "...", "status": "gültig", "createdAt": "...", "updatedAt": "..."}],
//  "release": {"tag_name": "1.0.0"}}
// Every part may be missing; a user needs identifier and password, a voucher its uuid.
// Throws std::runtime_error with a German message naming the file and the faulty entry.
Seed load_seed(const std::filesystem::path& file);
Seed parse_seed(std::string_view json, const std::string& source = "Seed");

enum class Route { Login, Register, Lookup, Release, Other };

// A scripted misbehaviour for the next requests of one route.
struct Fault {
    enum class Kind {
        Answer,        // `status`, `body`, `content_type` and `headers` instead of the normal answer
        NotJson,       // status 200 with `body`, which is no JSON
        MissingMember, // the normal answer without `member` (dotted path, e.g. "data.attributes.createdAt")
        Delay,         // waits `delay`, then the normal answer
        Close,         // closes the connection without any answer (libcurl sends a request once
                       // more when a reused connection closes so; add it twice for a kept-alive client)
    };
    Kind kind = Kind::Answer;
    int status = 500;
    std::string body;
    std::string content_type = "application/json";
    Headers headers;
    std::string member;
    std::chrono::milliseconds delay{0};

    static Fault answer(int status, std::string body = {}, std::string content_type = "application/json");
    static Fault not_json(std::string body = "<html><body>Bad Gateway</body></html>");
    static Fault missing(std::string member);
    static Fault slow(std::chrono::milliseconds delay);
    static Fault close_connection();
};

struct RecordedRequest {
    Route route = Route::Other;
    std::string method;
    std::string target; // as sent: a proxied request carries the absolute URL here
    std::string path;   // decoded path
    Headers headers;
    std::string body;
    int remote_port = 0;
    // First value of a header (name in any letter case); empty when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct Options {
    int threads = 32;                          // connections served at once
    std::chrono::seconds keep_alive{5};        // idle time before the server closes a connection
    bool log_requests = false;                 // one line per request on standard error
};

class Server {
public:
    Server();
    explicit Server(Seed seed, Options options = {});
    ~Server(); // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on host:port (0 = any free port) and serves on background threads; returns the
    // port. Throws std::runtime_error when it cannot listen.
    int start(int port = 0, const std::string& host = "127.0.0.1");
    // Ends waiting faults and open connections; idempotent.
    void stop();
    int port() const;
    std::string url() const; // "http://127.0.0.1:<port>"

    // Users and tokens.
    void add_user(User user);
    // A token the server accepts, as a login gives one.
    std::string issue_token();
    void revoke_tokens();

    // Vouchers. The service keeps every registration, also a second one of the same QRCode; a
    // lookup, voucher() and mark_used() find the first. add_voucher replaces that first one.
    void add_voucher(Voucher voucher);
    std::optional<Voucher> voucher(const std::string& uuid) const;
    std::vector<Voucher> vouchers() const; // in the order they were added
    // Sets the status (any letter case, "VERWENDET" too) and a new updatedAt later than every
    // earlier one; false for an unknown voucher.
    bool mark_used(const std::string& uuid, const std::string& status = "verwendet");

    // The release record's tag_name; none gives 404.
    void set_release_tag(std::optional<std::string> tag);

    // The next `times` requests of `route` get the fault; faults queue in the order added.
    void add_fault(Route route, Fault fault, int times = 1);
    void clear_faults();

    // Counters and the record of every request (method, target, headers, body), oldest first.
    std::size_t request_count() const;
    std::size_t request_count(Route route) const;
    std::size_t connection_count() const; // TCP connections accepted
    std::vector<RecordedRequest> requests() const;
    void clear_record(); // requests and counters

    // Now in the web service's timestamp form, e.g. "2024-05-01T08:00:00.000Z".
    static std::string timestamp_now();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace standin
