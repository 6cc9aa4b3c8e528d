#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace certificate {

// A name or path as the messages quote it: „text“.
inline std::string in_quotes(std::string_view text)
{
    return "\u201E" + std::string(text) + "\u201C";
}

// Every failure of a certificate: what() is a German sentence fit to be shown to the clerk.
class CertificateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace certificate
