/*
 * Sends GET and POST requests through libcurl and reports answers, timeouts, aborts and other
 * failures as an HttpResult. The public methods build a body and hand over to Impl::perform, which
 * checks the headers, runs transfer once per hop and decides on redirects. transfer sets up the
 * one easy handle afresh and drives it through the multi handle, while the callbacks fill the
 * shared `response`. describe_failure then reads what that transfer left in the easy handle and
 * errbuf. Because this state is shared, requests on one client must run one after another; abort
 * is the call meant to come in meanwhile.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace core {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    // The cast matters: tolower is undefined for negative values, which bytes above 127 have where
    // char is signed.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && lower(a) == lower(b);
}

// A text of blanks alone gives an empty string, because b runs up to e and the second loop has
// nothing to do.
std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// Characters that may stand in a URL as they are (the reserved and unreserved characters and "%");
// every other byte is percent-encoded before sending, so that a stray blank in a voucher UUID
// cannot break the request line.
bool url_safe(unsigned char c)
{
    // strchr also finds the terminating zero, so a zero byte would pass as allowed; percent_encode
    // tests for it first. Since "%" passes, "a b%20c" becomes "a%20b%20c" and the existing escape
    // is not encoded twice.
    return std::isalnum(c) || std::strchr("-._~!#$%&'()*+,/:;=?@[]", c) != nullptr;
}

bool unreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Percent-encodes every byte that keep() refuses; a blank becomes "+" when blank_as_plus.
template <typename Keep>
std::string percent_encode(std::string_view s, Keep keep, bool blank_as_plus = false)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    // Read as unsigned so that c >> 4 stays within 0 to 15 and indexes the hex digits. The letter
    // ü, in UTF-8 the bytes C3 BC, becomes %C3%BC.
    for (unsigned char c : s) {
        if (c != 0 && keep(c)) {
            out += static_cast<char>(c);
        } else if (blank_as_plus && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string requote(std::string_view url)
{
    return percent_encode(url, url_safe);
}

// application/x-www-form-urlencoded: letters, digits and "-._~" as they are, a blank as "+",
// every other byte as %XX with upper-case hex digits.
std::string form_escape(std::string_view s)
{
    // "a b&c" becomes "a+b%26c", so a value cannot be mistaken for the separators that post_form
    // puts between fields.
    return percent_encode(s, unreserved, true);
}

std::string scheme_of(std::string_view url)
{
    auto pos = url.find("://");
    return pos == std::string_view::npos ? std::string() : lower(url.substr(0, pos));
}

std::string host_of(std::string_view url)
{
    auto pos = url.find("://");
    std::string_view rest = pos == std::string_view::npos ? url : url.substr(pos + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    // An IPv6 address has colons of its own, so it is cut at the bracket: "[::1]:8443" gives
    // "[::1]". With no closing bracket, npos + 1 wraps to 0 and the result is empty.
    if (!rest.empty() && rest.front() == '[')
        return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

// A proxy URL as it may be shown: without user name and password.
std::string proxy_for_display(std::string_view proxy)
{
    auto pos = proxy.find("://");
    size_t start = pos == std::string_view::npos ? 0 : pos + 3;
    auto end = proxy.find_first_of("/?#", start);
    auto at = proxy.rfind('@', end == std::string_view::npos ? proxy.size() : end);
    if (at == std::string_view::npos || at < start)
        return std::string(proxy);
    return std::string(proxy.substr(0, start)) + std::string(proxy.substr(at + 1));
}

// Whole seconds are shown as such: 30000 gives "30 s", 1500 gives "1500 ms".
std::string limit_text(std::chrono::milliseconds ms)
{
    if (ms.count() % 1000 == 0)
        return std::to_string(ms.count() / 1000) + " s";
    return std::to_string(ms.count()) + " ms";
}

// A line break in a name or value would start another header line. The zero byte needs its own
// search, as the C string given to find_first_of ends at the first one; it would also cut the line
// handed to libcurl short.
bool has_line_break(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

void global_init()
{
    static std::once_flag once;
    // If the lambda throws, the flag stays unset and the next client tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl konnte nicht initialisiert werden");
    });
}

// Owns the header lines. libcurl does not copy the list set as CURLOPT_HTTPHEADER, so the object
// has to live until the transfer has ended.
struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    void add(const std::string& line)
    {
        // On failure curl_slist_append returns null and leaves the old list intact, so `list` is
        // replaced on success alone and the destructor can still free it.
        if (curl_slist* next = curl_slist_append(list, line.c_str()))
            list = next;
        else
            throw std::bad_alloc();
    }
};

// Redirects followed per request: the first request and 30 more may go out, and a redirect in the
// 31st answer is an error.
constexpr int max_redirects = 30;

// Scheme, host and port of a URL as libcurl reads them (the port filled in where the URL has none).
std::optional<std::array<std::string, 3>> server_of(const std::string& url)
{
    // Parsed by libcurl itself, so that the comparison sees the same host as the connection will.
    // From here on each path reaches curl_url_cleanup.
    CURLU* parsed = curl_url();
    if (!parsed)
        return std::nullopt;
    std::optional<std::array<std::string, 3>> out;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        std::array<std::string, 3> parts;
        bool ok = true;
        const CURLUPart names[] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
        for (std::size_t i = 0; i < 3 && ok; ++i) {
            char* part = nullptr;
            ok = curl_url_get(parsed, names[i], &part, CURLU_DEFAULT_PORT) == CURLUE_OK && part;
            if (ok)
                parts[i] = lower(part);
            // Also reached when the part could not be read; curl_free accepts null.
            curl_free(part);
        }
        if (ok)
            out = parts;
    }
    curl_url_cleanup(parsed);
    return out;
}

// Only the same scheme, host and port: never from https to http, never to another machine.
bool same_server(const std::string& from, const std::string& to)
{
    const auto a = server_of(from);
    const auto b = server_of(to);
    // A URL that cannot be parsed matches nothing, so the redirect is refused.
    return a && b && *a == *b;
}

} // namespace

// Stands in for a missing reason phrase, which perform fills in; an unlisted status gives an empty
// text.
std::string standard_reason(long status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a Teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
    }
}

std::string HttpResult::error_description() const
{
    // Without an answer there is no status, so the text that perform stored is used. Otherwise it
    // is built from status and reason, such as "404 Client Error: Not Found for url: ...".
    if (!answered())
        return description;
    const long code = response.status;
    if (code >= 400 && code < 500)
        return std::to_string(code) + " Client Error: " + response.reason + " for url: " + url;
    if (code >= 500 && code < 600)
        return std::to_string(code) + " Server Error: " + response.reason + " for url: " + url;
    // Reached by statuses outside 400 to 599, for callers that expected a different one, say 200
    // instead of 204.
    return "Unerwarteter Status " + std::to_string(code) + " " + response.reason + " (url: " + url + ")";
}

// Escapes the slash too: "a/b" becomes "a%2Fb" and stays one segment. requote leaves the result
// alone later, because it lets "%" through.
std::string path_segment(std::string_view text)
{
    return percent_encode(text, unreserved);
}

// Adds no check of its own; perform refuses a token that contains a line break or a zero byte.
std::pair<std::string, std::string> bearer(const std::string& token)
{
    return {"Authorization", "Bearer " + token};
}

struct HttpClient::Impl {
    Proxies proxies;
    HttpOptions options;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // Atomic because abort may set it from another thread while a transfer runs. Nothing sets it
    // back, so a client once aborted answers later requests with Aborted.
    std::atomic<bool> aborted{false};
    // libcurl writes here during a transfer through the pointer set in transfer, so it must live
    // as long as the easy handle uses it.
    char errbuf[CURL_ERROR_SIZE] = {};

    // The answer being received.
    HttpResponse response;

    Impl(Proxies p, HttpOptions o) : proxies(std::move(p)), options(o)
    {
        global_init();
        easy = curl_easy_init();
        multi = curl_multi_init();
        // The destructor does not run when a constructor throws, so whichever handle was created
        // is freed by hand.
        if (!easy || !multi) {
            if (easy)
                curl_easy_cleanup(easy);
            if (multi)
                curl_multi_cleanup(multi);
            throw std::runtime_error("libcurl konnte nicht initialisiert werden");
        }
        // The multi handle owns the connection cache, so it outlives single transfers.
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 4L);
    }

    ~Impl()
    {
        // transfer takes the easy handle out of the multi handle before it returns, so both can be
        // freed separately here.
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
    }

    // Called for each piece as it arrives, hence the append. Returning a number other than the
    // bytes given would make libcurl end the transfer with a write error.
    static size_t on_body(char* data, size_t size, size_t n, void* self)
    {
        static_cast<Impl*>(self)->response.body.append(data, size * n);
        return size * n;
    }

    // libcurl passes one header line per call, without a terminating zero, so the length has to
    // come from size * n.
    static size_t on_header(char* data, size_t size, size_t n, void* self)
    {
        auto* impl = static_cast<Impl*>(self);
        std::string_view line(data, size * n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            // Each status line starts a new answer (interim answers, proxy tunnels, redirects).
            impl->response.headers.clear();
            impl->response.reason.clear();
            auto first = line.find(' ');
            // Passes npos on instead of searching from npos + 1, which would wrap to 0. In
            // "HTTP/1.1 404 Not Found" the blanks are at 8 and 12 and the reason is "Not Found";
            // "HTTP/2 200" has no second blank and leaves it empty.
            auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
            if (second != std::string_view::npos)
                impl->response.reason = trim(line.substr(second + 1));
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // Split at the first colon, so a value such as a URL keeps its own. Repeated headers
            // stay separate entries in order of arrival; the blank line that ends the headers has
            // no colon and is passed over.
            impl->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
        }
        return size * n;
    }

    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // A result other than 0 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which perform
        // reports as Aborted.
        return static_cast<Impl*>(self)->aborted.load() ? 1 : 0;
    }

    // Empty when no proxy is configured for the scheme; transfer then decides between a direct
    // connection and the environment's proxies.
    std::string proxy_for(const std::string& url) const
    {
        auto it = proxies.find(scheme_of(url));
        return it == proxies.end() ? std::string() : it->second;
    }

    HttpResult perform(const std::string& raw_url, const std::string* post_body, const Headers& headers,
                       const std::string& default_content_type);
    // One request and its answer into `response`, no redirect followed.
    CURLcode transfer(const std::string& url, const std::string* post_body, const Headers& headers,
                      const std::string& default_content_type, const std::string& proxy);

    std::string describe_failure(CURLcode code, const std::string& url, const std::string& proxy) const;
};

HttpResult HttpClient::Impl::perform(const std::string& raw_url, const std::string* post_body,
                                     const Headers& headers, const std::string& default_content_type)
{
    HttpResult result;
    result.url = requote(raw_url);
    if (aborted) {
        result.kind = HttpResult::Kind::Aborted;
        result.description = "Anfrage abgebrochen (url: " + result.url + ")";
        return result;
    }

    for (const auto& [name, value] : headers) {
        // A colon in the name would move the border between name and value, so it is refused like
        // a line break. The check comes before anything is sent.
        if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos) {
            result.kind = HttpResult::Kind::Failure;
            // Never echo the value: it may be the token.
            result.description = "Ungültiger Header (Zeilenumbruch, Steuerzeichen oder leerer Name) (url: " +
                                 result.url + ")";
            return result;
        }
    }

    // Redirects are followed here, not by libcurl, so that the form with the password and the
    // token never go to a server other than the one configured.
    const std::string* body = post_body;
    // Each round is one request. The loop ends by a return: abort, failure, an answer that is no
    // redirect, too many redirects, or a refused target.
    for (int redirects = 0;; ++redirects) {
        const std::string proxy = proxy_for(result.url);
        const CURLcode code = transfer(result.url, body, headers, default_content_type, proxy);
        // The flag is tested as well, so an abort that arrives just as the transfer finishes still
        // wins and the answer is dropped.
        if (code == CURLE_ABORTED_BY_CALLBACK || aborted) {
            result.kind = HttpResult::Kind::Aborted;
            result.description = "Anfrage abgebrochen (url: " + result.url + ")";
            return result;
        }
        if (code != CURLE_OK) {
            result.kind = code == CURLE_OPERATION_TIMEDOUT ? HttpResult::Kind::Timeout : HttpResult::Kind::Failure;
            result.description = describe_failure(code, result.url, proxy);
            return result;
        }
        // on_header stores the reason but not the status; that comes from libcurl once the
        // transfer is over.
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        const long status = response.status;
        char* location = nullptr;
        // CURLINFO_REDIRECT_URL is the Location already resolved to an absolute URL, and is filled
        // in although libcurl does not follow it. A 302 without Location leaves it null and is
        // handed to the caller as an ordinary answer.
        const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
                              && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location;
        if (!redirect) {
            result.kind = HttpResult::Kind::Answer;
            if (response.reason.empty())
                response.reason = standard_reason(status); // HTTP/2 has no reason phrase
            result.response = std::move(response);
            return result;
        }
        // Copied at once: the pointer belongs to the easy handle and does not survive its reset in
        // the next transfer.
        const std::string next = location;
        if (redirects == max_redirects) {
            result.kind = HttpResult::Kind::Failure;
            result.description = "Zu viele Weiterleitungen (url: " + result.url + ")";
            return result;
        }
        if (!same_server(result.url, next)) {
            result.kind = HttpResult::Kind::Failure;
            result.description = "Weiterleitung zu einem anderen Server abgelehnt: " + next;
            return result;
        }
        // As browsers do: 307 and 308 repeat the request as it was, the others fetch the new place.
        if (status != 307 && status != 308)
            body = nullptr;
        // The result carries the address last asked, so later messages and the next same_server
        // check refer to this hop, not to the first one.
        result.url = next;
    }
}

CURLcode HttpClient::Impl::transfer(const std::string& url, const std::string* post_body, const Headers& headers,
                                    const std::string& default_content_type, const std::string& proxy)
{
    CurlSlist header_list;
    bool has_content_type = false;
    for (const auto& [name, value] : headers) {
        // A Content-Type from the caller, in whatever case, takes precedence; sending the default
        // too would give the header twice.
        if (iequals(name, "Content-Type"))
            has_content_type = true;
        // "Name;" is how libcurl sends a header with an empty value.
        header_list.add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (post_body && !has_content_type && !default_content_type.empty())
        header_list.add("Content-Type: " + default_content_type);
    // A name with a colon and nothing after it tells libcurl to leave out a header it would add
    // itself, unlike the "Name;" form above.
    if (post_body)
        header_list.add("Expect:"); // no 100-continue round trip

    // Clears what the previous hop or request left, since on_body appends. errbuf is emptied too,
    // because libcurl may fail without writing to it and describe_failure would show an old text.
    response = HttpResponse{};
    errbuf[0] = '\0';
    curl_easy_reset(easy); // keeps the connection cache of the multi handle

    // Set again in full after each reset. libcurl copies string options like this one, but not the
    // body or the header list.
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    // Other schemes, such as file, fail with CURLE_UNSUPPORTED_PROTOCOL, which becomes the message
    // about an invalid address.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count()));
    // Counts for one transfer, so each redirect starts a new limit: with 30 s, a request with two
    // redirects may take up to 90 s. To libcurl 0 means no limit here, and its own default for the
    // connect limit.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.overall_limit.count()));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host in the URL; the option above checks
    // who signed it.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    // Uses the certificate authorities in the Windows store.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    // A configured proxy goes first. With environment_proxies off, an empty NOPROXY keeps a
    // no_proxy variable from bypassing it; with it on, that variable still counts. Without a
    // configured proxy, libcurl looks at the environment unless the empty string below forbids it.
    if (!proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
        if (!options.environment_proxies)
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    } else if (!options.environment_proxies) {
        curl_easy_setopt(easy, CURLOPT_PROXY, ""); // "" also overrides http_proxy and friends
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // Despite its name, 0 switches progress reports on; without it on_progress would not be
    // called.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    if (post_body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The explicit size lets a body contain zero bytes. libcurl keeps just the pointer to the
        // data, so the caller's string must stay unchanged until the transfer is over.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post_body->data());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (header_list.list)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.list);

    // The multi interface lets abort() wake the wait at once instead of at the next progress tick.
    CURLcode code = CURLE_OK;
    bool done = false;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        done = true;
    }
    while (!done) {
        int running = 0;
        // Does what can be done without waiting. The finished transfer is reported through the
        // message queue below, not through the return value.
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                // The result is copied now, as the message is not valid after
                // curl_multi_remove_handle.
                code = msg->data.result;
                done = true;
            }
        }
        if (done)
            break;
        // Tested between working and waiting. An abort that comes after this test is not lost: a
        // wakeup sent before the poll makes that poll return at once.
        if (aborted) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Sleeps until there is traffic, a libcurl timer is due, abort wakes it or a second has
        // passed.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Reached however the loop ended, so the easy handle is free to be reset and added again.
    curl_multi_remove_handle(multi, easy);
    return code;
}

// Has to run before the next transfer, which clears errbuf and the details in the easy handle.
std::string HttpClient::Impl::describe_failure(CURLcode code, const std::string& url, const std::string& proxy) const
{
    const std::string at = " (url: " + url + ")";
    const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    const std::string shown_proxy = proxy_for_display(proxy);
    long connect_code = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    // Tested before the code, because a refused tunnel may come with a general error code. The
    // value is 0 when no CONNECT was answered; 407, for instance, means that the proxy wants a
    // login.
    if (!proxy.empty() && connect_code >= 300)
        return "Proxy-Fehler: " + shown_proxy + " verweigert den Tunnel mit Status " + std::to_string(connect_code) + at;

    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: {
        // Nothing sent yet: the connection (or its TLS handshake) never came about. The connect
        // time cannot tell this, as it is zero for a reused connection.
        long request_size = 0;
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
        if (request_size == 0)
            return "Zeitüberschreitung: keine Verbindung innerhalb von " + limit_text(options.connect_limit) + at;
        return "Zeitüberschreitung: keine vollständige Antwort innerhalb von " + limit_text(options.overall_limit) + at;
    }
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Rechnername nicht auflösbar: " + host_of(url) + at;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "Proxy-Rechnername nicht auflösbar: " + shown_proxy + at;
    case CURLE_COULDNT_CONNECT: {
        long os_errno = 0;
        // Tells a refused connection from an unreachable network; with other values, or none, the
        // general wording stays.
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
        std::string what = "Keine Verbindung";
#ifdef _WIN32
        if (os_errno == WSAECONNREFUSED)
            what = "Verbindung abgelehnt";
        else if (os_errno == WSAENETUNREACH || os_errno == WSAEHOSTUNREACH)
            what = "Netzwerk nicht erreichbar";
#else
        if (os_errno == ECONNREFUSED)
            what = "Verbindung abgelehnt";
        else if (os_errno == ENETUNREACH || os_errno == EHOSTUNREACH)
            what = "Netzwerk nicht erreichbar";
#endif
        // With a proxy the failed connection was the one to the proxy, so that is the address to
        // name.
        if (!proxy.empty())
            return what + " zum Proxy " + shown_proxy + at;
        return what + at;
    }
    case CURLE_PEER_FAILED_VERIFICATION:
        return "TLS-Fehler: Serverzertifikat nicht vertrauenswürdig (" + detail + ")" + at;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return "TLS-Fehler (" + detail + ")" + at;
    case CURLE_PROXY:
        return "Proxy-Fehler: " + shown_proxy + " (" + detail + ")" + at;
    case CURLE_GOT_NOTHING:
        return "Verbindung ohne Antwort geschlossen" + at;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return "Verbindung während der Übertragung abgebrochen (" + detail + ")" + at;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "Ungültige Adresse" + at;
    case CURLE_TOO_MANY_REDIRECTS:
        return "Zu viele Weiterleitungen" + at;
    case CURLE_WEIRD_SERVER_REPLY:
        return "Unverständliche Antwort des Servers (" + detail + ")" + at;
    default:
        return "Anfrage fehlgeschlagen (" + detail + ")" + at;
    }
}

HttpClient::HttpClient(Proxies proxies, HttpOptions options)
    : impl_(std::make_unique<Impl>(std::move(proxies), options))
{
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
HttpClient::~HttpClient() = default;

// Keeps the order of the fields and any repeated names: a = "1" and b = "x y" give "a=1&b=x+y".
// Without fields it is still a POST, with an empty body.
HttpResult HttpClient::post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += form_escape(name) + "=" + form_escape(value);
    }
    return impl_->perform(url, &body, {}, "application/x-www-form-urlencoded");
}

HttpResult HttpClient::post_json(const std::string& url, const std::string& json_body, const Headers& headers)
{
    // The text is sent as it is, without a check that it is JSON.
    return impl_->perform(url, &json_body, headers, "application/json");
}

HttpResult HttpClient::get(const std::string& url, const Headers& headers)
{
    // A null body is what makes transfer send a GET.
    return impl_->perform(url, nullptr, headers, {});
}

void HttpClient::abort()
{
    // The flag must be set before the wakeup; in the other order the loop could wake, find it
    // unset and go back to waiting.
    impl_->aborted = true;
    curl_multi_wakeup(impl_->multi);
}

} // namespace core
