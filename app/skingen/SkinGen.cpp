// Draws the default skin ("Skin5") and the program's bitmaps as PNG files:
//   <out>/Skins/ZARNSkin_Skin5/{function,dialpad,background}.png
//   <out>/Bitmaps/<number>.png
// Usage: zarn_skingen <output folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

// Root of the output; main sets it before the first Save, which puts it in front of each relative
// path.
QString g_out;

bool Save(const QImage& image, const QString& relative) {
    QString path = g_out + "/" + relative;
    // The result is not checked here, because a folder that could not be made shows up as a failed
    // image.save.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "zarn_skingen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage Draw(int w, int h, const std::function<void(QPainter&)>& paint) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before painting; whatever `paint` leaves
    // untouched stays transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p);
    return image;
}

// A button face: a vertical gradient with a lighter rim. One extra column
// and row, which the buttons leave out when they stretch it.
QImage Face(int w, int h, QColor top, QColor bottom) {
    // A face asked for as 89 by 28 is therefore stored as 90 by 29.
    return Draw(w + 1, h + 1, [&](QPainter& p) {
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, top);
        // The middle stop is the top colour slightly darkened, so the upper half changes little
        // and most of the fall to `bottom` lies in the lower half.
        g.setColorAt(0.5, top.darker(115));
        g.setColorAt(1, bottom);
        p.fillRect(QRect(0, 0, w + 1, h + 1), g);
        p.setPen(QPen(top.lighter(140), 1));
        p.drawLine(1, 1, w - 2, 1);
    });
}

QImage Background(int w, int h) {
    return Draw(w + 1, h + 1, [&](QPainter& p) {
        QLinearGradient g(0, 0, w, h);
        g.setColorAt(0, QColor(0x2b, 0x34, 0x48));
        g.setColorAt(1, QColor(0x12, 0x16, 0x20));
        p.fillRect(QRect(0, 0, w + 1, h + 1), g);
    });
}

// Each point is a fraction of `r`, so the shape scales with it: for the rectangle 2, 3, 15, 17 the
// outline starts at 4.25, 4.7. The painter is left without a pen, so callers must set one before
// they draw lines.
void Handset(QPainter& p, QRectF r, QColor colour) {
    QPainterPath path;
    double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    path.moveTo(x + w * 0.15, y + h * 0.1);
    path.cubicTo(x - w * 0.05, y + h * 0.45, x + w * 0.35, y + h * 0.95, x + w * 0.9, y + h * 0.85);
    path.lineTo(x + w * 0.95, y + h * 0.65);
    path.lineTo(x + w * 0.7, y + h * 0.55);
    path.lineTo(x + w * 0.6, y + h * 0.68);
    path.cubicTo(x + w * 0.4, y + h * 0.6, x + w * 0.3, y + h * 0.45, x + w * 0.35, y + h * 0.35);
    path.lineTo(x + w * 0.45, y + h * 0.25);
    path.lineTo(x + w * 0.35, y);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(path);
}

QImage CallIcon(QColor colour, bool speaker, bool ring) {
    return Draw(22, 23, [&](QPainter& p) {
        Handset(p, QRectF(2, 3, 15, 17), colour);
        p.setBrush(Qt::NoBrush);
        if (speaker) {
            p.setPen(QPen(colour, 1.5));
            // drawArc counts in sixteenths of a degree from three o'clock, so this runs from -60
            // to +60 degrees and opens to the right. Both arcs share the centre 16, 6, with radii
            // 4 and 7.
            p.drawArc(QRectF(12, 2, 8, 8), -60 * 16, 120 * 16);
            p.drawArc(QRectF(9, -1, 14, 14), -60 * 16, 120 * 16);
        }
        if (ring) {
            p.setPen(QPen(QColor(255, 220, 80), 1.5));
            p.drawLine(QPointF(16, 16), QPointF(20, 20));
            p.drawLine(QPointF(18, 13), QPointF(21, 14));
        }
    });
}

QImage Envelope(QColor body, QColor edge) {
    return Draw(25, 18, [&](QPainter& p) {
        QRectF r(3, 3, 19, 12);
        p.setPen(QPen(edge, 1.2));
        p.setBrush(body);
        p.drawRect(r);
        // The two lines from the top corners meet one pixel below the centre, at 12.5, 10, and
        // form the flap.
        p.drawLine(r.topLeft(), QPointF(r.center().x(), r.center().y() + 1));
        p.drawLine(r.topRight(), QPointF(r.center().x(), r.center().y() + 1));
    });
}

QImage Battery(int level, int levels, bool plug) {
    return Draw(25, 13, [&](QPainter& p) {
        // Smoothing is switched off because the shapes lie on whole pixels and would get blurred
        // edges.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QColor(220, 220, 220));
        p.setBrush(Qt::NoBrush);
        // With a one-pixel pen the outline covers one pixel more than the given size, x 1 to 20
        // and y 2 to 10. That leaves an inside of 18 by 7 pixels, the area the fill below uses.
        p.drawRect(1, 2, 19, 8);
        p.fillRect(21, 4, 2, 5, QColor(220, 220, 220));
        // Multiplying first keeps the integer division from losing the fraction: level 4 of 9
        // gives 72 / 9 = 8 pixels. `levels` must not be 0.
        int fill = 18 * level / levels;
        // Red up to a quarter of the range: of 9 levels, 2 gives 8 <= 9 and is red, 3 gives 12 and
        // is green.
        QColor c = level * 4 <= levels ? QColor(230, 70, 50) : QColor(90, 210, 90);
        if (fill > 0) p.fillRect(2, 3, fill, 7, c);
        if (plug) {
            p.setPen(QPen(QColor(255, 230, 90), 2));
            p.drawLine(8, 6, 14, 6);
            p.drawLine(11, 4, 11, 8);
        }
    });
}

QImage Signal(int bars) {
    return Draw(25, 13, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, false);
        for (int i = 0; i < 4; ++i) {
            // The bars are 3, 6, 9 and 12 pixels high and all end at y 12, so they grow upwards
            // from one base line.
            int h = 3 + i * 3;
            QRect r(3 + i * 5, 12 - h, 3, h);
            // Bars beyond the count are drawn in dark grey rather than left out, so 0 bars still
            // shows four places.
            if (i < bars)
                p.fillRect(r, QColor(230, 230, 230));
            else
                p.fillRect(r, QColor(90, 90, 100));
        }
    });
}

QImage Forward() {
    return Draw(20, 18, [&](QPainter& p) {
        p.setPen(QPen(QColor(255, 200, 60), 2));
        // The shaft and both strokes of the head end at 15, 9, the tip of the arrow.
        p.drawLine(QPointF(3, 9), QPointF(15, 9));
        p.drawLine(QPointF(11, 5), QPointF(15, 9));
        p.drawLine(QPointF(11, 13), QPointF(15, 9));
    });
}

QImage CallKinds() {
    // Three 24-pixel images on white: outgoing, incoming, missed.
    return Draw(72, 24, [&](QPainter& p) {
        p.fillRect(QRect(0, 0, 72, 24), Qt::white);
        const QColor colours[3] = {QColor(40, 140, 40), QColor(40, 80, 180), QColor(200, 40, 40)};
        for (int i = 0; i < 3; ++i) {
            Handset(p, QRectF(i * 24 + 2, 4, 14, 16), colours[i]);
            p.setPen(QPen(colours[i], 2));
            double x = i * 24 + 18;
            // The outgoing arrow points up and away from the handset. The other two kinds share
            // the arrow pointing down towards it and differ only in colour.
            if (i == 0) {
                p.drawLine(QPointF(x - 3, 9), QPointF(x + 3, 3));
                p.drawLine(QPointF(x + 3, 3), QPointF(x - 1, 3));
            } else {
                p.drawLine(QPointF(x + 3, 3), QPointF(x - 3, 9));
                p.drawLine(QPointF(x - 3, 9), QPointF(x + 1, 9));
            }
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Counted after the QGuiApplication is made, since that takes the Qt options it knows out of
    // argc.
    if (argc != 2) {
        std::fprintf(stderr, "usage: zarn_skingen <output folder>\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    // `&=` still runs each Save after an earlier one failed, so one bad file does not stop the
    // rest; the exit code is then 1.
    bool ok = true;
    const QString skin = "Skins/ZARNSkin_Skin5/";
    // The sizes are the portrait ones of the view's layout: 89 by 28 for most function buttons, 42
    // by 38 for a key, 240 by 268 for the window.
    ok &= Save(Face(89, 28, QColor(0x55, 0x68, 0x8c), QColor(0x22, 0x2c, 0x44)),
               skin + "function.png");
    ok &= Save(Face(42, 38, QColor(0x60, 0x60, 0x66), QColor(0x26, 0x26, 0x2a)),
               skin + "dialpad.png");
    ok &= Save(Background(240, 268), skin + "background.png");

    auto bitmap = [&](int id, const QImage& image) {
        ok &= Save(image, QString("Bitmaps/%1.png").arg(id));
    };
    const QColor idle(200, 200, 200), green(80, 220, 90), orange(250, 160, 40);
    bitmap(149, Forward());
    // A fully transparent image of the same size as the forward arrow in 149.
    bitmap(229, Draw(20, 18, [](QPainter&) {}));
    bitmap(151, Envelope(Qt::transparent, QColor(150, 150, 160)));
    bitmap(150, Envelope(QColor(250, 200, 40), QColor(255, 240, 200)));
    bitmap(152, CallIcon(idle, false, false));
    bitmap(189, CallIcon(green, true, false));
    bitmap(200, CallIcon(green, false, false));
    bitmap(205, CallIcon(orange, true, true));
    bitmap(201, CallIcon(orange, false, true));
    // Ids 211 to 220 run from empty to full: 215 is level 4 of 9.
    for (int i = 0; i < 10; ++i) bitmap(211 + i, Battery(i, 9, false));
    bitmap(221, Battery(9, 9, true));
    bitmap(222, Battery(9, 9, true));
    // 245 is the strongest signal, 249 none.
    for (int i = 0; i < 5; ++i) bitmap(245 + i, Signal(4 - i));
    bitmap(230, CallKinds());
    return ok ? 0 : 1;
}
