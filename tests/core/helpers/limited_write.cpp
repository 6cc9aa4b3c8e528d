// limited_write <path> <max-file-bytes> rewrite|append <bytes>
// Writes <bytes> bytes ("x" lines) to the file under an exclusive lock while this process may not
// make any file longer than <max-file-bytes>, so that a write beyond it fails for real (EFBIG).
// Exit 0: written; 3: FileError (its message on standard output); 1: anything else.

#include "core/file_lock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "limited_write needs POSIX file size limits\n");
    return 1;
#else
    if (argc != 5) {
        std::fprintf(stderr, "usage: limited_write <path> <max-file-bytes> rewrite|append <bytes>\n");
        return 2;
    }
    std::string content;
    for (long n = std::atol(argv[4]); n > 0; --n)
        content.push_back(n % 40 == 1 ? '\n' : 'x');
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(std::atol(argv[2]));
    // Ignored, SIGXFSZ turns into a failing write with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::perror("setrlimit");
        return 1;
    }
    try {
        bool append = std::string(argv[3]) == "append";
        core::LockedFile file(argv[1], append ? core::OpenMode::Append : core::OpenMode::ReadWrite);
        core::LockGuard guard(file, core::LockKind::Exclusive);
        if (append)
            file.append(content);
        else
            file.rewrite(content);
    } catch (const core::FileError& e) {
        std::printf("%s\n", e.what());
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
#endif
}
