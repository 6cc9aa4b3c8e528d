#pragma once

// The platform services the application hands work to: starting a separate program, opening a
// file with its default application, opening a mail link, and the native save-file dialog.
// Each is one small class with a test seam: a test installs a recorder (for the save dialog: a
// queue of answers), and while it lives nothing reaches the platform.
//
// Header-only on purpose: the shell and the record screen both use it, and neither library
// links the other's sources.

#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace shell {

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
                               const QString& working_directory, QString* error = nullptr)
    {
        if (Recorder* r = recorder()) {
            r->calls.push_back({program, arguments, working_directory});
            if (r->fail) {
                if (error)
                    *error = r->failure_text;
                return false;
            }
            return true;
        }
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setWorkingDirectory(working_directory);
        process.setStandardInputFile(QProcess::nullDevice());
        if (process.startDetached())
            return true;
        if (error)
            *error = process.errorString();
        return false;
    }

    // Test seam: while one lives, starts are recorded instead of made; fail makes them fail.
    class Recorder {
    public:
        Recorder() : previous_(std::exchange(recorder(), this)) {}
        ~Recorder() { recorder() = previous_; }
        Recorder(const Recorder&) = delete;
        Recorder& operator=(const Recorder&) = delete;

        std::vector<Call> calls;
        bool fail = false;
        QString failure_text = QStringLiteral("process failed to start");

    private:
        Recorder* previous_;
    };

private:
    static Recorder*& recorder()
    {
        static Recorder* current = nullptr;
        return current;
    }
};

// Opens a local file with the application the system associates with its type.
class DefaultAppOpener {
public:
    // True when the platform accepted the request; it does not wait for the application.
    static bool open_file(const QString& path)
    {
        if (Recorder* r = recorder()) {
            r->opened.push_back(path);
            return !r->fail;
        }
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }

    class Recorder {
    public:
        Recorder() : previous_(std::exchange(recorder(), this)) {}
        ~Recorder() { recorder() = previous_; }
        Recorder(const Recorder&) = delete;
        Recorder& operator=(const Recorder&) = delete;

        std::vector<QString> opened;
        bool fail = false;

    private:
        Recorder* previous_;
    };

private:
    static Recorder*& recorder()
    {
        static Recorder* current = nullptr;
        return current;
    }
};

// Hands a "mailto:" link to the system's mail handler, the text exactly as given.
class MailLinkOpener {
public:
    static bool open_link(const QString& link)
    {
        if (Recorder* r = recorder()) {
            r->opened.push_back(link);
            return !r->fail;
        }
        return QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
    }

    class Recorder {
    public:
        Recorder() : previous_(std::exchange(recorder(), this)) {}
        ~Recorder() { recorder() = previous_; }
        Recorder(const Recorder&) = delete;
        Recorder& operator=(const Recorder&) = delete;

        std::vector<QString> opened;
        bool fail = false;

    private:
        Recorder* previous_;
    };

private:
    static Recorder*& recorder()
    {
        static Recorder* current = nullptr;
        return current;
    }
};

// The native save-file dialog.
class SaveFileDialog {
public:
    struct Request {
        QString caption, directory, filter, default_suffix;
    };

    // The chosen path, or an empty text when the user cancelled. Modal; holds the interface until
    // it is closed.
    static QString get_save_file_name(QWidget* parent, const Request& request)
    {
        if (Answers* a = answers()) {
            a->requests.push_back(request);
            if (a->queue.empty())
                return {};
            QString next = a->queue.front();
            a->queue.pop_front();
            return next;
        }
        QFileDialog dialog(parent, request.caption, request.directory, request.filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.default_suffix.isEmpty())
            dialog.setDefaultSuffix(request.default_suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().constFirst();
    }

    // Test seam: while one lives, each dialog returns the next queued answer (empty = cancelled;
    // an empty queue cancels) and is recorded.
    class Answers {
    public:
        Answers() : previous_(std::exchange(answers(), this)) {}
        ~Answers() { answers() = previous_; }
        Answers(const Answers&) = delete;
        Answers& operator=(const Answers&) = delete;

        void queue_answer(const QString& path) { queue.push_back(path); }

        std::deque<QString> queue;
        std::vector<Request> requests;

    private:
        Answers* previous_;
    };

private:
    static Answers*& answers()
    {
        static Answers* current = nullptr;
        return current;
    }
};

} // namespace shell
