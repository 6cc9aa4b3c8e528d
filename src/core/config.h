#pragma once

// "config.ini": an INI file of sections and "key = value" entries; keys are case-insensitive,
// values may continue on indented lines, and "%%" and "%(key)s" are interpolated on reading.

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace core {

// Every failure of reading, interpreting or writing the configuration. what() is a German sentence
// naming the file and, where known, the section and key, fit to be shown to the user.
class ConfigError : public std::runtime_error {
public:
    ConfigError(const std::string& message, std::string file, std::string section = {}, std::string key = {});
    const std::string& file() const { return file_; }
    const std::string& section() const { return section_; }
    const std::string& key() const { return key_; }

private:
    std::string file_, section_, key_;
};

// One parsed configuration: sections and keys in read order, keys in lower case, raw values
// (interpolation happens on get). Texts are UTF-8 in memory.
class IniConfig {
public:
    // Parses the file; a missing file gives a configuration without sections. Decodes from the
    // system's default 8-bit code page; CRLF, LF and a lone CR all end a line. Throws ConfigError
    // (a path that exists but cannot be read, bytes the code page cannot decode, bad syntax, a
    // duplicated section or key); messages name the file by the path as given.
    static IniConfig read_file(const std::filesystem::path& path);
    // Parses UTF-8 text; source names the file in error messages. Throws ConfigError.
    static IniConfig parse(std::string_view text, const std::string& source = "config.ini");

    bool has_section(const std::string& section) const;
    bool has_option(const std::string& section, const std::string& key) const;
    std::vector<std::string> sections() const;
    std::vector<std::string> options(const std::string& section) const; // throws for a missing section

    // Interpolated value; throws ConfigError when the section or key is missing or the value
    // cannot be interpolated.
    std::string get(const std::string& section, const std::string& key) const;
    // As get, but the fallback when the section or key is missing (a bad value still throws).
    std::string get(const std::string& section, const std::string& key, const std::string& fallback) const;
    std::string get_raw(const std::string& section, const std::string& key) const;
    bool getboolean(const std::string& section, const std::string& key) const;
    bool getboolean(const std::string& section, const std::string& key, bool fallback) const;
    long long getint(const std::string& section, const std::string& key) const; // decimal, optional sign

    // Throws ConfigError when the section exists.
    void add_section(const std::string& section);
    // The section must exist; a value with a stray percent sign is refused with ConfigError.
    void set(const std::string& section, const std::string& key, const std::string& value);

    // The write format: each section's header, "key = value" per entry, an empty line; further
    // lines of a multi-line value follow indented by a tab.
    std::string to_text(std::string_view line_end) const;
    // Writes the whole file in the system's default 8-bit code page with the platform line end.
    // The new file replaces the old one in one rename, so that a reader never sees a half-written
    // file; where no file can be created beside it or the rename fails, it is rewritten in place
    // and the old bytes are written back if the new ones do not get in whole. Throws ConfigError.
    void write_file(const std::filesystem::path& path) const;

    // The source named in error messages.
    const std::string& source() const { return source_; }

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Section* find(const std::string& section) const;
    Section* find(const std::string& section);
    std::vector<Section> sections_;
    std::string source_ = "config.ini";
};

// "\r\n" on Windows, "\n" elsewhere.
std::string_view platform_line_end();

// The path every unit names the configuration by.
inline const std::filesystem::path config_path{"config.ini"};

// The default configuration of a first start, in the order of the default file.
IniConfig default_config();
// Writes the default file when nothing exists at the path; true when it wrote it.
bool write_default_config_if_missing(const std::filesystem::path& path = config_path);

// A value as the file must hold it so that it reads back as given: "%" doubled.
std::string escape_percent(std::string_view value);

// The writers that change a few keys of one section ("remember me", the clerk of the login, the
// window size): read the file as it stands (a missing one has no sections), add the section when
// it is missing, set each key to its value as given ("%" escaped), write the whole file. A
// character the code page cannot hold is stored as "?", with one console line per key that lost
// characters. Throws ConfigError.
void set_config_values(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values,
                       const std::filesystem::path& path = config_path);

// The proxies map of every unit's read_config: exactly "http" and "https", empty values included.
// Throws ConfigError when [PROXY] or one of its two keys is missing.
std::map<std::string, std::string> read_proxies(const IniConfig& config);

// The one reader behind every unit's read_config: a new parser over the file as it stands now.
// The application, register and record units pass true: the default file is written first when
// nothing exists at the path. The background refresh and the statistics pass false: a missing
// file then reads as one without sections, and the first get() names the missing section.
// A unit's read_config is then only its gets, e.g.
//     const auto config = core::load_config(true);
//     return {config.get("API", "url"), core::read_proxies(config), config.get("DATABASE", "path_qrcodes")};
// Throws ConfigError (unreadable file, bad syntax, failed default write).
IniConfig load_config(bool write_default_when_missing, const std::filesystem::path& path = config_path);

} // namespace core
