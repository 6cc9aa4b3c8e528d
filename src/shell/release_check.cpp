/*
 * Takes the installed version from read_current_version, asks the release server for its latest
 * tag and, when compare_versions puts that tag higher, opens a prompt whose UPDATE button leads to
 * start_updater. Errors on the way become console lines and an empty result, so a failed check
 * looks to the caller like "nothing newer". The one piece of shared state is the server override,
 * which release_server_url reads at each call.
 */
#include "release_check.h"

#include "core/console.h"
#include "core/http_client.h"
#include "core/local8bit.h"
#include "core/text.h"
#include "core/webservice.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/platform.h"
#include "widgets/shared_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>

#include <algorithm>
#include <vector>

namespace shell {

namespace {

constexpr std::string_view check_failed = "Fehler beim Überprüfen auf Updates: ";

// A function-local static, built at first use and returned by reference, so the setter writes the
// same string the getter reads. There is no lock: set it before other threads ask for the URL.
std::string& server_override()
{
    static std::string url;
    return url;
}

// The parts are views into version, so its text must outlive them. The result has at least one
// part: "" gives one empty part, and "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_parts(std::string_view version)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// An empty part or one with a sign or letter is not numeric, which sends compare_versions to text
// order for it.
bool numeric(std::string_view part)
{
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// string_view::compare may return any magnitude; this reduces it to -1, 0 or 1.
int sign(int value) { return (value > 0) - (value < 0); }

// Numbers of any length, by value.
int compare_numbers(std::string_view a, std::string_view b)
{
    // For a part of zeros alone the search gives npos, and min turns that into the whole length.
    // "000" and "0" both become empty and compare as equal.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer number is the greater one: "10" beats "9" by two digits to
    // one. Nothing is converted to an integer, so long parts cannot overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Digit strings of equal length have the same order as text and as numbers.
    return sign(a.compare(b));
}

void show_updater_alert(QWidget* window)
{
    widgets::show_message(window, QStringLiteral("updater_failed_dialog"), QStringLiteral("Update nicht möglich"),
                          QStringLiteral("Das Update-Programm „%1“ konnte nicht gestartet werden. "
                                         "Die Anwendung bleibt geöffnet; bitte versuchen Sie es später erneut.")
                              .arg(QString::fromUtf8(updater_program.data(), qsizetype(updater_program.size()))),
                          true);
}

} // namespace

// An empty override counts as none, so set_release_server_url("") brings back the compiled-in URL.
// The default arguments in the header call this anew each time, so an override applies from the
// next check on.
std::string release_server_url()
{
    return server_override().empty() ? std::string(TELVA_RELEASE_SERVER_URL) : server_override();
}

void set_release_server_url(std::string url) { server_override() = std::move(url); }

std::optional<std::string> read_current_version()
{
    const QString name = QString::fromUtf8(version_file.data(), qsizetype(version_file.size()));
    QFileInfo info(name);
    if (!info.exists()) {
        core::console::line("Versionsdatei nicht gefunden.");
        return std::nullopt;
    }
    QFile file(name);
    // A folder passes the exists() test, so it is caught here with a reason of its own;
    // errorString() is used only after open() has really failed.
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        const QString reason = info.isDir() ? QStringLiteral("ist ein Ordner") : file.errorString();
        core::console::line(std::string(check_failed) + "Die Versionsdatei " + std::string(version_file)
                            + " kann nicht gelesen werden (" + reason.toStdString() + ").");
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    const auto decoded = core::local8bit::decode(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!decoded) {
        core::console::line(std::string(check_failed) + "Die Versionsdatei " + std::string(version_file)
                            + " enthält Zeichen, die der Zeichensatz des Systems nicht kennt.");
        return std::nullopt;
    }
    return std::string(core::text::strip(*decoded));
}

// The first differing part decides. For "1.10" and "1.9" the parts 1 and 1 are equal, then 10
// against 9 gives 1; for "1.2b" and "1.2a" the second parts are compared as text and give 1 too.
int compare_versions(std::string_view left, std::string_view right)
{
    const auto a = split_parts(left);
    const auto b = split_parts(right);
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A missing part counts as 0, so 1.2 and 1.2.0 are the same version.
        const std::string_view x = i < a.size() ? a[i] : std::string_view("0");
        const std::string_view y = i < b.size() ? b[i] : std::string_view("0");
        // Both parts must be numeric to be compared by value; one that is not puts the pair in
        // text order.
        const int c = numeric(x) && numeric(y) ? compare_numbers(x, y) : sign(x.compare(y));
        if (c != 0)
            return c;
    }
    return 0;
}

std::optional<std::string> find_newer_release(const std::optional<std::string>& current_version,
                                              const std::string& release_server, std::chrono::milliseconds time_limit)
{
    using Kind = core::webservice::Failure::Kind;
    core::webservice::ReleaseResult result;
    // Setting up the client and the request share one try block, so a std::exception from either
    // ends as a console line.
    try {
        // No proxies of the configuration: the release server is reached like any other site.
        core::HttpOptions options;
        options.overall_limit = time_limit;
        // Connecting may not take longer than the whole request: a connect limit of 10 s with a
        // time_limit of 3 s becomes 3 s, while a longer time_limit leaves it as it is.
        options.connect_limit = std::min(options.connect_limit, time_limit);
        options.environment_proxies = true;
        core::HttpClient client({}, options);
        result = core::webservice::latest_release(client, release_server);
    } catch (const std::exception& e) {
        core::console::line(std::string(check_failed) + e.what());
        return std::nullopt;
    }
    if (result.failure) {
        // Another status than 200 is no failure worth a line: there is simply nothing to offer.
        if (result.failure->kind != Kind::ErrorStatus)
            core::console::line(std::string(check_failed) + result.failure->description);
        return std::nullopt;
    }
    // Reached only without a failure, so this message means an answer arrived but had no tag.
    if (!result.tag_name) {
        core::console::line(std::string(check_failed) + "Die Antwort enthält keinen Versionsnamen (tag_name).");
        return std::nullopt;
    }
    const std::string& tag = *result.tag_name;
    // Both versions are printed before the comparison, so they appear also when nothing is
    // offered; a missing installed version shows as "None".
    core::console::line("Aktuelle Version: " + current_version.value_or("None"));
    core::console::line("Update Version: " + tag);
    // Without an installed version there is nothing to compare with, so nothing is offered.
    if (current_version && compare_versions(tag, *current_version) > 0)
        return tag;
    return std::nullopt;
}

QPointer<widgets::Dialog> check_for_updates(QWidget* parent, const std::optional<std::string>& current_version,
                                            const std::string& release_server)
{
    if (const auto tag = find_newer_release(current_version, release_server))
        return prompt_for_update(parent, *tag);
    return nullptr;
}

QPointer<widgets::Dialog> prompt_for_update(QWidget* parent, const std::string& version)
{
    auto* dialog = new widgets::Dialog(parent);
    dialog->setObjectName("update_dialog");
    dialog->set_title(QStringLiteral("Update verfügbar"));
    dialog->set_text(QStringLiteral("Ein neues Update auf Version ") + QString::fromStdString(version)
                     + QStringLiteral(" ist verfügbar. Möchten Sie jetzt aktualisieren?"));
    auto* cancel = dialog->add_button(new widgets::FlatButton(QStringLiteral("ABBRECHEN")));
    cancel->setObjectName("cancel_button");
    auto* update = dialog->add_button(new widgets::RaisedButton(QStringLiteral("UPDATE")));
    update->setObjectName("update_button");
    QObject::connect(cancel, &QPushButton::clicked, dialog, &widgets::Dialog::dismiss);
    // The window may be destroyed while the prompt is open; the QPointer then hands null to
    // start_updater instead of a dangling pointer.
    QPointer<QWidget> window = parent;
    // With dialog as context object the connection ends when the dialog is destroyed, so the raw
    // pointer in the lambda is valid whenever it runs.
    QObject::connect(update, &QPushButton::clicked, dialog, [dialog, window] { start_updater(dialog, window); });
    dialog->open();
    return dialog;
}

bool start_updater(widgets::Dialog* update_dialog, QWidget* parent)
{
    // Must be read before dismiss(), because the prompt deletes itself once closed. The QPointer
    // also covers a window that goes away before the alert is shown.
    QPointer<QWidget> window = parent ? parent : (update_dialog ? update_dialog->covered_window() : nullptr);
    if (update_dialog)
        update_dialog->dismiss();

    QString error;
    const QString program = QString::fromUtf8(updater_program.data(), qsizetype(updater_program.size()));
    // Success means only that the updater was started, not that it has finished. On failure the
    // function returns before the quit below.
    if (!widgets::ProcessStarter::start_detached(program, {}, QDir::currentPath(), &error)) {
        core::console::line("Das Update-Programm " + std::string(updater_program)
                            + " konnte nicht gestartet werden: " + error.toStdString());
        show_updater_alert(window);
        return false;
    }
    // The updater runs on alone; this application ends normally.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::closeAllWindows();
    // Also reached under a plain QCoreApplication, where the cast above gives null and no windows
    // need closing.
    QCoreApplication::quit();
    return true;
}

} // namespace shell
