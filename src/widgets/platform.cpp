/*
 * Passes requests to the desktop, or to a test object when one is installed. Each entry point asks
 * for the current seam first and returns from that branch, so recorded calls never go on to Qt.
 * Save paths from both branches run through the same suffix helper, which keeps test answers and
 * real choices alike.
 */
#include "widgets/platform.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace widgets {

namespace {

// Native dialogs differ in whether they add the default suffix themselves; this adds it once.
QString with_default_suffix(const QString& path, const QString& suffix)
{
    const QString bare = suffix.startsWith(u'.') ? suffix.mid(1) : suffix;
    // Any existing suffix counts, not just the default one. With ".pdf", "report" becomes
    // "report.pdf", while "report.v2" stays as it is. An empty path must stay empty, because it
    // means cancelled.
    if (path.isEmpty() || bare.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + u'.' + bare;
}

} // namespace

bool ProcessStarter::start_detached(const QString& program, const QStringList& arguments,
                                    const QString& working_directory, QString* error)
{
    if (Recorder* r = Recorder::current()) {
        // Recorded before the failure check, so a failing start shows up in the calls too.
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
    // The child reads end-of-file at once instead of sharing this program's standard input.
    process.setStandardInputFile(QProcess::nullDevice());
    // A detached child outlives the local QProcess, which only carries the settings for the start.
    if (process.startDetached())
        return true;
    if (error)
        *error = process.errorString();
    return false;
}

bool DefaultAppOpener::open_file(const QString& path)
{
    if (Recorder* r = Recorder::current()) {
        r->opened.push_back(path);
        return !r->fail;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool MailLinkOpener::open_link(const QString& link)
{
    if (Recorder* r = Recorder::current()) {
        r->opened.push_back(link);
        return !r->fail;
    }
    return QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
}

QString SaveFileDialog::get_save_file_name(QWidget* parent, const Request& request)
{
    if (Answers* a = Answers::current()) {
        a->requests.push_back(request);
        // The request is already recorded here, so even a dialog without a queued answer can be
        // checked.
        if (a->queue.empty())
            return {};
        QString next = a->queue.front();
        a->queue.pop_front();
        return with_default_suffix(next, request.default_suffix);
    }
    QFileDialog dialog(parent, request.caption, request.directory, request.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.default_suffix.isEmpty())
        dialog.setDefaultSuffix(request.default_suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // If the dialog has added the suffix itself, the helper finds it and leaves the path alone.
    return with_default_suffix(dialog.selectedFiles().constFirst(), request.default_suffix);
}

} // namespace widgets
