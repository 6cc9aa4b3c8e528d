// Another workstation in the register tests: takes the exclusive lock on a file, prints "locked",
// holds the lock for the given milliseconds, appends one row (the remaining arguments) with CR LF
// and releases the lock.
//   register_lock_holder <file> <hold_ms> [value...]

#include "core/csv.h"
#include "core/file_lock.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: register_lock_holder <file> <hold_ms> [value...]\n");
        return 2;
    }
    try {
        core::LockedFile file(argv[1], core::OpenMode::Append);
        core::LockGuard guard(file, core::LockKind::Exclusive);
        std::printf("locked\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
        if (argc > 3) {
            std::vector<std::string> row(argv + 3, argv + argc);
            file.append(core::csv::format_row(row, "\r\n"));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "register_lock_holder: %s\n", e.what());
        return 1;
    }
    return 0;
}
