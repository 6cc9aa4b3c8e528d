#pragma once

// The requests to the collection service's web service and to the release server, and what their
// callers rely on in the answers.

#include "http_client.h"

#include <optional>
#include <string>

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
    long status = 0;         // for ErrorStatus
};

struct LoginUser {
    std::optional<std::string> firstname, lastname, telephone;
};
struct LoginResult {
    bool accepted = false;        // status 200 and a text jwt
    std::string jwt;
    std::optional<LoginUser> user; // absent when the answer had no user object
    std::optional<Failure> failure;
    long status = 0;
};
// POST api_url + "/api/auth/local", form fields identifier and password.
LoginResult login(HttpClient& client, const std::string& api_url, const std::string& identifier,
                  const std::string& password);

struct Registration {
    std::optional<std::string> created_at; // data.attributes.createdAt
    std::optional<Failure> failure;
    long status = 0;
};
// The body literal the voucher registration sends for a new voucher UUID.
std::string registration_body(const std::string& voucher_uuid);
// POST api_url + "/api/qr-codes" with the bearer token and a JSON body.
Registration register_voucher(HttpClient& client, const std::string& api_url, const std::string& token,
                              const std::string& voucher_uuid);

struct Lookup {
    std::string status;     // data.attributes.Status
    std::string updated_at; // data.attributes.updatedAt
};
struct LookupResult {
    std::optional<Lookup> lookup;
    std::optional<Failure> failure;
};
// GET api_url + "/api/qr-codes/find-by-qrcode/" + uuid; 400..599 is a failed request.
LookupResult lookup_voucher(HttpClient& client, const std::string& api_url, const std::string& token,
                            const std::string& voucher_uuid);

struct ReleaseResult {
    std::optional<std::string> tag_name;
    std::optional<Failure> failure;
};
// GET release_server + "/api/v1/repos/Orvan/telva_dashboard_release/releases/latest", no proxy.
ReleaseResult latest_release(HttpClient& client, const std::string& release_server);

} // namespace core::webservice
