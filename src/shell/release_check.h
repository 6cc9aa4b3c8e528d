#pragma once

// Start-up release check: the installed version from "version.txt", the release server's latest
// release, the update prompt, and the hand-over to "./updater.exe".

#include "core/http_client.h"

#include <QPointer>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace widgets {
class Dialog;
}

namespace shell {

inline constexpr std::string_view version_file = "version.txt";
inline constexpr std::string_view updater_program = "./updater.exe";

// Base URL of the release server: the compiled-in TELVA_RELEASE_SERVER_URL unless a test or a
// local run set another one.
std::string release_server_url();
void set_release_server_url(std::string url);

// The installed version: "version.txt" in the working directory, decoded from the system's
// 8-bit code page, white space at both ends removed. Missing: prints "Versionsdatei nicht
// gefunden." and gives nullopt; a file that cannot be read prints the release-check error line.
std::optional<std::string> read_current_version();

// Orders two versions by their dot-separated parts: numeric parts by value, others as text; a
// version with more parts is greater when the common parts are equal (1.2.1 > 1.2).
// Negative, zero or positive like strcmp.
int compare_versions(std::string_view left, std::string_view right);

// Asks the release server for its latest release (no configured proxy: the system's own proxy
// settings apply), prints the two version lines and returns the tag when it is newer than
// current_version; nullopt otherwise, also without an installed version. Failures print
// "Fehler beim Überprüfen auf Updates: ..." and give nullopt; a status other than 200 prints
// nothing. Never throws.
std::optional<std::string> find_newer_release(const std::optional<std::string>& current_version,
                                              const std::string& release_server = release_server_url(),
                                              std::chrono::milliseconds time_limit = core::http_limits::overall);

// find_newer_release, then prompt_for_update over parent when there is a newer release.
// Returns the prompt (null when none opened).
QPointer<widgets::Dialog> check_for_updates(QWidget* parent, const std::optional<std::string>& current_version,
                                            const std::string& release_server = release_server_url());

// Opens the prompt "Update verfügbar" over parent: "ABBRECHEN" and a click outside close it,
// "UPDATE" calls start_updater with it. The prompt deletes itself when closed.
QPointer<widgets::Dialog> prompt_for_update(QWidget* parent, const std::string& version);

// Closes update_dialog (when given), starts "./updater.exe" from the working directory without
// arguments and without waiting, and quits the application. When the updater cannot be started
// the application stays open and shows an alert over parent (or the prompt's parent); false then.
bool start_updater(widgets::Dialog* update_dialog, QWidget* parent = nullptr);

} // namespace shell
