#pragma once

// A voucher's QR code as an image in memory: black modules on white, 8-bit mode, the smallest
// version from 1 up that holds the text, error correction L, 10 pixels per module and a border of
// 4 modules. No file is written.
//
//   QImage image = record::qr_image("3f2b8c1e-...");   // null when the text cannot be encoded

#include <QImage>

#include <string_view>

namespace record {

inline constexpr int qr_box_size = 10;
inline constexpr int qr_border = 4;

QImage qr_image(std::string_view text);

} // namespace record
