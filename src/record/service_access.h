#pragma once

// What the record screen's web requests take: the service's address, the proxies and the voucher
// file's path from the record unit's configuration, and the login token read afresh.
//
//   const record::VoucherSettings settings = read_settings();   // may throw core::ConfigError
//   const std::string token = record::read_login_token();      // throws TokenFileError

#include "core/http_client.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace record {

struct VoucherSettings {
    std::string api_url;
    core::Proxies proxies;
    std::string path_qrcodes; // as configured (UTF-8)
};
// The record unit's configuration read, asked at the moment a step needs it. Throws core::ConfigError.
using SettingsReader = std::function<VoucherSettings()>;

// "token.txt" is missing or cannot be read; what() is a German sentence naming the file.
class TokenFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole text of "token.txt" without white space at both ends, possibly empty. Throws TokenFileError.
std::string read_login_token();

} // namespace record
