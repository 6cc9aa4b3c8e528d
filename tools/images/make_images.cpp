// Draws the application icon and the login logo: a teal leaf (#009688) on a transparent ground.
// Run once to refresh res/img: make_images <res/img folder>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor teal(0x00, 0x96, 0x88);
const QColor teal_dark(0x00, 0x6d, 0x62);

// A leaf in a square of the given side, tip at the top right, stem at the bottom left.
QImage leaf(int side, bool with_ring)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 100.0, side / 100.0);

    if (with_ring) {
        p.setPen(QPen(teal, 4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(4, 4, 92, 92));
    }

    QPainterPath blade;
    blade.moveTo(24, 76);
    blade.cubicTo(18, 44, 40, 20, 80, 20);
    blade.cubicTo(82, 58, 58, 82, 24, 76);
    p.setPen(Qt::NoPen);
    p.setBrush(teal);
    p.drawPath(blade);

    // Midrib and stem in the darker hue.
    p.setPen(QPen(teal_dark, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath rib;
    rib.moveTo(16, 84);
    rib.cubicTo(38, 62, 56, 44, 74, 26);
    p.drawPath(rib);

    // Side veins.
    p.setPen(QPen(teal_dark, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(44, 56), QPointF(40, 40));
    p.drawLine(QPointF(44, 56), QPointF(60, 60));
    p.drawLine(QPointF(56, 44), QPointF(54, 30));
    p.drawLine(QPointF(56, 44), QPointF(70, 46));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images <res/img folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = leaf(256, false).save(dir + "/icon.png", "PNG");
    ok = leaf(400, true).save(dir + "/logo.png", "PNG") && ok;
    return ok ? 0 : 1;
}
