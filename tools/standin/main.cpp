// telva-standin: the stand-in web service and release server for local runs.
// Prints the port it listens on as its first line and serves until SIGINT or SIGTERM.

#include "standin/standin.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

// The only thing the handler touches. A volatile sig_atomic_t may be written from a signal
// handler, while stopping the server there would not be allowed.
volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

const char* const usage =
    "Aufruf: telva-standin [--port N] [--seed DATEI] [--user KENNUNG:PASSWORT[:VORNAME:NACHNAME:TELEFON]]\n"
    "                      [--release-tag TAG] [--log]\n"
    "  --port N         Port auf 127.0.0.1 (0 = ein freier Port; Vorgabe 0)\n"
    "  --seed DATEI     Benutzer, Gutscheine und Release-Tag aus einer JSON-Datei\n"
    "  --user ...       ein weiterer Benutzer (mehrfach möglich)\n"
    "  --release-tag T  tag_name des neuesten Release\n"
    "  --log            eine Zeile je Anfrage auf der Standardfehlerausgabe\n"
    "Gutschein als verwendet markieren: POST /standin/vouchers/<UUID>/used [status=VERWENDET]\n";

// Splits at each colon, so "anna:geheim" gives two parts and sets only the login, while five parts
// also fill the names and the telephone number. Neither the password nor any other part can
// contain a colon.
standin::User parse_user(const std::string& option_text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        // At the last part colon is npos; the length is then larger than the rest, and substr()
        // takes all that is left.
        auto colon = option_text.find(':', start);
        parts.push_back(option_text.substr(start, colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (parts.size() != 2 && parts.size() != 5)
        throw std::runtime_error("--user erwartet KENNUNG:PASSWORT oder KENNUNG:PASSWORT:VORNAME:NACHNAME:TELEFON");
    standin::User user{parts[0], parts[1], std::nullopt, std::nullopt, std::nullopt};
    if (parts.size() == 5) {
        user.firstname = parts[2];
        user.lastname = parts[3];
        user.telephone = parts[4];
    }
    return user;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    standin::Seed seed;
    std::vector<standin::User> extra_users;
    std::optional<std::string> release_tag;
    standin::Options options;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the argument after the option and moves i onto it, so the loop does not read
            // it again as an option.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::runtime_error(arg + " erwartet einen Wert");
                return argv[++i];
            };
            if (arg == "--port") {
                const std::string text = value();
                size_t used = 0;
                port = std::stoi(text, &used);
                // stoi() stops at the first character that is no digit: "80x" gives 80 with used
                // at 1 less than the length, and is refused here.
                if (used != text.size() || port < 0 || port > 65535)
                    throw std::runtime_error("ungültiger Port: " + text);
            } else if (arg == "--seed") {
                seed = standin::load_seed(value());
            } else if (arg == "--user") {
                extra_users.push_back(parse_user(value()));
            } else if (arg == "--release-tag") {
                release_tag = value();
            } else if (arg == "--log") {
                options.log_requests = true;
            } else if (arg == "--help" || arg == "-h") {
                std::cout << usage;
                return 0;
            } else {
                throw std::runtime_error("unbekannte Option: " + arg);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "telva-standin: " << e.what() << "\n" << usage;
        return 2;
    }
    // Added after the loop because --seed replaces the whole seed. This way --user and
    // --release-tag hold whether they stand before or after it.
    for (auto& u : extra_users)
        seed.users.push_back(std::move(u));
    if (release_tag)
        seed.release_tag = release_tag;

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    standin::Server server(std::move(seed), options);
    try {
        // With port 0 the system picks one, so the returned port is the one to announce.
        port = server.start(port);
    } catch (const std::exception& e) {
        std::cerr << "telva-standin: " << e.what() << "\n";
        return 1;
    }
    // Only the port goes to standard output, flushed at once, so a program that started this one
    // can read it from a pipe. All other messages use standard error.
    std::cout << port << std::endl;
    std::cerr << "Stand-in-Webdienst auf " << server.url() << " (Ende mit Strg+C)" << std::endl;
    // A signal is noticed within about 100 ms, and stop() then runs on the main thread.
    while (!stop_requested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}
