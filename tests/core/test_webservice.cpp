// The typed web-service requests against the stand-in web service over real sockets.

#include "core/uuid.h"
#include "core/webservice.h"
#include "standin/standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

namespace ws = core::webservice;
using core::HttpClient;
using Kind = ws::Failure::Kind;
using standin::Fault;
using standin::Route;

namespace {

// The voucher that SetUp stores as valid; lookups of it succeed unless a test queues a fault or
// passes a wrong token.
const std::string voucher_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Exactly three fraction digits and a capital Z. It is used with regex_match, so nothing may stand
// before or after the timestamp.
const std::regex timestamp_form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

// Gives each test its own running server with one user and one valid voucher, plus a token to call
// it with. Tests bend single answers by queueing faults and then read the recorded requests to see
// what was really sent.
class WebserviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.add_user({"clerk", "geheim", "Erika", "Mustermann", "0761 123456"});
        server.add_voucher({voucher_uuid, "gültig", "2024-05-01T08:00:00.000Z", "2024-05-01T08:00:00.000Z"});
        server.start();
        api = server.url();
        // Taken directly from the server rather than by a login over HTTP, so the record of
        // requests is still empty when a test begins and counts such as "exactly one request"
        // hold.
        token = server.issue_token();
    }

    // A client with short time limits, for faults that delay the answer by seconds: the test then
    // ends in a timeout instead of waiting for the answer.
    HttpClient quick_client() const
    {
        return HttpClient({}, core::HttpOptions{std::chrono::seconds(2), std::chrono::milliseconds(300)});
    }

    // Members are destroyed in reverse order, so the client goes before the server it talks to.
    standin::Server server;
    std::string api;
    std::string token;
    HttpClient client;
};

// ---- login ----

TEST_F(WebserviceTest, LoginAcceptedGivesTokenAndUser)
{
    // The streamed text looks at failure only when it is set, since an optional without a value
    // must not be dereferenced.
    ws::LoginResult r = ws::login(client, api, "clerk", "geheim");
    ASSERT_TRUE(r.accepted) << (r.failure ? r.failure->description : "");
    EXPECT_FALSE(r.failure);
    EXPECT_EQ(r.status, 200);
    ASSERT_TRUE(r.user);
    EXPECT_EQ(r.user->firstname, "Erika");
    EXPECT_EQ(r.user->lastname, "Mustermann");
    EXPECT_EQ(r.user->telephone, "0761 123456");
    // The jwt member is taken out altogether here, not masked, and the rest is written without
    // blanks.
    EXPECT_EQ(r.answer_without_jwt,
              R"({"user":{"id":1,"username":"clerk","firstname":"Erika","lastname":"Mustermann","telephone":"0761 123456"}})");

    // The token is one the service accepts.
    ws::LookupResult lookup = ws::lookup_voucher(client, api, r.jwt, voucher_uuid);
    EXPECT_TRUE(lookup.lookup) << (lookup.failure ? lookup.failure->description : "");

    auto recorded = server.requests();
    ASSERT_FALSE(recorded.empty());
    // Index 0 is the login and the lookup comes after it. The login itself must carry no
    // Authorization header, as there is no token yet.
    EXPECT_EQ(recorded[0].body, "identifier=clerk&password=geheim");
    EXPECT_FALSE(recorded[0].has_header("Authorization"));
}

// Nothing is trimmed or refused before sending: empty fields and outer blanks go to the service,
// which decides.
TEST_F(WebserviceTest, LoginSendsTheFieldsUnchanged)
{
    struct Case {
        std::string identifier, password, body;
    };
    // Form encoding turns a blank into + and ü into its two UTF-8 bytes, %C3%BC. The & and =
    // inside the password must become %26 and %3D, or the service would read "a&b=c" as the
    // password "a" followed by another field b.
    const Case cases[] = {
        {"", "", "identifier=&password="},
        {" clerk ", "geheim ", "identifier=+clerk+&password=geheim+"},
        {"müller", "a&b=c", "identifier=m%C3%BCller&password=a%26b%3Dc"},
    };
    for (const auto& c : cases) {
        // The record grows with each login, so it is emptied to let index 0 mean this case's
        // request.
        server.clear_record();
        ws::LoginResult r = ws::login(client, api, c.identifier, c.password);
        EXPECT_FALSE(r.accepted);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].body, c.body);
    }
}

// A refusal is still an answer: its status and body stay in the result, next to a failure that
// carries the same status and a description for display.
TEST_F(WebserviceTest, LoginRefusedKeepsStatusAndBody)
{
    ws::LoginResult r = ws::login(client, api, "clerk", "falsch");
    EXPECT_FALSE(r.accepted);
    EXPECT_TRUE(r.jwt.empty());
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Invalid identifier or password"), std::string::npos);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind, Kind::ErrorStatus);
    EXPECT_EQ(r.failure->status, 400);
    EXPECT_EQ(r.failure->description, "400 Client Error: Bad Request for url: " + api + "/api/auth/local");

    // The fault answers in place of the login route, so even the right password gets 401. The body
    // stays empty and no text is put in its place.
    server.add_fault(Route::Login, Fault::answer(401, ""));
    ws::LoginResult unauthorised = ws::login(client, api, "clerk", "geheim");
    EXPECT_FALSE(unauthorised.accepted);
    EXPECT_EQ(unauthorised.status, 401);
    EXPECT_EQ(unauthorised.body, "");
}

// Status 200 alone does not make a login accepted. The answer must be a JSON object with a text
// jwt, and user, if present, must have the right types.
TEST_F(WebserviceTest, LoginWithUnusableBodyIsNotAccepted)
{
    struct Case {
        Fault fault;
        // True only when the body cannot be parsed at all. Parsed JSON of the wrong shape, such as
        // [1, 2], gives BadBody with this flag false.
        bool not_json;
        std::string what;
    };
    // An empty body counts as no JSON. For a nested member the description names the dotted path,
    // as in user.telephone, and a 200 with a usable jwt is still rejected when that member is a
    // number.
    const Case cases[] = {
        {Fault::not_json("Wartungsarbeiten"), true, "Die Antwort ist kein JSON"},
        {Fault::answer(200, ""), true, "Die Antwort ist kein JSON"},
        {Fault::answer(200, "[1, 2]"), false, "Die Antwort ist kein JSON-Objekt"},
        {Fault::missing("jwt"), false, "In der Antwort fehlt jwt"},
        {Fault::answer(200, R"({"jwt": 5})"), false, "In der Antwort ist jwt kein Text"},
        {Fault::answer(200, R"({"jwt": "t", "user": "clerk"})"), false, "In der Antwort ist user kein Objekt"},
        {Fault::answer(200, R"({"jwt": "t", "user": {"telephone": 761}})"), false,
         "In der Antwort ist user.telephone kein Text"},
    };
    for (const auto& c : cases) {
        server.add_fault(Route::Login, c.fault);
        ws::LoginResult r = ws::login(client, api, "clerk", "geheim");
        EXPECT_FALSE(r.accepted) << c.what;
        // The status stays 200 although the login failed, so callers have to go by accepted and
        // not by the status.
        EXPECT_EQ(r.status, 200) << c.what;
        ASSERT_TRUE(r.failure) << c.what;
        EXPECT_EQ(r.failure->kind, Kind::BadBody) << c.what;
        EXPECT_EQ(r.failure->not_json, c.not_json) << c.what;
        EXPECT_EQ(r.failure->description, c.what + " (url: " + api + "/api/auth/local)");
    }
}

// Only jwt is required. A missing user leaves the optional empty, and a member that is null is
// treated like one that is missing, whereas a member of the wrong type makes the login fail.
TEST_F(WebserviceTest, LoginUserAndItsMembersMayBeMissing)
{
    server.add_fault(Route::Login, Fault::answer(200, R"({"jwt": "t1"})"));
    ws::LoginResult without_user = ws::login(client, api, "clerk", "geheim");
    ASSERT_TRUE(without_user.accepted);
    EXPECT_EQ(without_user.jwt, "t1");
    EXPECT_FALSE(without_user.user);
    // The answer held nothing but the jwt, so an empty object is left once it is taken out.
    EXPECT_EQ(without_user.answer_without_jwt, "{}");

    server.add_fault(Route::Login, Fault::answer(200, R"({"jwt": "t2", "user": {"firstname": null, "lastname": "M"}})"));
    ws::LoginResult partial = ws::login(client, api, "clerk", "geheim");
    ASSERT_TRUE(partial.accepted);
    ASSERT_TRUE(partial.user);
    EXPECT_FALSE(partial.user->firstname);
    EXPECT_EQ(partial.user->lastname, "M");
    EXPECT_FALSE(partial.user->telephone);
}

TEST_F(WebserviceTest, LoginTimeoutAndNoAnswerAreTellApart)
{
    // The delay of ten seconds is far beyond the limits of quick_client(), so the login has to end
    // in a timeout.
    server.add_fault(Route::Login, Fault::slow(std::chrono::seconds(10)));
    HttpClient quick = quick_client();
    ws::LoginResult slow = ws::login(quick, api, "clerk", "geheim");
    EXPECT_FALSE(slow.accepted);
    ASSERT_TRUE(slow.failure);
    EXPECT_EQ(slow.failure->kind, Kind::Timeout);
    // No answer arrived, so there is no HTTP status to report and the field is 0.
    EXPECT_EQ(slow.status, 0);

    // Stopping comes last because the slow case needs a running server. With nothing listening on
    // the port, the connection is refused at once, and the ordinary client is enough.
    server.stop();
    ws::LoginResult down = ws::login(client, api, "clerk", "geheim");
    ASSERT_TRUE(down.failure);
    EXPECT_EQ(down.failure->kind, Kind::NoAnswer);
    EXPECT_EQ(down.failure->description, "Verbindung abgelehnt (url: " + api + "/api/auth/local)");
}

// ---- voucher registration ----

TEST(RegistrationBody, IsAsciiOnlyJsonWithLowerCaseEscapes)
{
    struct Case {
        std::string uuid, body;
    };
    const Case cases[] = {
        {voucher_uuid, R"({"data": {"QRCode": "0f8fad5b-d9cb-469f-a165-70867728950e", "Status": "g\u00fcltig"}})"},
        {"a\"b\\c", R"({"data": {"QRCode": "a\"b\\c", "Status": "g\u00fcltig"})" "}"},
        {"\n\t\x01\x7f", R"({"data": {"QRCode": "\n\t\u0001\u007f", "Status": "g\u00fcltig"}})"},
        {"é😀", R"({"data": {"QRCode": "\u00e9\ud83d\ude00", "Status": "g\u00fcltig"}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ws::registration_body(c.uuid), c.body);
}

TEST_F(WebserviceTest, RegistrationStoresTheVoucherAndGivesCreatedAt)
{
    // Differs from the voucher stored by SetUp, so finding it on the server afterwards proves that
    // this request stored it.
    const std::string uuid = "3b241101-e2bb-4255-8caf-4136c566a962";
    ws::Registration r = ws::register_voucher(client, api, token, uuid);
    ASSERT_TRUE(r.created_at) << (r.failure ? r.failure->description : "");
    EXPECT_FALSE(r.failure);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(std::regex_match(*r.created_at, timestamp_form)) << *r.created_at;

    auto stored = server.voucher(uuid);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, "gültig");
    // The creation time returned must be the server's own value, not one taken from the local
    // clock.
    EXPECT_EQ(stored->created_at, *r.created_at);

    auto recorded = server.requests();
    // One registration is one request: no lookup before it and no second attempt after it.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].body, ws::registration_body(uuid));
    EXPECT_EQ(recorded[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
}

// Covers refusals by status and answers with 200 but no usable createdAt. In both groups
// created_at stays empty and the HTTP status is kept.
TEST_F(WebserviceTest, RegistrationFailuresKeepStatusAndBody)
{
    struct Case {
        std::string name;
        // Without a fault the server answers by its own rules; the first case gets its 401 from
        // the wrong token alone.
        std::optional<Fault> fault;
        std::string token;
        Kind kind;
        long status;
        std::string description; // empty: only the start is checked
        // Empty means that the body is not compared, except in the case named "empty 401", where
        // emptiness is the expected result.
        std::string body;
    };
    const std::string url = api + "/api/qr-codes";
    const std::string unauthorised =
        R"({"data":null,"error":{"status":401,"name":"UnauthorizedError","message":"Missing or invalid credentials","details":{}}})";
    // Registration accepts 200 only, so 201 is an ErrorStatus even though it is a success code in
    // HTTP, and it has a wording of its own. An empty createdAt is rejected just like a missing
    // one.
    const Case cases[] = {
        {"invalid token", std::nullopt, "not-a-token", Kind::ErrorStatus, 401, "401 Client Error: Unauthorized for url: " + url,
         unauthorised},
        {"empty 401", Fault::answer(401, ""), token, Kind::ErrorStatus, 401, "401 Client Error: Unauthorized for url: " + url,
         ""},
        {"500", Fault::answer(500, "kaputt", "text/plain"), token, Kind::ErrorStatus, 500,
         "500 Server Error: Internal Server Error for url: " + url, "kaputt"},
        {"201 is not 200", Fault::answer(201, "{}"), token, Kind::ErrorStatus, 201,
         "Unerwarteter Status 201 Created (url: " + url + ")", "{}"},
        {"no createdAt", Fault::missing("data.attributes.createdAt"), token, Kind::BadBody, 200,
         "In der Antwort fehlt data.attributes.createdAt (url: " + url + ")", ""},
        {"no attributes", Fault::missing("data.attributes"), token, Kind::BadBody, 200,
         "In der Antwort fehlt data.attributes (url: " + url + ")", ""},
        {"empty createdAt", Fault::answer(200, R"({"data": {"attributes": {"createdAt": ""}}})"), token, Kind::BadBody, 200,
         "In der Antwort ist data.attributes.createdAt leer (url: " + url + ")", ""},
        {"not JSON", Fault::not_json("<html></html>"), token, Kind::BadBody, 200,
         "Die Antwort ist kein JSON (url: " + url + ")", "<html></html>"},
    };
    for (const auto& c : cases) {
        if (c.fault)
            server.add_fault(Route::Register, *c.fault);
        // A new uuid for each case, so that no case depends on what an earlier one may have
        // stored.
        ws::Registration r = ws::register_voucher(client, api, c.token, core::uuid4());
        EXPECT_FALSE(r.created_at) << c.name;
        // ASSERT leaves the whole test, so a missing failure ends the loop here instead of being
        // dereferenced below.
        ASSERT_TRUE(r.failure) << c.name;
        EXPECT_EQ(r.failure->kind, c.kind) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.failure->description, c.description) << c.name;
        // The cases with a removed member have bodies written by the server, which the table
        // leaves out; the name check keeps the one case where an empty body is itself the
        // expectation.
        if (!c.body.empty() || c.name == "empty 401") {
            EXPECT_EQ(r.body, c.body) << c.name;
        }
    }
}

// ---- voucher lookup ----

TEST_F(WebserviceTest, LookupGivesStatusAndUpdatedAt)
{
    ws::LookupResult valid = ws::lookup_voucher(client, api, token, voucher_uuid);
    ASSERT_TRUE(valid.lookup) << (valid.failure ? valid.failure->description : "");
    EXPECT_EQ(valid.lookup->status, "gültig");
    EXPECT_FALSE(valid.lookup->used());
    // A voucher that is not used is still a successful lookup: request_failed() tells about the
    // request and used() about the voucher.
    EXPECT_FALSE(valid.request_failed());

    // Marked in capitals to show that the status is passed on as the service spelt it, while
    // used() ignores the case.
    ASSERT_TRUE(server.mark_used(voucher_uuid, "VERWENDET"));
    ws::LookupResult used = ws::lookup_voucher(client, api, token, voucher_uuid);
    ASSERT_TRUE(used.lookup);
    EXPECT_EQ(used.lookup->status, "VERWENDET");
    EXPECT_TRUE(used.lookup->used());
    EXPECT_EQ(used.lookup->updated_at, server.voucher(voucher_uuid)->updated_at);
    // Timestamps of this form have fixed-width fields from year down to milliseconds, so comparing
    // them as text orders them by time. The right side is the updatedAt given to the voucher in
    // SetUp.
    EXPECT_GT(used.lookup->updated_at, std::string("2024-05-01T08:00:00.000Z"));
}

// Only the letter case is ignored. The whole word must match, so a trailing blank, a shorter or a
// longer word does not count as used.
TEST(LookupUsed, ComparesWithoutRegardToLetterCase)
{
    for (const char* s : {"verwendet", "VERWENDET", "Verwendet", "vErWeNdEt"})
        EXPECT_TRUE((ws::Lookup{s, ""}.used())) << s;
    for (const char* s : {"gültig", "verwendet ", "", "verwende", "verwendetx"})
        EXPECT_FALSE((ws::Lookup{s, ""}.used())) << s;
}

// Separates two groups of failure: a request that failed, by error status or an answer that is no
// JSON, and an answer that is JSON but lacks what this voucher needs. request_failed() is true for
// the first group only.
TEST_F(WebserviceTest, LookupFailuresOfTheRowAndOfTheRun)
{
    const std::string url = api + "/api/qr-codes/find-by-qrcode/" + voucher_uuid;
    struct Case {
        std::string name;
        std::optional<Fault> fault;
        std::string uuid;
        std::string token;
        Kind kind;
        bool request_failed;
        std::string description;
    };
    const std::string unknown_url = api + "/api/qr-codes/find-by-qrcode/unknown";
    // The 404 and 401 come from the uuid and the token, not from a fault. A 204 passes the status
    // check here, unlike the 201 in registration, and then fails because its empty body is no
    // JSON. The text "verwendet" on its own is valid JSON, so it counts as an answer of the wrong
    // shape and not as a failed request.
    const Case cases[] = {
        {"404", std::nullopt, "unknown", token, Kind::ErrorStatus, true, "404 Client Error: Not Found for url: " + unknown_url},
        {"401", std::nullopt, voucher_uuid, "x", Kind::ErrorStatus, true, "401 Client Error: Unauthorized for url: " + url},
        {"500", Fault::answer(500, "{}"), voucher_uuid, token, Kind::ErrorStatus, true,
         "500 Server Error: Internal Server Error for url: " + url},
        {"599", Fault::answer(599, "{}"), voucher_uuid, token, Kind::ErrorStatus, true,
         "599 Server Error: Internal Server Error for url: " + url},
        {"not JSON", Fault::not_json(), voucher_uuid, token, Kind::BadBody, true, "Die Antwort ist kein JSON (url: " + url + ")"},
        {"204 empty", Fault::answer(204, ""), voucher_uuid, token, Kind::BadBody, true,
         "Die Antwort ist kein JSON (url: " + url + ")"},
        {"no data", Fault::missing("data"), voucher_uuid, token, Kind::BadBody, false,
         "In der Antwort fehlt data (url: " + url + ")"},
        {"no attributes", Fault::missing("data.attributes"), voucher_uuid, token, Kind::BadBody, false,
         "In der Antwort fehlt data.attributes (url: " + url + ")"},
        {"no Status", Fault::missing("data.attributes.Status"), voucher_uuid, token, Kind::BadBody, false,
         "In der Antwort fehlt data.attributes.Status (url: " + url + ")"},
        {"Status not text", Fault::answer(200, R"({"data": {"attributes": {"Status": 1}}})"), voucher_uuid, token,
         Kind::BadBody, false, "In der Antwort ist data.attributes.Status kein Text (url: " + url + ")"},
        {"data not object", Fault::answer(200, R"({"data": [1]})"), voucher_uuid, token, Kind::BadBody, false,
         "In der Antwort ist data kein Objekt (url: " + url + ")"},
        {"answer not an object", Fault::answer(200, R"([{"data": {}}])"), voucher_uuid, token, Kind::BadBody, false,
         "Die Antwort ist kein JSON-Objekt (url: " + url + ")"},
        {"answer a text", Fault::answer(200, R"("verwendet")"), voucher_uuid, token, Kind::BadBody, false,
         "Die Antwort ist kein JSON-Objekt (url: " + url + ")"},
        {"used without updatedAt", Fault::answer(200, R"({"data": {"attributes": {"Status": "Verwendet"}}})"), voucher_uuid,
         token, Kind::BadBody, false, "In der Antwort fehlt data.attributes.updatedAt (url: " + url + ")"},
        {"used with updatedAt a number", Fault::answer(200, R"({"data": {"attributes": {"Status": "Verwendet", "updatedAt": 5}}})"),
         voucher_uuid, token, Kind::BadBody, false, "In der Antwort ist data.attributes.updatedAt kein Text (url: " + url + ")"},
    };
    for (const auto& c : cases) {
        // A queued fault is used up by the lookup that follows, so it does not spill over into the
        // next case.
        if (c.fault)
            server.add_fault(Route::Lookup, *c.fault);
        ws::LookupResult r = ws::lookup_voucher(client, api, c.token, c.uuid);
        EXPECT_FALSE(r.lookup) << c.name;
        ASSERT_TRUE(r.failure) << c.name;
        EXPECT_EQ(r.failure->kind, c.kind) << c.name;
        EXPECT_EQ(r.request_failed(), c.request_failed) << c.name;
        EXPECT_EQ(r.failure->description, c.description) << c.name;
    }
}

// updatedAt is needed only as the use date, so its absence leaves a valid voucher's lookup intact
// with an empty text. The same gap in a used voucher is a BadBody.
TEST_F(WebserviceTest, LookupOfAValidVoucherNeedsNoUpdatedAt)
{
    server.add_fault(Route::Lookup, Fault::missing("data.attributes.updatedAt"));
    ws::LookupResult r = ws::lookup_voucher(client, api, token, voucher_uuid);
    ASSERT_TRUE(r.lookup) << (r.failure ? r.failure->description : "");
    EXPECT_EQ(r.lookup->status, "gültig");
    EXPECT_EQ(r.lookup->updated_at, "");
}

// A used voucher whose updatedAt the service sends as null: an empty use date, as received.
TEST_F(WebserviceTest, LookupOfAUsedVoucherWithUpdatedAtNullGivesAnEmptyUseDate)
{
    // Null and missing differ for a used voucher: null is accepted as an empty date, missing is a
    // failure. For a valid voucher both give the empty text.
    for (const char* status : {"verwendet", "gültig"}) {
        SCOPED_TRACE(status);
        // The status is spliced into the JSON unescaped, which works because neither of the two
        // words contains a quote or a backslash.
        server.add_fault(Route::Lookup, Fault::answer(200, std::string(R"({"data": {"attributes": {"Status": ")") + status
                                                               + R"(", "updatedAt": null}}})"));
        ws::LookupResult r = ws::lookup_voucher(client, api, token, voucher_uuid);
        ASSERT_TRUE(r.lookup) << (r.failure ? r.failure->description : "");
        EXPECT_FALSE(r.failure);
        EXPECT_EQ(r.lookup->status, status);
        EXPECT_EQ(r.lookup->updated_at, "");
    }
}

// The slash, question mark, hash and percent sign are escaped so that none of them can end the
// segment or begin a query or fragment. In "../../auth/local" the dots stay, but each slash
// becomes %2F, so the value remains one segment under find-by-qrcode.
TEST_F(WebserviceTest, LookupSendsTheUuidAsOnePathSegment)
{
    // A value from the shared file must not reach another path of the service with the token.
    struct Case {
        const char* uuid;
        const char* target;
    } cases[] = {
        {"a b", "/api/qr-codes/find-by-qrcode/a%20b"},
        {"../../auth/local", "/api/qr-codes/find-by-qrcode/..%2F..%2Fauth%2Flocal"},
        {"x?y#z", "/api/qr-codes/find-by-qrcode/x%3Fy%23z"},
        {"50%", "/api/qr-codes/find-by-qrcode/50%25"},
    };
    for (const auto& c : cases) {
        server.clear_record();
        ws::LookupResult r = ws::lookup_voucher(client, api, token, c.uuid);
        ASSERT_TRUE(r.failure) << c.uuid;
        // The 404 is the ordinary answer for an unknown voucher, and the address in the
        // description shows the value in its escaped form.
        EXPECT_EQ(r.failure->description, "404 Client Error: Not Found for url: " + api + c.target);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].target, c.target);
    }
}

// ---- release record ----

TEST_F(WebserviceTest, ReleaseGivesTheTag)
{
    // The tag has to be set first: without it the server answers the release request with 404,
    // which the failure test below relies on.
    server.set_release_tag("1.2.1");
    ws::ReleaseResult r = ws::latest_release(client, api);
    ASSERT_TRUE(r.tag_name) << (r.failure ? r.failure->description : "");
    EXPECT_EQ(*r.tag_name, "1.2.1");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/api/v1/repos/Orvan/telva_dashboard_release/releases/latest");
    // latest_release() takes no token, and the request must not carry one over from elsewhere in
    // the client.
    EXPECT_FALSE(server.requests()[0].has_header("Authorization"));
}

// The tag is the one member needed, and it must be text: the number 2 is rejected, not converted.
TEST_F(WebserviceTest, ReleaseFailures)
{
    const std::string url = api + "/api/v1/repos/Orvan/telva_dashboard_release/releases/latest";
    struct Case {
        std::optional<Fault> fault;
        Kind kind;
        bool not_json;
        std::string description;
    };
    // The first case needs neither fault nor tag. The last body is valid JSON, a text on its own,
    // so not_json stays false and the shape is reported instead.
    const Case cases[] = {
        {std::nullopt, Kind::ErrorStatus, false, "404 Client Error: Not Found for url: " + url},
        {Fault::not_json("<html/>"), Kind::BadBody, true, "Die Antwort ist kein JSON (url: " + url + ")"},
        {Fault::answer(200, R"({"name": "x"})"), Kind::BadBody, false, "In der Antwort fehlt tag_name (url: " + url + ")"},
        {Fault::answer(200, R"({"tag_name": 2})"), Kind::BadBody, false,
         "In der Antwort ist tag_name kein Text (url: " + url + ")"},
        {Fault::answer(200, R"("1.0")"), Kind::BadBody, false, "Die Antwort ist kein JSON-Objekt (url: " + url + ")"},
    };
    for (const auto& c : cases) {
        if (c.fault)
            server.add_fault(Route::Release, *c.fault);
        ws::ReleaseResult r = ws::latest_release(client, api);
        EXPECT_FALSE(r.tag_name) << c.description;
        ASSERT_TRUE(r.failure) << c.description;
        EXPECT_EQ(r.failure->kind, c.kind) << c.description;
        EXPECT_EQ(r.failure->not_json, c.not_json) << c.description;
        EXPECT_EQ(r.failure->description, c.description);
    }
}

// ---- the token ----

TEST_F(WebserviceTest, TokenIsInNoDescription)
{
    // One fault for each way a request can go wrong: error statuses, unusable bodies, a closed
    // connection and a timeout. Descriptions may be shown to people, so the token must appear in
    // none of them.
    const Fault faults[] = {
        Fault::answer(401, "{}"), Fault::answer(404, "{}"), Fault::answer(500, "{}"),
        Fault::not_json(),        Fault::missing("data"),   Fault::missing("data.attributes"),
        Fault::close_connection(), Fault::slow(std::chrono::seconds(5)),
    };
    std::vector<std::string> descriptions;
    for (const Fault& f : faults) {
        SCOPED_TRACE(static_cast<int>(f.kind));
        HttpClient quick = quick_client(); // a fresh connection, which libcurl does not retry when closed
        // Each route needs its own copy of the fault, since the lookup uses up one and the
        // registration the other.
        server.add_fault(Route::Lookup, f);
        server.add_fault(Route::Register, f);
        ws::LookupResult lookup = ws::lookup_voucher(quick, api, token, voucher_uuid);
        ASSERT_TRUE(lookup.failure);
        descriptions.push_back(lookup.failure->description);
        ws::Registration reg = ws::register_voucher(quick, api, token, "11111111-1111-4111-8111-111111111111");
        ASSERT_TRUE(reg.failure);
        descriptions.push_back(reg.failure->description);
    }
    // Adds the last kind of failure, a server that cannot be reached, for both requests.
    server.stop();
    HttpClient quick = quick_client();
    descriptions.push_back(ws::lookup_voucher(quick, api, token, voucher_uuid).failure->description);
    descriptions.push_back(ws::register_voucher(quick, api, token, voucher_uuid).failure->description);

    // Eight faults with two requests each, plus the two after the stop, make 18. The count guards
    // against a loop that checks fewer descriptions than intended.
    ASSERT_EQ(descriptions.size(), 2 * std::size(faults) + 2);
    for (const auto& d : descriptions) {
        EXPECT_FALSE(d.empty());
        EXPECT_EQ(d.find(token), std::string::npos) << d;
        // Catches the header's text in a description even if the token itself were cut or changed.
        EXPECT_EQ(d.find("Bearer"), std::string::npos) << d;
    }
}

// A body is rewritten only when something in it is masked; otherwise it comes back byte for byte.
TEST(BodyWithoutToken, MasksATopLevelJwtAndKeepsEveryOtherBody)
{
    struct Case {
        std::string body, shown;
    };
    // A jwt that is a number or null is masked like a text. In ["jwt", "x"] the word is an element
    // and not a key, so nothing is hidden and the blank after the comma survives.
    const Case cases[] = {
        {R"({"jwt": "eyJ.geheim", "user": {"firstname": "Anna"}})", R"({"jwt":"***","user":{"firstname":"Anna"}})"},
        {R"({"user": {}, "jwt": 42})", R"({"user":{},"jwt":"***"})"},
        {R"({"jwt": null})", R"({"jwt":"***"})"},
        // Anything else stands as received, blanks and all.
        {R"({"error": "Unauthorized"})", R"({"error": "Unauthorized"})"},
        {R"(["jwt", "x"])", R"(["jwt", "x"])"},
        {"jwt=abc", "jwt=abc"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ws::body_without_token(c.body), c.shown) << c.body;
}

// answer_without_jwt drops the member, key included, where body_without_token() keeps the key and
// masks its value.
TEST_F(WebserviceTest, LoginTokenIsNotInTheAnswerLine)
{
    ws::LoginResult r = ws::login(client, api, "clerk", "geheim");
    ASSERT_TRUE(r.accepted);
    // An empty text is found at position 0 of any text, so an empty jwt would make the next check
    // fail for a misleading reason.
    ASSERT_FALSE(r.jwt.empty());
    EXPECT_EQ(r.answer_without_jwt.find(r.jwt), std::string::npos);
    EXPECT_EQ(r.answer_without_jwt.find("jwt"), std::string::npos);
}

} // namespace
