// A workstation whose rewrite is cut short by a kill.
//   rewrite_victim <path> <content-file> <step> <n> [read-first]
//     Rewrites the file to the bytes of <content-file> under the exclusive lock. At the n-th time
//     the rewrite reaches <step> (journal-part, journal-written, overwrite-part, overwritten,
//     synced, restore-part) it prints the step's name and waits to be killed. Prints "done" when
//     the rewrite ends without meeting the step. With read-first, the rewrite takes the old bytes
//     from read_for_rewrite() and is told where they part from the new ones.
//   rewrite_victim <path> <content-file-a> <content-file-b> loop
//     Rewrites the file to a, b, a, ... until it is killed; prints "running" after the first one.

#include "core/file_lock.h"
#include "core/text.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using core::testing::RewriteStep;

namespace {

std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void rewrite(const char* path, const std::string& content, bool read_first = false)
{
    core::LockedFile file(path, core::OpenMode::ReadWrite);
    core::LockGuard held(file, core::LockKind::Exclusive);
    if (read_first)
        file.rewrite(content, core::text::common_prefix(file.read_for_rewrite(), content));
    else
        file.rewrite(content);
    held.release();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: rewrite_victim <path> <content-file> <step> <n> [read-first] | <path> <a> <b> loop\n";
        return 2;
    }
    try {
        if (std::string(argv[4]) == "loop") {
            const std::string contents[] = {read_file(argv[2]), read_file(argv[3])};
            for (unsigned long i = 0;; ++i) {
                rewrite(argv[1], contents[i % 2]);
                if (i == 0)
                    std::cout << "running" << std::endl;
            }
        }
        const std::map<std::string, RewriteStep> steps = {
            {"journal-part", RewriteStep::JournalPart},   {"journal-written", RewriteStep::JournalWritten},
            {"overwrite-part", RewriteStep::OverwritePart}, {"overwritten", RewriteStep::Overwritten},
            {"synced", RewriteStep::Synced},               {"restore-part", RewriteStep::RestorePart},
        };
        const RewriteStep stop_at = steps.at(argv[3]);
        int left = std::stoi(argv[4]);
        core::testing::ScopedRewriteHook hook([&](RewriteStep step) {
            if (step != stop_at || --left > 0)
                return;
            std::cout << argv[3] << std::endl;
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        rewrite(argv[1], read_file(argv[2]), argc == 6 && std::string(argv[5]) == "read-first");
        std::cout << "done" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
