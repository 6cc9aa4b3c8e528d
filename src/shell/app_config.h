#pragma once

// The application unit's view of "config.ini": what the login and the voucher-file migration need.

#include <map>
#include <string>

namespace shell {

struct AppConfig {
    std::string api_url;                        // [API] url
    std::map<std::string, std::string> proxies; // "http" and "https" from [PROXY]
    std::string path_qrcodes;                   // [DATABASE] path_qrcodes
};

// Writes the default "config.ini" when nothing exists at its path, then reads it afresh. The values
// are taken as they stand, without fallback. Throws core::ConfigError.
AppConfig read_config();

} // namespace shell
