// The stand-in web service: its seed, its store, its scripted faults and the program telva-standin.

#include "core/uuid.h"
#include "core/webservice.h"
#include "standin/standin.h"
#include "support.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QProcess>

#include <regex>
#include <stdexcept>

namespace ws = core::webservice;
using core::HttpClient;
using standin::Fault;
using standin::Route;

namespace {

// The same two UUIDs stand as plain text in full_seed below, since a raw string cannot take in a
// constant. A change to one place has to be made in the other, or the lookups and mark_used calls
// miss the seeded vouchers.
const std::string uuid_a = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string uuid_b = "3b241101-e2bb-4255-8caf-4136c566a962";

// The first user and the first voucher are filled in completely, the second of each holds just the
// required fields. The tests use the short entries to see what an omitted field turns into: no
// first name for "bare", the status "gültig" for the second voucher.
const char* const full_seed = R"({
  "users": [
    {"identifier": "clerk", "password": "geheim", "firstname": "Erika", "lastname": "Mustermann", "telephone": "0761 1"},
    {"identifier": "bare", "password": "pw"}
  ],
  "vouchers": [
    {"uuid": "0f8fad5b-d9cb-469f-a165-70867728950e", "status": "verwendet",
     "createdAt": "2024-05-01T08:00:00.000Z", "updatedAt": "2024-06-02T09:30:00.250Z"},
    {"uuid": "3b241101-e2bb-4255-8caf-4136c566a962"}
  ],
  "release": {"tag_name": "1.2.1"}
})";

// Turns the outcome of parse_seed into a text that can be compared. A seed that parses yields
// "(accepted)", so a missing refusal shows up as a plain mismatch of two strings. An exception
// other than std::runtime_error is not caught and fails the test.
std::string message_of(const std::string& json)
{
    try {
        standin::parse_seed(json, "seed.json");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(StandinSeed, ReadsUsersVouchersAndRelease)
{
    standin::Seed seed = standin::parse_seed(full_seed);
    ASSERT_EQ(seed.users.size(), 2u);
    EXPECT_EQ(seed.users[0].identifier, "clerk");
    EXPECT_EQ(seed.users[0].telephone, "0761 1");
    // An omitted optional field stays unset and is not turned into an empty text.
    EXPECT_FALSE(seed.users[1].firstname);
    ASSERT_EQ(seed.vouchers.size(), 2u);
    EXPECT_EQ(seed.vouchers[0].updated_at, "2024-06-02T09:30:00.250Z");
    EXPECT_EQ(seed.vouchers[1].status, "gültig");
    EXPECT_EQ(seed.release_tag, "1.2.1");

    // All sections are optional: an object without any of them is a valid seed with no users.
    EXPECT_TRUE(standin::parse_seed("{}").users.empty());
}

TEST(StandinSeed, NamesTheFaultyEntry)
{
    struct Case {
        std::string json, message;
    };
    // Each message gives the path to the entry as well as the reason, with indexes counted from 0:
    // a first user without a password is reported as users[0].password. The text before the colon
    // is the name that message_of passes to parse_seed.
    const Case cases[] = {
        {"nicht json", "seed.json: kein JSON-Objekt"},
        {R"({"users": {}})", "seed.json: users ist keine Liste"},
        {R"({"users": [{"identifier": "a"}]})", "seed.json: users[0].password fehlt"},
        {R"({"users": [{"identifier": "a", "password": "b", "lastname": 3}]})", "seed.json: users[0].lastname ist kein Text"},
        {R"({"vouchers": [{"status": "gültig"}]})", "seed.json: vouchers[0].uuid fehlt"},
        {R"({"release": {"tag_name": 1}})", "seed.json: release.tag_name ist kein Text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of(c.json), c.message);

    testsupport::TempDir dir;
    // A file that cannot be found is reported with the same exception type as bad content, so a
    // caller needs one handler for both.
    EXPECT_THROW(standin::load_seed(dir / "missing.json"), std::runtime_error);
}

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<standin::Server>(standin::parse_seed(full_seed));
        server->start();
        // The address is read after start(), because it contains the port on which the server
        // listens.
        api = server->url();
    }
    std::unique_ptr<standin::Server> server;
    std::string api;
    HttpClient client;
};

TEST_F(StandinTest, ServesTheSeed)
{
    ws::LoginResult login = ws::login(client, api, "clerk", "geheim");
    ASSERT_TRUE(login.accepted);
    EXPECT_EQ(login.user->firstname, "Erika");
    ws::LoginResult bare = ws::login(client, api, "bare", "pw");
    ASSERT_TRUE(bare.accepted);
    // The missing first name has to pass through the HTTP answer and the client's parsing without
    // becoming an empty text.
    EXPECT_FALSE(bare.user->firstname);

    ws::LookupResult used = ws::lookup_voucher(client, api, login.jwt, uuid_a);
    ASSERT_TRUE(used.lookup);
    EXPECT_EQ(used.lookup->status, "verwendet");
    EXPECT_EQ(used.lookup->updated_at, "2024-06-02T09:30:00.250Z");

    ws::ReleaseResult release = ws::latest_release(client, api);
    EXPECT_EQ(release.tag_name, "1.2.1");
    // Taking the tag away while the server runs makes the same request fail with 404, which is how
    // a service without a release looks to the client.
    server->set_release_tag(std::nullopt);
    EXPECT_EQ(ws::latest_release(client, api).failure->status, 404);
}

TEST_F(StandinTest, AnswersAsTheRealServiceForEachAuthorization)
{
    const std::string issued = server->issue_token();
    const std::string forbidden =
        R"({"data":null,"error":{"status":403,"name":"ForbiddenError","message":"Forbidden","details":{}}})";
    const std::string unauthorised =
        R"({"data":null,"error":{"status":401,"name":"UnauthorizedError","message":"Missing or invalid credentials","details":{}}})";
    struct Case {
        const char* name;
        std::optional<std::string> authorization; // none: no header at all
        int status;
    };
    // Two refusals are told apart. Without a token in the Bearer scheme the answer is 403; a token
    // that is presented but not known gives 401. The last case guards against a comparison by
    // prefix: an issued token with one character added must not pass.
    const Case cases[] = {
        {"an issued token", "Bearer " + issued, 200},
        {"no header", std::nullopt, 403},
        {"an empty \"Bearer \"", "Bearer ", 403},
        {"the token without the scheme", issued, 403},
        {"a token it did not issue", "Bearer x", 401},
        {"an issued token with more after it", "Bearer " + issued + "x", 401},
    };
    // Both routes are run through the whole table, so a check that is missing on either the lookup
    // or the registration is noticed.
    for (const std::string& path : {"/api/qr-codes/find-by-qrcode/" + uuid_a, std::string("/api/qr-codes")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(path + ", " + c.name);
            // The HTTP library is used directly here, because the header has to be left out or
            // malformed at will.
            httplib::Client raw("127.0.0.1", server->port());
            httplib::Headers headers;
            if (c.authorization)
                headers.emplace("Authorization", *c.authorization);
            // The slash at the end decides: the lookup path goes on after "/api/qr-codes/", while
            // the registration path ends before that slash and is therefore posted to.
            const bool lookup = path.starts_with("/api/qr-codes/");
            const std::string body = R"({"data": {"QRCode": ")" + core::uuid4() + R"(", "Status": "g\u00fcltig"}})";
            auto res = lookup ? raw.Get(path, headers) : raw.Post(path, headers, body, "application/json");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status);
            if (c.status != 200) {
                EXPECT_EQ(res->body, c.status == 403 ? forbidden : unauthorised);
            }
        }
    }
    // Two seeded vouchers and one from the single POST with an issued token make 3. A refused POST
    // that was stored nevertheless would raise the number.
    EXPECT_EQ(server->vouchers().size(), 3u) << "only the authorised registration is stored";

    server->revoke_tokens();
    // A revoked token gets the answer of an unknown one, 401, although it was accepted just
    // before.
    EXPECT_EQ(ws::lookup_voucher(client, api, issued, uuid_a).failure->status, 401);
}

TEST_F(StandinTest, RegistrationsAreStoredAsTheRealServiceStoresThem)
{
    const std::string token = server->issue_token();
    const std::string uuid = "11111111-1111-4111-8111-111111111111";
    // Fetches the lookup answer as raw JSON, because the record's id and the exact set of
    // attributes are compared below. An answer that is not JSON makes parse throw and so fails the
    // test.
    auto lookup_body = [&](const std::string& voucher) {
        return nlohmann::json::parse(
            client.get(api + "/api/qr-codes/find-by-qrcode/" + voucher, {core::bearer(token)}).response.body);
    };

    ws::Registration first = ws::register_voucher(client, api, token, uuid);
    ASSERT_TRUE(first.created_at);
    // A new record has been changed at no later time than its creation, so both times are the same
    // text.
    EXPECT_EQ(server->voucher(uuid)->updated_at, *first.created_at);
    const nlohmann::json first_answer = nlohmann::json::parse(first.body);
    EXPECT_FALSE(first_answer["data"]["attributes"].contains("publishedAt"));
    EXPECT_EQ(first_answer["data"]["attributes"]["Status"], "gültig");

    // A second registration of the same QRCode is a new record; the lookup finds the first.
    ws::Registration again = ws::register_voucher(client, api, token, uuid);
    ASSERT_EQ(again.status, 200);
    const nlohmann::json second_answer = nlohmann::json::parse(again.body);
    EXPECT_NE(second_answer["data"]["id"], first_answer["data"]["id"]);
    EXPECT_EQ(lookup_body(uuid)["data"]["id"], first_answer["data"]["id"]);
    // Comparing the whole attributes object also shows that the second registration did not alter
    // the first record, its times included.
    EXPECT_EQ(lookup_body(uuid)["data"]["attributes"], first_answer["data"]["attributes"]);

    // Without Status the record holds null.
    const std::string bare = "22222222-2222-4222-8222-222222222222";
    auto r = client.post_json(api + "/api/qr-codes", R"({"data": {"QRCode": ")" + bare + R"("}})", {core::bearer(token)});
    EXPECT_EQ(r.response.status, 200);
    EXPECT_FALSE(server->voucher(bare)->status.has_value());
    EXPECT_TRUE(lookup_body(bare)["data"]["attributes"]["Status"].is_null());

    // Taken before the refusals and compared after them: a request answered with 400 must leave
    // nothing in the store.
    const std::size_t stored = server->vouchers().size();
    struct Refused {
        const char* name;
        std::string body;
        std::string content_type;
    };
    const std::string good = ws::registration_body(core::uuid4());
    // The first three entries send a valid body under a wrong media type, the last four send a
    // wrong body under the right one. Each entry has one defect, so a 400 can be traced to it.
    const Refused refused[] = {
        {"an empty Content-Type", good, ""},
        {"text/plain", good, "text/plain"},
        {"a form", good, "application/x-www-form-urlencoded"},
        {"an empty body", "", "application/json"},
        {"a list", "[]", "application/json"},
        {"QRCode not a text", R"({"data": {"QRCode": 1, "Status": "g"}})", "application/json"},
        {"Status not a text", R"({"data": {"QRCode": "x", "Status": 1}})", "application/json"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        httplib::Client raw("127.0.0.1", server->port());
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        // The type is given as a header and the content type argument of Post stays empty, so that
        // an empty type is sent as well. The check of the recorded header below proves that the
        // value arrived as intended.
        headers.emplace("Content-Type", c.content_type);
        auto res = raw.Post("/api/qr-codes", headers, c.body.data(), c.body.size(), std::string());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(nlohmann::json::parse(res->body)["error"]["name"], "ValidationError");
        EXPECT_EQ(server->requests().back().header("Content-Type"), c.content_type);
    }
    EXPECT_EQ(server->vouchers().size(), stored);

    // A charset after the media type is still JSON.
    httplib::Client raw("127.0.0.1", server->port());
    auto charset = raw.Post("/api/qr-codes", {{"Authorization", "Bearer " + token}}, ws::registration_body(core::uuid4()),
                            "application/json; charset=utf-8");
    ASSERT_TRUE(charset);
    EXPECT_EQ(charset->status, 200);
}

TEST_F(StandinTest, MarkUsedGivesALaterUpdatedAtEveryTime)
{
    std::string last = server->voucher(uuid_b)->updated_at;
    // These calls can fall within the same millisecond, the finest step of the timestamp. The
    // strict comparison below therefore demands that mark_used moves the time forward itself when
    // the clock has not. The three spellings check that the status is stored as given.
    for (const std::string status : {"VERWENDET", "verwendet", "Verwendet"}) {
        ASSERT_TRUE(server->mark_used(uuid_b, status));
        auto v = server->voucher(uuid_b);
        EXPECT_EQ(v->status, status);
        // The times are compared as text. This agrees with their order in time because the format
        // has a fixed width, runs from year to millisecond and ends in Z, as the pattern on the
        // next line requires.
        EXPECT_GT(v->updated_at, last);
        EXPECT_TRUE(std::regex_match(v->updated_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
        last = v->updated_at;
    }
    EXPECT_FALSE(server->mark_used("unknown"));

    // The same over HTTP, for local runs.
    auto r = client.post_form(api + "/standin/vouchers/" + uuid_a + "/used", {{"status", "VERWENDET"}});
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(server->voucher(uuid_a)->status, "VERWENDET");
    EXPECT_EQ(client.post_form(api + "/standin/vouchers/unknown/used", {}).response.status, 404);
}

TEST_F(StandinTest, FaultsApplyToTheNextRequestsOfTheirRouteInOrder)
{
    const std::string token = server->issue_token();
    // A fault stays in its route's queue for the given number of requests, here 2, and then makes
    // room for the next one. Four lookups so get 500, 500, 503 and finally the normal answer. The
    // release fault waits in a queue of its own and is untouched by the lookups.
    server->add_fault(Route::Lookup, Fault::answer(500, "{}"), 2);
    server->add_fault(Route::Lookup, Fault::answer(503, "{}"));
    server->add_fault(Route::Release, Fault::answer(502, "{}"));

    std::vector<long> statuses;
    for (int i = 0; i < 4; ++i) {
        auto r = ws::lookup_voucher(client, api, token, uuid_a);
        statuses.push_back(r.failure ? r.failure->status : 200);
    }
    EXPECT_EQ(statuses, (std::vector<long>{500, 500, 503, 200}));
    EXPECT_EQ(ws::latest_release(client, api).failure->status, 502);

    // Cleared before any request could use it up, this fault must not show in the lookup that
    // follows.
    server->add_fault(Route::Lookup, Fault::answer(500, "{}"));
    server->clear_faults();
    EXPECT_TRUE(ws::lookup_voucher(client, api, token, uuid_a).lookup);
}

TEST_F(StandinTest, RecordsEveryRequestAndCountsRoutesAndConnections)
{
    // The token comes straight from the server object and not over HTTP, so it does not add to the
    // four requests counted below.
    const std::string token = server->issue_token();
    ws::login(client, api, "clerk", "geheim");
    ws::lookup_voucher(client, api, token, uuid_a);
    ws::lookup_voucher(client, api, token, "unknown");
    client.get(api + "/nowhere", {});

    EXPECT_EQ(server->request_count(), 4u);
    EXPECT_EQ(server->request_count(Route::Login), 1u);
    EXPECT_EQ(server->request_count(Route::Lookup), 2u);
    EXPECT_EQ(server->request_count(Route::Other), 1u);
    // The four requests come from one client that keeps its connection open. The equal remote
    // ports of the second and fourth request confirm it from the record.
    EXPECT_EQ(server->connection_count(), 1u);

    auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0].route, Route::Login);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].body, "identifier=clerk&password=geheim");
    EXPECT_EQ(recorded[2].path, "/api/qr-codes/find-by-qrcode/unknown");
    EXPECT_EQ(recorded[2].header("authorization"), "Bearer " + token);
    EXPECT_EQ(recorded[3].path, "/nowhere");
    EXPECT_EQ(recorded[1].remote_port, recorded[3].remote_port);

    server->clear_record();
    EXPECT_EQ(server->request_count(), 0u);
    EXPECT_EQ(server->connection_count(), 0u);
}

TEST_F(StandinTest, StopEndsDelayedAnswersAndIdleConnections)
{
    server->add_fault(Route::Release, Fault::slow(std::chrono::seconds(30)));
    // The delayed request runs in its own thread with its own client, which leaves the fixture's
    // client free for the main thread.
    std::thread slow([&] {
        HttpClient other;
        ws::latest_release(other, api);
    });
    // The request is counted on arrival, before its delayed answer. Waiting for the count makes
    // sure that stop() meets an answer in progress and not an empty server.
    while (server->request_count(Route::Release) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(client.get(api + "/nowhere", {}).answered()); // leaves an idle kept-alive connection

    auto start = std::chrono::steady_clock::now();
    server->stop();
    // The limit lies far below the fault's 30 seconds, so stop() passes only if it breaks off the
    // delay and does not wait it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    slow.join();
    EXPECT_EQ(client.get(api + "/nowhere", {}).kind, core::HttpResult::Kind::Failure);
}

// The program, started as a local run starts it.
class StandinProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // both need static storage and must not be locals that end with this function.
        static int argc = 1;
        static char name[] = "test_standin";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process, hence the check for an existing one.
        if (!QCoreApplication::instance())
            app = new QCoreApplication(argc, argv);
    }
    static inline QCoreApplication* app = nullptr;

    QString program() const { return QString::fromStdString(testsupport::build_program("telva-standin").string()); }
};

TEST_F(StandinProgram, PrintsItsPortAndServesUntilTerminated)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir / "seed.json", full_seed);
    QProcess p;
    // The options add to the seed file or override it. The user "demo" joins "clerk" from the
    // file, the fifth part between colons is the telephone number, and the tag 2.0 replaces the
    // file's 1.2.1.
    p.start(program(), {"--seed", QString::fromStdString((dir / "seed.json").string()), "--user",
                        "demo:demo:Max:Muster:0761 2", "--release-tag", "2.0"});
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(p.waitForReadyRead(5000));
    // The first line of output is the bare port number. A caller reads it to find the server, so
    // the program may print nothing ahead of it.
    const QByteArray first = p.readLine().trimmed();
    bool ok = false;
    const int port = first.toInt(&ok);
    ASSERT_TRUE(ok && port > 0) << first.toStdString();

    const std::string api = "http://127.0.0.1:" + std::to_string(port);
    HttpClient client;
    ws::LoginResult seeded = ws::login(client, api, "clerk", "geheim");
    EXPECT_TRUE(seeded.accepted);
    ws::LoginResult demo = ws::login(client, api, "demo", "demo");
    ASSERT_TRUE(demo.accepted);
    EXPECT_EQ(demo.user->telephone, "0761 2");
    EXPECT_TRUE(ws::lookup_voucher(client, api, demo.jwt, uuid_a).lookup);
    EXPECT_EQ(ws::latest_release(client, api).tag_name, "2.0");

    p.terminate();
    ASSERT_TRUE(p.waitForFinished(5000));
    // On Unix terminate() sends SIGTERM. A process killed by the signal would be reported as
    // crashed, so the program has to catch it and leave through its normal exit with code 0.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(StandinProgram, RefusesABadSeedOrOption)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir / "seed.json", R"({"users": [{"identifier": "x"}]})");
    const QStringList cases[] = {
        {"--seed", QString::fromStdString((dir / "seed.json").string())},
        {"--seed", QString::fromStdString((dir / "missing.json").string())},
        {"--port", "abc"},
        {"--user", "nopassword"},
        {"--frobnicate"},
    };
    for (const auto& args : cases) {
        QProcess p;
        p.start(program(), args);
        // A program that accepted the bad argument and went on to serve would not end, and the
        // time limit turns that into a failure here.
        ASSERT_TRUE(p.waitForFinished(5000));
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
        // Standard output stays empty on a refusal, so a caller that waits for the port cannot
        // take an error text for it.
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(p.readAllStandardError().startsWith("telva-standin: "));
    }
}

} // namespace
