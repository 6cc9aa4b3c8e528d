// Redirects from the web service: followed only to the same scheme, host and port, so that the login
// form and the token reach no other server.

#include "core/http_client.h"
#include "core/webservice.h"
#include "standin/standin.h"

#include <gtest/gtest.h>

#include <string>

using core::HttpClient;
using standin::Fault;
using standin::Route;

namespace {

// Serves both as the path posted to and as a relative Location, so a redirect to it leads back to
// the same place.
const std::string login_path = "/api/auth/local";

// Three servers run for each test: the one the client is told to use, one on another address and
// one on another port. All three know the same login, so a form that did reach a wrong server
// would meet a matching account there instead of failing for an unrelated reason.
class Redirects : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.add_user({"clerk", "geheim", "Erika", "Muster", "0761"});
        server.start();
        // Another machine (all of 127/8 is this host's loopback) and another port of this one.
        elsewhere.add_user({"clerk", "geheim", "Fremd", "Server", ""});
        // The port actually used is read back through port() when a target is built, so no test
        // relies on a fixed number.
        elsewhere.start(0, "127.0.0.2");
        other_port.add_user({"clerk", "geheim", "Fremd", "Port", ""});
        other_port.start();
    }
    // Queues one redirect for the login route. It answers a single request, after which the route
    // behaves normally again, so a loop has to call this before each post.
    void redirect_login(int status, const std::string& location)
    {
        Fault moved = Fault::answer(status, "");
        moved.headers = {{"Location", location}};
        server.add_fault(Route::Login, moved);
    }
    std::size_t requests_elsewhere() const { return elsewhere.request_count() + other_port.request_count(); }

    standin::Server server;
    standin::Server elsewhere;
    standin::Server other_port;
};

TEST_F(Redirects, ToAnotherServerFailWithoutSendingAnything)
{
    // Each target differs from the server's own address in one part only. The last two still carry
    // this server's port, so the request counts of the other servers could not show them being
    // followed; the failure and its description do.
    const std::string port = std::to_string(server.port());
    const std::string targets[] = {
        "http://127.0.0.2:" + std::to_string(elsewhere.port()) + login_path, // another host
        "http://127.0.0.1:" + std::to_string(other_port.port()) + login_path, // another port
        "http://localhost:" + port + login_path,                              // another host name
        "https://127.0.0.1:" + port + login_path,                             // another scheme
    };
    for (const std::string& target : targets) {
        for (int status : {301, 302, 303, 307, 308}) {
            SCOPED_TRACE(target + " " + std::to_string(status));
            redirect_login(status, target);
            HttpClient client;
            const core::HttpResult r = client.post_form(server.url() + login_path, {{"identifier", "clerk"},
                                                                                    {"password", "geheim"}});
            EXPECT_EQ(r.kind, core::HttpResult::Kind::Failure);
            // The description ends with the full target, so each case also shows which redirect
            // was refused.
            EXPECT_EQ(r.description, "Weiterleitung zu einem anderen Server abgelehnt: " + target);
        }
    }
    EXPECT_EQ(requests_elsewhere(), 0u);
}

// The same refusal seen through login(): although the server did answer with 307, the result is
// NoAnswer with an empty jwt.
TEST_F(Redirects, ALoginRedirectedElsewhereIsNotAccepted)
{
    const std::string target = "http://127.0.0.2:" + std::to_string(elsewhere.port()) + login_path;
    redirect_login(307, target);
    HttpClient client;
    const core::webservice::LoginResult r = core::webservice::login(client, server.url(), "clerk", "geheim");
    EXPECT_FALSE(r.accepted);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind, core::webservice::Failure::Kind::NoAnswer);
    EXPECT_EQ(r.failure->description, "Weiterleitung zu einem anderen Server abgelehnt: " + target);
    EXPECT_TRUE(r.jwt.empty());
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(Redirects, OnTheSameServerAreFollowedAsBrowsersDo)
{
    struct Case {
        int status;
        const char* method; // of the request that follows
    };
    // Odd statuses (301, 303, 307) get the relative Location, even ones (302, 308) the absolute
    // one.
    for (const Case c : {Case{301, "GET"}, Case{302, "GET"}, Case{303, "GET"}, Case{307, "POST"}, Case{308, "POST"}}) {
        SCOPED_TRACE(c.status);
        // Without this the count of two requests below would hold for the first status only.
        server.clear_record();
        // Relative and absolute forms of the same place.
        redirect_login(c.status, c.status % 2 ? login_path : server.url() + login_path);
        HttpClient client;
        const core::HttpResult r = client.post_form(server.url() + login_path, {{"identifier", "clerk"},
                                                                                {"password", "geheim"}});
        ASSERT_TRUE(r.answered()) << r.description;
        EXPECT_EQ(r.url, server.url() + login_path);
        const auto recorded = server.requests();
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[1].method, c.method);
        if (std::string(c.method) == "POST") {
            // The queued redirect is used up by the first request, so the repeated form reaches
            // the real login and gets 200.
            EXPECT_EQ(recorded[1].body, recorded[0].body);
            EXPECT_EQ(r.response.status, 200);
        } else {
            EXPECT_TRUE(recorded[1].body.empty());
        }
    }
    EXPECT_EQ(requests_elsewhere(), 0u);
}

TEST_F(Redirects, EndlessOnesEndAfterThirty)
{
    Fault moved = Fault::answer(307, "");
    moved.headers = {{"Location", login_path}};
    // Queued 100 times, so the redirects outlast the client's limit: the first request plus 30
    // followed ones make the 31 counted below.
    server.add_fault(Route::Login, moved, 100);
    HttpClient client;
    const core::HttpResult r = client.post_form(server.url() + login_path, {{"identifier", "clerk"}});
    EXPECT_EQ(r.kind, core::HttpResult::Kind::Failure);
    EXPECT_EQ(r.description, "Zu viele Weiterleitungen (url: " + server.url() + login_path + ")");
    EXPECT_EQ(server.request_count(Route::Login), 31u);
}

} // namespace
