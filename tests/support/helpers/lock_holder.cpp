// Another workstation holding a whole-file lock, for every test that needs one:
//   lock_holder <path> ex|sh [--scramble] [--hold <ms>] [--append <value>...]
// Takes the lock, prints "locked", holds it until standard input gives a line or ends (or for
// <ms> milliseconds), appends the row of the given values ended by CR LF, releases the lock and
// prints "released". With --scramble the file holds other bytes while the lock is held and gets
// its own back right before the release, so that an access that did not wait sees the wrong ones.

#include "core/csv.h"
#include "core/file_lock.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#  include <shellapi.h>
#endif

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
#ifdef _WIN32
    // The narrow arguments are in the ANSI code page; a path with a character outside it would be
    // lost, so the path is taken from the wide command line.
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count); wide && count == argc && argc > 1) {
        const std::u8string path = std::filesystem::path(wide[1]).u8string();
        args[0].assign(path.begin(), path.end());
        LocalFree(wide);
    }
#endif
    if (args.size() < 2 || (args[1] != "ex" && args[1] != "sh")) {
        std::fprintf(stderr, "usage: lock_holder <path> ex|sh [--scramble] [--hold <ms>] [--append <value>...]\n");
        return 2;
    }
    bool scramble = false;
    int hold_ms = -1;
    std::vector<std::string> row;
    bool append = false;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (append)
            row.push_back(args[i]);
        else if (args[i] == "--scramble")
            scramble = true;
        else if (args[i] == "--hold" && i + 1 < args.size())
            hold_ms = std::stoi(args[++i]);
        else if (args[i] == "--append")
            append = true;
        else {
            std::fprintf(stderr, "lock_holder: unknown argument %s\n", args[i].c_str());
            return 2;
        }
    }
    try {
        const std::string& path = args[0];
        const bool writes = scramble || append;
        core::LockedFile file(std::filesystem::path(std::u8string(path.begin(), path.end())),
                              writes ? core::OpenMode::ReadWrite : core::OpenMode::Read);
        file.lock(args[1] == "ex" ? core::LockKind::Exclusive : core::LockKind::Shared);
        std::string original;
        if (scramble) {
            original = file.read_all();
            file.rewrite("GESPERRT;waehrend;der;Sperre\r\n");
        }
        std::printf("locked\n");
        std::fflush(stdout);
        if (hold_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        } else {
            std::string line;
            std::getline(std::cin, line);
        }
        if (scramble)
            file.rewrite(original);
        if (append)
            file.append(core::csv::format_row(row, "\r\n"));
        file.unlock();
        std::printf("released\n");
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lock_holder: %s\n", e.what());
        return 1;
    }
    return 0;
}
