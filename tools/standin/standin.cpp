/*
 * Plays a small web service in memory on top of httplib: login, voucher registration and lookup,
 * and the latest release. A request that matches a route passes through serve(), which records it
 * and then lets either a queued fault or the normal handler answer. The handlers run on worker
 * threads and share the state in Impl with the public Server methods under one mutex, so a caller
 * can change data, queue faults and read the record while the server runs. start() binds the port
 * and starts the listener thread; stop() has to wake delayed answers before it joins that thread.
 */
#include "standin/standin.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace standin {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// Accepts the path alone or, for a request that came through a proxy, the absolute URL.
const std::string absolute = "(?:https?://[^/]+)?";

// UTC with exactly three digits of milliseconds: 1700000000123 ms gives 2023-11-14T22:13:20.123Z.
// The fixed width makes the texts sort in the order of their times.
std::string format_timestamp(Clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
    return out;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// 48 hex digits, each from the low four bits of one draw. The generator is shared by all threads
// and servers of the process, hence a mutex of its own.
std::string random_token()
{
    static std::mutex m;
    static std::mt19937_64 gen{std::random_device{}()};
    std::lock_guard lock(m);
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (int i = 0; i < 48; ++i)
        t += hex[gen() & 15];
    return t;
}

// The shape of the service's errors: data is null and details an empty object.
std::string error_body(int status, const std::string& name, const std::string& message)
{
    return Json{{"data", nullptr}, {"error", {{"status", status}, {"name", name}, {"message", message}, {"details", Json::object()}}}}
        .dump();
}

// Removes a dotted path from a JSON object; nothing when the path does not exist.
void remove_member(Json& root, const std::string& path)
{
    // Walks down one name at a time. For "data.attributes.Status" it steps into data, then into
    // attributes, and erases Status there.
    Json* node = &root;
    std::string rest = path;
    for (;;) {
        auto dot = rest.find('.');
        std::string name = rest.substr(0, dot);
        if (!node->is_object())
            return;
        if (dot == std::string::npos) {
            node->erase(name);
            return;
        }
        auto it = node->find(name);
        if (it == node->end())
            return;
        // Points into the tree rather than copying, so the erase changes the caller's document.
        node = &*it;
        rest = rest.substr(dot + 1);
    }
}

// Counts accepted connections: httplib hands every accepted socket to the queue once.
class CountingQueue : public httplib::TaskQueue {
public:
    // The counter is only referenced: it belongs to the server's Impl, so the count goes on when a
    // restart makes a new queue.
    CountingQueue(size_t threads, std::atomic<size_t>& counter) : pool_(threads), counter_(counter) {}
    void enqueue(std::function<void()> fn) override
    {
        ++counter_;
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
    std::atomic<size_t>& counter_;
};

#ifndef _WIN32
// Shuts down the server-side socket of connections to `local_port` (all, or the one from
// `remote_port`). httplib hands handlers no socket, so it is found by its addresses.
void shutdown_connections(int local_port, int remote_port = -1)
{
    // The descriptor limit can be unknown or huge, so the search is capped at 65536.
    long max_fd = sysconf(_SC_OPEN_MAX);
    if (max_fd < 0 || max_fd > 65536)
        max_fd = 65536;
    for (int fd = 0; fd < max_fd; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local;
        // Only the server's side has the port as its local one. A client socket in the same
        // process has it as the peer's port and is left alone.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != local_port)
            continue;
        len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
            continue; // the listening socket
        if (remote_port >= 0 && ntohs(peer.sin_port) != remote_port)
            continue;
        ::shutdown(fd, SHUT_RDWR);
    }
}
#endif

// A missing member and a null count as the same, "no value"; any other type than a string is an
// error naming the place, such as "users[0].firstname".
std::optional<std::string> optional_text(const Json& object, const char* name, const std::string& where)
{
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::runtime_error(where + "." + name + " ist kein Text");
    return it->get<std::string>();
}

// Refuses a missing or null member, but lets an empty string through.
std::string required_text(const Json& object, const char* name, const std::string& where)
{
    auto value = optional_text(object, name, where);
    if (!value)
        throw std::runtime_error(where + "." + name + " fehlt");
    return *value;
}

} // namespace

// Replaces the normal handler entirely: the given status, body and type are sent, and the handler
// does not run.
Fault Fault::answer(int status, std::string body, std::string content_type)
{
    Fault f;
    f.kind = Kind::Answer;
    f.status = status;
    f.body = std::move(body);
    f.content_type = std::move(content_type);
    return f;
}

// Status 200 with an HTML type, so a client that looks only at the status takes it for a success.
Fault Fault::not_json(std::string body)
{
    Fault f;
    f.kind = Kind::NotJson;
    f.status = 200;
    f.body = std::move(body);
    f.content_type = "text/html";
    return f;
}

// The request is handled normally, with all its effects; only then is the member, given as a
// dotted path, cut out of the answer.
Fault Fault::missing(std::string member)
{
    Fault f;
    f.kind = Kind::MissingMember;
    f.member = std::move(member);
    return f;
}

// The normal answer, sent after the delay. The handler itself also runs late, so a registration is
// stored only then.
Fault Fault::slow(std::chrono::milliseconds delay)
{
    Fault f;
    f.kind = Kind::Delay;
    f.delay = delay;
    return f;
}

Fault Fault::close_connection()
{
    Fault f;
    f.kind = Kind::Close;
    return f;
}

// Names are compared without regard to case, and the first match wins. A missing header gives "",
// the same as an empty one; has_header() tells the two apart.
std::string RecordedRequest::header(std::string_view name) const
{
    for (const auto& [n, v] : headers) {
        if (lower(n) == lower(name))
            return v;
    }
    return {};
}

bool RecordedRequest::has_header(std::string_view name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == lower(name); });
}

Seed parse_seed(std::string_view text, const std::string& source)
{
    // With exceptions switched off, a syntax error gives a discarded value, which the next line
    // reports together with "not an object".
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw std::runtime_error(source + ": kein JSON-Objekt");
    Seed seed;
    try {
        // Each section is optional; an empty object gives an empty seed.
        if (auto it = json.find("users"); it != json.end()) {
            if (!it->is_array())
                throw std::runtime_error("users ist keine Liste");
            for (size_t i = 0; i < it->size(); ++i) {
                const Json& u = (*it)[i];
                const std::string where = "users[" + std::to_string(i) + "]";
                if (!u.is_object())
                    throw std::runtime_error(where + " ist kein Objekt");
                seed.users.push_back({required_text(u, "identifier", where), required_text(u, "password", where),
                                      optional_text(u, "firstname", where), optional_text(u, "lastname", where),
                                      optional_text(u, "telephone", where)});
            }
        }
        if (auto it = json.find("vouchers"); it != json.end()) {
            if (!it->is_array())
                throw std::runtime_error("vouchers ist keine Liste");
            for (size_t i = 0; i < it->size(); ++i) {
                const Json& v = (*it)[i];
                const std::string where = "vouchers[" + std::to_string(i) + "]";
                if (!v.is_object())
                    throw std::runtime_error(where + " ist kein Objekt");
                Voucher voucher;
                voucher.uuid = required_text(v, "uuid", where);
                // A seed voucher without a status counts as valid, unlike a registration over
                // HTTP, where the status stays null.
                voucher.status = optional_text(v, "status", where).value_or("gültig");
                // An empty time means "not given" and is filled in by stamp_times() when the
                // voucher is added.
                voucher.created_at = optional_text(v, "createdAt", where).value_or("");
                voucher.updated_at = optional_text(v, "updatedAt", where).value_or("");
                seed.vouchers.push_back(voucher);
            }
        }
        if (auto it = json.find("release"); it != json.end() && !it->is_null()) {
            if (!it->is_object())
                throw std::runtime_error("release ist kein Objekt");
            seed.release_tag = optional_text(*it, "tag_name", "release");
        }
    } catch (const std::runtime_error& e) {
        // Puts the source before the place, as in "Seed-Datei x.json: users[0].password fehlt".
        throw std::runtime_error(source + ": " + e.what());
    }
    return seed;
}

Seed load_seed(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Seed-Datei " + file.string() + " kann nicht gelesen werden");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_seed(text.str(), "Seed-Datei " + file.string());
}

// All state of a server. It outlives stop(), so users, vouchers, tokens and the record are still
// there after a restart.
struct Server::Impl {
    Options options;

    // Guards the members from here to stopping. It is not recursive: note(), take_fault(),
    // access() and the route handlers lock it themselves and must be called without it, while
    // stamp(), find_voucher(), voucher_json() and the functions ending in _locked expect the
    // caller to hold it. Mutable, so that the const getters can lock.
    mutable std::mutex m;
    std::vector<User> users;
    std::vector<std::pair<Voucher, int>> vouchers; // with the id the answers show
    int next_id = 1;
    std::set<std::string> tokens;
    std::optional<std::string> release_tag;
    // For each route a queue of faults, each with the number of requests it still applies to.
    std::map<Route, std::deque<std::pair<Fault, int>>> faults;
    std::vector<RecordedRequest> record;
    // One counter per Route, indexed by its numeric value, so it has to have as many places as
    // there are routes.
    std::array<size_t, 5> counts{};
    Clock::time_point last_stamp{};
    bool stopping = false;
    std::condition_variable stop_cv;

    // Atomic because the queue counts up without taking the mutex.
    std::atomic<size_t> connections{0};
    std::unique_ptr<httplib::Server> http;
    std::thread listener;
    int port = 0;

    // Timestamps strictly increase, so a later update is always visibly later.
    std::string stamp()
    {
        // Cut to whole milliseconds before the comparison, since the text shows no more. Two calls
        // within the same millisecond, say .500, give .500 and .501.
        Clock::time_point now = std::chrono::time_point_cast<std::chrono::milliseconds>(Clock::now());
        if (now <= last_stamp)
            now = last_stamp + std::chrono::milliseconds(1);
        last_stamp = now;
        return format_timestamp(now);
    }

    // The first match, or null. The pointer leads into the vector and is void once a voucher is
    // added, so it must not be used after the lock is gone.
    Voucher* find_voucher(const std::string& uuid)
    {
        for (auto& [v, id] : vouchers) {
            if (v.uuid == uuid)
                return &v;
        }
        return nullptr;
    }

    // The real records carry no publishedAt.
    static Json record_json(const Voucher& v, int id)
    {
        // A voucher without a status shows "Status": null; the member itself does not disappear.
        return Json{{"data",
                     {{"id", id},
                      {"attributes",
                       {{"QRCode", v.uuid},
                        {"Status", v.status ? Json(*v.status) : Json(nullptr)},
                        {"createdAt", v.created_at},
                        {"updatedAt", v.updated_at}}}}},
                    {"meta", Json::object()}};
    }

    // The first record of the QRCode; null for none.
    Json voucher_json(const std::string& uuid)
    {
        for (auto& [v, id] : vouchers) {
            if (v.uuid == uuid)
                return record_json(v, id);
        }
        return nullptr;
    }

    void stamp_times(Voucher& v)
    {
        // The order matters: a missing update time is copied from the creation time, so a fresh
        // voucher shows the same time twice.
        if (v.created_at.empty())
            v.created_at = stamp();
        if (v.updated_at.empty())
            v.updated_at = v.created_at;
    }

    void add_voucher_locked(Voucher v)
    {
        // An existing uuid is overwritten in place and keeps its id; only a new one uses up the
        // next id. register_locked() instead always adds a record.
        stamp_times(v);
        if (Voucher* existing = find_voucher(v.uuid))
            *existing = v;
        else
            vouchers.emplace_back(v, next_id++);
    }

    // A registration is always stored, as the real service does, even for a QRCode it holds.
    // Returns the new record's answer.
    Json register_locked(Voucher v)
    {
        stamp_times(v);
        const int id = next_id++;
        vouchers.emplace_back(v, id);
        return record_json(vouchers.back().first, id);
    }

    // Keeps a copy of the request, since req does not outlive the handler. The copy is made before
    // locking, and the list and its counter change under one lock, so the total and the counts per
    // route agree.
    void note(Route route, const httplib::Request& req)
    {
        RecordedRequest r;
        r.route = route;
        r.method = req.method;
        r.target = req.target;
        r.path = req.path;
        for (const auto& [name, value] : req.headers) {
            // httplib adds these itself.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            r.headers.emplace_back(name, value);
        }
        r.body = req.body;
        r.remote_port = req.remote_port;
        std::lock_guard lock(m);
        record.push_back(std::move(r));
        ++counts[static_cast<size_t>(route)];
    }

    std::optional<Fault> take_fault(Route route)
    {
        std::lock_guard lock(m);
        // The reference stays valid only under the lock; indexing also creates an empty queue for
        // a route seen for the first time.
        auto& queue = faults[route];
        if (queue.empty())
            return std::nullopt;
        Fault f = queue.front().first;
        // The fault was copied before it may be removed here. Queued for two requests, it goes
        // from 2 to 1 and stays, then to 0 and is dropped, and the third request gets the next
        // fault or the normal answer.
        if (--queue.front().second <= 0)
            queue.pop_front();
        return f;
    }

    enum class Access { Granted, NoToken, UnknownToken };

    // As the real service reads the header: the scheme "Bearer" and one token after white space.
    // Anything else (no header, "Bearer " alone, no scheme) is a request without a token.
    Access access(const httplib::Request& req)
    {
        std::istringstream parts(req.get_header_value("Authorization"));
        // A third word lands in more, so "Bearer abc def" counts as having no token. The scheme
        // may be written in any case.
        std::string scheme, token, more;
        parts >> scheme >> token >> more;
        if (lower(scheme) != "bearer" || token.empty() || !more.empty())
            return Access::NoToken;
        std::lock_guard lock(m);
        return tokens.count(token) > 0 ? Access::Granted : Access::UnknownToken;
    }

    // Answers a request that may not pass and returns false: 403 without a token, 401 for a token
    // the service did not issue.
    bool authorised(const httplib::Request& req, httplib::Response& res)
    {
        // When this returns false the answer is already complete, and the handler has to return
        // without touching it.
        switch (access(req)) {
        case Access::Granted:
            return true;
        case Access::NoToken:
            json_answer(res, 403, error_body(403, "ForbiddenError", "Forbidden"));
            return false;
        case Access::UnknownToken:
            break;
        }
        json_answer(res, 401, error_body(401, "UnauthorizedError", "Missing or invalid credentials"));
        return false;
    }

    static bool is_json_request(const httplib::Request& req)
    {
        // Ignores case, parameters and blanks around the type: "Application/JSON; charset=utf-8"
        // passes.
        std::string type = lower(req.get_header_value("Content-Type"));
        type = type.substr(0, type.find(';'));
        // For a blank type the search gives npos, and npos + 1 is 0, so the whole text is erased
        // and the comparison fails.
        type.erase(type.find_last_not_of(" \t") + 1);
        type.erase(0, type.find_first_not_of(" \t"));
        return type == "application/json";
    }

    static void json_answer(httplib::Response& res, int status, const std::string& body)
    {
        res.status = status;
        res.set_content(body, "application/json; charset=utf-8");
    }

    void drop_connection(const httplib::Request& req, httplib::Response& res)
    {
#ifndef _WIN32
        // The two ports together name this one connection. Its socket is shut down before httplib
        // writes, so the status set next does not reach the client.
        shutdown_connections(req.local_port, req.remote_port);
        res.status = 500;
#else
        // Without the socket at hand: announce a body and end the connection before it.
        (void)req;
        // Returning false makes httplib give up, so the client sees the connection end before the
        // 64 announced bytes have come.
        res.set_content_provider(
            64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
#endif
    }

    using Normal = void (Impl::*)(const httplib::Request&, httplib::Response&);

    // Every route: record, then a scripted fault or the normal answer.
    void serve(Route route, Normal normal, const httplib::Request& req, httplib::Response& res)
    {
        // Recorded before anything else, so requests that are answered by a fault, delayed or cut
        // off are counted too.
        note(route, req);
        std::optional<Fault> fault = take_fault(route);
        if (!fault) {
            (this->*normal)(req, res);
            return;
        }
        switch (fault->kind) {
        // Both kinds send the stored answer as it is; they differ only in what their factories
        // fill in.
        case Fault::Kind::Answer:
        case Fault::Kind::NotJson:
            res.status = fault->status;
            for (const auto& [name, value] : fault->headers)
                res.set_header(name.c_str(), value);
            res.set_content(fault->body, fault->content_type.c_str());
            return;
        case Fault::Kind::MissingMember: {
            (this->*normal)(req, res);
            // Error answers are JSON too and lose the member if they have it. A body that is not
            // JSON goes out unchanged.
            Json body = Json::parse(res.body, nullptr, false);
            if (!body.is_discarded()) {
                remove_member(body, fault->member);
                res.set_content(body.dump(), "application/json; charset=utf-8");
            }
            return;
        }
        case Fault::Kind::Delay: {
            std::unique_lock lock(m);
            // Waiting gives up the mutex, so other requests go on meanwhile. The condition keeps a
            // stray wake-up from shortening the delay and lets stop() end it early.
            stop_cv.wait_for(lock, fault->delay, [&] { return stopping; });
            // The handler locks the mutex itself and would deadlock if it were still held here.
            lock.unlock();
            (this->*normal)(req, res);
            return;
        }
        case Fault::Kind::Close:
            drop_connection(req, res);
            return;
        }
    }

    void login(const httplib::Request& req, httplib::Response& res)
    {
        // httplib puts query parameters and the fields of a form body in one place, so either way
        // of sending the login works. A missing field reads as empty.
        const std::string identifier = req.get_param_value("identifier");
        const std::string password = req.get_param_value("password");
        std::unique_lock lock(m);
        for (size_t i = 0; i < users.size(); ++i) {
            const User& u = users[i];
            if (u.identifier != identifier || u.password != password)
                continue;
            std::string token = random_token();
            // Every login adds a token; earlier ones stay valid until revoke_tokens().
            tokens.insert(token);
            // The id is the position in the list plus one. Users are only appended, so it does not
            // change.
            Json user{{"id", static_cast<int>(i) + 1}, {"username", u.identifier}};
            if (u.firstname)
                user["firstname"] = *u.firstname;
            if (u.lastname)
                user["lastname"] = *u.lastname;
            if (u.telephone)
                user["telephone"] = *u.telephone;
            lock.unlock();
            json_answer(res, 200, Json{{"jwt", token}, {"user", user}}.dump());
            return;
        }
        lock.unlock();
        json_answer(res, 400, error_body(400, "ValidationError", "Invalid identifier or password"));
    }

    void register_voucher(const httplib::Request& req, httplib::Response& res)
    {
        if (!authorised(req, res))
            return;
        // Without the JSON content type the body is not read at all.
        Json body = is_json_request(req) ? Json::parse(req.body, nullptr, false) : Json();
        // data and status point into body, which therefore has to live until the end of the
        // function. They stay null when the part is missing or has the wrong type.
        const Json* data = nullptr;
        if (!body.is_discarded() && body.is_object() && body.contains("data") && body["data"].is_object())
            data = &body["data"];
        // A registration without Status is stored with a null Status.
        const Json* status = nullptr;
        if (data) {
            auto it = data->find("Status");
            if (it != data->end() && !it->is_null())
                status = &*it;
        }
        // Needs a QRCode that is a string; a Status may be missing or null, but a number there is
        // refused. All these cases get the same answer.
        if (!data || !data->contains("QRCode") || !(*data)["QRCode"].is_string() || (status && !status->is_string()))
            return json_answer(res, 400,
                               error_body(400, "ValidationError", "Missing \"data\" payload in the request body"));
        Voucher v;
        v.uuid = (*data)["QRCode"].get<std::string>();
        v.status = status ? std::optional<std::string>(status->get<std::string>()) : std::nullopt;
        std::unique_lock lock(m);
        std::string answer = register_locked(std::move(v)).dump();
        lock.unlock();
        json_answer(res, 200, answer);
    }

    void lookup(const httplib::Request& req, httplib::Response& res)
    {
        if (!authorised(req, res))
            return;
        // Group 1 is the uuid, because the optional host part in front of the path does not
        // capture. Group 0 is the whole match.
        const std::string uuid = req.matches.size() > 1 ? req.matches[1].str() : std::string();
        std::unique_lock lock(m);
        // The answer is a copy, so it can be written out after the lock is released.
        Json answer = voucher_json(uuid);
        lock.unlock();
        if (answer.is_null())
            return json_answer(res, 404, error_body(404, "NotFoundError", "Not Found"));
        json_answer(res, 200, answer.dump());
    }

    void release(const httplib::Request&, httplib::Response& res)
    {
        std::unique_lock lock(m);
        std::optional<std::string> tag = release_tag;
        lock.unlock();
        // Without a tag the service acts as if there were no release. This error has a different
        // shape from error_body(), with message at the top level.
        if (!tag)
            return json_answer(res, 404, Json{{"errors", Json::array()}, {"message", "Not Found"}}.dump());
        json_answer(res, 200,
                    Json{{"id", 1},
                         {"tag_name", *tag},
                         {"target_commitish", "main"},
                         {"name", *tag},
                         {"draft", false},
                         {"prerelease", false}}
                        .dump());
    }

    void mark_used_route(const httplib::Request& req, httplib::Response& res)
    {
        const std::string uuid = req.matches.size() > 1 ? req.matches[1].str() : std::string();
        // The caller may choose the status; without the parameter it is "verwendet". Changing a
        // voucher this way needs no token.
        const std::string status = req.has_param("status") ? req.get_param_value("status") : "verwendet";
        std::unique_lock lock(m);
        Voucher* v = find_voucher(uuid);
        if (!v) {
            lock.unlock();
            return json_answer(res, 404, error_body(404, "NotFoundError", "Not Found"));
        }
        v->status = status;
        v->updated_at = stamp();
        // Both searches take the first record of the uuid, so the answer shows the one just
        // changed, even when the uuid was registered more than once.
        std::string answer = voucher_json(uuid).dump();
        lock.unlock();
        json_answer(res, 200, answer);
    }

    // Goes through serve() like the rest, so requests to unknown paths are recorded and can be
    // given faults under Route::Other.
    void not_found(const httplib::Request&, httplib::Response& res)
    {
        json_answer(res, 404, error_body(404, "NotFoundError", "Not Found"));
    }

    void install_routes()
    {
        // Wraps a handler so that it passes through serve(). The inner function copies r and
        // normal, because it is called long after this scope has ended.
        auto route = [this](Route r, Normal normal) {
            return [this, r, normal](const httplib::Request& req, httplib::Response& res) { serve(r, normal, req, res); };
        };
        http->Post(absolute + "/api/auth/local", route(Route::Login, &Impl::login));
        http->Post(absolute + "/api/qr-codes", route(Route::Register, &Impl::register_voucher));
        http->Get(absolute + "/api/qr-codes/find-by-qrcode/(.*)", route(Route::Lookup, &Impl::lookup));
        http->Get(absolute + "/api/v1/repos/Orvan/telva_dashboard_release/releases/latest",
                  route(Route::Release, &Impl::release));
        // For tests and local runs: mark a voucher used as the collection point would.
        http->Post(absolute + "/standin/vouchers/([^/]+)/used", route(Route::Other, &Impl::mark_used_route));
        // httplib takes the first pattern that matches, so the catch-all patterns have to come
        // after the real routes.
        http->Get(".*", route(Route::Other, &Impl::not_found));
        http->Post(".*", route(Route::Other, &Impl::not_found));
        http->Put(".*", route(Route::Other, &Impl::not_found));
        http->Delete(".*", route(Route::Other, &Impl::not_found));
        // A proxy tunnel request reaches no route; record it and refuse it.
        http->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // Runs before the routes are searched; Unhandled lets every other method go on to
            // them.
            if (req.method != "CONNECT")
                return httplib::Server::HandlerResponse::Unhandled;
            note(Route::Other, req);
            res.status = 405;
            return httplib::Server::HandlerResponse::Handled;
        });
        // Writes to standard error, so standard output stays free for the program's own use.
        if (options.log_requests) {
            http->set_logger([](const httplib::Request& req, const httplib::Response& res) {
                std::cerr << req.method << " " << req.target << " " << res.status << std::endl;
            });
        }
    }
};

Server::Server() : Server(Seed{}) {}

// No lock is needed, since no other thread knows the object yet. When the seed holds a uuid twice,
// the later entry replaces the earlier one and keeps its id.
Server::Server(Seed seed, Options options) : impl_(std::make_unique<Impl>())
{
    impl_->options = options;
    impl_->users = std::move(seed.users);
    impl_->release_tag = std::move(seed.release_tag);
    for (auto& v : seed.vouchers)
        impl_->add_voucher_locked(std::move(v));
}

// A std::thread that is still joinable ends the process when destroyed, so the listener has to be
// joined first.
Server::~Server() { stop(); }

int Server::start(int port, const std::string& host)
{
    // Makes a second start() a restart: the old listener is gone before a new one takes its place,
    // and the data stays.
    stop();
#ifndef _WIN32
    // A client that gives up mid-answer must not kill the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    {
        std::lock_guard lock(impl_->m);
        // Left at true after an earlier stop(), it would end every delay fault at once.
        impl_->stopping = false;
    }
    impl_->http = std::make_unique<httplib::Server>();
    auto& http = *impl_->http;
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(1000000);
    http.set_keep_alive_timeout(impl_->options.keep_alive.count());
    // At least one worker, even when the option is zero or negative; otherwise no request would be
    // answered.
    const size_t threads = static_cast<size_t>(std::max(1, impl_->options.threads));
    // httplib calls this when it starts listening and deletes the queue itself.
    http.new_task_queue = [this, threads] { return new CountingQueue(threads, impl_->connections); };
    impl_->install_routes();

    // Port 0 lets the system choose and returns its choice; a fixed port is returned as it is or
    // turned into -1 on failure.
    int bound = port == 0 ? http.bind_to_any_port(host) : (http.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        // With http empty again, stop() and the destructor have nothing to do, and start() can be
        // tried with another port.
        impl_->http.reset();
        throw std::runtime_error("Der Stand-in-Webdienst kann nicht auf " + host + ":" + std::to_string(port) +
                                 " lauschen");
    }
    impl_->port = bound;
    // The socket is already bound, so a failure was reported to the caller and not lost on this
    // thread. The reference stays good because stop() joins before it destroys the server.
    impl_->listener = std::thread([&http] { http.listen_after_bind(); });
    // stop() must not race the start of the accept loop.
    while (!http.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

void Server::stop()
{
    // Makes repeated calls harmless, including the one from the destructor after an explicit
    // stop().
    if (!impl_->http)
        return;
    {
        std::lock_guard lock(impl_->m);
        // Set under the mutex, so a worker just about to wait either sees it or gets the
        // notification that follows.
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->http->stop();
#ifndef _WIN32
    // Idle kept-alive connections would otherwise hold the worker threads until they time out.
    shutdown_connections(impl_->port);
#endif
    // The listener returns only when its workers are done, which is why delays and idle
    // connections had to be ended first. Only after the join may the server it runs on be
    // destroyed.
    if (impl_->listener.joinable())
        impl_->listener.join();
    impl_->http.reset();
}

// 0 before the first start(). After stop() it still gives the last port, which can be passed to
// start() to come back at the same place.
int Server::port() const { return impl_->port; }

std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void Server::add_user(User user)
{
    std::lock_guard lock(impl_->m);
    impl_->users.push_back(std::move(user));
}

// A valid token without a login request, so nothing shows up in the record.
std::string Server::issue_token()
{
    std::string token = random_token();
    std::lock_guard lock(impl_->m);
    impl_->tokens.insert(token);
    return token;
}

// A client that still sends its old token now gets 401, not 403, because the header does carry
// one.
void Server::revoke_tokens()
{
    std::lock_guard lock(impl_->m);
    impl_->tokens.clear();
}

// Adds or replaces: a known uuid keeps its id and its place in the list.
void Server::add_voucher(Voucher voucher)
{
    std::lock_guard lock(impl_->m);
    impl_->add_voucher_locked(std::move(voucher));
}

// Returns a copy, so the caller can use it without the lock while requests change the original.
std::optional<Voucher> Server::voucher(const std::string& uuid) const
{
    std::lock_guard lock(impl_->m);
    if (Voucher* v = impl_->find_voucher(uuid))
        return *v;
    return std::nullopt;
}

// In the order they were added; a uuid registered twice appears twice.
std::vector<Voucher> Server::vouchers() const
{
    std::lock_guard lock(impl_->m);
    std::vector<Voucher> out;
    for (const auto& [v, id] : impl_->vouchers)
        out.push_back(v);
    return out;
}

// Does the same as the HTTP route but leaves no request in the record. False for an unknown uuid.
bool Server::mark_used(const std::string& uuid, const std::string& status)
{
    std::lock_guard lock(impl_->m);
    Voucher* v = impl_->find_voucher(uuid);
    if (!v)
        return false;
    v->status = status;
    v->updated_at = impl_->stamp();
    return true;
}

// An empty tag makes the release route answer 404 from the next request on.
void Server::set_release_tag(std::optional<std::string> tag)
{
    std::lock_guard lock(impl_->m);
    impl_->release_tag = std::move(tag);
}

void Server::add_fault(Route route, Fault fault, int times)
{
    // take_fault() hands out a fault before counting it down, so one queued with 0 would still
    // apply once.
    if (times <= 0)
        return;
    std::lock_guard lock(impl_->m);
    impl_->faults[route].emplace_back(std::move(fault), times);
}

// A request that has already taken its fault, such as one waiting out a delay, is not affected.
void Server::clear_faults()
{
    std::lock_guard lock(impl_->m);
    impl_->faults.clear();
}

std::size_t Server::request_count() const
{
    std::lock_guard lock(impl_->m);
    return impl_->record.size();
}

std::size_t Server::request_count(Route route) const
{
    std::lock_guard lock(impl_->m);
    return impl_->counts[static_cast<size_t>(route)];
}

// Counts connections, not requests: several requests over one kept-alive connection add one.
std::size_t Server::connection_count() const { return impl_->connections.load(); }

std::vector<RecordedRequest> Server::requests() const
{
    std::lock_guard lock(impl_->m);
    return impl_->record;
}

void Server::clear_record()
{
    std::lock_guard lock(impl_->m);
    impl_->record.clear();
    impl_->counts.fill(0);
    // Connections still open are not counted again, so later requests over them leave this at 0.
    impl_->connections = 0;
}

// Does not go through stamp(), so it neither moves the server's clock forward nor is sure to
// differ from the last voucher time.
std::string Server::timestamp_now() { return format_timestamp(Clock::now()); }

} // namespace standin
