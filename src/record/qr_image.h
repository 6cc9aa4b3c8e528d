#pragma once

// A voucher's QR code as an image in memory: black modules on white, 8-bit mode, the smallest
// version from 1 up that holds the text, error correction L, 10 pixels per module and a border of
// 4 modules. No file is written.
//
//   QImage image = record::qr_image("3f2b8c1e-...");        // null when the text cannot be encoded
//   QImage shown = record::qr_image("3f2b8c1e-...", 100);   // the same scaled to 100 x 100

#include <QImage>

#include <optional>
#include <string_view>

namespace record {

inline constexpr int qr_box_size = 10;
inline constexpr int qr_border = 4;

// side: the image scaled down to side x side pixels, each pixel the share of white it covers;
// without it, 10 pixels per module.
QImage qr_image(std::string_view text, std::optional<int> side = std::nullopt);

} // namespace record
