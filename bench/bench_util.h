#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace bench {

// Standard output goes nowhere for the object's life: what the code under test prints costs what
// the terminal costs, not what the code does.
class QuietStdout {
public:
    QuietStdout()
    {
#ifndef _WIN32
        std::fflush(stdout);
        saved_ = ::dup(1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
#endif
    }
    ~QuietStdout()
    {
#ifndef _WIN32
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
#endif
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

// Wall time of one call in milliseconds.
template <typename F>
double time_ms(F&& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Best of n runs, in milliseconds.
template <typename F>
double best_ms(int n, F&& f)
{
    double best = 1e300;
    for (int i = 0; i < n; ++i) {
        double t = time_ms(f);
        if (t < best)
            best = t;
    }
    return best;
}

inline void report(const char* name, double value, const char* unit)
{
    std::printf("%s: %.2f %s\n", name, value, unit);
    std::fflush(stdout);
}
inline void report(const std::string& name, double value, const char* unit) { report(name.c_str(), value, unit); }

// The row count from the first argument ("bench_register 1000000"), else `fallback`. Call it before
// Qt sees the arguments.
inline int rows_argument(int argc, char** argv, int fallback)
{
    if (argc < 2)
        return fallback;
    char* end = nullptr;
    const long n = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || n < 1 || n > 100000000) {
        std::fprintf(stderr, "row count expected, got \"%s\"\n", argv[1]);
        std::exit(2);
    }
    return static_cast<int>(n);
}

// A figure's name with the row count it was measured at: "register_load_100k", "..._1m".
inline std::string sized(const std::string& name, long long rows)
{
    std::string size;
    if (rows >= 1000000 && rows % 1000000 == 0)
        size = std::to_string(rows / 1000000) + "m";
    else if (rows >= 1000 && rows % 1000 == 0)
        size = std::to_string(rows / 1000) + "k";
    else
        size = std::to_string(rows);
    return name + "_" + size;
}

// A figure of /proc/self/status in MB (Linux; 0 elsewhere).
inline double status_mb(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) / 1024.0;
    }
    return 0;
}

// Puts a file's written bytes on the disk (POSIX; nothing elsewhere).
inline void sync_file(const std::string& path)
{
#ifndef _WIN32
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)path;
#endif
}

// Resident set size of this process in MB.
inline double resident_mb() { return status_mb("VmRSS:"); }

// The highest resident set size since the last reset_peak, in MB.
inline double peak_mb() { return status_mb("VmHWM:"); }
inline void reset_peak()
{
#if defined(__GLIBC__)
    // Memory that an earlier run freed would otherwise stay in the heap and hide what the next
    // run takes.
    malloc_trim(0);
#endif
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace bench
