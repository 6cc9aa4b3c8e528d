/*
 * Encodes a text as a QR code and draws it in greyscale, either with whole boxes per module or
 * fitted to a given side length. qr_image owns the encoder's result and hands it to full_size or
 * scaled. scaled takes its pixel weights from shares, computed once and used for both axes because
 * the code is square.
 */
#include "record/qr_image.h"

#include <qrencode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace record {

namespace {

// For each target pixel along one axis, the modules (border included) it overlaps and by how much.
struct Share {
    int module; // -1: the border
    double weight;
};

std::vector<std::vector<Share>> shares(int modules, int side)
{
    const int total = modules + 2 * qr_border; // in modules
    const double per_pixel = double(total) / side;
    std::vector<std::vector<Share>> out(static_cast<std::size_t>(side));
    for (int t = 0; t < side; ++t) {
        const double from = t * per_pixel, to = (t + 1) * per_pixel;
        // Ten modules with border on four pixels make 2.5 per pixel. Pixel 1 spans 2.5 to 5 and
        // gets module positions 2, 3 and 4 with weights 0.2, 0.4 and 0.4. The bound on total keeps
        // rounding in the last pixel from adding a position beyond the border.
        for (int m = static_cast<int>(from); m < total && m < to; ++m) {
            const double overlap = std::min<double>(to, m + 1) - std::max<double>(from, m);
            const int module = m - qr_border;
            out[static_cast<std::size_t>(t)].push_back({module >= 0 && module < modules ? module : -1, overlap / per_pixel});
        }
    }
    return out;
}

QImage full_size(const QRcode& code)
{
    const int modules = code.width;
    const int side = (modules + 2 * qr_border) * qr_box_size;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of each module says dark.
            if (!(code.data[y * modules + x] & 1))
                continue;
            const int left = (x + qr_border) * qr_box_size;
            // One byte per pixel lets memset blacken a box row; scanLine accounts for any padding
            // between lines.
            for (int row = 0; row < qr_box_size; ++row)
                std::memset(image.scanLine((y + qr_border) * qr_box_size + row) + left, 0, qr_box_size);
        }
    }
    return image;
}

// The full-size image scaled down by averaging each pixel's area, without drawing it first.
QImage scaled(const QRcode& code, int side)
{
    const auto axis = shares(code.width, side);
    QImage image(side, side, QImage::Format_Grayscale8);
    for (int y = 0; y < side; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < side; ++x) {
            double dark = 0;
            for (const Share& row : axis[static_cast<std::size_t>(y)]) {
                // Border shares add no darkness, so they count as white.
                if (row.module < 0)
                    continue;
                for (const Share& column : axis[static_cast<std::size_t>(x)]) {
                    if (column.module >= 0 && (code.data[row.module * code.width + column.module] & 1))
                        dark += row.weight * column.weight;
                }
            }
            // Adding 0.5 rounds to the nearest grey: dark 0.4 gives 153.5 and is stored as 153. An
            // all-white pixel gives 255.5, which the clamp limits to 255.
            line[x] = static_cast<uchar>(std::clamp(255.0 * (1.0 - dark) + 0.5, 0.0, 255.0));
        }
    }
    return image;
}

} // namespace

QImage qr_image(std::string_view text, std::optional<int> side)
{
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), data, 1, QR_ECLEVEL_L), &QRcode_free);
    // The encoder returns null on failure, also for an empty text; the caller recognises it by the
    // null image.
    if (!code)
        return {};
    return side ? scaled(*code, *side) : full_size(*code);
}

} // namespace record
