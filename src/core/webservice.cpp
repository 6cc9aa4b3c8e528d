#include "core/webservice.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <initializer_list>

namespace core::webservice {

namespace {

using Json = nlohmann::ordered_json;

const char* const release_path = "/api/v1/repos/Orvan/telva_dashboard_release/releases/latest";

Failure failure_of(const HttpResult& r)
{
    switch (r.kind) {
    case HttpResult::Kind::Timeout:
        return {Failure::Kind::Timeout, r.description};
    case HttpResult::Kind::Aborted:
        return {Failure::Kind::Aborted, r.description};
    case HttpResult::Kind::Answer:
        return {Failure::Kind::ErrorStatus, r.error_description(), r.response.status};
    case HttpResult::Kind::Failure:
        break;
    }
    return {Failure::Kind::NoAnswer, r.description};
}

Failure bad_body(const HttpResult& r, const std::string& what, bool not_json = false)
{
    Failure f{Failure::Kind::BadBody, what + " (url: " + r.url + ")", r.response.status};
    f.not_json = not_json;
    return f;
}

// Parses an answer's body; a failure when it is no JSON or not an object.
std::optional<Failure> parse_object(const HttpResult& r, Json& out)
{
    out = Json::parse(r.response.body, nullptr, false);
    if (out.is_discarded())
        return bad_body(r, "Die Antwort ist kein JSON", true);
    if (!out.is_object())
        return bad_body(r, "Die Antwort ist kein JSON-Objekt");
    return std::nullopt;
}

// Walks `path` of nested objects; on a missing member or a non-object on the way it names the
// member in `failure`. A null counts as missing.
const Json* member(const HttpResult& r, const Json& root, std::initializer_list<const char*> path,
                   std::optional<Failure>& failure)
{
    const Json* node = &root;
    std::string walked;
    for (const char* name : path) {
        if (!node->is_object()) {
            failure = bad_body(r, "In der Antwort ist " + walked + " kein Objekt");
            return nullptr;
        }
        walked += (walked.empty() ? "" : ".") + std::string(name);
        auto it = node->find(name);
        if (it == node->end() || it->is_null()) {
            failure = bad_body(r, "In der Antwort fehlt " + walked);
            return nullptr;
        }
        node = &*it;
    }
    return node;
}

std::optional<std::string> text_member(const HttpResult& r, const Json& root, std::initializer_list<const char*> path,
                                       std::optional<Failure>& failure)
{
    const Json* node = member(r, root, path, failure);
    if (!node)
        return std::nullopt;
    if (!node->is_string()) {
        std::string walked;
        for (const char* name : path)
            walked += (walked.empty() ? "" : ".") + std::string(name);
        failure = bad_body(r, "In der Antwort ist " + walked + " kein Text");
        return std::nullopt;
    }
    return node->get<std::string>();
}

// One code point from UTF-8; U+FFFD for a broken sequence.
char32_t next_code_point(std::string_view s, size_t& i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) {
            i += k;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    i += extra + 1;
    return cp;
}

// A JSON string as Python's json.dumps writes it: ASCII only, \u escapes with lower-case digits.
std::string json_string(std::string_view utf8)
{
    static const char hex[] = "0123456789abcdef";
    auto u_escape = [&](std::string& out, unsigned v) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(v >> shift) & 15];
    };
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = next_code_point(utf8, i);
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (cp >= 0x20 && cp < 0x7F) {
                out += static_cast<char>(cp);
            } else if (cp > 0xFFFF) {
                cp -= 0x10000;
                u_escape(out, 0xD800 + static_cast<unsigned>(cp >> 10));
                u_escape(out, 0xDC00 + static_cast<unsigned>(cp & 0x3FF));
            } else {
                u_escape(out, static_cast<unsigned>(cp));
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

std::string body_literal(std::string_view bytes)
{
    static const char hex[] = "0123456789abcdef";
    const bool has_single = bytes.find('\'') != std::string_view::npos;
    const bool has_double = bytes.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out = "b";
    out += quote;
    for (unsigned char c : bytes) {
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out += quote;
    return out;
}

LoginResult login(HttpClient& client, const std::string& api_url, const std::string& identifier,
                  const std::string& password)
{
    LoginResult out;
    HttpResult r = client.post_form(api_url + "/api/auth/local", {{"identifier", identifier}, {"password", password}});
    if (!r.answered()) {
        out.failure = failure_of(r);
        return out;
    }
    out.status = r.response.status;
    out.body = r.response.body;
    if (r.response.status != 200) {
        out.failure = failure_of(r);
        return out;
    }
    Json answer;
    if ((out.failure = parse_object(r, answer)))
        return out;
    std::optional<std::string> jwt = text_member(r, answer, {"jwt"}, out.failure);
    if (!jwt)
        return out;

    auto user_it = answer.find("user");
    if (user_it != answer.end() && !user_it->is_null()) {
        if (!user_it->is_object()) {
            out.failure = bad_body(r, "In der Antwort ist user kein Objekt");
            return out;
        }
        LoginUser user;
        for (auto [name, field] : {std::pair{"firstname", &user.firstname}, std::pair{"lastname", &user.lastname},
                                   std::pair{"telephone", &user.telephone}}) {
            auto it = user_it->find(name);
            if (it == user_it->end() || it->is_null())
                continue;
            if (!it->is_string()) {
                out.failure = bad_body(r, std::string("In der Antwort ist user.") + name + " kein Text");
                return out;
            }
            *field = it->get<std::string>();
        }
        out.user = user;
    }
    answer.erase("jwt");
    out.answer_without_jwt = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    out.jwt = *jwt;
    out.accepted = true;
    return out;
}

std::string registration_body(const std::string& voucher_uuid)
{
    return "{\"data\": {\"QRCode\": " + json_string(voucher_uuid) + ", \"Status\": " + json_string("gültig") + "}}";
}

Registration register_voucher(HttpClient& client, const std::string& api_url, const std::string& token,
                              const std::string& voucher_uuid)
{
    Registration out;
    HttpResult r = client.post_json(api_url + "/api/qr-codes", registration_body(voucher_uuid),
                                    {bearer(token), {"Content-Type", "application/json"}});
    if (!r.answered()) {
        out.failure = failure_of(r);
        return out;
    }
    out.status = r.response.status;
    out.body = r.response.body;
    if (r.response.status != 200) {
        out.failure = failure_of(r);
        return out;
    }
    Json answer;
    if ((out.failure = parse_object(r, answer)))
        return out;
    std::optional<std::string> created = text_member(r, answer, {"data", "attributes", "createdAt"}, out.failure);
    if (!created)
        return out;
    if (created->empty()) {
        out.failure = bad_body(r, "In der Antwort ist data.attributes.createdAt leer");
        return out;
    }
    out.created_at = *created;
    return out;
}

bool Lookup::used() const
{
    static const std::string_view word = "verwendet";
    if (status.size() != word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(status[i])) != word[i])
            return false;
    }
    return true;
}

bool LookupResult::request_failed() const
{
    if (!failure)
        return false;
    return failure->kind != Failure::Kind::BadBody || failure->not_json;
}

LookupResult lookup_voucher(HttpClient& client, const std::string& api_url, const std::string& token,
                            const std::string& voucher_uuid)
{
    LookupResult out;
    HttpResult r = client.get(api_url + "/api/qr-codes/find-by-qrcode/" + path_segment(voucher_uuid), {bearer(token)});
    if (!r.answered() || (r.response.status >= 400 && r.response.status < 600)) {
        out.failure = failure_of(r);
        return out;
    }
    Json answer = Json::parse(r.response.body, nullptr, false);
    if (answer.is_discarded()) {
        out.failure = bad_body(r, "Die Antwort ist kein JSON", true);
        return out;
    }
    Lookup lookup;
    std::optional<std::string> status = text_member(r, answer, {"data", "attributes", "Status"}, out.failure);
    if (!status)
        return out;
    lookup.status = *status;
    if (lookup.used()) {
        std::optional<std::string> updated = text_member(r, answer, {"data", "attributes", "updatedAt"}, out.failure);
        if (!updated)
            return out;
        lookup.updated_at = *updated;
    } else {
        // Not needed by the rule for other statuses, so its absence is no failure.
        const Json& attributes = answer.at("data").at("attributes");
        if (auto it = attributes.find("updatedAt"); it != attributes.end() && it->is_string())
            lookup.updated_at = it->get<std::string>();
    }
    out.lookup = lookup;
    return out;
}

ReleaseResult latest_release(HttpClient& client, const std::string& release_server)
{
    ReleaseResult out;
    HttpResult r = client.get(release_server + release_path, {});
    if (!r.answered() || r.response.status != 200) {
        out.failure = failure_of(r);
        return out;
    }
    Json answer;
    if ((out.failure = parse_object(r, answer)))
        return out;
    out.tag_name = text_member(r, answer, {"tag_name"}, out.failure);
    return out;
}

} // namespace core::webservice
