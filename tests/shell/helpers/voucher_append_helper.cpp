// Appends voucher rows to a file, each under its own exclusive lock, as another workstation's
// voucher creation does. Prints "locked" once it holds the first lock, and holds it a moment so
// that a migration started then has to wait for it.
//
//   voucher_append_helper <file> <count> <prefix>

#include "core/file_lock.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: voucher_append_helper <file> <count> <prefix>\n");
        return 2;
    }
    const std::string path = argv[1];
    const int count = std::stoi(argv[2]);
    const std::string prefix = argv[3];
    try {
        for (int i = 0; i < count; ++i) {
            core::LockedFile file(path, core::OpenMode::Append);
            core::LockGuard guard(file, core::LockKind::Exclusive);
            if (i == 0) {
                std::printf("locked\n");
                std::fflush(stdout);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            file.append(prefix + std::to_string(i) + ";owner;2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig\r\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
