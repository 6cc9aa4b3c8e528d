/*
 * Takes the raw bytes of the file, decodes them in one go and strips the result, so an absent file
 * ends as nullopt and a failed open or decoding as an exception.
 */
#include "core/token_file.h"

#include "core/local8bit.h"
#include "core/text.h"

#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace core {

std::optional<std::string> read_token_text(const std::filesystem::path& path)
{
    const std::string name = path.string();
    std::error_code ec;
    // An error of the existence test itself is not taken for absence: it falls through to the open
    // below.
    if (!std::filesystem::exists(path, ec) && !ec)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad())
        throw TokenReadError("Die Datei \"" + name + "\" konnte nicht gelesen werden.");
    const std::optional<std::string> text = local8bit::decode(bytes);
    if (!text)
        throw TokenReadError("Die Datei \"" + name + "\" enthält Zeichen, die nicht gelesen werden können.");
    return std::string(core::text::strip(*text));
}

} // namespace core
