/*
 * Writes whole lines to standard output and standard error under one shared lock, and builds the
 * literal notation for texts, numbers, lists, maps and JSON. The line functions lock per call,
 * while a LineWriter takes the same lock when it is built and gives it back when it is destroyed.
 * The container forms of repr turn each element into notation first and pass the finished pieces
 * to list_of or map_of, which join them without quoting anything. Building notation never touches
 * the lock, so repr may be called while a LineWriter is alive.
 */
#include "core/console.h"

#include "core/unicode.h"
#include "core/utf8.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#endif

namespace core::console {

namespace {

// One mutex serves both streams, so an error line cannot land inside a line of standard output. As
// a local static it is built on first use, which also covers output from static initialisers. It
// is not recursive: a thread that already holds it must not lock it again.
std::mutex& output_mutex()
{
    static std::mutex m;
    return m;
}

// The static initialiser makes the call once, at the first output; its result is ignored, so a
// failure does not stop the line.
void prepare_console()
{
#ifdef _WIN32
    // The console window shows the UTF-8 we write; redirected output is UTF-8 bytes either way.
    static const bool utf8_console = SetConsoleOutputCP(CP_UTF8) != 0;
    (void)utf8_console;
#endif
}

// The caller holds the output mutex. The flush matters when output is redirected, where a line
// could otherwise stay in the buffer.
void end_line(std::FILE* stream)
{
    std::fputc('\n', stream);
    std::fflush(stream);
}

void write_line(std::FILE* stream, std::string_view text)
{
    std::lock_guard lock(output_mutex());
    prepare_console();
    std::fwrite(text.data(), 1, text.size(), stream);
    end_line(stream);
}

void append_hex(std::string& out, char prefix, unsigned value, int digits)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xf];
}

bool printable(char32_t cp)
{
    return cp == U' ' || unicode::printable(cp);
}

// Recurses into nested values, one call level per nesting level. A template, because json iterates
// its keys sorted and ordered_json in insertion order, and both orders are to be kept.
template <class Json>
std::string json_repr(const Json& value)
{
    switch (value.type()) {
    case nlohmann::detail::value_t::object: {
        std::vector<std::pair<std::string, std::string>> entries;
        for (auto it = value.begin(); it != value.end(); ++it)
            entries.emplace_back(repr(it.key()), json_repr(it.value()));
        return map_of(entries);
    }
    case nlohmann::detail::value_t::array: {
        std::vector<std::string> items;
        for (const auto& item : value)
            items.push_back(json_repr(item));
        return list_of(items);
    }
    case nlohmann::detail::value_t::string:
        return repr(value.template get_ref<const std::string&>());
    case nlohmann::detail::value_t::boolean:
        return repr(value.template get<bool>());
    case nlohmann::detail::value_t::null:
        return "None";
    default:
        return value.dump(); // numbers (and binary values, which JSON text never holds)
    }
}

} // namespace

void line(std::string_view text)
{
    write_line(stdout, text);
}

void error_line(std::string_view text)
{
    write_line(stderr, text);
}

std::string repr(std::string_view text)
{
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // With both kinds of quote in the text, single quotes win and the inner ones are escaped: it's
    // "x" becomes 'it\'s "x"'.
    const char quote = has_single && !has_double ? '"' : '\'';

    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        const size_t len = utf8::next_code_point(text, i, cp);
        if (len == 0) {
            // Only one byte is consumed, so decoding resumes at the very next byte and the loop
            // still advances.
            append_hex(out, 'x', static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7f) {
            append_hex(out, 'x', cp, 2);
        } else if (cp < 0x7f || printable(cp)) {
            out.append(text.substr(i, len));
        } else if (cp <= 0xff) {
            // Such a code point looks the same as a stray byte of that value, so the notation does
            // not tell the two apart.
            append_hex(out, 'x', cp, 2);
        } else if (cp <= 0xffff) {
            append_hex(out, 'u', cp, 4);
        } else {
            append_hex(out, 'U', cp, 8);
        }
        i += len;
    }
    out += quote;
    return out;
}

std::string repr(long long number)
{
    return std::to_string(number);
}

std::string repr(bool value)
{
    return value ? "True" : "False";
}

std::string repr(const std::vector<std::string>& list)
{
    std::vector<std::string> items;
    items.reserve(list.size());
    for (const auto& text : list)
        items.push_back(repr(text));
    return list_of(items);
}

std::string repr(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::string> items;
    items.reserve(rows.size());
    for (const auto& row : rows)
        items.push_back(repr(row));
    return list_of(items);
}

// Entries keep their order, and a repeated key is shown each time.
std::string repr(const std::vector<std::pair<std::string, std::string>>& map)
{
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(map.size());
    for (const auto& [key, value] : map)
        entries.emplace_back(repr(key), repr(value));
    return map_of(entries);
}

std::string repr(const std::map<std::string, std::string>& map)
{
    return repr(std::vector<std::pair<std::string, std::string>>(map.begin(), map.end()));
}

std::string repr(const nlohmann::json& value)
{
    return json_repr(value);
}

std::string repr(const nlohmann::ordered_json& value)
{
    return json_repr(value);
}

LineWriter::LineWriter()
{
    output_mutex().lock();
    prepare_console();
}

// The line end goes out before the unlock, or another thread could write into the open line. A
// std::mutex must be released by the thread that locked it, so the object has to end on the thread
// that built it. Without any write the result is an empty line.
LineWriter::~LineWriter()
{
    end_line(stdout);
    output_mutex().unlock();
}

// Takes no lock, as the constructor holds it, and does not flush; the destructor does.
void LineWriter::write(std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); }

// Works byte by byte without decoding, so a letter outside ASCII that repr may keep as it stands
// appears here as one escape per byte.
std::string repr_bytes(std::string_view bytes)
{
    const bool has_single = bytes.find('\'') != std::string_view::npos;
    const bool has_double = bytes.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';

    std::string out = "b";
    out += quote;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (b >= 0x20 && b <= 0x7e) {
            out += c;
        } else {
            append_hex(out, 'x', b, 2);
        }
    }
    out += quote;
    return out;
}

// Items go in verbatim; no items give [].
std::string list_of(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += items[i];
    }
    return out + "]";
}

std::string pair_of(std::string_view first, std::string_view second)
{
    std::string out = "(";
    out.append(first);
    out += ", ";
    out.append(second);
    return out + ")";
}

std::string map_of(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string out = "{";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i)
            out += ", ";
        out += entries[i].first;
        out += ": ";
        out += entries[i].second;
    }
    return out + "}";
}

} // namespace core::console
