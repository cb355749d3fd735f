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

const QImage& QMxWidget::Frame(int n)
{
    // Numbers and circles change only with the size and the row count: laid out
    // and drawn once (at 160 rows most of a paint's work), then copied.
    if (m_frame.isNull() || m_frameRows != n || m_frame.size() != size()) {
        m_frame = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        m_frame.fill(Qt::transparent);
        QPainter p(&m_frame);
        MxDrawDiagramFrame(p, width(), height(), n);
        m_frameRows = n;
        m_pictureDirty = true;
    }
    return m_frame;
}

bool QMxWidget::KeepsPicture(int n)
{
    // Up to 20 rows a paint is cheap, and the two pictures (400 KB each) would cost
    // more memory than they save time; above, the frame is kept and the 1-pixel
    // lines are plotted into a picture kept until the map changes.
    return MxDiagramBandFor(n).penWidth == 1;
}

void QMxWidget::paintEvent(QPaintEvent*)
{
    const int n = RowCount();
    if (n <= 0) return;
    const auto inputOf = [this](int o) { return int(MxMapGet(m_map, o)); };
    QPainter p(this);
    if (!KeepsPicture(n)) {
        m_frame = QImage();
        m_picture = QImage();
        MxDrawDiagramFrame(p, width(), height(), n);
        MxDrawDiagramLines(p, width(), height(), n, inputOf, m_colors);
        return;
    }
    const QImage& frame = Frame(n);
    if (m_pictureDirty || m_picture.size() != size()) {
        m_picture = frame.copy();
        MxDrawDiagramLines(m_picture, width(), height(), n, inputOf, m_colors);
        m_pictureDirty = false;
    }
    p.drawImage(0, 0, m_picture);
}

void QMxWidget::hideEvent(QHideEvent* event)
{
    // A hidden page draws nothing: its pictures go (a few hundred KB each) and come
    // back with the first paint after it is shown again.
    m_frame = QImage();
    m_picture = QImage();
    m_pictureDirty = true;
    QWidget::hideEvent(event);
}
