#pragma once
// The routing diagram: input numbers and circles on the left, outputs on the right,
// one straight line per routed output in the colour of its input. It keeps its own
// copy of the map and repaints only when handed a different one.
#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdint>

class QMxWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEntries = 1024;

    explicit QMxWidget(QWidget* parent = nullptr);

    // map: nPort route entries in the block's encoding (16-bit little-endian, as
    // anRouteMap and anSceneMap hold them). Returns false when they equal the
    // copy; otherwise copies them, repaints unless hidden, and returns true.
    bool setMap(const uint8_t* map);

    // Entry o of the copy (0xFFFF: no input).
    uint16_t MapEntry(int output) const;
    static QColor LineColor(int input);

    // The size band of the diagram for n rows, as the painter uses it.
    struct Band {
        int diameter;  // circle diameter and font point size
        int lineX;     // x where the lines start
        int penWidth;
    };
    static Band BandFor(int n);
    // Distance between rows for n rows in a widget of height h.
    static int RowStep(int n, int h);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The numbers and circles for n rows at the widget's size, drawn again only when
    // either changed.
    const QImage& Frame(int n);
    // Whether the frame and the routes are kept as pictures between paints.
    static bool KeepsPicture(int n);

    QColor m_colors[kEntries];
    uint8_t m_map[kEntries * 2];
    QImage m_frame;    // numbers and circles, on a transparent ground, above 20 rows
    QImage m_picture;  // the frame with the routes, above 20 rows
    int m_frameRows = 0;
    bool m_pictureDirty = true;
};
