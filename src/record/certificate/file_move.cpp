#include "record/certificate/file_move.h"

#include "core/paths.h"
#include "record/certificate/error.h"

#include <string>
#include <system_error>

namespace certificate {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& from, const fs::path& to)
{
    throw CertificateError("Die Bescheinigung konnte nicht unter " + in_quotes(core::path_to_utf8(to))
                           + " gespeichert werden. Bitte prüfen Sie, ob der Ordner besteht und beschreibbar ist "
                             "und die Datei in keinem anderen Programm geöffnet ist. Die Bescheinigung liegt "
                             "weiterhin unter "
                           + in_quotes(core::path_to_utf8(from)) + ".");
}

} // namespace

void move_file(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return;
    if (!fs::is_regular_file(from, ec))
        fail(from, to);

    // Another volume, or a platform whose rename does not replace: copy, then swap the copy in.
    fs::path part = to;
    part += ".part";
    if (!fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(part, ec);
        fail(from, to);
    }
    fs::rename(part, to, ec);
    if (ec) {
        fs::remove(part, ec);
        fail(from, to);
    }
    // The certificate is saved; a copy left in the temporary folder harms nobody.
    fs::remove(from, ec);
}

} // namespace certificate
