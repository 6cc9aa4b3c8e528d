// Holds a whole-file lock on a file for a test, from another process.
//   voucher_lock_holder <path> ex|sh [scramble]
// Prints "locked" once the lock is granted. With "scramble" the file holds other bytes while the
// lock is held and gets its own bytes back right before the release, so that an access that did
// not wait would see the wrong content. Releases when standard input gives a line or ends.

#include "core/file_lock.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: voucher_lock_holder <path> ex|sh [scramble]\n";
        return 2;
    }
    const std::string path = argv[1];
    const core::LockKind kind = std::string(argv[2]) == "sh" ? core::LockKind::Shared : core::LockKind::Exclusive;
    const bool scramble = argc > 3 && std::string(argv[3]) == "scramble";
    try {
        core::LockedFile file(std::filesystem::path(std::u8string(path.begin(), path.end())), core::OpenMode::ReadWrite);
        file.lock(kind);
        std::string original;
        if (scramble) {
            original = file.read_all();
            file.rewrite("GESPERRT;waehrend;der;Sperre\r\n");
        }
        std::cout << "locked" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        if (scramble)
            file.rewrite(original);
        file.unlock();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
