/*
 * Reads the token text anew and turns both failures, an unreadable and an absent file, into a
 * TokenFileError.
 */
#include "record/service_access.h"

#include "core/token_file.h"

namespace record {

std::string read_login_token()
{
    std::optional<std::string> token;
    try {
        token = core::read_token_text();
    } catch (const core::TokenReadError& e) {
        throw TokenFileError(e.what());
    }
    if (!token)
        throw TokenFileError(std::string("Die Datei \"") + core::token_file_path + "\" wurde nicht gefunden.");
    return *token;
}

} // namespace record
