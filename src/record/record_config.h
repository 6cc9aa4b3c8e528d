#pragma once

// The record unit's view of "config.ini", read afresh at every call; every operation of the record
// screen takes the values it needs from here.
//
//   const auto config = record::read_config();          // throws core::ConfigError
//   voucher_file::to_path(config.path_qrcodes);

#include <map>
#include <string>

namespace record {

struct Config {
    std::string api_url;                        // [API] url
    std::map<std::string, std::string> proxies; // "http" and "https" from [PROXY]
    std::string path_database;                  // [DATABASE] path_database
    std::string path_qrcodes;                   // [DATABASE] path_qrcodes
    std::string firstname;                      // [USER], each empty when absent
    std::string lastname;
    std::string telephone;
};

// Writes the default "config.ini" when nothing exists at its path, then reads it. The keys of
// [API], [PROXY] and [DATABASE] have no fallback: a missing one throws core::ConfigError, whose
// text names it in German.
Config read_config();

} // namespace record
