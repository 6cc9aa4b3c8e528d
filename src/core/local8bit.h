#pragma once

// Text files of the shell ("config.ini", "token.txt", "version.txt") are in the system's default
// 8-bit code page: the ANSI code page on Windows, the locale's encoding elsewhere.

#include <optional>
#include <string>
#include <string_view>

namespace core::local8bit {

// Decodes bytes of the default code page to UTF-8; nullopt when a byte cannot be decoded.
std::optional<std::string> decode(std::string_view bytes);
// Encodes UTF-8 to the default code page; nullopt when a character cannot be encoded.
std::optional<std::string> encode(std::string_view utf8);

} // namespace core::local8bit
