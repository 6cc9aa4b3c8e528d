#include "voucher_migration.h"
#include "core/paths.h"

#include "app_config.h"
#include "core/config.h"
#include "core/console.h"
#include "core/file_lock.h"
#include "core/text.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace shell {

namespace {

constexpr std::string_view not_migrated = "Umstellung der QR-Code-Datei auf sechs Spalten nicht möglich: ";

// The file's lines, each with its own line end ("\n", "\r\n", a lone "\r", or none at the end).
std::vector<std::string_view> raw_lines(std::string_view content)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\n' || content[i] == '\r') {
            if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
            lines.push_back(content.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < content.size())
        lines.push_back(content.substr(start));
    return lines;
}

std::size_t semicolons(std::string_view line) { return static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')); }

std::string shown(const fs::path& path) { return core::path_to_utf8(path); }

fs::path from_utf8(const std::string& text) { return core::path_from_utf8(text); }

} // namespace

std::string migrate_voucher_text(std::string_view content)
{
    const auto lines = raw_lines(content);
    if (lines.empty() || semicolons(lines.front()) != 4)
        return std::string(content);

    std::string out;
    out.reserve(content.size() + lines.size() + 16);
    out.append(core::text::strip(lines.front()));
    out.append(";Abholer\n");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (semicolons(lines[i]) == 4) {
            out.append(core::text::strip(lines[i]));
            out.append(";\n");
        } else {
            out.append(lines[i]);
        }
    }
    return out;
}

MigrationOutcome migrate_voucher_file(const fs::path& path)
{
    const std::string name = shown(path);
    const auto missing = [&] {
        core::console::line("Datei " + name + " existiert nicht. Bitte überprüfen Sie den Pfad.");
        return MigrationOutcome::Missing;
    };
    std::error_code ec;
    // An unreachable drive counts as a missing file.
    if (!fs::exists(path, ec))
        return missing();

    try {
        core::LockedFile file(path, core::OpenMode::ReadWrite);
        try {
            // Held from before the read until after the write, so no other workstation's append
            // falls in between.
            file.lock(core::LockKind::Exclusive);
        } catch (const core::LockException& e) {
            core::console::line(std::string(not_migrated) + e.what() + " Sie bleibt unverändert.");
            return MigrationOutcome::LockFailed;
        }
        // The rewrite takes its old bytes from this read: the file is read once.
        const std::string_view content = file.read_for_rewrite();
        if (content.empty())
            return MigrationOutcome::Empty;
        if (!core::utf8::valid(content)) {
            core::console::line(std::string(not_migrated) + "Die Datei " + name
                                + " ist nicht in UTF-8 gespeichert. Sie bleibt unverändert.");
            return MigrationOutcome::NotUtf8;
        }
        // Written back even when nothing changed, as every start does.
        file.rewrite(migrate_voucher_text(content));
        // The rewrite stands; a failed release only gets its own line (closing the file drops the
        // lock anyway).
        try {
            file.unlock();
        } catch (const core::LockException& e) {
            core::console::line("Die Sperre der QR-Code-Datei " + name + " konnte nicht freigegeben werden: " + e.what());
        }
        return MigrationOutcome::Rewritten;
    } catch (const core::FileError& e) {
        if (e.not_found())
            return missing();
        core::console::line(std::string(not_migrated) + e.what());
        return MigrationOutcome::Failed;
    } catch (const std::exception& e) {
        core::console::line(std::string(not_migrated) + e.what());
        return MigrationOutcome::Failed;
    }
}

MigrationOutcome update_qrcodes_csv_structure()
{
    std::string path;
    try {
        path = read_config().path_qrcodes;
    } catch (const std::exception& e) {
        core::console::line(std::string("Die Konfiguration konnte nicht gelesen werden: ") + e.what());
        return MigrationOutcome::ConfigFailed;
    }
    return migrate_voucher_file(from_utf8(path));
}

} // namespace shell
