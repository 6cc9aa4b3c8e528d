// A workstation that rewrites a shared file in place over and over.
//   rewrite_loop <path> <content-file-a> <content-file-b>
// Rewrites the file to a, b, a, ... under the exclusive lock; prints "running" after the first
// rewrite and stops when standard input gives a line or ends.

#include "core/file_lock.h"

#include <atomic>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: rewrite_loop <path> <content-file-a> <content-file-b>\n";
        return 2;
    }
    std::string contents[2];
    for (int i = 0; i < 2; ++i) {
        std::ifstream in(argv[2 + i], std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        contents[i] = text.str();
    }
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        std::string line;
        std::getline(std::cin, line);
        stop = true;
    });
    try {
        for (unsigned long i = 0; !stop; ++i) {
            core::LockedFile file(argv[1], core::OpenMode::ReadWrite);
            core::LockGuard held(file, core::LockKind::Exclusive);
            file.rewrite(contents[i % 2]);
            held.release();
            if (i == 0)
                std::cout << "running" << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        watcher.detach();
        return 1;
    }
    watcher.join();
    return 0;
}
