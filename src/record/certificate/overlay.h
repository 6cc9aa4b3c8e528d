#pragma once

// The drawn texts of the certificate pages: one US-Letter page (612 x 792 points) per certificate
// page, all in one PDF made in memory, so that each face is embedded once, as a subset of the
// glyphs the pages use. The QR images are placed by MergedDocument.

#include "record/certificate/layout.h"

#include <QByteArray>
#include <QFont>

#include <vector>

namespace certificate {

inline constexpr double letter_width = 612;
inline constexpr double letter_height = 792;

// Page i shows the text items of pages[i], in black in the font. Throws CertificateError.
QByteArray draw_overlays(const std::vector<std::vector<Item>>& pages, const QFont& font);

} // namespace certificate
