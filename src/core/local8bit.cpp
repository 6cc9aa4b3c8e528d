/*
 * Converts text between UTF-8 and the default 8-bit code page, giving nullopt instead of a damaged
 * result. decode and encode first look at one process-wide flag: when set, the Latin-1 pair does
 * the work, otherwise the system pair chosen at compile time. On Windows that pair goes through
 * UTF-16 and converts back to compare; elsewhere it only checks that the text is valid UTF-8 and
 * copies it. fit builds on encode, so its replacements follow the same flag.
 */
#include "core/local8bit.h"

#include "core/utf8.h"

#include <atomic>

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#endif

namespace core::local8bit {

namespace {

// Read anew on each decode and encode, so a change takes effect from the next call, on every
// thread.
std::atomic<bool> latin1{false};

// Cannot fail: each Latin-1 byte is its own code point, so byte 0xE9 becomes U+00E9, two bytes in
// UTF-8. The cast to unsigned keeps bytes from 0x80 up from turning negative.
std::optional<std::string> latin1_decode(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char b : bytes)
        utf8::append(out, static_cast<unsigned char>(b));
    return out;
}

std::optional<std::string> latin1_encode(std::string_view text)
{
    std::string out;
    char32_t cp;
    for (size_t i = 0; i < text.size();) {
        const size_t len = utf8::next_code_point(text, i, cp);
        // A length of 0 means malformed UTF-8. U+20AC is above 0xff and fails the whole text,
        // while U+00E9 becomes the single byte 0xE9.
        if (len == 0 || cp > 0xff)
            return std::nullopt;
        out += static_cast<char>(cp);
        i += len;
    }
    return out;
}

#ifdef _WIN32

// The ANSI code page through the system's own conversions. A byte the code page leaves undefined
// or a character it lacks must not turn into a silent stand-in: only a lossless round trip counts.
std::optional<std::wstring> ansi_to_wide(std::string_view bytes)
{
    // The system call reports a length of zero as an error, so empty text is answered here; the
    // other conversions do the same.
    if (bytes.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                      nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return wide;
}

std::optional<std::string> wide_to_ansi(std::wstring_view wide)
{
    if (wide.empty())
        return std::string();
    BOOL lossy = FALSE;
    // Without WC_NO_BEST_FIT_CHARS the system may choose a similar-looking character and leave
    // lossy unset.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                        nullptr, &lossy);
    if (lossy)
        return std::nullopt;
    return bytes;
}

std::optional<std::wstring> utf8_to_wide(std::string_view text)
{
    if (!utf8::valid(text))
        return std::nullopt;
    if (text.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string wide_to_utf8(std::wstring_view wide)
{
    if (wide.empty())
        return std::string();
    // For CP_UTF8 the last two arguments must be null, or the call fails.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

std::optional<std::string> system_decode(std::string_view bytes)
{
    const auto wide = ansi_to_wide(bytes);
    if (!wide)
        return std::nullopt;
    // Catches bytes that decode without an error but do not encode back to themselves.
    const auto back = wide_to_ansi(*wide);
    if (!back || *back != bytes)
        return std::nullopt;
    return wide_to_utf8(*wide);
}

std::optional<std::string> system_encode(std::string_view text)
{
    const auto wide = utf8_to_wide(text);
    if (!wide)
        return std::nullopt;
    auto bytes = wide_to_ansi(*wide);
    if (!bytes)
        return std::nullopt;
    const auto back = ansi_to_wide(*bytes);
    if (!back || *back != *wide)
        return std::nullopt;
    return bytes;
}

#else

// The locale's encoding, which is UTF-8 here as it is for the rest of the program: strict, a
// sequence cut off at the end is an error, an initial byte order mark stays a character.
std::optional<std::string> system_decode(std::string_view bytes)
{
    if (!utf8::valid(bytes))
        return std::nullopt;
    return std::string(bytes);
}

// Both sides are UTF-8, so encoding is the same check and copy.
std::optional<std::string> system_encode(std::string_view text) { return system_decode(text); }

#endif

} // namespace

std::optional<std::string> decode(std::string_view bytes)
{
    return latin1 ? latin1_decode(bytes) : system_decode(bytes);
}

std::optional<std::string> encode(std::string_view utf8)
{
    return latin1 ? latin1_encode(utf8) : system_encode(utf8);
}

std::string fit(std::string_view text, bool& replaced)
{
    replaced = false;
    // Text that encodes as a whole is returned unchanged, without the slower walk.
    if (encode(text))
        return std::string(text);
    // Character by character; what is no UTF-8 at all counts as a character the code page lacks.
    std::string out;
    char32_t cp;
    for (size_t i = 0; i < text.size();) {
        const size_t len = utf8::next_code_point(text, i, cp);
        const std::string_view one = text.substr(i, len ? len : 1);
        if (len && encode(one)) {
            out += one;
        } else {
            out += '?';
            replaced = true;
        }
        // A malformed byte is skipped singly, so the loop always advances and each such byte gives
        // its own "?". Under Latin-1, "a€b" becomes "a?b": the three bytes of the euro sign are
        // one character and give one "?".
        i += len ? len : 1;
    }
    return out;
}

namespace testing {
ScopedLatin1CodePage::ScopedLatin1CodePage() { latin1 = true; }
ScopedLatin1CodePage::~ScopedLatin1CodePage() { latin1 = false; }
} // namespace testing

} // namespace core::local8bit
