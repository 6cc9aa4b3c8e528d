/*
 * Turns text into a QR bitmap and writes such bitmaps to disk. The text goes to libqrencode, whose
 * result is a square grid with one byte per module; that grid is scaled up and painted into a
 * 1-bit QImage with a white margin around it. Both public functions report failure by throwing
 * CertificateError with a German sentence, and they share no state, so an image can be used
 * without ever being saved.
 */
#include "record/certificate/qr_image.h"

#include "core/paths.h"
#include "record/certificate/error.h"

#include <qrencode.h>

#include <QImageWriter>
#include <QString>

#include <cstring>
#include <memory>
#include <string>

namespace certificate {

namespace {

QRecLevel qr_level(QrLevel level)
{
    switch (level) {
    case QrLevel::L: return QR_ECLEVEL_L;
    case QrLevel::M: return QR_ECLEVEL_M;
    case QrLevel::Q: return QR_ECLEVEL_Q;
    case QrLevel::H: return QR_ECLEVEL_H;
    }
    // Reached only by a value outside the four enumerators, which then counts as M.
    return QR_ECLEVEL_M;
}

} // namespace

QImage qr_image(std::string_view text, QrLevel level, int module_px, int border)
{
    // The copy serves both the encoder, which takes pointer and length, and the quoted text in the
    // error message.
    const std::string data(text);
    // Version 0: the smallest version that holds the data.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0,
                          qr_level(level)),
        &QRcode_free);
    // libqrencode returns null for data beyond the largest version, and also for empty data.
    if (!code)
        throw CertificateError("Der QR-Code für " + in_quotes(data) + " konnte nicht erzeugt werden.");

    const int modules = code->width;
    // A 36-character UUID at level M needs version 3 with 29 modules: (29 + 2 * 4) * 10 = 370
    // pixels.
    const int side = (modules + 2 * border) * module_px;
    QImage image(side, side, QImage::Format_Mono);
    image.setColorTable({qRgb(0xff, 0xff, 0xff), qRgb(0, 0, 0)});
    // Index 0 is white, so the border and the light modules are finished here and the loops only
    // set bits for dark ones.
    image.fill(0);
    for (int y = 0; y < modules; ++y) {
        const unsigned char* row = code->data + static_cast<std::size_t>(y) * modules;
        const int top = (border + y) * module_px;
        uchar* line = image.scanLine(top);
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit of a module byte tells dark from light; the higher bits carry
            // other information about the module.
            if ((row[x] & 1) == 0)
                continue;
            // Format_Mono: the leftmost pixel is the byte's highest bit.
            for (int px = (border + x) * module_px, end = px + module_px; px < end; ++px)
                line[px >> 3] |= static_cast<uchar>(0x80 >> (px & 7));
        }
        for (int py = top + 1; py < top + module_px; ++py)
            std::memcpy(image.scanLine(py), line, static_cast<std::size_t>(image.bytesPerLine()));
    }
    return image;
}

void save_png(const QImage& image, const std::filesystem::path& path)
{
    QImageWriter writer(QString::fromStdString(core::path_to_utf8(path)), "png");
    // The fastest zlib level: a 1-bit code compresses well at any level.
    writer.setQuality(80);
    if (!writer.write(image))
        throw CertificateError("Das QR-Bild " + in_quotes(core::path_to_utf8(path))
                               + " konnte nicht geschrieben werden. Bitte prüfen Sie, ob der Ordner für "
                                 "temporäre Dateien beschreibbar ist.");
}

} // namespace certificate
