#pragma once

// A program of the build started with arguments, its standard input and output on pipes: the
// Windows counterpart of the support library's helper processes.

#include <string>
#include <vector>

#include <windows.h>

namespace winsupport {

class Process {
public:
    Process(const std::wstring& program, const std::vector<std::wstring>& args);
    ~Process(); // kills it if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return process_ != nullptr; }
    // The next line of output without its line end, or "" when none comes within ms.
    std::string next_line(int ms);
    void send_line(const std::string& line);
    // Exit code once it ended within ms; -1 otherwise.
    int finish(int ms);

private:
    HANDLE process_ = nullptr;
    HANDLE to_child_ = nullptr;
    HANDLE from_child_ = nullptr;
    std::string pending_;
};

} // namespace winsupport
