#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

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

// Resident set size of this process in MB (Linux; 0 elsewhere).
inline double resident_mb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

} // namespace bench
