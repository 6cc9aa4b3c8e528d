#pragma once

// QR codes as images: black modules on white, in the smallest version that holds the text.
//
//   QImage image = certificate::qr_image(uuid, certificate::QrLevel::M);   // 370 x 370 for a UUID
//   certificate::save_png(image, dir / "qr_0.png");

#include <QImage>

#include <filesystem>
#include <string_view>

namespace certificate {

enum class QrLevel { L, M, Q, H };

// The text in 8-bit mode at the given error-correction level, module_px pixels per module and a
// quiet zone of border modules on each side; a 1-bit image whose colour index 1 (black) marks the
// dark modules. Throws CertificateError when the text does not fit a QR code.
QImage qr_image(std::string_view text, QrLevel level, int module_px = 10, int border = 4);

// Writes the image as a PNG, replacing the file. Throws CertificateError.
void save_png(const QImage& image, const std::filesystem::path& path);

} // namespace certificate
