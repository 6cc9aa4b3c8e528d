/*
 * Sends each request through the given HttpClient and reduces the answer to the members its caller
 * needs. Transport and status problems become a Failure in failure_of, unusable bodies in
 * bad_body; both are returned in the result, not thrown. login and register_voucher share
 * accepted_object, while lookup_voucher has its own checks because it lets more statuses through.
 * text_member then walks to the wanted member. The masking functions replace tokens in parsed JSON
 * and in plain text, and login and body_without_token use them for console output.
 */
#include "core/webservice.h"

#include "core/utf8.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <initializer_list>

namespace core::webservice {

namespace {

using Json = nlohmann::ordered_json;

// Joined to release_server without a separator, so a server given with a trailing slash yields a
// double slash.
const char* const release_path = "/api/v1/repos/Orvan/telva_dashboard_release/releases/latest";

// Expects a result the caller has already judged as failed: an Answer becomes ErrorStatus whatever
// its status. The other kinds leave the status at 0.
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

// not_json has to be set where parsing itself failed, because LookupResult::request_failed uses it
// to tell a failed row from an error of the whole run.
Failure bad_body(const HttpResult& r, const std::string& what, bool not_json = false)
{
    Failure f{Failure::Kind::BadBody, what + " (url: " + r.url + ")", r.response.status};
    f.not_json = not_json;
    return f;
}

// Parses an answer's body; a failure when it is no JSON or not an object.
std::optional<Failure> parse_object(const HttpResult& r, Json& out)
{
    // No callback and no exceptions: broken input comes back as a discarded value, which has to be
    // tested before the value is used.
    out = Json::parse(r.response.body, nullptr, false);
    if (out.is_discarded())
        return bad_body(r, "Die Antwort ist kein JSON", true);
    if (!out.is_object())
        return bad_body(r, "Die Antwort ist kein JSON-Objekt");
    return std::nullopt;
}

// For a result that keeps the answer's status and body: sets them when an answer came, and the
// failure for no answer, a status but 200 or a body that is no JSON object; true with the object
// in `answer` otherwise.
template <class Result>
bool accepted_object(const HttpResult& r, Result& out, Json& answer)
{
    // Copied before the checks, so a refusal with status 400 still reaches the caller with its
    // status and body.
    if (r.answered()) {
        out.status = r.response.status;
        out.body = r.response.body;
    }
    if (!r.answered() || r.response.status != 200) {
        out.failure = failure_of(r);
        return false;
    }
    out.failure = parse_object(r, answer);
    return !out.failure;
}

// Walks `path` of nested objects; on a missing member or a non-object on the way it names the
// member in `failure`. A null counts as missing.
const Json* member(const HttpResult& r, const Json& root, std::initializer_list<const char*> path,
                   std::optional<Failure>& failure)
{
    // `walked` holds the names passed so far. If "data" is a text, the step to "attributes"
    // reports data as no object; if data.attributes is null, that full name is reported as
    // missing.
    const Json* node = &root;
    std::string walked;
    for (const char* name : path) {
        if (!node->is_object()) {
            failure = bad_body(r, walked.empty() ? std::string("Die Antwort ist kein JSON-Objekt")
                                                 : "In der Antwort ist " + walked + " kein Objekt");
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
    // Points into `root`, so it is valid only while root lives and the member stays in place.
    return node;
}

// Leaves `failure` untouched on success and returns a copy of the text. An empty text counts as
// present; a caller that cannot use one has to test for it.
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

// A JSON string in ASCII alone: everything outside printable ASCII as \u escapes with lower-case
// hex digits (a surrogate pair beyond U+FFFF), a byte that is not UTF-8 as \ufffd.
std::string json_string(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    // Four digits from the highest down: 0xFC gives 0, 0, f, c.
    auto u_escape = [&](std::string& out, unsigned v) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(v >> shift) & 15];
    };
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        const size_t len = utf8::next_code_point(text, i, cp);
        if (len == 0) {
            // Overwrites what a failed decoding may have left in cp. Moving on by a single byte
            // keeps valid characters that follow a cut-off sequence.
            cp = 0xFFFD;
            ++i;
        } else {
            i += len;
        }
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
                // The 20 bits left after the subtraction are split into two halves of ten: U+1F600
                // leaves 0xF600, which gives 0xD83D and 0xDE00.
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

// Has to stay free of quotes and backslashes, since mask_token_text puts it between quotes without
// escaping it.
const std::string masked = "***";

// In text that is no JSON: every value after a "jwt" key (also with the quotes escaped, as in JSON
// kept inside a text) becomes "***".
std::string mask_token_text(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::string out;
    // Everything before i has been copied or masked. Each branch keeps this by appending from i
    // and then moving i past what it handled.
    std::size_t i = 0;
    for (;;) {
        const std::size_t key = text.find("jwt", i);
        if (key == std::string_view::npos) {
            out.append(text.substr(i));
            return out;
        }
        // Inside a JSON text the key's opening quote has a backslash before it, two places ahead
        // of the name. The closing quote and the value's quotes are then expected in the same
        // form.
        const bool escaped = key >= 2 && text[key - 2] == '\\';
        const std::string_view quote = escaped ? "\\\"" : "\"";
        std::size_t at = key + 3;
        // A key such as "jwt_id", or the bare word in prose, is copied and the search resumes
        // behind it.
        if (key == 0 || text[key - 1] != '"' || text.substr(at, quote.size()) != quote) {
            out.append(text.substr(i, at - i));
            i = at;
            continue;
        }
        at += quote.size();
        while (at < text.size() && blank(text[at]))
            ++at;
        // Without a colon the quoted word is a value, not a key, and is kept.
        if (at >= text.size() || text[at] != ':') {
            out.append(text.substr(i, at - i));
            i = at;
            continue;
        }
        ++at;
        while (at < text.size() && blank(text[at]))
            ++at;
        out.append(text.substr(i, at - i));
        std::size_t end = at;
        if (text.substr(at, quote.size()) == quote) {
            // A quoted value, perhaps cut off: up to its closing quote or the end.
            end = at + quote.size();
            if (escaped) {
                end = text.find(quote, end);
                end = end == std::string_view::npos ? text.size() : end + quote.size();
            } else {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the value. In a text cut off after a backslash this step passes the end, and the
                // minimum below brings it back.
                while (end < text.size() && text[end] != '"')
                    end += text[end] == '\\' ? 2 : 1;
                end = std::min(text.size(), end + 1);
            }
        } else {
            // An unquoted value ends at a blank, comma or closing bracket, so "jwt": null} becomes
            // "jwt": "***"}.
            while (end < text.size() && !blank(text[end]) && text[end] != ',' && text[end] != '}' && text[end] != ']')
                ++end;
        }
        // Where nothing follows the colon there is no value to mask. i has still moved past the
        // key, so the loop advances.
        if (end > at)
            out.append(quote).append(masked).append(quote);
        i = end;
    }
}

// Every jwt member at any depth, and a "jwt" key in any text value; true when something changed.
bool mask_token_members(Json& value)
{
    bool changed = false;
    if (value.is_object()) {
        for (auto& [name, member] : value.items()) {
            // The value is replaced whatever its type, so a whole object under this key disappears
            // too.
            if (name == "jwt") {
                member = masked;
                changed = true;
            } else {
                // The call has to stand left of ||: the other way round, members after the first
                // hit would be skipped and keep their tokens.
                changed = mask_token_members(member) || changed;
            }
        }
    } else if (value.is_array()) {
        for (Json& item : value)
            changed = mask_token_members(item) || changed;
    } else if (value.is_string()) {
        // A text may itself hold JSON. Parsing has removed one level of escaping, so its keys
        // usually appear here with plain quotes.
        std::string text = mask_token_text(value.get_ref<const std::string&>());
        if (text != value.get_ref<const std::string&>()) {
            value = std::move(text);
            changed = true;
        }
    }
    return changed;
}

} // namespace

// accepted and jwt are set at the very end, so a malformed user object makes the login fail even
// when the answer held a usable jwt.
LoginResult login(HttpClient& client, const std::string& api_url, const std::string& identifier,
                  const std::string& password)
{
    LoginResult out;
    HttpResult r = client.post_form(api_url + "/api/auth/local", {{"identifier", identifier}, {"password", password}});
    Json answer;
    if (!accepted_object(r, out, answer))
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
        // Filled apart from `out` and stored after all three fields have passed, so a failure
        // never leaves a half-filled user behind.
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
    // text_member returned a copy, so `jwt` survives the removal of the member.
    answer.erase("jwt");
    mask_token_members(answer); // a token elsewhere in the answer is not printed either
    // An indent of -1 keeps the JSON on one line; with the replace handler, invalid UTF-8 does not
    // make dump throw.
    out.answer_without_jwt = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    out.jwt = *jwt;
    out.accepted = true;
    return out;
}

std::string body_without_token(const std::string& body)
{
    Json answer = Json::parse(body, nullptr, false);
    if (answer.is_discarded())
        return mask_token_text(body);
    // Masks `answer` in place. Without a hit the received string is returned, which keeps its
    // spacing and escapes; {"a": {"jwt": "x"}} comes back as {"a":{"jwt":"***"}}.
    if (!mask_token_members(answer))
        return body;
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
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
    Json answer;
    if (!accepted_object(r, out, answer))
        return out;
    std::optional<std::string> created = text_member(r, answer, {"data", "attributes", "createdAt"}, out.failure);
    if (!created)
        return out;
    // text_member lets an empty text through, but created_at promises a non-empty one.
    if (created->empty()) {
        out.failure = bad_body(r, "In der Antwort ist data.attributes.createdAt leer");
        return out;
    }
    out.created_at = *created;
    return out;
}

// The length test keeps the index within both texts: "Verwendet" matches, "verwendet " with a
// blank does not. The cast matters because tolower is undefined for negative char values other
// than EOF.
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
    // A 404 gives true. The body {"data": null} gives BadBody with not_json false, hence false.
    return failure->kind != Failure::Kind::BadBody || failure->not_json;
}

LookupResult lookup_voucher(HttpClient& client, const std::string& api_url, const std::string& token,
                            const std::string& voucher_uuid)
{
    LookupResult out;
    HttpResult r = client.get(api_url + "/api/qr-codes/find-by-qrcode/" + path_segment(voucher_uuid), {bearer(token)});
    // Other statuses, such as 201, go on to the body, which then decides.
    if (!r.answered() || (r.response.status >= 400 && r.response.status < 600)) {
        out.failure = failure_of(r);
        return out;
    }
    // An array or a plain value passes this parse; member() then reports that the answer is no
    // object.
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
    // at() finds both members, since text_member has just walked the same path.
    const Json& attributes = answer.at("data").at("attributes");
    const auto updated_at = attributes.find("updatedAt");
    // The null has to be caught before text_member is asked, which would report it as missing.
    if (lookup.used() && updated_at != attributes.end() && updated_at->is_null()) {
        // Taken as received: an empty use date rather than a failed cycle.
        lookup.updated_at.clear();
    } else if (lookup.used()) {
        std::optional<std::string> updated = text_member(r, answer, {"data", "attributes", "updatedAt"}, out.failure);
        if (!updated)
            return out;
        lookup.updated_at = *updated;
    } else {
        // Not needed by the rule for other statuses, so its absence is no failure.
        if (updated_at != attributes.end() && updated_at->is_string())
            lookup.updated_at = updated_at->get<std::string>();
    }
    // Stored only now, so a result never holds both a lookup and a failure.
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
    // Sets either tag_name or failure, never both; an empty tag passes as a text.
    out.tag_name = text_member(r, answer, {"tag_name"}, out.failure);
    return out;
}

} // namespace core::webservice
