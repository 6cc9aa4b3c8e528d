// The HTTP client against the stand-in web service over real sockets on 127.0.0.1.

#include "core/http_client.h"
#include "standin/standin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using core::HttpClient;
using core::HttpOptions;
using core::HttpResult;
using standin::Fault;
using standin::Route;

namespace {

const std::string lookup_path = "/api/qr-codes/find-by-qrcode/";
const std::string voucher_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A port on 127.0.0.1 that nobody listens on (bound once, then released).
int unused_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Answers one connection with a fixed reply, byte for byte; for status lines that the stand-in's
// HTTP library would not write.
class RawServer {
public:
    explicit RawServer(std::string reply)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 4);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, reply] {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string request;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            (void)!write(c, reply.data(), reply.size());
            close(c);
        });
    }
    ~RawServer()
    {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    ~ScopedEnv()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void clear_proxy_environment(ScopedEnv& env)
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        env.set(name, std::nullopt);
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        token = server.issue_token();
        server.add_voucher({voucher_uuid, "gültig", "", ""});
    }
    std::string lookup_url(const std::string& uuid = voucher_uuid) const { return server.url() + lookup_path + uuid; }

    standin::Server server;
    std::string token;
};

TEST_F(HttpClientTest, GetSendsItsHeadersAndReturnsTheAnswer)
{
    HttpClient client;
    HttpResult r = client.get(lookup_url(), {core::bearer(token), {"X-Probe", "1"}});

    ASSERT_EQ(r.kind, HttpResult::Kind::Answer) << r.description;
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(r.response.reason, "OK");
    EXPECT_NE(r.response.body.find(voucher_uuid), std::string::npos);
    EXPECT_EQ(r.url, lookup_url());
    bool has_content_type = false;
    for (const auto& [name, value] : r.response.headers)
        has_content_type |= name == "Content-Type" && value == "application/json; charset=utf-8";
    EXPECT_TRUE(has_content_type);

    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "GET");
    EXPECT_EQ(recorded[0].target, lookup_path + voucher_uuid);
    EXPECT_EQ(recorded[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(recorded[0].header("X-Probe"), "1");
}

TEST_F(HttpClientTest, PostFormEncodesFieldsAsAFormDoes)
{
    server.add_user({"a b&c=d+ä", "", std::nullopt, std::nullopt, std::nullopt});
    HttpClient client;
    HttpResult r = client.post_form(server.url() + "/api/auth/local", {{"identifier", "a b&c=d+ä"}, {"password", ""}});

    ASSERT_TRUE(r.answered()) << r.description;
    EXPECT_EQ(r.response.status, 200) << "the server decoded the fields back to what was sent";
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].body, "identifier=a+b%26c%3Dd%2B%C3%A4&password=");
    EXPECT_EQ(recorded[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpClientTest, PostJsonSendsTheBodyWithOneContentType)
{
    const std::string body = R"({"data": {"QRCode": "x", "Status": "g\u00fcltig"}})";
    struct Case {
        core::Headers headers;
        std::string content_type;
    };
    const Case cases[] = {
        {{core::bearer(token), {"Content-Type", "application/json"}}, "application/json"},
        {{core::bearer(token)}, "application/json"},
        {{core::bearer(token), {"content-type", "text/plain"}}, "text/plain"},
    };
    HttpClient client;
    for (const auto& c : cases) {
        server.clear_record();
        HttpResult r = client.post_json(server.url() + "/api/qr-codes", body, c.headers);
        ASSERT_TRUE(r.answered()) << r.description;
        auto recorded = server.requests();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].method, "POST");
        EXPECT_EQ(recorded[0].body, body);
        EXPECT_EQ(recorded[0].header("Content-Type"), c.content_type);
        int content_types = 0;
        for (const auto& [name, value] : recorded[0].headers) {
            std::string lowered = name;
            for (char& ch : lowered)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            content_types += lowered == "content-type";
        }
        EXPECT_EQ(content_types, 1);
        EXPECT_FALSE(recorded[0].has_header("Expect"));
    }
}

TEST_F(HttpClientTest, ErrorStatusIsDescribedWithCodeReasonAndUrl)
{
    struct Case {
        int status;
        std::string expected;
    };
    const Case cases[] = {
        {400, "400 Client Error: Bad Request for url: "},
        {401, "401 Client Error: Unauthorized for url: "},
        {404, "404 Client Error: Not Found for url: "},
        {500, "500 Server Error: Internal Server Error for url: "},
        {503, "503 Server Error: Service Unavailable for url: "},
    };
    HttpClient client;
    for (const auto& c : cases) {
        server.add_fault(Route::Lookup, Fault::answer(c.status, R"({"error": "x"})"));
        HttpResult r = client.get(lookup_url(), {core::bearer(token)});
        ASSERT_TRUE(r.answered()) << r.description;
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.response.status, c.status);
        EXPECT_EQ(r.response.body, R"({"error": "x"})");
        EXPECT_EQ(r.error_description(), c.expected + lookup_url());
    }
}

TEST(HttpClientReason, ComesFromTheStatusLineOrTheStandardTable)
{
    struct Case {
        std::string status_line;
        long status;
        std::string reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 404 Nicht gefunden", 404, "Nicht gefunden"},
        {"HTTP/1.1 502 ", 502, "Bad Gateway"},
        {"HTTP/1.1 503", 503, "Service Unavailable"},
        {"HTTP/1.1 200 OK", 200, "OK"},
    };
    for (const auto& c : cases) {
        RawServer raw(c.status_line + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        HttpClient client;
        HttpResult r = client.get(raw.url() + "/x", {});
        ASSERT_TRUE(r.answered()) << c.status_line << ": " << r.description;
        EXPECT_EQ(r.response.status, c.status);
        EXPECT_EQ(r.response.reason, c.reason) << c.status_line;
        EXPECT_EQ(r.response.body, "{}");
    }
}

TEST_F(HttpClientTest, FailuresWithoutAnswerNameWhatFailed)
{
    const int dead = unused_port();
    struct Case {
        std::string name;
        core::Proxies proxies;
        std::string url;
        std::string expected_start; // the whole description when `whole`
        bool whole;
    };
    const std::string dead_url = "http://127.0.0.1:" + std::to_string(dead) + "/api/auth/local";
    const Case cases[] = {
        {"refused", {}, dead_url, "Verbindung abgelehnt (url: " + dead_url + ")", true},
        {"name resolution", {}, "http://webservice.invalid/api/auth/local",
         "Rechnername nicht auflösbar: webservice.invalid (url: http://webservice.invalid/api/auth/local)", true},
        {"TLS", {}, "https://127.0.0.1:" + std::to_string(server.port()) + "/api/auth/local", "TLS-Fehler (", false},
        {"proxy refused",
         {{"http", "http://clerk:proxysecret@127.0.0.1:" + std::to_string(dead)}},
         server.url() + "/api/auth/local",
         "Verbindung abgelehnt zum Proxy http://127.0.0.1:" + std::to_string(dead) + " (url: " + server.url() +
             "/api/auth/local)",
         true},
    };
    for (const auto& c : cases) {
        HttpClient client(c.proxies);
        HttpResult r = client.post_form(c.url, {{"identifier", "x"}, {"password", "y"}});
        EXPECT_EQ(r.kind, HttpResult::Kind::Failure) << c.name;
        EXPECT_FALSE(r.ok()) << c.name;
        if (c.whole) {
            EXPECT_EQ(r.description, c.expected_start) << c.name;
        } else {
            EXPECT_EQ(r.description.rfind(c.expected_start, 0), 0u) << c.name << ": " << r.description;
        }
        EXPECT_EQ(r.error_description(), r.description) << c.name;
        EXPECT_EQ(r.description.find("proxysecret"), std::string::npos) << c.name;
    }
}

TEST_F(HttpClientTest, ClosedConnectionIsAFailure)
{
    server.add_fault(Route::Lookup, Fault::close_connection());
    HttpClient client;
    HttpResult r = client.get(lookup_url(), {core::bearer(token)});
    EXPECT_EQ(r.kind, HttpResult::Kind::Failure);
    EXPECT_EQ(r.description, "Verbindung ohne Antwort geschlossen (url: " + lookup_url() + ")");

    // The client recovers on a new connection.
    HttpResult next = client.get(lookup_url(), {core::bearer(token)});
    EXPECT_TRUE(next.ok()) << next.description;
}

TEST_F(HttpClientTest, HeaderWithLineBreakIsRefusedBeforeSending)
{
    HttpClient client;
    HttpResult r = client.get(lookup_url(), {core::bearer(token + "\r\nX-Injected: 1")});
    EXPECT_EQ(r.kind, HttpResult::Kind::Failure);
    EXPECT_EQ(r.description.rfind("Ungültiger Header", 0), 0u) << r.description;
    EXPECT_EQ(r.description.find(token), std::string::npos);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, SlowAnswerRunsIntoTheOverallLimit)
{
    for (bool reused : {false, true}) {
        HttpClient client({}, HttpOptions{std::chrono::seconds(5), std::chrono::milliseconds(300)});
        if (reused) {
            ASSERT_TRUE(client.get(lookup_url(), {core::bearer(token)}).ok());
        }
        server.add_fault(Route::Lookup, Fault::slow(std::chrono::seconds(20)));
        auto start = std::chrono::steady_clock::now();
        HttpResult r = client.get(lookup_url(), {core::bearer(token)});
        auto elapsed = std::chrono::steady_clock::now() - start;

        EXPECT_EQ(r.kind, HttpResult::Kind::Timeout) << reused;
        EXPECT_EQ(r.description,
                  "Zeitüberschreitung: keine vollständige Antwort innerhalb von 300 ms (url: " + lookup_url() + ")");
        EXPECT_LT(elapsed, std::chrono::seconds(5));

        HttpResult next = client.get(lookup_url(), {core::bearer(token)});
        EXPECT_TRUE(next.ok()) << next.description;
    }
}

TEST_F(HttpClientTest, AbortEndsARunningRequestAndEveryLaterOne)
{
    server.add_fault(Route::Lookup, Fault::slow(std::chrono::seconds(20)));
    HttpClient client;
    HttpResult result;
    std::thread worker([&] { result = client.get(lookup_url(), {core::bearer(token)}); });
    for (int i = 0; i < 500 && server.request_count(Route::Lookup) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.request_count(Route::Lookup), 1u);

    auto start = std::chrono::steady_clock::now();
    client.abort();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(result.kind, HttpResult::Kind::Aborted);

    HttpResult later = client.get(lookup_url(), {core::bearer(token)});
    EXPECT_EQ(later.kind, HttpResult::Kind::Aborted);
    EXPECT_EQ(server.request_count(Route::Lookup), 1u);
}

TEST_F(HttpClientTest, OneClientKeepsItsConnectionAcrossRequests)
{
    {
        HttpClient client;
        for (int i = 0; i < 100; ++i) {
            HttpResult r = client.get(lookup_url(), {core::bearer(token)});
            ASSERT_TRUE(r.ok()) << r.description;
            // Error answers and form posts ride the same connection.
            client.get(lookup_url("unknown"), {core::bearer(token)});
            client.post_form(server.url() + "/api/auth/local", {{"identifier", "x"}, {"password", "y"}});
        }
    }
    EXPECT_EQ(server.request_count(), 300u);
    EXPECT_EQ(server.connection_count(), 1u);

    server.clear_record();
    for (int i = 0; i < 5; ++i) {
        HttpClient client;
        ASSERT_TRUE(client.get(lookup_url(), {core::bearer(token)}).ok());
    }
    EXPECT_EQ(server.connection_count(), 5u);
}

TEST_F(HttpClientTest, CookiesAreNotKept)
{
    Fault with_cookie = Fault::answer(200, "{}");
    with_cookie.headers = {{"Set-Cookie", "session=abc; Path=/"}};
    server.add_fault(Route::Lookup, with_cookie);
    HttpClient client;
    ASSERT_TRUE(client.get(lookup_url(), {core::bearer(token)}).ok());
    ASSERT_TRUE(client.get(lookup_url(), {core::bearer(token)}).ok());
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_FALSE(recorded[1].has_header("Cookie"));
}

TEST_F(HttpClientTest, RedirectIsFollowedAndTheFinalUrlReported)
{
    const std::string release = "/api/v1/repos/Orvan/telva_dashboard_release/releases/latest";
    server.set_release_tag("1.0.0");
    Fault moved = Fault::answer(302, "");
    moved.headers = {{"Location", release}};
    server.add_fault(Route::Lookup, moved);
    HttpClient client;
    HttpResult r = client.get(lookup_url(), {});
    ASSERT_TRUE(r.ok()) << r.description;
    EXPECT_EQ(r.url, server.url() + release);
    EXPECT_NE(r.response.body.find("\"tag_name\":\"1.0.0\""), std::string::npos);
}

class HttpClientProxyTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        clear_proxy_environment(env);
        proxy.start();
        proxy.add_voucher({voucher_uuid, "gültig", "", ""});
        proxy_token = proxy.issue_token();
    }
    standin::Server proxy; // answers proxied requests itself and records them
    std::string proxy_token;
    ScopedEnv env;
};

TEST_F(HttpClientProxyTest, HttpProxyCarriesHttpRequests)
{
    // Only the proxy knows how to reach this host.
    const std::string url = "http://webservice.invalid" + lookup_path + voucher_uuid;
    HttpClient client({{"http", proxy.url()}, {"https", ""}});
    HttpResult r = client.get(url, {core::bearer(proxy_token)});
    ASSERT_TRUE(r.ok()) << r.description;
    auto recorded = proxy.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].target, url);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientProxyTest, EachSchemeUsesItsOwnProxy)
{
    {
        HttpClient client({{"http", ""}, {"https", proxy.url()}});
        HttpResult r = client.get("https://webservice.invalid/api/auth/local", {});
        EXPECT_EQ(r.kind, HttpResult::Kind::Failure);
        EXPECT_EQ(r.description, "Proxy-Fehler: " + proxy.url() +
                                     " verweigert den Tunnel mit Status 405 (url: https://webservice.invalid/api/auth/local)");
        auto recorded = proxy.requests();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].method, "CONNECT");
        EXPECT_EQ(recorded[0].target, "webservice.invalid:443");

        // The https proxy is not used for http.
        EXPECT_TRUE(client.get(lookup_url(), {core::bearer(token)}).ok());
        EXPECT_EQ(server.request_count(), 1u);
        EXPECT_EQ(proxy.request_count(), 1u);
    }
    proxy.clear_record();
    HttpClient client(core::Proxies{{"http", proxy.url()}});
    HttpResult r = client.get("https://127.0.0.1:" + std::to_string(server.port()) + "/x", {});
    EXPECT_EQ(r.description.rfind("TLS-Fehler", 0), 0u) << "went direct: " << r.description;
    EXPECT_EQ(proxy.request_count(), 0u);
}

TEST_F(HttpClientProxyTest, EnvironmentProxiesOnlyWhenAskedFor)
{
    env.set("http_proxy", proxy.url());
    env.set("all_proxy", proxy.url());
    {
        HttpClient direct(core::Proxies{{"http", ""}});
        EXPECT_TRUE(direct.get(lookup_url(), {core::bearer(token)}).ok());
        EXPECT_EQ(proxy.request_count(), 0u);
        EXPECT_EQ(server.request_count(), 1u);
    }
    env.set("no_proxy", "127.0.0.1");
    HttpClient configured(core::Proxies{{"http", proxy.url()}});
    EXPECT_TRUE(configured.get(lookup_url(), {core::bearer(proxy_token)}).ok());
    EXPECT_EQ(proxy.request_count(), 1u) << "a configured proxy is used whatever no_proxy says";

    env.set("no_proxy", std::nullopt);
    HttpOptions system;
    system.environment_proxies = true;
    HttpClient from_environment({}, system);
    const std::string url = "http://webservice.invalid" + lookup_path + voucher_uuid;
    EXPECT_TRUE(from_environment.get(url, {core::bearer(proxy_token)}).ok());
    EXPECT_EQ(proxy.request_count(), 2u);
}

} // namespace
