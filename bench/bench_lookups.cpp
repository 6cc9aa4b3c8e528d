// Voucher lookups against the stand-in web service on loopback: one kept-alive client versus a
// new client (and so a new connection) per request.

#include "bench_util.h"
#include "core/webservice.h"
#include "standin/standin.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs a server with one known voucher and repeats the same lookup, first through a single
// HttpClient, then through one built for each request. The first lookup without a result ends the
// process in check, so a reported rate never includes failed requests.
const std::string voucher_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

void check(const core::webservice::LookupResult& r)
{
    if (!r.lookup) {
        std::fprintf(stderr, "lookup failed: %s\n", r.failure ? r.failure->description.c_str() : "?");
        std::exit(1);
    }
}

} // namespace

int main()
{
    standin::Server server;
    server.add_voucher({voucher_uuid, "verwendet", "", ""});
    server.start();
    const std::string api = server.url();
    const std::string token = server.issue_token();

    const int keepalive_n = 5000;
    core::HttpClient client;
    // Untimed requests first, so that opening the connection does not count towards the kept-alive
    // figure.
    for (int i = 0; i < 100; ++i)
        check(core::webservice::lookup_voucher(client, api, token, voucher_uuid));
    double keepalive_ms = bench::best_ms(3, [&] {
        for (int i = 0; i < keepalive_n; ++i)
            check(core::webservice::lookup_voucher(client, api, token, voucher_uuid));
    });

    const int fresh_n = 1000;
    double fresh_ms = bench::best_ms(3, [&] {
        for (int i = 0; i < fresh_n; ++i) {
            // Built and destroyed inside the timed loop, because the cost of a fresh client is
            // what is measured.
            core::HttpClient fresh;
            check(core::webservice::lookup_voucher(fresh, api, token, voucher_uuid));
        }
    });

    bench::report("lookups_keepalive", keepalive_n / (keepalive_ms / 1000.0), "req/s");
    bench::report("lookups_new_connection", fresh_n / (fresh_ms / 1000.0), "req/s");
    return 0;
}
