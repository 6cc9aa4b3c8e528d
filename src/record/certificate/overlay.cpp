#include "record/certificate/overlay.h"

#include "record/certificate/error.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace certificate {

QByteArray draw_overlays(const std::vector<std::vector<Item>>& pages, const QFont& font)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // One device unit per point, the origin at the page's corner.
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Point));
        writer.setCreator(QStringLiteral("Dashboard Telva"));
        QPainter painter;
        if (!painter.begin(&writer))
            throw CertificateError("Die Seiten der Bescheinigung konnten nicht gezeichnet werden.");
        painter.setFont(font);
        painter.setPen(Qt::black);
        for (std::size_t p = 0; p < pages.size(); ++p) {
            if (p > 0)
                writer.newPage();
            for (const Item& item : pages[p]) {
                // Device y runs downwards from the top edge; a text's point is its baseline's left end.
                if (item.kind == Item::Kind::text && !item.text.empty())
                    painter.drawText(QPointF(item.x, letter_height - item.y), QString::fromStdString(item.text));
            }
        }
        painter.end();
    }
    return bytes;
}

} // namespace certificate
