#pragma once

#include <stdexcept>

namespace certificate {

// Every failure of a certificate: what() is a German sentence fit to be shown to the clerk.
class CertificateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace certificate
