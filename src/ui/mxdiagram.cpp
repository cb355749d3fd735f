/*
 * Lays out and paints the routing diagram from two numbers, the circle diameter of the size band
 * and the row step. The frame and both line versions take them from the same two functions, which
 * is what makes line ends meet circle centres, so a change to the layout has to reach all three
 * drawing functions. The image version plots thin lines itself and hands the rest to the painter
 * version.
 */
#include "mxdiagram.h"
#include "mxuistyle.h"

#include <QFont>
#include <QPen>
#include <QString>
#include <cstdlib>

namespace {

const QColor kCycle[10] = {
    QColor(255, 0, 0), QColor(255, 127, 0), QColor(127, 255, 0), QColor(0, 255, 0), QColor(0, 127, 255),
    QColor(0, 0, 255), QColor(127, 0, 255), QColor(255, 0, 255), QColor(0, 255, 255), QColor(255, 0, 127),
};

// Width of the number column on either side.
constexpr int kLabelWidth = 24;

QPen DiagramPen(int width)
{
    return QPen(Qt::gray, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A 1-pixel line from (x0, y0) to (x1, y1), both ends included, in one opaque
// colour; points outside the image are skipped.
void PlotLine(QImage& image, int x0, int y0, int x1, int y1, QRgb colour)
{
    // Bresenham's algorithm: dy is kept negative so that one error term serves both axes, and a
    // pass may step in x, in y or in both. From (0, 0) to (4, 2) it plots (0, 0), (1, 1), (2, 1),
    // (3, 2) and (4, 2).
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    const int w = image.width(), h = image.height();
    // Counted in pixels, not bytes, because bits is indexed as 32-bit values.
    const qsizetype stride = image.bytesPerLine() / 4;
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    int err = dx + dy;
    for (;;) {
        if (x0 >= 0 && x0 < w && y0 >= 0 && y0 < h) bits[y0 * stride + x0] = colour;
        if (x0 == x1 && y0 == y1) return;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

} // namespace

MxDiagramBand MxDiagramBandFor(int n)
{
    // In each band lineX is the number column, the circle and a gap of 4: 24 + 12 + 4 = 40. The
    // row count 20 has the smaller circles but still the wide pen.
    if (n < 20) return {12, 40, 2};
    if (n == 20) return {8, 36, 2};
    if (n < 40) return {8, 36, 1};
    if (n <= 60) return {6, 34, 1};
    if (n <= 80) return {4, 32, 1};
    return {2, 30, 1};
}

int MxDiagramRowStep(int n, int h)
{
    // The last circle ends inside the diagram; one row has no step at all.
    const int d = MxDiagramBandFor(n).diameter;
    // A circle starts d / 2 below its row and is d high, so 3 * d / 2 is kept free at the bottom.
    // For n = 16 and h = 500 the step is (500 - 18) / 15 = 32, and the last circle ends at 480 +
    // 18 = 498.
    return n > 1 ? (h - 3 * d / 2) / (n - 1) : 0;
}

QColor MxDiagramColor(int input)
{
    // The second remainder keeps negative inputs inside the table: -1 gives -1, then 9.
    return kCycle[((input % 10) + 10) % 10];
}

void MxDrawDiagramFrame(QPainter& p, int w, int h, int n)
{
    if (n <= 0) return;
    const MxDiagramBand band = MxDiagramBandFor(n);
    const int d = band.diameter;
    const int step = MxDiagramRowStep(n, h);
    p.setPen(DiagramPen(band.penWidth));
    p.setBrush(Qt::NoBrush);
    p.setFont(QFont(MxFontFamily(), d, QFont::Light, false));
    for (int i = 0; i < n; ++i) {
        const int y = i * step;
        const QString label = QString::number(i + 1);
        // The label box is 2 * d high and the circle starts at d / 2, so both are centred on y +
        // d, the height at which the lines end.
        p.drawText(QRect(0, y, kLabelWidth, 2 * d), Qt::AlignCenter, label);
        p.drawText(QRect(w - kLabelWidth, y, kLabelWidth, 2 * d), Qt::AlignCenter, label);
        p.drawEllipse(QRect(kLabelWidth, y + d / 2, d, d));
        p.drawEllipse(QRect(w - kLabelWidth - d, y + d / 2, d, d));
    }
}

void MxDrawDiagramLines(QPainter& p, int w, int h, int n, const std::function<int(int)>& inputOf,
                        const QColor* colors)
{
    if (n <= 0) return;
    const MxDiagramBand band = MxDiagramBandFor(n);
    const int d = band.diameter;
    const int step = MxDiagramRowStep(n, h);
    QPen pen = DiagramPen(band.penWidth);
    // In output order: where two cross, the higher output lies on top.
    for (int o = 0; o < n; ++o) {
        const int in = inputOf(o);
        if (in < 0 || in >= n) continue;
        pen.setColor(colors ? colors[in] : MxDiagramColor(in));
        p.setPen(pen);
        // The right end stops 4 pixels short of the output circle, which begins at w - 24 - d.
        p.drawLine(band.lineX, in * step + d, w - 28 - d, o * step + d);
    }
}

void MxDrawDiagramLines(QImage& image, int w, int h, int n, const std::function<int(int)>& inputOf,
                        const QColor* colors)
{
    if (n <= 0) return;
    const MxDiagramBand band = MxDiagramBandFor(n);
    // PlotLine writes single 32-bit pixels, so a 2-pixel pen (20 rows or fewer) or another image
    // depth needs the painter.
    if (band.penWidth != 1 || image.depth() != 32) {
        QPainter p(&image);
        MxDrawDiagramLines(p, w, h, n, inputOf, colors);
        return;
    }
    const int d = band.diameter;
    const int step = MxDiagramRowStep(n, h);
    for (int o = 0; o < n; ++o) {
        const int in = inputOf(o);
        if (in < 0 || in >= n) continue;
        const QColor c = colors ? colors[in] : MxDiagramColor(in);
        PlotLine(image, band.lineX, in * step + d, w - 28 - d, o * step + d, c.rgba());
    }
}
