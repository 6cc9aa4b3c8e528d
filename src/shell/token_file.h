#pragma once

// "token.txt": the login token for the voucher requests, readable and writable by the current
// user alone (mode 0600 on POSIX, a protected ACL for the user on Windows).

#include "core/token_file.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace shell {

inline constexpr const char* TOKEN_FILE = core::token_file_path;

// A failed write; what() is a German sentence that never contains the token.
class TokenFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the whole content with the given bytes and restricts access to the current user,
// also when the file existed before with wider rights. Throws TokenFileError.
void write_private_file(const std::filesystem::path& path, const std::string& bytes);

// The token alone, in the default 8-bit code page, no line end. Throws TokenFileError.
void write_token_file(const std::filesystem::path& path, const std::string& token);

// The bytes of a regular file as they stand, or nullopt when there is none or it cannot be read;
// for putting it back after a login that failed halfway.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

} // namespace shell
