#pragma once

// The login token the record screen's web requests carry, read afresh for every request; the
// service's address, the proxies and the voucher file's path come from record::read_config.
//
//   const std::string token = record::read_login_token();      // throws TokenFileError

#include <stdexcept>
#include <string>

namespace record {

// "token.txt" is missing or cannot be read; what() is a German sentence naming the file.
class TokenFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole text of "token.txt" without white space at both ends, possibly empty. Throws TokenFileError.
std::string read_login_token();

} // namespace record
