// lock_holder <path> ex|sh
// Takes the lock on the file, prints "locked", holds it until standard input closes, then
// releases it and prints "released".

#include "core/file_lock.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "ex") != 0 && std::strcmp(argv[2], "sh") != 0)) {
        std::fprintf(stderr, "usage: lock_holder <path> ex|sh\n");
        return 2;
    }
    try {
        core::LockedFile file(argv[1], core::OpenMode::Read);
        file.lock(std::strcmp(argv[2], "ex") == 0 ? core::LockKind::Exclusive : core::LockKind::Shared);
        std::printf("locked\n");
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF) {
        }
        file.unlock();
        std::printf("released\n");
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
