#include "qmxwidget.h"
#include "mxdiagram.h"
#include "core/mxconfig.h"

#include <QPainter>
#include <cstring>

namespace {

int RowCount()
{
    return g_mxConfig ? MxPortCount() : 0;
}

} // namespace

QMxWidget::QMxWidget(QWidget* parent) : QWidget(parent)
{
    for (int i = 0; i < kEntries; ++i) m_colors[i] = MxDiagramColor(i);
    std::memset(m_map, 0xFF, sizeof m_map);
}

QColor QMxWidget::LineColor(int input)
{
    return MxDiagramColor(input);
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
    m_pictureDirty = true;
    if (!isHidden()) update();
    return true;
}

QMxWidget::Band QMxWidget::BandFor(int n)
{
    const MxDiagramBand b = MxDiagramBandFor(n);
    return {b.diameter, b.lineX, b.penWidth};
}

int QMxWidget::RowStep(int n, int h)
{
    return MxDiagramRowStep(n, h);
}

const QImage& QMxWidget::Picture(int n)
{
    // Numbers and circles change only with the size and the row count: laid out
    // and drawn once (at 160 rows most of a paint's work). The routes are drawn
    // over a copy of them when the map changed; a paint for anything else (the
    // page shown again, a message over it gone) only copies the picture.
    if (m_frame.isNull() || m_frameRows != n || m_frame.size() != size()) {
        m_frame = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        m_frame.fill(Qt::transparent);
        QPainter p(&m_frame);
        MxDrawDiagramFrame(p, width(), height(), n);
        m_frameRows = n;
        m_pictureDirty = true;
    }
    if (m_pictureDirty) {
        m_picture = m_frame.copy();
        MxDrawDiagramLines(m_picture, width(), height(), n, [this](int o) { return int(MxMapGet(m_map, o)); },
                           m_colors);
        m_pictureDirty = false;
    }
    return m_picture;
}

void QMxWidget::paintEvent(QPaintEvent*)
{
    const int n = RowCount();
    if (n <= 0) return;
    const QImage& picture = Picture(n);
    QPainter p(this);
    p.drawImage(0, 0, picture);
}
