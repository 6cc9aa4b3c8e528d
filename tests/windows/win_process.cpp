/*
 * Starts a child program with its standard input and output on two pipes and lets the caller talk
 * to it line by line. The constructor makes the pipes and the child; send_line() writes to one
 * pipe, and next_line() collects bytes from the other in pending_ until a whole line is there.
 * finish() waits for the exit code. When a pipe or the start fails, process_ stays null, which
 * started() reports.
 */
#include "win_process.h"

namespace winsupport {

namespace {

// Quotation marks keep an argument with spaces in one piece on the command line.
std::wstring quoted(const std::wstring& arg)
{
    std::wstring out = L"\"";
    for (const wchar_t c : arg) {
        if (c == L'"')
            out += L'\\';
        out += c;
    }
    return out + L"\"";
}

} // namespace

Process::Process(const std::wstring& program, const std::vector<std::wstring>& args)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &to_child_, &inherit, 0) || !CreatePipe(&from_child_, &child_out, &inherit, 0))
        return;
    // The parent's ends must not be inherited: a child holding a copy of its own input's write end
    // would never see that input end.
    SetHandleInformation(to_child_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child_, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = quoted(program);
    for (const auto& arg : args)
        command += L" " + quoted(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        process_ = info.hProcess;
        CloseHandle(info.hThread);
    }
    // The child has its own copies. With child_out still open here, the pipe would not break when
    // the child ends, and next_line() would wait out its time.
    CloseHandle(child_in);
    CloseHandle(child_out);
}

Process::~Process()
{
    if (process_) {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
    if (to_child_)
        CloseHandle(to_child_);
    if (from_child_)
        CloseHandle(from_child_);
}

std::string Process::next_line(int ms)
{
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(ms);
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            return line;
        }
        // ReadFile would block on an empty pipe and overrun the deadline, so it is called only
        // when bytes are waiting.
        DWORD available = 0;
        if (!PeekNamedPipe(from_child_, nullptr, 0, nullptr, &available, nullptr))
            return "";
        if (available > 0) {
            char buffer[512];
            DWORD got = 0;
            if (!ReadFile(from_child_, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr))
                return "";
            pending_.append(buffer, got);
            continue;
        }
        if (GetTickCount64() >= deadline)
            return "";
        Sleep(10);
    }
}

void Process::send_line(const std::string& line)
{
    const std::string bytes = line + "\n";
    DWORD done = 0;
    WriteFile(to_child_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

int Process::finish(int ms)
{
    if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

} // namespace winsupport
