#include "record/qr_image.h"

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace record {

QImage qr_image(std::string_view text)
{
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), data, 1, QR_ECLEVEL_L), &QRcode_free);
    if (!code)
        return {};
    const int modules = code->width;
    const int side = (modules + 2 * qr_border) * qr_box_size;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of each module says dark.
            if (!(code->data[y * modules + x] & 1))
                continue;
            const int left = (x + qr_border) * qr_box_size;
            for (int row = 0; row < qr_box_size; ++row)
                std::memset(image.scanLine((y + qr_border) * qr_box_size + row) + left, 0, qr_box_size);
        }
    }
    return image;
}

} // namespace record
