#pragma once

// "token.txt" in the working directory: the token of the last successful login, written by the
// login alone and read by every unit that sends voucher requests.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace core {

inline constexpr const char* token_file_path = "token.txt";

// The file exists but cannot be read or decoded; what() is a German sentence without the token.
class TokenReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole text of the token file, decoded from the default 8-bit code page, without white space
// at both ends; nullopt when nothing exists at the path. Throws TokenReadError.
std::optional<std::string> read_token_text(const std::filesystem::path& path = token_file_path);

} // namespace core
