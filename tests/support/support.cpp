/*
 * Gives tests disposable folders, whole-file reads and writes, captured standard streams and
 * helper processes. A capture points the stream's descriptor at a pipe; a reader thread and the
 * calling test both empty that pipe into one string under a mutex, until the stream is restored.
 * Helpers run under QProcess with time limits, and the lock holder adds a small dialogue: wait for
 * its "locked" line, do the competing access, then release it and check its exit code.
 */
#include "support.h"

#include <gtest/gtest.h>

#ifndef TELVA_TESTS_WITHOUT_QT
#include <QDeadlineTimer>
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir()
{
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("telva-test-" + std::to_string(rd()));
        std::error_code ec;
        // False for a folder that already exists as well as on an error, so a folder left by
        // another run is never adopted; the next random name is tried instead.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// old_ is taken before the body changes the directory. An object of this class must end before the
// TempDir it points into.
ScopedWorkingDir::ScopedWorkingDir(const fs::path& dir) : old_(fs::current_path())
{
    fs::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir()
{
    std::error_code ec;
    fs::current_path(old_, ec);
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view bytes)
{
    // Binary mode keeps CR LF and lone LF exactly as given on Windows too.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

fs::path source_dir() { return TELVA_SOURCE_DIR; }
fs::path binary_dir() { return TELVA_BINARY_DIR; }

fs::path build_program(std::string_view target_name)
{
    // Test helpers and tools land in the build's bin folder.
#ifdef _WIN32
    return binary_dir() / "bin" / (std::string(target_name) + ".exe");
#else
    return binary_dir() / "bin" / std::string(target_name);
#endif
}

// ---- captured streams

StreamCapture::StreamCapture(std::FILE* stream) : stream_(stream)
{
    int fds[2];
#ifdef _WIN32
    if (::_pipe(fds, 1 << 16, _O_BINARY) != 0)
        throw std::runtime_error("pipe");
#else
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
#endif
    read_end_ = fds[0];
    // Text buffered before the capture has to reach the real stream now, or it would turn up in
    // the pipe.
    std::fflush(stream_);
    // Keeps the real stream reachable for stop(); a value of 0 or more also marks the capture as
    // still running.
    saved_ = ::dup(::fileno(stream_));
    ::dup2(fds[1], ::fileno(stream_));
    ::close(fds[1]);
    // Keeps the pipe from filling up while nobody asks for the text; reads only under the mutex,
    // so text() that drains the rest itself misses nothing in between.
    reader_ = std::thread([this] {
        for (;;) {
#ifdef _WIN32
            ::Sleep(20);
#else
            // The 50 ms limit lets the thread notice stopped_ even when nothing is written.
            pollfd waiting{read_end_, POLLIN, 0};
            ::poll(&waiting, 1, 50);
#endif
            std::lock_guard lock(mutex_);
            drain();
            if (stopped_)
                return;
        }
    });
}

StreamCapture::~StreamCapture()
{
    // Stopping first puts the real stream back, so the text printed below does not land in the
    // pipe again.
    const std::string all = stop();
    if (::testing::Test::HasFailure() && !all.empty())
        std::fprintf(stream_, "--- captured output ---\n%s---\n", all.c_str());
}

// Moves what the pipe holds right now into text_ and returns without waiting for more, so the
// mutex is held only briefly.
void StreamCapture::drain()
{
    char buffer[4096];
    for (;;) {
#ifdef _WIN32
        // A pipe of the C runtime blocks; read only what is there.
        DWORD available = 0;
        if (!PeekNamedPipe(reinterpret_cast<HANDLE>(::_get_osfhandle(read_end_)), nullptr, 0, nullptr, &available, nullptr)
            || available == 0)
            return;
        const int n = ::_read(read_end_, buffer, available < sizeof buffer ? available : sizeof buffer);
#else
        const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
#endif
        if (n > 0) {
            text_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // nothing more now (EAGAIN) or the write end is closed
    }
}

std::string StreamCapture::text()
{
    // Flushed before the mutex is taken: with a full pipe the flush waits until the reader thread
    // makes room, and that thread needs the mutex to do so.
    std::fflush(stream_);
    std::lock_guard lock(mutex_);
    drain();
    return text_;
}

std::vector<std::string> StreamCapture::lines()
{
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::size_t StreamCapture::count(std::string_view line)
{
    // Counts whole lines only: "ab" does not match a line "abc".
    std::size_t n = 0;
    for (const std::string& l : lines())
        n += l == line;
    return n;
}

std::string StreamCapture::stop()
{
    // A second call, such as the destructor's after an explicit stop(), must not restore the
    // stream or join the thread again.
    if (saved_ < 0)
        return text_;
    std::fflush(stream_);
    ::dup2(saved_, ::fileno(stream_));
    ::close(saved_);
    saved_ = -1;
    {
        // The stream is already restored, so this drain picks up the rest of the text. The thread
        // sees stopped_ on its next round, and the read end is closed only after the join because
        // the thread still polls it.
        std::lock_guard lock(mutex_);
        drain();
        stopped_ = true;
    }
    reader_.join();
    ::close(read_end_);
    return text_;
}

#ifndef TELVA_TESTS_WITHOUT_QT
// ---- helper programs

HelperProcess::HelperProcess(std::string_view target_name, const QStringList& args)
{
    process_.setProgram(QString::fromStdString(build_program(target_name).string()));
    process_.setArguments(args);
    process_.start();
    started_ = process_.waitForStarted(helper_limit_ms);
}

HelperProcess::~HelperProcess()
{
    if (process_.state() != QProcess::NotRunning)
        kill();
}

std::string HelperProcess::next_line(int ms)
{
    // One deadline covers all the waits for a line that arrives in pieces: with 15000 ms, a first
    // piece after 4000 leaves 11000 for the rest. A blank line also gives "", just like a timeout.
    QDeadlineTimer deadline(ms);
    while (!process_.canReadLine() && process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
    }
    return process_.canReadLine() ? process_.readLine().trimmed().toStdString() : "";
}

// Output that arrived earlier and was not read yet counts as noise, so expected lines have to be
// consumed first.
bool HelperProcess::silent_for(int ms) { return process_.bytesAvailable() == 0 && !process_.waitForReadyRead(ms); }

void HelperProcess::kill()
{
    process_.kill();
    process_.waitForFinished(helper_limit_ms);
}

int HelperProcess::finish()
{
    if (!process_.waitForFinished(helper_limit_ms) || process_.exitStatus() != QProcess::NormalExit)
        return -1;
    return process_.exitCode();
}

namespace {

QStringList lock_holder_args(const fs::path& file, const LockHolder::Options& options)
{
    QStringList args{QString::fromStdString(fs::absolute(file).string()), options.shared ? "sh" : "ex"};
    if (options.scramble)
        args << "--scramble";
    if (options.hold_ms >= 0)
        args << "--hold" << QString::number(options.hold_ms);
    // --append has to come last, since lock_holder takes every argument after it as a value of the
    // row. A 200 ms hold with the values a and b gives: path ex --hold 200 --append a b.
    if (!options.append.empty()) {
        args << "--append";
        for (const std::string& value : options.append)
            args << QString::fromStdString(value);
    }
    return args;
}

} // namespace

LockHolder::LockHolder(const fs::path& file, Options options)
    : HelperProcess("lock_holder", lock_holder_args(file, options))
{
    // Records a failure without throwing, so the test goes on with a holder that has no process.
    if (!started())
        ADD_FAILURE() << "lock_holder did not start";
}

bool LockHolder::wait_locked()
{
    // This consumes the "locked" line, which lock_holder flushes only once it has the lock; call
    // it before the access that is meant to wait.
    const std::string line = next_line(helper_limit_ms);
    if (line == "locked")
        return true;
    ADD_FAILURE() << "lock_holder did not report its lock: " << line << errors();
    return false;
}

void LockHolder::release()
{
    // lock_holder without --hold sits in a getline on its standard input, which this line break
    // ends.
    process_.write("\n");
    close_stdin();
    wait_finished();
}

void LockHolder::wait_finished()
{
    EXPECT_EQ(finish(), 0) << errors();
}
#endif

} // namespace testsupport
