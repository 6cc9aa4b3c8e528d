#pragma once

// The requests to the collection service's web service and to the release server, and what their
// callers rely on in the answers.

#include "http_client.h"

#include <optional>
#include <string>
#include <string_view>

namespace core::webservice {

// Why a request gave no usable result.
struct Failure {
    enum class Kind {
        Timeout,      // the time limit ran out
        NoAnswer,     // connection refused, name resolution, proxy, TLS, ...
        ErrorStatus,  // an answer with a status the caller counts as failed
        BadBody,      // not JSON, or a member the caller relies on is missing or of the wrong type
        Aborted,
    };
    Kind kind;
    std::string description; // fit for a console line; never contains the token
    long status = 0;         // for ErrorStatus (and BadBody: the answer's status)
    bool not_json = false;   // BadBody: the body is no JSON at all (as opposed to a missing member)
};

struct LoginUser {
    std::optional<std::string> firstname, lastname, telephone; // absent when missing or null
};
struct LoginResult {
    bool accepted = false;        // status 200 and a text jwt
    std::string jwt;
    std::optional<LoginUser> user; // absent when the answer had no user object
    std::optional<Failure> failure; // ErrorStatus for a refused login (any status but 200)
    long status = 0;               // 0 when no answer came
    std::string body;              // the answer's body as received
    // The answer object without `jwt` (a jwt member deeper down masked as "***"), as one line of
    // JSON, for the success console line.
    std::string answer_without_jwt;
};
// POST api_url + "/api/auth/local", form fields identifier and password.
LoginResult login(HttpClient& client, const std::string& api_url, const std::string& identifier,
                  const std::string& password);
// A login answer's body fit for the console. JSON with a `jwt` member at any depth (or a "jwt"
// key inside one of its texts) comes back as compact JSON with "***" for each token; in a body
// that is no JSON (cut off, or plain text) every value after a "jwt" key becomes "***". Every
// other body comes back unchanged.
std::string body_without_token(const std::string& body);

struct Registration {
    std::optional<std::string> created_at; // data.attributes.createdAt, a non-empty text
    // ErrorStatus for any status but 200; BadBody for a 200 answer without a usable createdAt.
    std::optional<Failure> failure;
    long status = 0;  // 0 when no answer came
    std::string body; // the answer's body as received (console::repr_bytes shows it)
};
// The body the voucher registration sends for a new voucher UUID:
// {"data": {"QRCode": "<uuid>", "Status": "g\u00fcltig"}}
std::string registration_body(const std::string& voucher_uuid);
// POST api_url + "/api/qr-codes" with the bearer token and a JSON body.
Registration register_voucher(HttpClient& client, const std::string& api_url, const std::string& token,
                              const std::string& voucher_uuid);

struct Lookup {
    std::string status;     // data.attributes.Status
    std::string updated_at; // data.attributes.updatedAt; always present when used() is true (empty for null)
    // Status equals "verwendet" in any letter case.
    bool used() const;
};
struct LookupResult {
    std::optional<Lookup> lookup;
    std::optional<Failure> failure;
    // The row's request failed (error status 400..599, no answer, time-out, abort, a body that is
    // no JSON): report it and go on with the next row. Any other failure is an answer without the
    // members the status rule needs, an error of the whole run.
    bool request_failed() const;
};
// GET api_url + "/api/qr-codes/find-by-qrcode/" + uuid; 400..599 is a failed request.
LookupResult lookup_voucher(HttpClient& client, const std::string& api_url, const std::string& token,
                            const std::string& voucher_uuid);

struct ReleaseResult {
    std::optional<std::string> tag_name;
    std::optional<Failure> failure; // ErrorStatus for any status but 200
};
// GET release_server + "/api/v1/repos/Orvan/telva_dashboard_release/releases/latest", no headers
// of our own. Pass a client made without configured proxies (HttpOptions::environment_proxies
// gives the system's own proxy settings).
ReleaseResult latest_release(HttpClient& client, const std::string& release_server);

} // namespace core::webservice
