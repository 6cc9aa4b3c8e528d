#pragma once

// What every test folder shares: temporary folders, captured standard streams, spawned helper
// programs and another process that holds a file's lock.
//
//   testsupport::TempDir dir;                      // removed with the object
//   testsupport::ScopedWorkingDir cwd(dir.path());
//   testsupport::StreamCapture out;                // standard output while it lives
//   testsupport::LockHolder other(dir / "register.csv");
//   other.wait_locked();                           // the other process holds the lock
//   other.release();

#ifndef TELVA_TESTS_WITHOUT_QT
#include <QProcess>
#include <QStringList>
#endif

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs the test with the given folder as working directory and restores the old one afterwards.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::filesystem::path& dir);
    ~ScopedWorkingDir();

private:
    std::filesystem::path old_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);

// Root of the source tree and of the build tree.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

// A program of the build (a test helper or a tool) by its target name.
std::filesystem::path build_program(std::string_view target_name);

// Everything the process writes to one standard stream while it lives, through a pipe (no file,
// so a test may limit the size of the files the process writes). What was written is readable at
// any time; a test that failed shows it again on the real stream.
class StreamCapture {
public:
    explicit StreamCapture(std::FILE* stream = stdout);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text();
    std::vector<std::string> lines();
    std::size_t count(std::string_view line);
    // Ends the capture (again: nothing happens) and returns all that was written.
    std::string stop();

private:
    void drain(); // with mutex_ held

    std::FILE* stream_;
    int read_end_ = -1;
    int saved_ = -1;
    bool stopped_ = false;
    std::mutex mutex_;
    std::string text_;
    std::thread reader_;
};

#ifndef TELVA_TESTS_WITHOUT_QT
// The cross build for Windows has no Qt; its tests spawn helpers on their own.
// A program of the build, started with arguments, talking over its standard input and output.
class HelperProcess {
public:
    HelperProcess(std::string_view target_name, const QStringList& args);
    virtual ~HelperProcess(); // kills it if it still runs
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool started() const { return started_; }
    bool running() const { return process_.state() == QProcess::Running; }
    // The next line of output without its line end, or "" when none comes within ms.
    std::string next_line(int ms);
    // True when nothing was printed for ms milliseconds.
    bool silent_for(int ms);
    void close_stdin() { process_.closeWriteChannel(); }
    void kill();
    // Exit code once the program ended by itself; -1 when it did not within the limit or crashed.
    int finish();
    std::string all_output() { return process_.readAllStandardOutput().toStdString(); }
    std::string errors() { return process_.readAllStandardError().toStdString(); }

protected:
    QProcess process_;

private:
    bool started_ = false;
};

// How long a helper may take to answer before a test gives up on it.
inline constexpr int helper_limit_ms = 15'000;

// Another workstation: the build's one "lock_holder" program, which takes a whole-file lock on
// the file, prints "locked", holds it until release() (or for hold_ms), appends the row given
// (CR LF ended) and releases the lock, printing "released".
class LockHolder : public HelperProcess {
public:
    struct Options {
        bool shared = false; // a shared lock instead of an exclusive one
        int hold_ms = -1;    // releases by itself after this long; -1: only on release()
        bool scramble = false; // the file holds other bytes while the lock is held
        std::vector<std::string> append = {}; // the values of a row appended before the release
    };
    explicit LockHolder(const std::filesystem::path& file, Options options);
    explicit LockHolder(const std::filesystem::path& file) : LockHolder(file, Options{}) {}

    // Until it reports its lock; a test failure when it does not.
    bool wait_locked();
    // Lets it release and waits for its end; a test failure unless it ended well.
    void release();
    // Waits for the end of a holder that releases by itself.
    void wait_finished();
};
#endif

} // namespace testsupport
