#pragma once

// One blocking HTTP client over libcurl. One instance reuses its connection across requests
// (keep-alive); no cookies are kept; server certificates are verified. Redirects are followed only
// to the same scheme, host and port; any other is a failed request ("Weiterleitung zu einem
// anderen Server abgelehnt: <URL>").

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core {

namespace http_limits {
inline constexpr std::chrono::seconds connect{10};
inline constexpr std::chrono::seconds overall{30};
} // namespace http_limits

// "http" and "https" to a proxy URL; an empty or missing value means a direct connection.
using Proxies = std::map<std::string, std::string>;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpOptions {
    std::chrono::milliseconds connect_limit = http_limits::connect;
    std::chrono::milliseconds overall_limit = http_limits::overall;
    // Where `proxies` names none for a scheme: false = a direct connection whatever the
    // environment says; true = the system's proxy variables (http_proxy, https_proxy, no_proxy).
    bool environment_proxies = false;
};

struct HttpResponse {
    long status = 0;
    std::string reason; // "OK", "Not Found", ...
    std::string body;
    Headers headers;    // of the final answer, in arrival order
};

struct HttpResult {
    enum class Kind { Answer, Timeout, Failure, Aborted };
    Kind kind = Kind::Failure;
    HttpResponse response;   // for Answer
    std::string description; // for Timeout, Failure and Aborted: what failed, never the token
    std::string url;         // the URL asked for; for an answer the final one after redirects

    bool answered() const { return kind == Kind::Answer; }
    bool ok() const { return answered() && response.status < 400; }
    // "404 Client Error: Not Found for url: ..." / "500 Server Error: ..." for an error status,
    // else the description of the failure.
    std::string error_description() const;
};

class HttpClient {
public:
    explicit HttpClient(Proxies proxies = {}, HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Form fields encoded as application/x-www-form-urlencoded, in the given order.
    HttpResult post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);
    // Content-Type is application/json unless `headers` names one.
    HttpResult post_json(const std::string& url, const std::string& json_body, const Headers& headers);
    HttpResult get(const std::string& url, const Headers& headers);

    // Lets a running or later request end at once with Kind::Aborted (from any thread).
    void abort();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One path segment of a URL with every byte but letters, digits and "-._~" percent-encoded, so
// that a value taken from a file cannot reach another path ("/", "?", "#", "..").
std::string path_segment(std::string_view text);

// "Authorization: Bearer <token>"
std::pair<std::string, std::string> bearer(const std::string& token);

// The standard reason phrase of a status code ("Not Found"); empty for an unknown code.
std::string standard_reason(long status);

} // namespace core
