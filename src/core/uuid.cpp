/*
 * Fills 16 bytes from four 32-bit draws, overwrites the fixed bits and writes the bytes as hex.
 */
#include "core/uuid.h"

#include <cstdint>
#include <random>

namespace core {

std::string uuid4()
{
    // random_device draws from the system's source (urandom, the Windows crypto provider).
    static thread_local std::random_device source;
    unsigned char bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        const std::uint32_t r = source();
        for (size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    // The masks keep the remaining random bits: 0xab becomes 0x4b here, and 0xff becomes 0xbf on
    // the next line.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0xf];
    }
    return out;
}

} // namespace core
