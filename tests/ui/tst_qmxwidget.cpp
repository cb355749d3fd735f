// The routing diagram rendered into an image: colours at points on the circles and
// lines that the diagram's geometry defines, and the repaint rule of setMap.
#include "core/mxconfig.h"
#include "ui/qmxwidget.h"

#include <QImage>
#include <QtTest>
#include <memory>
#include <vector>

struct Route {
    int output;
    int input;
};
Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(QVector<Route>)

namespace {

const QColor kGray(Qt::gray);
const QColor kPaper(Qt::white);

std::vector<uint8_t> MapOf(const QVector<Route>& routes)
{
    std::vector<uint8_t> map(MX_MAP_ENTRIES * 2, 0xFF);
    for (const Route& r : routes) MxMapSet(map.data(), r.output, uint16_t(r.input));
    return map;
}

// True when some pixel within radius of (x, y) has colour c exactly.
bool ColourNear(const QImage& img, int x, int y, const QColor& c, int radius = 1)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(x + dx, y + dy);
            if (img.rect().contains(p) && img.pixelColor(p) == c) return true;
        }
    return false;
}

} // namespace

class TestQMxWidget : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<MxConfig> m_block;

    QImage Render(QMxWidget& w)
    {
        QImage img(w.size(), QImage::Format_ARGB32);
        img.fill(kPaper);
        w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    }

    void SetPorts(int n) { g_mxConfig->nPort = n; }

private slots:
    void initTestCase()
    {
        m_block.reset(new MxConfig());
        g_mxConfig = m_block.get();
    }
    void cleanupTestCase() { g_mxConfig = nullptr; }

    void colourCycle()
    {
        const QColor expected[10] = {{255, 0, 0}, {255, 127, 0}, {127, 255, 0}, {0, 255, 0}, {0, 127, 255},
                                     {0, 0, 255}, {127, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 0, 127}};
        for (int i = 0; i < 40; ++i) QCOMPARE(QMxWidget::LineColor(i), expected[i % 10]);
    }

    void bands_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("diameter");
        QTest::addColumn<int>("lineX");
        QTest::addColumn<int>("pen");
        QTest::newRow("2") << 2 << 12 << 40 << 2;
        QTest::newRow("19") << 19 << 12 << 40 << 2;
        QTest::newRow("20") << 20 << 8 << 36 << 2;
        QTest::newRow("21") << 21 << 8 << 36 << 1;
        QTest::newRow("39") << 39 << 8 << 36 << 1;
        QTest::newRow("40") << 40 << 6 << 34 << 1;
        QTest::newRow("60") << 60 << 6 << 34 << 1;
        QTest::newRow("61") << 61 << 4 << 32 << 1;
        QTest::newRow("80") << 80 << 4 << 32 << 1;
        QTest::newRow("81") << 81 << 2 << 30 << 1;
        QTest::newRow("160") << 160 << 2 << 30 << 1;
    }
    void bands()
    {
        QFETCH(int, n);
        QFETCH(int, diameter);
        QFETCH(int, lineX);
        QFETCH(int, pen);
        const QMxWidget::Band b = QMxWidget::BandFor(n);
        QCOMPARE(b.diameter, diameter);
        QCOMPARE(b.lineX, lineX);
        QCOMPARE(b.penWidth, pen);
        // The last circle ends inside the widget for both page heights.
        for (int h : {485, 495}) QVERIFY((n - 1) * QMxWidget::RowStep(n, h) + diameter + diameter / 2 <= h);
    }

    void rowSteps()
    {
        QCOMPARE(QMxWidget::RowStep(8, 485), 66);
        QCOMPARE(QMxWidget::RowStep(160, 495), 3);
        QCOMPARE(QMxWidget::RowStep(1, 485), 0);
    }

    // Circles, lines in the colour of their input, no line for unrouted or
    // out-of-range entries; for a small and for the largest matrix.
    void paint_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("height");
        QTest::addColumn<QVector<Route>>("routes");
        QTest::addColumn<QVector<int>>("unrouted");
        QTest::newRow("8 ports, fan-out") << 8 << 485 << QVector<Route>{{0, 3}, {2, 3}, {5, 3}, {7, 6}, {4, 9}}
                                          << QVector<int>{1, 3, 4, 6};
        QTest::newRow("8 ports, one to one") << 8 << 485 << QVector<Route>{{1, 1}, {6, 6}} << QVector<int>{0, 7};
        QTest::newRow("160 ports")
            << 160 << 495 << QVector<Route>{{0, 159}, {40, 10}, {100, 100}, {159, 0}, {120, 200}}
            << QVector<int>{20, 120, 140};
    }
    void paint()
    {
        QFETCH(int, n);
        QFETCH(int, height);
        QFETCH(QVector<Route>, routes);
        QFETCH(QVector<int>, unrouted);
        SetPorts(n);
        QMxWidget w;
        w.setFixedSize(200, height);
        const std::vector<uint8_t> map = MapOf(routes);
        QVERIFY(w.setMap(map.data()));
        const QImage img = Render(w);

        const QMxWidget::Band b = QMxWidget::BandFor(n);
        const int d = b.diameter, step = QMxWidget::RowStep(n, height), W = 200;
        for (int i = 0; i < n; i += (n > 20 ? 13 : 1)) {
            const int cy = i * step + d;
            QVERIFY2(ColourNear(img, 24, cy, kGray), qPrintable(QString("left circle %1").arg(i)));
            QVERIFY2(ColourNear(img, W - 24, cy, kGray), qPrintable(QString("right circle %1").arg(i)));
            if (d >= 8) QCOMPARE(img.pixelColor(24 + d / 2, cy), kPaper);  // an outline, not a disc
        }
        const int xEnd = W - 28 - d;
        for (const Route& r : routes) {
            if (r.input >= n) continue;
            const QColor c = QMxWidget::LineColor(r.input);
            const int y0 = r.input * step + d, y1 = r.output * step + d;
            QVERIFY2(ColourNear(img, b.lineX, y0, c), "line start");
            QVERIFY2(ColourNear(img, xEnd, y1, c), "line end");
            // A quarter and three quarters along: clear of where the 160-port X crosses.
            QVERIFY2(ColourNear(img, (3 * b.lineX + xEnd) / 4, (3 * y0 + y1) / 4, c), "line, first quarter");
            QVERIFY2(ColourNear(img, (b.lineX + 3 * xEnd) / 4, (y0 + 3 * y1) / 4, c), "line, last quarter");
        }
        // Where an unrouted output would end its line there is no line colour.
        for (int o : unrouted) {
            const QColor px = img.pixelColor(xEnd - 1, o * step + d);
            QVERIFY2(px == kPaper || px == kGray, qPrintable(QString("output %1 has a line").arg(o)));
        }
    }

    // Lines go after circles and in output order: where two cross, the higher
    // output's line is on top.
    void crossingOrder_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("8") << 8;
        QTest::newRow("21") << 21;
    }
    void crossingOrder()
    {
        QFETCH(int, n);
        SetPorts(n);
        QMxWidget w;
        w.setFixedSize(200, 485);
        // Output 0 from the last input, the last output from input 0: an X.
        const std::vector<uint8_t> map = MapOf({{0, n - 1}, {n - 1, 0}});
        w.setMap(map.data());
        const QImage img = Render(w);
        const QMxWidget::Band b = QMxWidget::BandFor(n);
        const int step = QMxWidget::RowStep(n, 485);
        const int x = (b.lineX + 200 - 28 - b.diameter) / 2;
        const int y = ((n - 1) * step + 2 * b.diameter) / 2;
        QCOMPARE(img.pixelColor(x, y), QMxWidget::LineColor(0));
    }

    // 20 rows draw 2-pixel lines, 21 rows 1-pixel lines, with the same circles.
    void penWidth_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("thickness");
        QTest::newRow("20") << 20 << 2;
        QTest::newRow("21") << 21 << 1;
    }
    void penWidth()
    {
        QFETCH(int, n);
        QFETCH(int, thickness);
        SetPorts(n);
        QMxWidget w;
        w.setFixedSize(200, 485);
        const std::vector<uint8_t> map = MapOf({{5, 5}});  // horizontal
        w.setMap(map.data());
        const QImage img = Render(w);
        const int y = 5 * QMxWidget::RowStep(n, 485) + 8;
        int rows = 0;
        for (int dy = -3; dy <= 3; ++dy)
            if (img.pixelColor(100, y + dy) == QMxWidget::LineColor(5)) ++rows;
        QCOMPARE(rows, thickness);
    }

    // The diagram keeps its picture between paints: what changed since (the map,
    // the size, the port count) is what the next paint shows, nothing stale.
    void pictureFollowsChanges()
    {
        SetPorts(160);
        QMxWidget w;
        w.setFixedSize(200, 495);
        std::vector<uint8_t> map = MapOf({{100, 100}});  // horizontal at row 100
        w.setMap(map.data());
        const int step = QMxWidget::RowStep(160, 495), d = 2;
        QCOMPARE(Render(w).pixelColor(100, 100 * step + d), QMxWidget::LineColor(100));
        map = MapOf({{50, 50}});
        QVERIFY(w.setMap(map.data()));
        QImage img = Render(w);
        QCOMPARE(img.pixelColor(100, 50 * step + d), QMxWidget::LineColor(50));
        QCOMPARE(img.pixelColor(100, 100 * step + d), kPaper);

        // Fewer ports: the rows spread out, a line of an input past the count goes.
        SetPorts(8);
        map = MapOf({{2, 2}, {5, 50}});
        QVERIFY(w.setMap(map.data()));
        img = Render(w);
        const int step8 = QMxWidget::RowStep(8, 495), d8 = 12;
        QCOMPARE(img.pixelColor(100, 2 * step8 + d8), QMxWidget::LineColor(2));
        QVERIFY(ColourNear(img, 24, 7 * step8 + d8, kGray));
        QCOMPARE(img.pixelColor(100, 5 * step8 + d8), kPaper);

        // Another size: circles where the new height puts them.
        w.setFixedSize(200, 300);
        img = Render(w);
        QVERIFY(ColourNear(img, 24, 7 * QMxWidget::RowStep(8, 300) + d8, kGray));
        QCOMPARE(img.pixelColor(100, 2 * QMxWidget::RowStep(8, 300) + d8), QMxWidget::LineColor(2));

        // Hidden (its pictures let go), handed a map meanwhile, shown again.
        SetPorts(160);
        w.setFixedSize(200, 495);
        w.show();
        QVERIFY(w.setMap(MapOf({{100, 100}}).data()));
        QCOMPARE(Render(w).pixelColor(100, 100 * step + d), QMxWidget::LineColor(100));
        w.hide();
        QVERIFY(w.setMap(MapOf({{50, 50}}).data()));
        w.show();
        img = Render(w);
        QCOMPARE(img.pixelColor(100, 50 * step + d), QMxWidget::LineColor(50));
        QCOMPARE(img.pixelColor(100, 100 * step + d), kPaper);
    }

    void setMapRule()
    {
        SetPorts(8);
        QMxWidget w;
        std::vector<uint8_t> map = MapOf({});
        QVERIFY(!w.setMap(map.data()));  // a new view already holds "no routes"
        MxMapSet(map.data(), 3, 1);
        QVERIFY(w.setMap(map.data()));
        QCOMPARE(w.MapEntry(3), uint16_t(1));
        QVERIFY(!w.setMap(map.data()));
        // Entries past nPort are neither compared nor copied.
        MxMapSet(map.data(), 8, 2);
        QVERIFY(!w.setMap(map.data()));
        QCOMPARE(w.MapEntry(8), MX_ROUTE_NONE);
        // A hidden view takes the map without a repaint request.
        w.hide();
        MxMapSet(map.data(), 0, 4);
        QVERIFY(w.setMap(map.data()));
        QCOMPARE(w.MapEntry(0), uint16_t(4));
    }

    void degenerateCounts()
    {
        const std::vector<uint8_t> map = MapOf({{0, 0}});
        // One row lies at the top; its line is drawn from the start to the end column.
        SetPorts(1);
        QMxWidget one;
        one.setFixedSize(200, 485);
        one.setMap(map.data());
        QImage img = Render(one);
        QVERIFY(ColourNear(img, 24, 12, kGray));
        QVERIFY(ColourNear(img, 100, 12, QMxWidget::LineColor(0)));
        // No rows: nothing at all is drawn.
        SetPorts(0);
        QMxWidget none;
        none.setFixedSize(200, 485);
        img = Render(none);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) QCOMPARE(img.pixelColor(x, y), kPaper);
    }
};

QTEST_MAIN(TestQMxWidget)
#include "tst_qmxwidget.moc"
