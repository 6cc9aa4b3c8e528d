/*
 * Turns INI text into ordered lists of sections and entries, answers queries on them and writes
 * them back. A file's bytes are decoded from the system code page, parsed into raw values and kept
 * that way; "%(name)s" references are resolved when a value is fetched, not when it is read.
 * Writing runs the other way: text, code page bytes, then a rename over the old file, with a
 * rewrite in place as the second choice. The functions at the end share no state in memory: they
 * load the file, and the one that changes values writes it whole again. Failures are thrown as
 * ConfigError with a German message.
 */
#include "core/config.h"
#include "core/paths.h"

#include "core/console.h"
#include "core/file_sys.h"
#include "core/local8bit.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/uuid.h"


#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#ifndef TELVA_DEFAULT_API_URL
#  error "TELVA_DEFAULT_API_URL must name the web service's default base URL"
#endif

namespace core {

namespace {

// References nested deeper than this are taken for a loop (a value that names itself).
constexpr int max_interpolation_depth = 10;

std::string path_text(const std::filesystem::path& path) { return path_to_utf8(path); }

// The blanks that the reader removes around keys and values and that measure an indentation: ASCII
// white space, U+001C..U+001F, U+0085 and the Unicode space, line and paragraph separators.
bool is_blank(char32_t c)
{
    // U+FEFF is not among them, which is why parse removes a byte order mark itself.
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f
        || c == 0x3000;
}

// The result is a view into the caller's characters and lives no longer than they do. For a text
// of blanks alone the first loop runs to the end and the result is empty.
std::u32string_view strip(std::u32string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b]))
        ++b;
    while (e > b && is_blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string to_utf8(std::u32string_view s)
{
    std::string out;
    // One byte per character is the least it can take; text beyond ASCII makes the string grow.
    out.reserve(s.size());
    for (const char32_t c : s)
        utf8::append(out, c);
    return out;
}

// Keys are case-insensitive: held in lower case, with Unicode case rules.
std::string lower(std::string_view key)
{
    // One byte from 0x80 up sends the whole key through the Unicode rules; an empty key counts as
    // ASCII and comes back empty.
    const bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(key);
        // The range is tested by hand, so the C locale has no say in which keys are equal.
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return unicode::to_lower(key);
}

// Applied to the joined value, where the line feed is itself a blank: "a\n\n" becomes "a". That is
// how empty lines at the end of a value disappear. Text that does not decode is returned
// unchanged.
std::string rstrip_utf8(const std::string& s)
{
    // Decoding is safe: parsed values are valid UTF-8.
    std::u32string chars;
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        const size_t len = utf8::next_code_point(s, i, cp);
        if (len == 0)
            return s;
        chars += cp;
        i += len;
    }
    size_t e = chars.size();
    while (e > 0 && is_blank(chars[e - 1]))
        --e;
    return to_utf8(std::u32string_view(chars).substr(0, e));
}

// A value as an error message may quote it: one line, not overly long.
std::string shown(std::string_view value)
{
    constexpr size_t limit = 60;
    std::string out;
    char32_t cp;
    size_t count = 0;
    for (size_t i = 0; i < value.size();) {
        size_t len = utf8::next_code_point(value, i, cp);
        // A byte that does not decode is shown as one replacement character, and a length of 1
        // keeps the loop moving.
        if (len == 0)
            cp = U'\uFFFD', len = 1;
        // Tested before the character is added: a value of exactly 60 characters is shown whole,
        // and the 61st is replaced by the ellipsis.
        if (count++ == limit) {
            out += "…";
            break;
        }
        utf8::append(out, cp < 0x20 || cp == 0x7f ? U' ' : cp);
        i += len;
    }
    return out;
}

std::string in_file(const std::string& file)
{
    return "Die Konfigurationsdatei \"" + file + "\"";
}

std::string value_of(const std::string& file, const std::string& section, const std::string& key)
{
    return "Der Wert des Schlüssels \"" + key + "\" im Abschnitt [" + section + "] der Konfigurationsdatei \""
        + file + "\"";
}

// Completes a sentence after "enthält"; interpolate and set both use it, so reading and storing
// describe the same mistake in the same words.
const std::string stray_percent = "ein Prozentzeichen, das weder als \"%%\" noch als Verweis \"%(name)s\" geschrieben ist";

// Being noreturn, it lets callers use the section pointer right after their null check without
// another branch.
[[noreturn]] void missing_section(const std::string& file, const std::string& section)
{
    throw ConfigError(in_file(file) + " enthält keinen Abschnitt [" + section + "].", file, section);
}

[[noreturn]] void missing_key(const std::string& file, const std::string& section, const std::string& key)
{
    throw ConfigError(in_file(file) + " enthält im Abschnitt [" + section + "] keinen Schlüssel \"" + key + "\".",
                      file, section, key);
}

// The message promises that the old file is intact, so it fits only where that holds, as with
// InPlace::unchanged.
[[noreturn]] void write_failed(const std::string& file)
{
    throw ConfigError(in_file(file) + " kann nicht geschrieben werden; die bisherige Datei bleibt unverändert.", file);
}

// Closes the handle when it goes.
struct OpenFile {
    file_sys::Handle handle = file_sys::no_handle;
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { close(); }
    void close()
    {
        file_sys::close(handle);
        // close() may be called early and runs again in the destructor; after this reset the
        // second run no longer names a handle that has already been given back.
        handle = file_sys::no_handle;
    }
};

// Fetches as many bytes as the file had when its size was asked. A short read is continued from
// where it stopped. After a false result the contents of out are not to be used.
bool read_all(file_sys::Handle h, std::string& out)
{
    std::uint64_t length = 0;
    if (file_sys::size(h, length) != 0)
        return false;
    out.assign(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (done < out.size()) {
        size_t got = 0;
        if (file_sys::read_at(h, done, out.data() + done, out.size() - done, got) != 0)
            return false;
        // The file ended before the size reported earlier; the resize below cuts off the zeros
        // that were not filled.
        if (got == 0)
            break;
        done += got;
    }
    out.resize(done);
    return true;
}

// The new text goes to a temporary file beside the old one and replaces it in one rename, so a
// reader on the other thread sees either the old or the new file, never a part. False when that
// cannot be done; the old file is then untouched.
bool replace_atomically(const std::filesystem::path& target, const std::string& bytes)
{
    std::error_code ec;
    const auto existing = std::filesystem::status(target, ec);
    // There are rights to carry over only when a regular file is already there; a first write
    // keeps the rights the new file was created with.
    const bool keep_rights = !ec && std::filesystem::is_regular_file(existing);
    std::filesystem::path temp = target;
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system. The random part keeps two writers apart: "config.ini" becomes something like
    // "config.ini.1a2b3c4d.tmp".
    temp += "." + uuid4().substr(0, 8) + ".tmp";
    OpenFile out;
    if (file_sys::open(temp, file_sys::Access::CreateNew, out.handle) != 0)
        return false;
    // The data is synced before the rename. Otherwise a power cut could leave the new name in
    // place with contents that never reached the disk.
    const bool written = file_sys::write_at(out.handle, 0, bytes.data(), bytes.size()) == 0
        && file_sys::sync(out.handle) == 0;
    // Closed before the rename, because on Windows an open handle can block the renaming of its
    // file.
    out.close();
    // The temporary file starts with default rights, and the rename would put those in place of
    // the old file's. A failure here does not stop the write.
    if (written && keep_rights)
        std::filesystem::permissions(temp, existing.permissions(), ec);
    if (written) {
#ifdef _WIN32
        // A reader that has the old file open makes the rename fail until it closes it. Written
        // in place instead, the file would be half-new to that reader, so the rename is tried
        // again for as long as such a read may take.
        constexpr int attempts = 200;
#else
        // With 10 ms between attempts this waits about 20 ms in total before giving up; the 200
        // attempts on Windows come to about two seconds.
        constexpr int attempts = 3;
#endif
        for (int attempt = 1;; ++attempt) {
            if (file_sys::rename_over(temp, target) == 0) {
                // The rename is an entry in the folder, so the folder is synced as well. A bare
                // file name has an empty parent path, for which "." stands in. By now the new file
                // is in place, so the result is not checked.
                file_sys::sync_folder(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
                return true;
            }
            if (attempt == attempts)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Reached when the write, the sync or the last rename attempt failed; without this each failed
    // save would leave a .tmp file behind.
    file_sys::remove(temp);
    return false;
}

// What the target holds afterwards: the new text, what was there before, or possibly a mixture
// because putting the old bytes back failed too. write_file chooses its message by this.
enum class InPlace { written, unchanged, damaged };

// The file rewritten through one handle. The old bytes are read first and are written back when
// the new ones do not get in whole; the file is cut to the new length only after they are in.
InPlace rewrite_in_place(const std::filesystem::path& target, const std::string& bytes)
{
    // Asked before the open, which creates a missing file and would make the answer useless.
    const bool existed = file_sys::exists(target) == 0;
    OpenFile file;
    if (file_sys::open(target, file_sys::Access::ReadWriteCreate, file.handle) != 0)
        return InPlace::unchanged;
    std::string old;
    // Nothing has been overwritten yet. Without a full copy of the old bytes there would be no way
    // back, so the rewrite does not start.
    if (!read_all(file.handle, old))
        return InPlace::unchanged;
    // Serves for the new bytes and for putting the old ones back. With 500 old bytes and 300 new
    // ones, the write leaves bytes 300 to 499 standing and the truncate removes them.
    const auto put = [&file](const std::string& data) {
        return file_sys::write_at(file.handle, 0, data.data(), data.size()) == 0
            && file_sys::truncate(file.handle, data.size()) == 0;
    };
    if (put(bytes))
        return InPlace::written;
    if (!put(old))
        return InPlace::damaged;
    // The open above created the file, so it is removed again rather than left empty. It is closed
    // first, since an open handle can block the removal on Windows.
    if (!existed) {
        file.close();
        file_sys::remove(target);
    }
    return InPlace::unchanged;
}

// The parts of a "%(name)s" reference at the start of rest: the name's length, or 0 when rest
// does not start with a complete reference.
size_t reference_name_length(std::string_view rest)
{
    // Five bytes is the shortest complete reference, such as "%(a)s".
    if (rest.size() < 5 || rest[0] != '%' || rest[1] != '(')
        return 0;
    const size_t close = rest.find(')', 2);
    // A ")" at position 2 means an empty name, "%()s", which is refused; the check on the size
    // keeps the look at the following "s" inside the text.
    if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() || rest[close + 1] != 's')
        return 0;
    // For "%(url)s" the ")" is at 5, so the name has 3 bytes. The whole reference is 4 bytes
    // longer than its name, which is what callers add to step over it.
    return close - 2;
}

// Whether a value can be interpolated at all: every "%" is part of "%%" or of "%(name)s".
bool percent_signs_valid(std::string_view value)
{
    // Escapes are taken out first, in pairs from the left, and what remains must consist of plain
    // text and references. "100%%%(unit)s" leaves "100%(unit)s" and passes; "50%" keeps its sign
    // and fails. Whether the named key exists is not asked here.
    std::string without_escapes;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%')
            ++i;
        else
            without_escapes += value[i];
    }
    std::string_view rest = without_escapes;
    for (size_t p; (p = rest.find('%')) != std::string_view::npos;) {
        const size_t name = reference_name_length(rest.substr(p));
        if (name == 0)
            return false;
        rest.remove_prefix(p + name + 4);
    }
    return true;
}

} // namespace

ConfigError::ConfigError(const std::string& message, std::string file, std::string section, std::string key)
    : std::runtime_error(message), file_(std::move(file)), section_(std::move(section)), key_(std::move(key))
{
}

// Only writing depends on this; parse takes either line end on each platform, so a file can move
// between systems.
std::string_view platform_line_end()
{
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

// ---- reading

IniConfig IniConfig::read_file(const std::filesystem::path& path)
{
    const std::string file = path_text(path);
    std::error_code ec;
    // A missing file is not an error: the result has no sections but knows its file name, so a
    // later query names the file in its message. When the existence cannot be determined, the open
    // below decides.
    if (!std::filesystem::exists(path, ec) && !ec) {
        IniConfig config;
        config.source_ = file;
        return config;
    }
    OpenFile in;
    std::string bytes;
    // Folders are refused explicitly, because on POSIX opening one for reading can succeed.
    if (std::filesystem::is_directory(path, ec) || file_sys::open(path, file_sys::Access::Read, in.handle) != 0
        || !read_all(in.handle, bytes))
        throw ConfigError(in_file(file) + " kann nicht gelesen werden.", file);
    const std::string_view raw(bytes);

    auto text = local8bit::decode(raw);
    if (!text) {
        // Name the first line that does not decode; lines split on LF bytes, which no code page
        // uses inside a character.
        size_t line_no = 1, start = 0;
        for (;;) {
            const size_t end = raw.find('\n', start);
            // Each piece includes its LF. The search runs only after the whole text has failed to
            // decode, so an ordinary read pays nothing for it.
            if (!local8bit::decode(raw.substr(start, end == std::string_view::npos ? end : end - start + 1)))
                break;
            if (end == std::string_view::npos)
                break;
            start = end + 1;
            ++line_no;
        }
        throw ConfigError(in_file(file) + " enthält in Zeile " + std::to_string(line_no)
                              + " Zeichen, die in der Codepage des Systems nicht gültig sind.",
                          file);
    }
    return parse(*text, file);
}

// Each line is tested in a fixed order: comment, empty line, continuation, section header, entry.
// Values are collected line by line and stored in their entries only after the last line. The
// first mistake throws, so the caller never gets a partly read configuration.
IniConfig IniConfig::parse(std::string_view text, const std::string& source)
{
    IniConfig config;
    config.source_ = source;

    struct Pending {
        // Positions instead of pointers, because the vectors of sections and entries move their
        // contents as they grow.
        size_t section;
        size_t entry;
        std::vector<std::string> lines;
    };
    std::vector<Pending> values; // multi-line values, joined at the end
    std::optional<size_t> section;
    constexpr size_t no_value = static_cast<size_t>(-1);
    size_t value = no_value; // index into values of the entry that may continue
    // Indentation of the last header or entry. After an entry indented by 2, a line indented by 4
    // continues its value, and one indented by 2 starts something new.
    size_t indent_level = 0;

    const auto error_in_line = [&](size_t line_no, const std::string& what) -> ConfigError {
        const std::string name = section ? config.sections_[*section].name : std::string();
        std::string where = " enthält";
        if (section)
            where += " im Abschnitt [" + name + "]";
        return ConfigError(in_file(source) + where + " in Zeile " + std::to_string(line_no) + " " + what + ".", source,
                           name);
    };

    size_t line_no = 0;
    size_t pos = 0;
    std::u32string line;
    while (pos < text.size()) {
        // Either line end is accepted, and a lone CR as well.
        size_t end = text.find_first_of("\r\n", pos);
        std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // A CRLF pair is stepped over as one break, so it counts as one line. A break at the very
        // end of the text does not produce a further empty line.
        if (end == std::string_view::npos)
            pos = text.size();
        else
            pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        ++line_no;

        // The line is decoded before it is examined, so blanks and indentation are counted in
        // characters, not bytes.
        line.clear();
        char32_t cp;
        for (size_t i = 0; i < raw.size();) {
            const size_t len = utf8::next_code_point(raw, i, cp);
            if (len == 0)
                throw error_in_line(line_no, "ungültige Zeichen (kein UTF-8)");
            line += cp;
            i += len;
        }
        // An editor's byte order mark is no part of the first line.
        if (line_no == 1 && !line.empty() && line.front() == U'\uFEFF')
            line.erase(0, 1);

        // A view into line, valid until the next pass clears it; what is to be kept is copied with
        // to_utf8.
        const std::u32string_view stripped = strip(line);
        // These signs count only as the first character of a line: in "a = 1 ; x" the value is "1
        // ; x".
        if (!stripped.empty() && (stripped.front() == U'#' || stripped.front() == U';'))
            continue; // a comment, also inside a multi-line value
        if (stripped.empty()) {
            if (value != no_value)
                values[value].lines.emplace_back(); // an empty line inside a value, dropped when trailing
            continue;
        }
        size_t indent = 0;
        // Needs no check for the end, since the line is known to hold a character that is not
        // blank.
        while (is_blank(line[indent]))
            ++indent;
        // Tested before headers and entries, so a deeper line such as "[x]" or "b = 2" below an
        // entry is text of its value.
        if (section && value != no_value && indent > indent_level) {
            values[value].lines.push_back(to_utf8(stripped));
            continue;
        }
        indent_level = indent;

        // A section header: "[" and the last "]" of the line with at least one character between.
        const size_t close = stripped.rfind(U']');
        // "[a] note" opens section "a" and the rest is ignored, while "[a]b]" opens "a]b". "[]"
        // has its bracket at 1 and is treated as an entry instead. The name is kept as written,
        // with its case and inner blanks.
        if (stripped.front() == U'[' && close != std::u32string_view::npos && close >= 2) {
            std::string name = to_utf8(stripped.substr(1, close - 1));
            if (config.find(name))
                throw ConfigError(in_file(source) + " enthält den Abschnitt [" + name + "] mehrfach (erneut in Zeile "
                                      + std::to_string(line_no) + ").",
                                  source, name);
            config.sections_.push_back(Section{std::move(name), {}});
            section = config.sections_.size() - 1;
            // With no entry to continue, an indented line right after a header is read as an entry
            // of its own.
            value = no_value;
            continue;
        }
        if (!section)
            throw error_in_line(line_no, "einen Eintrag vor der ersten Abschnittsüberschrift in eckigen Klammern");

        // An entry: the key up to the first "=" or ":", the value after it.
        const size_t delimiter = stripped.find_first_of(U"=:");
        if (delimiter == std::u32string_view::npos)
            throw error_in_line(line_no, "eine Zeile ohne \"=\" oder \":\"");
        // The first delimiter wins, so "path = G:/a.csv" keeps its colon in the value, while a key
        // can contain neither sign.
        const std::string key = lower(to_utf8(strip(stripped.substr(0, delimiter))));
        if (key.empty())
            throw error_in_line(line_no, "einen Eintrag ohne Schlüssel");
        Section& current = config.sections_[*section];
        for (const auto& entry : current.entries)
            if (entry.first == key)
                throw ConfigError(in_file(source) + " enthält im Abschnitt [" + current.name + "] den Schlüssel \"" + key
                                      + "\" mehrfach (erneut in Zeile " + std::to_string(line_no) + ").",
                                  source, current.name, key);
        // The entry is added empty at once: this fixes its place in the order and lets the check
        // above find a repeated key. Its text is filled in at the end.
        current.entries.emplace_back(key, std::string());
        // The text after the delimiter is the first line even when empty: "a =" followed by an
        // indented "b" gives "\nb".
        values.push_back(Pending{*section, current.entries.size() - 1, {to_utf8(strip(stripped.substr(delimiter + 1)))}});
        value = values.size() - 1;
    }

    // Empty lines between others survive and those at the end do not: "a", "", "b", "" are joined
    // to "a\n\nb\n" and stored as "a\n\nb".
    for (auto& pending : values) {
        std::string joined;
        for (size_t i = 0; i < pending.lines.size(); ++i) {
            if (i)
                joined += '\n';
            joined += pending.lines[i];
        }
        config.sections_[pending.section].entries[pending.entry].second = rstrip_utf8(joined);
    }
    return config;
}

// ---- queries

const IniConfig::Section* IniConfig::find(const std::string& section) const
{
    // Section names are compared exactly, unlike keys: "[api]" and "[API]" are two sections. The
    // pointer holds only until a section is added.
    for (const auto& s : sections_)
        if (s.name == section)
            return &s;
    return nullptr;
}

IniConfig::Section* IniConfig::find(const std::string& section)
{
    // Dropping the const is allowed because this overload runs on an object that is not const;
    // both overloads thus share one search.
    return const_cast<Section*>(std::as_const(*this).find(section));
}

namespace {

// Expects the key in lower case already, as entries hold it. Null means missing; an empty value is
// found like another.
const std::string* find_value(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& key)
{
    for (const auto& entry : entries)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

// Appends the resolved text to out, calling itself for values that contain references. File,
// section and key stay those of the value first asked for, so a message names what the caller
// requested. With host = srv, "%(host)s/v1%%" gives "srv/v1%".
void interpolate(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& file,
                 const std::string& section, const std::string& key, std::string_view rest, int depth,
                 std::string& out)
{
    // get starts at depth 1, so "a = %(a)s" is stopped on entering depth 11 instead of recursing
    // until the stack is full.
    if (depth > max_interpolation_depth)
        throw ConfigError(value_of(file, section, key) + " enthält zu tief verschachtelte Verweise (mehr als "
                              + std::to_string(max_interpolation_depth) + " Ebenen), etwa einen Verweis auf sich selbst.",
                          file, section, key);
    while (!rest.empty()) {
        const size_t p = rest.find('%');
        if (p == std::string_view::npos) {
            out.append(rest);
            return;
        }
        out.append(rest.substr(0, p));
        rest.remove_prefix(p);
        // Escapes are looked for before references, so "%%(a)s" yields the literal "%(a)s".
        if (rest.size() > 1 && rest[1] == '%') {
            out += '%';
            rest.remove_prefix(2);
            continue;
        }
        const size_t name_length = reference_name_length(rest);
        if (name_length == 0)
            throw ConfigError(value_of(file, section, key) + " enthält " + stray_percent + ".", file, section, key);
        const std::string name = lower(rest.substr(2, name_length));
        rest.remove_prefix(name_length + 4);
        const std::string* referenced = find_value(entries, name);
        if (!referenced)
            throw ConfigError(value_of(file, section, key) + " verweist auf den Schlüssel \"" + name
                                  + "\", den es in diesem Abschnitt nicht gibt.",
                              file, section, key);
        // A value without a percent sign is appended directly and uses up no level of depth.
        if (referenced->find('%') != std::string::npos)
            interpolate(entries, file, section, key, *referenced, depth + 1, out);
        else
            out += *referenced;
    }
}

} // namespace

bool IniConfig::has_section(const std::string& section) const
{
    return find(section) != nullptr;
}

bool IniConfig::has_option(const std::string& section, const std::string& key) const
{
    const Section* s = find(section);
    // A key with an empty value counts as present.
    return s && find_value(s->entries, lower(key));
}

std::vector<std::string> IniConfig::sections() const
{
    std::vector<std::string> names;
    for (const auto& s : sections_)
        names.push_back(s.name);
    return names;
}

std::vector<std::string> IniConfig::options(const std::string& section) const
{
    const Section* s = find(section);
    if (!s)
        missing_section(source_, section);
    std::vector<std::string> keys;
    for (const auto& entry : s->entries)
        keys.push_back(entry.first);
    return keys;
}

// The value as stored, with "%%" and references unresolved.
std::string IniConfig::get_raw(const std::string& section, const std::string& key) const
{
    const Section* s = find(section);
    if (!s)
        missing_section(source_, section);
    const std::string name = lower(key);
    const std::string* value = find_value(s->entries, name);
    if (!value)
        missing_key(source_, section, name);
    return *value;
}

std::string IniConfig::get(const std::string& section, const std::string& key) const
{
    const std::string raw = get_raw(section, key);
    std::string out;
    // get_raw has already thrown for a missing section or key, so find cannot return null here.
    // raw is a copy that outlives the views interpolate takes of it.
    interpolate(find(section)->entries, source_, section, lower(key), raw, 1, out);
    return out;
}

std::string IniConfig::get(const std::string& section, const std::string& key, const std::string& fallback) const
{
    // The fallback stands in only for a missing section or key; a value that is present but has a
    // broken reference still throws.
    if (!has_option(section, key))
        return fallback;
    return get(section, key);
}

bool IniConfig::getboolean(const std::string& section, const std::string& key) const
{
    const std::string value = get(section, key);
    // Compared in lower case, so the "True" and "False" that default_config writes are accepted.
    const std::string word = lower(value);
    for (const char* yes : {"1", "yes", "true", "on"})
        if (word == yes)
            return true;
    for (const char* no : {"0", "no", "false", "off"})
        if (word == no)
            return false;
    throw ConfigError(in_file(source_) + " enthält im Abschnitt [" + section + "] beim Schlüssel \"" + lower(key)
                          + "\" den Wert \"" + shown(value)
                          + "\", der kein Wahrheitswert ist (erlaubt sind 1, yes, true, on, 0, no, false, off).",
                      source_, section, lower(key));
}

bool IniConfig::getboolean(const std::string& section, const std::string& key, bool fallback) const
{
    // A present value that is no truth value throws rather than giving way to the fallback.
    if (!has_option(section, key))
        return fallback;
    return getboolean(section, key);
}

long long IniConfig::getint(const std::string& section, const std::string& key) const
{
    const std::string value = get(section, key);
    std::string_view digits = value;
    // Values are stripped when read, but one set in this run may carry blanks.
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
        digits.remove_prefix(1);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
        digits.remove_suffix(1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A sign with nothing after it ends up here as empty and is no number.
    bool ok = !digits.empty();
    // The magnitude, counted without overflow: leading zeros are allowed, too many digits are not.
    const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    unsigned long long number = 0;
    bool in_range = true;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Asks whether number * 10 + digit would pass the limit without computing it. At
        // 922337203685477580 a further 7 still fits the positive limit, since (limit - 7) / 10 is
        // that same number; for an 8 the quotient is one less.
        if (number > (limit - digit) / 10)
            in_range = false;
        else
            number = number * 10 + digit;
    }
    const std::string where = in_file(source_) + " enthält im Abschnitt [" + section + "] beim Schlüssel \""
                              + lower(key) + "\" den Wert \"" + shown(value) + "\", der ";
    // The digits are checked to the end even after the range is exceeded, so a long number with a
    // letter in it is reported as no integer.
    if (!ok)
        throw ConfigError(where + "keine ganze Zahl ist.", source_, section, lower(key));
    if (!in_range)
        throw ConfigError(where + "außerhalb des Zahlenbereichs von -9223372036854775808 bis 9223372036854775807 liegt.",
                          source_, section, lower(key));
    // Negated while unsigned, because the magnitude 9223372036854775808 has no positive signed
    // counterpart: 0 - number wraps and converts to the lowest value.
    return negative ? static_cast<long long>(0 - number) : static_cast<long long>(number);
}

// ---- changes

void IniConfig::add_section(const std::string& section)
{
    if (find(section))
        throw ConfigError(in_file(source_) + " enthält den Abschnitt [" + section + "] bereits.", source_, section);
    sections_.push_back(Section{section, {}});
}

// Adds a missing key but not a missing section. The value is checked before anything changes, so a
// refused one leaves the configuration as it was.
void IniConfig::set(const std::string& section, const std::string& key, const std::string& value)
{
    Section* s = find(section);
    if (!s)
        missing_section(source_, section);
    const std::string name = lower(key);
    if (!percent_signs_valid(value))
        throw ConfigError("Der Wert für den Schlüssel \"" + name + "\" im Abschnitt [" + section
                              + "] der Konfigurationsdatei \"" + source_ + "\" kann nicht gespeichert werden: er enthält "
                              + stray_percent + ".",
                          source_, section, name);
    for (auto& entry : s->entries) {
        if (entry.first == name) {
            // Replaced where it stands, so the order of the entries in the written file stays the
            // same.
            entry.second = value;
            return;
        }
    }
    s->entries.emplace_back(name, value);
}

// ---- writing

std::string IniConfig::to_text(std::string_view line_end) const
{
    // Comments are not kept by parse, so the text contains none after a file has been read and
    // written again.
    std::string out;
    for (const auto& s : sections_) {
        out += '[';
        out += s.name;
        out += ']';
        out += line_end;
        for (const auto& [key, value] : s.entries) {
            out += key;
            out += " = ";
            // Further lines of a value are indented so that they read back as its continuation;
            // every line break counts, since the reader takes CR, LF and CRLF alike.
            for (size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '\r' || value[i] == '\n') {
                    // CRLF is one break; taken as two, it would add an empty line to the value.
                    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
                        ++i;
                    out += line_end;
                    out += '\t';
                } else {
                    out += value[i];
                }
            }
            out += line_end;
        }
        out += line_end;
    }
    return out;
}

void IniConfig::write_file(const std::filesystem::path& path) const
{
    const std::string file = path_text(path);
    const auto bytes = local8bit::encode(to_text(platform_line_end()));
    if (!bytes) {
        // Runs only when the text as a whole could not be encoded, to find the first entry to
        // blame. If the entries all pass, a section name is left as the cause.
        for (const auto& s : sections_) {
            for (const auto& [key, value] : s.entries) {
                if (!local8bit::encode(key) || !local8bit::encode(value))
                    throw ConfigError(in_file(file) + " kann nicht geschrieben werden: Der Wert des Schlüssels \"" + key
                                          + "\" im Abschnitt [" + s.name
                                          + "] enthält Zeichen, die die Codepage des Systems nicht darstellen kann. "
                                            "Die bisherige Datei bleibt unverändert.",
                                      file, s.name, key);
            }
        }
        throw ConfigError(in_file(file) + " kann nicht geschrieben werden: Ein Abschnittsname enthält Zeichen, die die "
                                          "Codepage des Systems nicht darstellen kann. Die bisherige Datei bleibt unverändert.",
                          file);
    }

    if (replace_atomically(path, *bytes))
        return;
    // No temporary file beside it (a folder where the user may change "config.ini" but create
    // nothing) or no rename (Windows, while another program holds the file open): write in place.
    switch (rewrite_in_place(path, *bytes)) {
    case InPlace::written:
        return;
    case InPlace::unchanged:
        // Does not return, so control cannot run on into the next case.
        write_failed(file);
    case InPlace::damaged:
        throw ConfigError(in_file(file) + " kann nicht geschrieben werden, und ihr bisheriger Inhalt konnte nicht "
                                          "wiederhergestellt werden; sie ist möglicherweise unvollständig.",
                          file);
    }
}

// ---- the file of a first start and the shared reader

IniConfig default_config()
{
    IniConfig config;
    // Entries go through set and its check, so a "%" in a default, the service URL included, has
    // to be written as "%%" or as a reference, or building the defaults throws.
    const auto add = [&](const std::string& section, std::initializer_list<std::pair<const char*, const char*>> entries) {
        config.add_section(section);
        for (const auto& [key, value] : entries)
            config.set(section, key, value);
    };
    add("API", {{"url", TELVA_DEFAULT_API_URL}});
    // The keys are written even without a proxy, because read_proxies requires both to exist.
    add("PROXY", {{"http", ""}, {"https", ""}});
    add("DATABASE", {{"path_database", "G:/datenbank.csv"}, {"path_qrcodes", "G:/qrcodes.csv"}});
    add("WINDOW", {{"width", "1920"}, {"height", "1080"}, {"size_set", "True"}});
    add("USER", {{"remember", "False"}, {"username", ""}, {"firstname", ""}, {"lastname", ""}, {"telephone", ""}});
    return config;
}

bool write_default_config_if_missing(const std::filesystem::path& path)
{
    // Only the existence of the path counts: an existing file is never completed or corrected.
    std::error_code ec;
    // When the existence cannot be determined, nothing is written, since a file might be there
    // after all.
    if (std::filesystem::exists(path, ec) || ec)
        return false;
    default_config().write_file(path);
    return true;
}

// Makes text come back from get literally: "50%" is stored as "50%%", and "%(a)s" as "%%(a)s",
// which is no longer a reference.
std::string escape_percent(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

void set_config_values(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values,
                       const std::filesystem::path& path)
{
    // The whole file is read and written back, so other sections and entries keep their raw
    // values. If it is missing, the new file holds just this section.
    IniConfig config = IniConfig::read_file(path);
    if (!config.has_section(section))
        config.add_section(section);
    std::vector<std::string> lossy;
    for (const auto& [key, value] : values) {
        // Better a "?" in a name than a clerk who cannot log in.
        bool replaced = false;
        // Characters are fitted to the code page first and percent signs doubled last, so what set
        // checks is exactly what will be stored.
        config.set(section, key, escape_percent(local8bit::fit(value, replaced)));
        if (replaced)
            lossy.push_back(key);
    }
    config.write_file(path);
    // Reported only after write_file has returned; had it thrown, nothing would have been stored
    // with a "?".
    for (const std::string& key : lossy)
        console::line("Der Wert des Schlüssels \"" + key + "\" im Abschnitt [" + section + "] der Konfigurationsdatei \""
                      + path_text(path) + "\" enthält Zeichen, die die Codepage des Systems nicht darstellen kann; sie "
                      "wurden als \"?\" gespeichert.");
}

std::map<std::string, std::string> read_proxies(const IniConfig& config)
{
    // Without fallbacks: a missing PROXY section or either missing key throws.
    return {{"http", config.get("PROXY", "http")}, {"https", config.get("PROXY", "https")}};
}

IniConfig load_config(bool write_default_when_missing, const std::filesystem::path& path)
{
    // The defaults are written and then read back like an existing file, so both cases take the
    // same path. When the flag is false, a missing file gives a configuration without sections.
    if (write_default_when_missing)
        write_default_config_if_missing(path);
    return IniConfig::read_file(path);
}

} // namespace core
