// Draws the help pages of the touch screen: one 1024 x 505 page per screen of the
// unit (switch, scene, caption, settings, front panel), each with a picture of that
// screen, numbered marks on it and the same numbers explained in plain words.
// The touch pages are the unit's own pages, built on a block of sample settings and
// photographed, with the marks placed on their widgets: they cannot drift from the
// screens. The front panel is drawn.
// Usage: mxhelpgen <output folder> <picture-set root>   (writes 1.png, 2.png, ...)
#include "core/mxconfig.h"
#include "ui/mainwindow.h"
#include "ui/mxscreengrab.h"
#include "ui/mxuistyle.h"
#include "ui/qmxscene.h"
#include "ui/qmxsetup.h"
#include "ui/qmxstatus.h"
#include "ui/qmxswitch.h"
#include "ui/qmxwidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimerEvent>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

const QColor kBlue(0x01, 0xAF, 0xF4);
const QColor kInk(0x2d, 0x34, 0x3c);
const QColor kGrey(0x88, 0x88, 0x88);
const QColor kMark(0xe8, 0x5d, 0x1e);  // the numbered marks on the drawings
const char kFamily[] = "DejaVu Sans";
const char kMono[] = "DejaVu Sans Mono";

constexpr int kWidth = 1024, kHeight = 505;
// The drawing of a screen: 1024 x 600 at half size.
const QRectF kScreenBox(28, 84, 512, 300);
// The explanations; the viewer's own buttons sit below-right of this.
const QRectF kTextBox(572, 78, 432, 334);

QFont Font(qreal pixels, int weight = QFont::Normal, const char* family = kFamily)
{
    QFont f(family);
    f.setPixelSize(int(pixels));
    f.setWeight(weight);
    return f;
}

struct Mark {
    QPointF at;  // in the coordinates of the drawing (screen pixels)
    int number;
};

// The six function keys of the panel drawing, in screen pixels: two columns.
const QRectF kFunctionKeys[6] = {
    {770, 60, 112, 96}, {892, 60, 112, 96}, {770, 176, 112, 96},
    {892, 176, 112, 96}, {770, 292, 112, 96}, {892, 292, 112, 96},
};

// The front panel: the 128 x 64 display, drawn five times its size, with the
// function keys beside it and a row of input and of output keys below.
void FrontPanel(QPainter& p)
{
    p.fillRect(QRectF(0, 0, 1024, 600), QColor(0x3a, 0x40, 0x48));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x22, 0x26, 0x2b));
    p.drawRoundedRect(QRectF(34, 34, 692, 372), 12, 12);

    // The display, in LCD pixels.
    const QColor lcdInk(0x1c, 0x24, 0x1c), lcdBack(0xd8, 0xe8, 0xc8);
    p.save();
    p.translate(60, 60);
    p.scale(5, 5);
    p.fillRect(QRectF(0, 0, 128, 64), lcdBack);
    p.fillRect(QRectF(0, 0, 48, 12), lcdInk);
    p.setFont(Font(8, QFont::Normal, kMono));
    p.setPen(lcdBack);
    p.drawText(QRectF(0, 0, 48, 12), Qt::AlignCenter, "SWITCH");
    p.setPen(lcdInk);
    p.drawText(QRectF(48, 0, 80, 12), Qt::AlignCenter, "03>");
    p.setFont(Font(6, QFont::Normal, kMono));
    for (int i = 0; i < 40; ++i) {
        QRectF b((i % 8) * 16 + 1, 12 + (i / 8) * 10 + 2, 15, 10);
        const bool carried = i == 1 || i == 4 || i == 9;  // outputs fed by input 3
        if (carried) p.fillRect(b, lcdInk);
        p.setPen(carried ? lcdBack : lcdInk);
        p.drawText(b, Qt::AlignCenter, QString::asprintf("%02d", i + 1));
    }
    p.restore();

    auto key = [&](const QRectF& r, const QString& t, const QColor& c, qreal px) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(r, 8, 8);
        p.setPen(Qt::white);
        p.setFont(Font(px, QFont::Bold));
        p.drawText(r, Qt::AlignCenter, t);
    };
    const QColor keyGrey(0x70, 0x78, 0x82), keyOut(0x4f, 0x86, 0xa8);
    const char* const fn[6] = {"<", ">", "SAVE", "RECALL", "PAGE", "EDIT"};
    // 20 pixels: "RECALL" fits its key with room to spare.
    for (int i = 0; i < 6; ++i)
        key(kFunctionKeys[i], fn[i], i == 4 ? kBlue : keyGrey, 20);
    for (int i = 0; i < 8; ++i) {
        key(QRectF(40 + 110 * i, 430, 100, 66), QString("In %1").arg(i + 1), keyGrey, 24);
        key(QRectF(40 + 110 * i, 512, 100, 66), QString("Out %1").arg(i + 1), keyOut, 24);
    }
}

struct HelpPage {
    QString title;
    std::function<void(QPainter&)> draw;  // the drawing, in 1024 x 600 screen pixels
    std::vector<Mark> marks;
    QStringList items;                    // item i explains mark i + 1
};

// The block the pictured unit runs on: 8 ports, 10 scenes, factory settings, a few
// routes and named scenes. Inputs and outputs keep their numbers as captions, as
// on a new unit.
void SampleBlock(MxConfig& c)
{
    std::memset(&c, 0, sizeof c);
    c.nPort = 8;
    c.nScene = 10;
    c.nBacklight = 2;
    c.nSleep = 2;
    c.nBeep = 1;
    c.nBaudrate = 115200;
    auto set = [](char* field, const char* text) { MxFieldSet(field, 32, text, std::strlen(text)); };
    set(c.acImages, "default");
    set(c.acLanguage, "en");
    for (int k = 0; k < 8; ++k) {
        const QByteArray n = QByteArray::number(k + 1);
        set(c.acCaptionInput[k], n.constData());
        set(c.acCaptionOutput[k], n.constData());
    }
    const char* const scenes[10] = {"Morning", "Lecture", "Video wall", "Evening", "5", "6", "7", "8", "9", "10"};
    for (int s = 0; s < 10; ++s) set(c.acCaptionScene[s], scenes[s]);
    const char* const addresses[6] = {"192.168.0.80", "255.255.255.0", "192.168.0.1",
                                      "192.168.1.80", "255.255.255.0", "192.168.1.1"};
    char* const fields[6] = {c.acEth0Address, c.acEth0Netmask, c.acEth0Gateway,
                             c.acEth1Address, c.acEth1Netmask, c.acEth1Gateway};
    for (int i = 0; i < 6; ++i) set(fields[i], addresses[i]);
    for (int o = 0; o < MX_MAP_ENTRIES; ++o) MxMapSet(c.anRouteMap, o, MX_ROUTE_NONE);
    const int live[8] = {0, 0, 2, -1, 0, 5, 6, 1};
    const int stored[8] = {3, 3, 3, 3, 4, 4, 4, 4};
    for (int o = 0; o < 8; ++o) {
        MxMapSet(c.anRouteMap, o, live[o] < 0 ? MX_ROUTE_NONE : uint16_t(live[o]));
        MxMapSet(c.anSceneMap[0], o, uint16_t(stored[o]));
    }
}

// The unit's main window with its four pages built, photographed page by page.
class Screens {
public:
    Screens()
    {
        m_window.setWindowState(Qt::WindowNoState);
        m_window.setFixedSize(1024, 600);
        m_window.show();
        for (int i = 0; i < MainWindow::kPages; ++i) {
            QTimerEvent build(m_window.PageTimer());
            QCoreApplication::sendEvent(&m_window, &build);
        }
        if (auto* line = m_window.StatusPage()->findChild<QLabel*>("m_labTime"))
            line->setText("0001 02:03:04 / 45C / 115200");
    }

    MainWindow& Window() { return m_window; }

    // Page index shown as the menu shows it, refreshed from the block.
    QImage Shot(int index)
    {
        m_window.MenuGroup()->button(index)->setChecked(true);
        m_window.OnMenuPressed(index);
        QWidget* page = m_window.Page(index);
        if (index < 2) {
            QTimerEvent refresh(0);
            QCoreApplication::sendEvent(page, &refresh);
        }
        QCoreApplication::processEvents();
        const QString path = m_dir.filePath("screen.png");
        if (!MxSaveWindowPicture(&m_window, path.toLocal8Bit().constData())) return QImage();
        return QImage(path);
    }

    // A point of widget w, as a fraction of its size, in window pixels.
    QPointF At(const QWidget* w, qreal fx, qreal fy) const
    {
        return QPointF(w->mapTo(&m_window, QPoint(0, 0))) + QPointF(w->width() * fx, w->height() * fy);
    }

private:
    MainWindow m_window;
    QTemporaryDir m_dir;
};

std::function<void(QPainter&)> Picture(const QImage& shot)
{
    return [shot](QPainter& p) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, 1024, 600), shot);
    };
}

std::vector<HelpPage> Pages(Screens& screens)
{
    MainWindow& w = screens.Window();
    std::vector<HelpPage> pages;

    QMxSwitch* sw = w.SwitchPage();
    QImage shot = screens.Shot(0);
    pages.push_back({"Switch page: making routes", Picture(shot),
                     {{screens.At(sw->InputGroup()->button(0), 0.84, 0.76), 1},
                      {screens.At(sw->OutputGroup()->button(4), 0.84, 0.76), 2},
                      {screens.At(sw->MatrixView(), 0.5, 0.985), 3},
                      {screens.At(sw->ActionGroup()->button(2), -0.06, 0.5), 4},
                      {screens.At(w.MenuGroup()->button(2), 0.0, 0.9), 5}},
                     {"Tap an input. It turns blue, and the outputs it feeds turn blue with it. The "
                      "box at the top right shows the chosen input and its whole name.",
                      "Tap an output to connect it to that input; tap it again to disconnect it. "
                      "An output fed by another input moves over in one step.",
                      "With up to 21 ports the diagram in the middle draws each route as a line, "
                      "coloured by its input: the inputs on the left, the outputs on the right.",
                      "The buttons on the right act on the whole matrix: the chosen input to all "
                      "outputs, the chosen input off, each input to its own output, all outputs off, "
                      "and a short way to the Scenes page.",
                      "The menu at the top opens the pages: Switch, Scenes, Captions and Status."}});

    QMxScene* sc = w.ScenePage();
    shot = screens.Shot(1);
    pages.push_back({"Scenes page: storing and recalling routings", Picture(shot),
                     {{screens.At(sc->SceneGroup()->button(7), 0.5, 1.5), 1},
                      {screens.At(sc->LiveView(), 0.5, 0.985), 2},
                      {screens.At(sc->ActionGroup()->button(0), 0.5, -0.35), 3},
                      {screens.At(sc->SaveButton(), 0.5, -0.35), 4}},
                     {"A scene is a stored routing. Tap a scene to choose it.",
                      "The left diagram shows the routing in use now, the right one the routing "
                      "stored in the chosen scene.",
                      "<< load makes the chosen scene's routing the live one. The button shows "
                      "\"loading ...\" for the second it takes, then the page says \"Scene 1 loaded\".",
                      "save >> stores the live routing in the chosen scene and says \"Scene 1 saved\". "
                      "It works only while the Status page is unlocked."}});

    QMxSetup* cap = w.CaptionPage();
    shot = screens.Shot(2);
    pages.push_back({"Captions page: naming scenes, inputs and outputs", Picture(shot),
                     {{screens.At(cap->Tabs()->button(1), 0.5, -0.35), 1},
                      {screens.At(cap->Captions()->button(3), 0.5, 2.2), 2},
                      {screens.At(cap->SaveButton(), 0.5, -0.35), 3},
                      {screens.At(cap->Actions()->button(1), 0.5, -0.35), 4}},
                     {"Choose which names to edit: Scene, Input or Output.",
                      "Tap a name to change it. A keyboard covers the page and says what you edit "
                      "(\"Input 2\"): type up to 16 characters and press Enter, or Esc to keep the "
                      "old name. A long name ends in ... on the buttons.",
                      "Save stores the names of the tab shown and says \"Captions saved\". Names not "
                      "saved are lost when you change tabs. Save works only while the Status page is "
                      "unlocked.",
                      "Load brings back the stored names on every page. Default numbers the names "
                      "of the tab shown 1, 2, 3 ...; press Save to keep them."}});

    QMxStatus* st = w.StatusPage();
    shot = screens.Shot(3);
    auto widget = [st](const char* name) { return st->findChild<QWidget*>(name); };
    pages.push_back({"Status page: network, display and sound", Picture(shot),
                     {{screens.At(widget("groupBox"), 0.5, 1.1), 1},
                      {screens.At(widget("groupBox_2"), 0.75, 0.76), 2},
                      {screens.At(widget("m_labLock"), 0.97, 0.5), 3},
                      {screens.At(widget("m_btnAct3"), 0.02, 0.5), 4},
                      {screens.At(widget("m_labTime"), 0.6, 0.5), 5}},
                     {"Tap an address to change it; the keyboard then types only digits and dots. "
                      "New addresses are kept only after Save; one with a number above 255 is "
                      "refused with a message.",
                      "Brightness, sleep time and buzzer act at once. The display goes dark after "
                      "the sleep time without a touch; the next touch wakes it.",
                      "The line under them says Locked or Unlocked. Unlock asks for the password and "
                      "opens the three Save buttons (scenes, captions, settings); Lock closes them.",
                      "Default shows the factory settings, Load the stored ones. Save stores the "
                      "page and beeps twice.",
                      "The bottom line shows the running time (days, hours:minutes:seconds), the "
                      "board temperature and the control-port speed."}});

    // Marks beside the keys, in the gap left of the function keys, never on a label.
    const qreal gapX = kFunctionKeys[2].left() - 22;
    pages.push_back({"Front panel: units with a keypad",
                     FrontPanel,
                     {{{330, 90}, 1}, {{400, 393}, 2}, {{960, 495}, 3},
                      {{gapX, kFunctionKeys[2].center().y()}, 4}, {{gapX, kFunctionKeys[4].center().y()}, 5}},
                     {"Instead of the touch screen, some units have a small display with four "
                      "pages: View, Switch, Scene and Setup. PAGE moves to the next one.",
                      "View lists the routing as input>output. Switch shows the chosen input at the "
                      "top and marks the outputs it feeds.",
                      "On Switch, an input key chooses the input and output keys connect or "
                      "disconnect outputs; < sends it to all outputs, > takes it off them all.",
                      "On Scene, choose a scene with the number keys or < >; SAVE stores the live "
                      "routing in it, RECALL makes it live. On Setup, SAVE stores the addresses "
                      "(\"ip saved\", or \"bad ip\" for a number above 255) and RECALL reloads them.",
                      "On Setup, EDIT starts editing the addresses: digit keys type, < > move. On "
                      "the remote: a number then X chooses an input, N connects or disconnects "
                      "that output (Switch page), R or S recalls or saves that scene."}});
    return pages;
}

void DrawMark(QPainter& p, const QPointF& at, int number, qreal radius)
{
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(kMark);
    p.drawEllipse(at, radius, radius);
    p.setPen(Qt::white);
    p.setFont(Font(radius * 1.2, QFont::Bold));
    p.drawText(QRectF(at.x() - radius, at.y() - radius, 2 * radius, 2 * radius), Qt::AlignCenter,
               QString::number(number));
}

// The explanations in the text box, the font shrunk until they fit.
void DrawItems(QPainter& p, const QStringList& items)
{
    const qreal indent = 34, gap = 12;
    for (int px = 17; px >= 11; --px) {
        p.setFont(Font(px));
        qreal total = 0;
        std::vector<QRectF> boxes;
        for (const QString& t : items) {
            QRectF b = p.boundingRect(QRectF(0, 0, kTextBox.width() - indent, 1000), Qt::TextWordWrap, t);
            boxes.push_back(b);
            total += b.height() + gap;
        }
        if (total - gap > kTextBox.height() && px > 11) continue;
        qreal y = kTextBox.top();
        for (int i = 0; i < items.size(); ++i) {
            DrawMark(p, QPointF(kTextBox.left() + 12, y + 11), i + 1, 12);
            p.setPen(kInk);
            p.setFont(Font(px));
            p.drawText(QRectF(kTextBox.left() + indent, y, kTextBox.width() - indent, boxes[i].height()),
                       Qt::TextWordWrap, items[i]);
            y += boxes[i].height() + gap;
        }
        return;
    }
}

QImage Render(const HelpPage& page, int number, int count)
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(24, 16, 64, 38), 8, 8);
    p.setPen(Qt::white);
    p.setFont(Font(20, QFont::Bold));
    p.drawText(QRectF(24, 16, 64, 38), Qt::AlignCenter, QString("%1/%2").arg(number).arg(count));
    p.setPen(kInk);
    p.setFont(Font(26, QFont::Bold));
    p.drawText(QRectF(104, 12, 900, 46), Qt::AlignLeft | Qt::AlignVCenter, page.title);
    p.fillRect(QRectF(24, 64, 976, 3), kBlue);

    // The drawing in a dark bezel, then its marks.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x33, 0x38));
    p.drawRoundedRect(kScreenBox.adjusted(-8, -8, 8, 8), 10, 10);
    const qreal scale = kScreenBox.width() / 1024.0;
    p.save();
    p.translate(kScreenBox.topLeft());
    p.scale(scale, scale);
    p.setClipRect(QRectF(0, 0, 1024, 600));
    page.draw(p);
    p.restore();
    for (const Mark& m : page.marks)
        DrawMark(p, kScreenBox.topLeft() + m.at * scale, m.number, 13);

    DrawItems(p, page.items);

    p.setPen(kGrey);
    p.setFont(Font(15));
    p.drawText(QRectF(28, 420, 720, 70), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
               "Use >> for the next help page and << for the one before; Return closes the help "
               "and takes you back to the Status page.");
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: mxhelpgen <output folder> <picture-set root>\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "mxhelpgen: cannot make %s\n", argv[1]);
        return 1;
    }
    // The pages find their button pictures as the unit does, under ./images/.
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "mxhelpgen: no folder %s\n", argv[2]);
        return 1;
    }
    // A board root of its own, empty: nothing of the build machine (a setup.ini under
    // /home/app) reaches the pictures.
    QTemporaryDir root;
    qputenv("MX_ROOT", root.path().toLocal8Bit());
    // The unit's own font file, as the unit loads it (a quiet warning if missing).
    MxLoadApplicationFonts();
    static MxConfig block;
    SampleBlock(block);
    g_mxConfig = &block;
    app.setStyleSheet(MxStyleSheet());
    app.setFont(MxApplicationFont());

    Screens screens;
    const std::vector<HelpPage> pages = Pages(screens);
    for (size_t i = 0; i < pages.size(); ++i) {
        const QString path = QDir(dir).filePath(QString("%1.png").arg(i + 1));
        if (!Render(pages[i], int(i + 1), int(pages.size())).save(path)) {
            std::fprintf(stderr, "mxhelpgen: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    // A page left from a longer set would be shown as if it belonged.
    for (int n = int(pages.size()) + 1; QFile::exists(QDir(dir).filePath(QString("%1.png").arg(n))); ++n)
        QFile::remove(QDir(dir).filePath(QString("%1.png").arg(n)));
    g_mxConfig = nullptr;
    return 0;
}
