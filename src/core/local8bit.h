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

// The UTF-8 text with every character that the default code page cannot hold replaced by "?";
// replaced tells whether any was.
std::string fit(std::string_view utf8, bool& replaced);

namespace testing {
// The code page stands for Latin-1 while it lives, as an 8-bit Windows code page would (on Linux
// the default is UTF-8, which holds every character). For the whole process.
class ScopedLatin1CodePage {
public:
    ScopedLatin1CodePage();
    ~ScopedLatin1CodePage();
    ScopedLatin1CodePage(const ScopedLatin1CodePage&) = delete;
    ScopedLatin1CodePage& operator=(const ScopedLatin1CodePage&) = delete;
};
} // namespace testing

} // namespace core::local8bit
