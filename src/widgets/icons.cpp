/*
 * Turns named SVG files into single-colour pixmaps and icons. An icon is built from two pixmaps,
 * one per state, and each pixmap looks its file up and renders it anew, since nothing is cached
 * here. A failure travels upwards as a null pixmap and ends as a null icon.
 */
#include "widgets/icons.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>

namespace widgets {

QString icon_path(const QString& name)
{
    return QDir::current().filePath(QStringLiteral("res/icons/%1.svg").arg(name));
}

bool has_icon(const QString& name)
{
    return !name.isEmpty() && QFileInfo(icon_path(name)).isFile();
}

QPixmap icon_pixmap(const QString& name, const QColor& color, int size)
{
    if (!has_icon(name) || size <= 0)
        return {};
    QSvgRenderer renderer(icon_path(name));
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    // The icon files are single-colour shapes: recolour what was drawn.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn keeps the alpha already drawn and multiplies it by the fill's: under a colour of
    // alpha 138, opaque pixels end at 138 and empty ones stay empty.
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    return pixmap;
}

QIcon icon(const QString& name, const QColor& color, int size)
{
    QPixmap pixmap = icon_pixmap(name, color, size);
    if (pixmap.isNull())
        return {};
    QIcon result;
    result.addPixmap(pixmap, QIcon::Normal);
    // The disabled look replaces the colour's own alpha instead of scaling it, so black at 138
    // becomes black at 97.
    result.addPixmap(icon_pixmap(name, QColor(color.red(), color.green(), color.blue(), 97), size),
                     QIcon::Disabled);
    return result;
}

} // namespace widgets
