// lock_counter <path> <times>
// Adds one to the number in the file, <times> times, each time reading and rewriting it under one
// exclusive lock. Competing copies lose no increment only if the lock orders them.

#include "core/file_lock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: lock_counter <path> <times>\n");
        return 2;
    }
    try {
        for (int i = std::atoi(argv[2]); i > 0; --i) {
            core::LockedFile file(argv[1], core::OpenMode::ReadWrite);
            core::LockGuard guard(file, core::LockKind::Exclusive);
            long value = std::strtol(file.read_all().c_str(), nullptr, 10);
            file.rewrite(std::to_string(value + 1) + "\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
