// Another program that replaces or deletes a shared file while a workstation waits for its lock.
//   file_swapper <path> replace <source> | delete
// Takes the exclusive lock, prints "locked", waits for a line on standard input, then renames a
// copy of <source> over the path (as a spreadsheet saves or a backup restores) or removes the file,
// releases the lock and ends.

#include "core/file_lock.h"

#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const std::string action = argc > 2 ? argv[2] : "";
    if (!((argc == 4 && action == "replace") || (argc == 3 && action == "delete"))) {
        std::cerr << "usage: file_swapper <path> replace <source> | delete\n";
        return 2;
    }
    try {
        const fs::path path = argv[1];
        core::LockedFile file(path, core::OpenMode::Read);
        file.lock(core::LockKind::Exclusive);
        std::cout << "locked" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        if (action == "replace") {
            fs::path fresh = path;
            fresh += ".neu";
            fs::copy_file(argv[3], fresh, fs::copy_options::overwrite_existing);
            fs::rename(fresh, path);
        } else {
            fs::remove(path);
        }
        file.unlock();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
