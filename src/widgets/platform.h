#pragma once

// The platform services the application hands work to: starting a separate program, opening a
// file with its default application, opening a mail link, and the native save-file dialog.
// Each is one small class with a test seam: a test installs a recorder (for the save dialog: a
// queue of answers), and while it lives nothing reaches the platform.
//
//   widgets::ProcessStarter::Recorder recorder;          // in a test
//   widgets::ProcessStarter::start_detached("./updater.exe", {}, QDir::currentPath());
//   recorder.calls.size();                               // 1, nothing was started
//
//   widgets::SaveFileDialog::Answers answers;
//   answers.queue_answer("/tmp/bescheinigung.pdf");      // the next dialog "chooses" this path

#include <QString>
#include <QStringList>

#include <deque>
#include <utility>
#include <vector>

class QWidget;

namespace widgets {

// A test seam: while an object of Seam lives it is the current one of its kind; they nest, and
// the newest wins until it goes.
template <class Seam>
class TestSeam {
public:
    TestSeam(const TestSeam&) = delete;
    TestSeam& operator=(const TestSeam&) = delete;

    // The installed seam, or null when the platform is to be used.
    static Seam* current() { return slot(); }

protected:
    TestSeam() : previous_(std::exchange(slot(), static_cast<Seam*>(this))) {}
    ~TestSeam() { slot() = previous_; }

private:
    static Seam*& slot()
    {
        static Seam* installed = nullptr;
        return installed;
    }
    Seam* previous_;
};

// What an opener was handed while it lives; fail makes the opener report a failure.
template <class Opener>
class OpenRecorder : public TestSeam<OpenRecorder<Opener>> {
public:
    std::vector<QString> opened;
    bool fail = false;
};

// Starts a program as a separate process and does not wait for it.
class ProcessStarter {
public:
    struct Call {
        QString program;
        QStringList arguments;
        QString working_directory;
    };

    // True when the process was started; otherwise *error (when given) says why.
    static bool start_detached(const QString& program, const QStringList& arguments,
                               const QString& working_directory, QString* error = nullptr);

    // While one lives, starts are recorded instead of made; fail makes them fail.
    class Recorder : public TestSeam<Recorder> {
    public:
        std::vector<Call> calls;
        bool fail = false;
        QString failure_text = QStringLiteral("process failed to start");
    };
};

// Opens a local file with the application the system associates with its type.
class DefaultAppOpener {
public:
    // True when the platform accepted the request; it does not wait for the application.
    static bool open_file(const QString& path);

    using Recorder = OpenRecorder<DefaultAppOpener>;
};

// Hands a "mailto:" link to the system's mail handler, the text exactly as given.
class MailLinkOpener {
public:
    static bool open_link(const QString& link);

    using Recorder = OpenRecorder<MailLinkOpener>;
};

// The native save-file dialog.
class SaveFileDialog {
public:
    struct Request {
        QString caption, directory, filter, default_suffix;
    };

    // The chosen path, or an empty text when the user cancelled; a chosen name without suffix gets
    // default_suffix (with or without its leading dot). Modal; holds the interface until it is
    // closed.
    static QString get_save_file_name(QWidget* parent, const Request& request);

    // While one lives, each dialog returns the next queued answer (empty = cancelled; an empty
    // queue cancels), as typed: the default suffix is added as for the real dialog. Each request
    // is recorded.
    class Answers : public TestSeam<Answers> {
    public:
        void queue_answer(const QString& path) { queue.push_back(path); }

        std::deque<QString> queue;
        std::vector<Request> requests;
    };
};

} // namespace widgets
