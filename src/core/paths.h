#pragma once

// Paths as the configuration and the messages hold them: UTF-8 text on every platform.

#include <filesystem>
#include <string>

namespace core {

inline std::filesystem::path path_from_utf8(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path)
{
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

} // namespace core
