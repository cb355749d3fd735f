#pragma once
// Drawing of the routing diagram: input numbers and circles on the left, outputs on
// the right, one straight line per routed output in the colour of its input. The
// diagram widget keeps what these draw; they need only QtGui.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <functional>

// The size band of the diagram for n rows.
struct MxDiagramBand {
    int diameter;  // circle diameter and font point size
    int lineX;     // x where the lines start
    int penWidth;
};
MxDiagramBand MxDiagramBandFor(int n);
// Distance between rows for n rows in a diagram of height h.
int MxDiagramRowStep(int n, int h);
// Line colour of input i (0-based): ten colours, repeating.
QColor MxDiagramColor(int input);

// The numbers and circles of n rows in a w x h diagram (what does not change
// with the routing).
void MxDrawDiagramFrame(QPainter& p, int w, int h, int n);
// The routes: for output o = 0..n-1 in order, a line from the row of inputOf(o);
// an input outside 0..n-1 draws nothing. colors: n colours by input, or null for
// MxDiagramColor.
void MxDrawDiagramLines(QPainter& p, int w, int h, int n, const std::function<int(int)>& inputOf,
                        const QColor* colors = nullptr);
// The same routes drawn straight into image (32-bit, unscaled, w x h at its
// origin). The 1-pixel lines of more than 20 rows are plotted pixel by pixel, a
// tenth of what the painter's line engine costs for them; wider lines go through
// a painter.
void MxDrawDiagramLines(QImage& image, int w, int h, int n, const std::function<int(int)>& inputOf,
                        const QColor* colors = nullptr);
