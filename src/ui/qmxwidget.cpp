#include "qmxwidget.h"
#include "core/mxconfig.h"
#include "mxuistyle.h"

#include <QPainter>
#include <cstring>

namespace {

const QColor kCycle[10] = {
    QColor(255, 0, 0), QColor(255, 127, 0), QColor(127, 255, 0), QColor(0, 255, 0), QColor(0, 127, 255),
    QColor(0, 0, 255), QColor(127, 0, 255), QColor(255, 0, 255), QColor(0, 255, 255), QColor(255, 0, 127),
};

// Width of the number column on either side.
constexpr int kLabelWidth = 24;

int RowCount()
{
    return g_mxConfig ? MxPortCount() : 0;
}

} // namespace

QMxWidget::QMxWidget(QWidget* parent) : QWidget(parent)
{
    for (int i = 0; i < kEntries; ++i) {
        m_colors[i] = kCycle[i % 10];
        m_labels[i] = QString::number(i + 1);
    }
    std::memset(m_map, 0xFF, sizeof m_map);
}

QColor QMxWidget::LineColor(int input)
{
    return kCycle[((input % 10) + 10) % 10];
}

uint16_t QMxWidget::MapEntry(int output) const
{
    return output >= 0 && output < kEntries ? MxMapGet(m_map, output) : MX_ROUTE_NONE;
}

bool QMxWidget::setMap(const uint8_t* map)
{
    const size_t bytes = size_t(RowCount()) * 2;
    // The map is in the shared block, written meanwhile by other threads: a copy.
    uint8_t now[sizeof m_map];
    MxSharedRead(now, map, bytes);
    if (std::memcmp(now, m_map, bytes) == 0) return false;
    std::memcpy(m_map, now, bytes);
    if (!isHidden()) update();
    return true;
}

QMxWidget::Band QMxWidget::BandFor(int n)
{
    if (n < 20) return {12, 40, 2};
    if (n == 20) return {8, 36, 2};
    if (n < 40) return {8, 36, 1};
    if (n <= 60) return {6, 34, 1};
    if (n <= 80) return {4, 32, 1};
    return {2, 30, 1};
}

int QMxWidget::RowStep(int n, int h)
{
    // The last circle ends inside the widget; one row has no step at all.
    const int d = BandFor(n).diameter;
    return n > 1 ? (h - 3 * d / 2) / (n - 1) : 0;
}

void QMxWidget::paintEvent(QPaintEvent*)
{
    const int n = RowCount();
    if (n <= 0) return;
    const int w = width();
    const Band band = BandFor(n);
    const int d = band.diameter;
    const int step = RowStep(n, height());

    QPainter p(this);
    QPen pen(Qt::gray, band.penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setFont(QFont(MxFontFamily(), d, QFont::Light, false));

    for (int i = 0; i < n; ++i) {
        const int y = i * step;
        p.drawText(QRect(0, y, kLabelWidth, 2 * d), Qt::AlignCenter, m_labels[i]);
        p.drawText(QRect(w - kLabelWidth, y, kLabelWidth, 2 * d), Qt::AlignCenter, m_labels[i]);
        p.drawEllipse(QRect(kLabelWidth, y + d / 2, d, d));
        p.drawEllipse(QRect(w - kLabelWidth - d, y + d / 2, d, d));
    }

    // Lines last, in output order: where two cross, the higher output lies on top.
    for (int o = 0; o < n; ++o) {
        const int in = MxMapGet(m_map, o);
        if (in >= n) continue;
        pen.setColor(m_colors[in]);
        p.setPen(pen);
        p.drawLine(band.lineX, in * step + d, w - 28 - d, o * step + d);
    }
}
