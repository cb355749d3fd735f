// Draws the help pages of the touch screen: one 1024 x 505 page per screen of the
// unit (switch, scene, caption, settings, front panel), each with a drawing of that
// screen, numbered marks on it and the same numbers explained in plain words.
// Usage: mxhelpgen <output folder>     (writes 1.png, 2.png, ...)
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QColor kBlue(0x01, 0xAF, 0xF4);
const QColor kInk(0x2d, 0x34, 0x3c);
const QColor kGrey(0x88, 0x88, 0x88);
const QColor kLight(0xee, 0xee, 0xee);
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

// A button as the touch pages draw it: grey with white text, blue with black text
// when chosen.
void Button(QPainter& p, const QRectF& r, const QString& text, bool chosen = false, qreal fontPx = 22)
{
    p.setPen(Qt::NoPen);
    p.setBrush(chosen ? kBlue : kGrey);
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
    p.setPen(chosen ? Qt::black : Qt::white);
    p.setFont(Font(fontPx, QFont::Bold));
    p.drawText(r, Qt::AlignCenter, text);
}

// A routing diagram: inputs on the left, outputs on the right, a line per route.
void Diagram(QPainter& p, const QRectF& r, const std::vector<int>& routeOfOutput)
{
    const int n = int(routeOfOutput.size());
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(r);
    const qreal step = (r.height() - 40) / n;
    auto y = [&](int i) { return r.top() + 20 + step * (i + 0.5); };
    const qreal xl = r.left() + 36, xr = r.right() - 36;
    p.setPen(QPen(kBlue, 4, Qt::SolidLine, Qt::RoundCap));
    for (int o = 0; o < n; ++o)
        if (routeOfOutput[o] >= 0) p.drawLine(QPointF(xl, y(routeOfOutput[o])), QPointF(xr, y(o)));
    p.setFont(Font(16, QFont::Bold));
    for (int i = 0; i < n; ++i) {
        for (qreal x : {xl, xr}) {
            p.setPen(QPen(kInk, 2));
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(x, y(i)), 13, 13);
            p.drawText(QRectF(x - 13, y(i) - 13, 26, 26), Qt::AlignCenter, QString::number(i + 1));
        }
    }
}

// The frame of the touch screen: menu bar with logo and four menu buttons, the
// strip, and the page area where pageDrawer paints (page coordinates).
void TouchScreen(QPainter& p, int menu, const std::function<void(QPainter&)>& pageDrawer)
{
    p.fillRect(QRectF(0, 0, 1024, 600), kLight);
    p.fillRect(QRectF(0, 0, 1024, 90), Qt::white);
    p.setPen(kBlue);
    p.setFont(Font(34, QFont::Black));
    p.drawText(QRectF(0, 0, 224, 90), Qt::AlignCenter, "MATRIX");
    const char* const names[4] = {"Switch", "Scenes", "Captions", "Status"};
    for (int i = 0; i < 4; ++i) {
        QRectF r(224 + 200 * i, 0, 200, 90);
        p.fillRect(r.adjusted(2, 0, -2, 0), i == menu ? kBlue : QColor(0xfa, 0xfa, 0xfa));
        p.setPen(i == menu ? Qt::white : kInk);
        p.setFont(Font(28, QFont::Bold));
        p.drawText(r, Qt::AlignCenter, names[i]);
    }
    p.fillRect(QRectF(0, 90, 1024, 5), kBlue);
    p.save();
    p.translate(0, 95);
    p.setClipRect(QRectF(0, 0, 1024, 505));
    pageDrawer(p);
    p.restore();
}

void SwitchPage(QPainter& p)
{
    const std::vector<int> routes = {0, 0, 2, -1, 0, 5, 6, 1};
    for (int k = 0; k < 8; ++k) {
        QRectF in(3 + (k % 2) * 158, 3 + (k / 2) * 98, 155, 95);
        Button(p, in, QString("Input %1").arg(k + 1), k == 0);
        QRectF out(523 + (k % 2) * 158, 3 + (k / 2) * 98, 155, 95);
        Button(p, out, QString("Output %1").arg(k + 1), routes[k] == 0);
    }
    Diagram(p, QRectF(319, 5, 200, 485), routes);
    // The texts of the action pictures on the switch page.
    const char* const actions[5] = {"ALL", "OFF", "1:1", "CLEAR", "SCENES"};
    for (int j = 0; j < 5; ++j) Button(p, QRectF(870, 4 + 79 * j, 150, 75), actions[j], false, 24);
}

void ScenePage(QPainter& p)
{
    Diagram(p, QRectF(0, 5, 200, 495), {0, 0, 2, -1, 0, 5, 6, 1});
    Diagram(p, QRectF(824, 5, 200, 495), {3, 3, 3, 3, 4, 4, 4, 4});
    for (int j = 0; j < 10; ++j)
        Button(p, QRectF(222 + (j % 5) * 120, 12 + (j / 5) * 55, 115, 50), QString("Scene %1").arg(j + 1), j == 0, 18);
    Button(p, QRectF(232, 400, 180, 65), "<< load", false, 24);
    Button(p, QRectF(592, 400, 180, 65), "save >>", false, 24);
}

void CaptionPage(QPainter& p)
{
    const char* const names[] = {"Morning", "Lecture", "Video wall", "Evening", "Concert", "Night"};
    for (int k = 0; k < 32; ++k) {
        const qreal x = 8 + (k % 8) * 126, y = 8 + (k / 8) * 46;
        p.setPen(Qt::black);
        p.setFont(Font(13, QFont::Bold));
        p.drawText(QRectF(x, y, 28, 40), Qt::AlignCenter, QString::asprintf("%02d :", k + 1));
        Button(p, QRectF(x + 30, y, 92, 40), k < 6 ? QString(names[k]) : QString::number(k + 1), k == 2, 15);
    }
    const char* const row[6] = {"Scene", "Input", "Output", "Default", "Load", "Save"};
    for (int i = 0; i < 6; ++i)
        Button(p, QRectF(6 + 163 * i + (i >= 3 ? 20 : 0), 434, 160, 65), row[i], i == 0, 24);
}

void StatusPage(QPainter& p)
{
    auto group = [&](const QRectF& r, const QString& title) {
        p.setPen(QPen(QColor(0xbb, 0xbb, 0xbb), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 6, 6);
        p.setPen(Qt::black);
        p.setFont(Font(18, QFont::Bold));
        p.drawText(QRectF(r.left() + 12, r.top() - 2, r.width(), 26), Qt::AlignLeft | Qt::AlignVCenter, title);
    };
    group(QRectF(20, 20, 311, 291), "Ethernet");
    const char* const labels[6] = {"IP 1", "Subnet 1", "Gateway 1", "IP 2", "Subnet 2", "Gateway 2"};
    const char* const addrs[6] = {"192.168.0.80", "255.255.255.0", "192.168.0.1",
                                  "192.168.1.80", "255.255.255.0", "192.168.1.1"};
    for (int r = 0; r < 6; ++r) {
        p.setPen(Qt::black);
        p.setFont(Font(16, QFont::Bold));
        p.drawText(QRectF(30, 52 + 41 * r, 96, 38), Qt::AlignCenter, labels[r]);
        Button(p, QRectF(126, 52 + 41 * r, 195, 38), addrs[r], false, 18);
    }
    group(QRectF(350, 20, 481, 211), "Display/Sound");
    const char* const rows[3] = {"Brightness", "Sleep Mode", "Buzzer"};
    const QStringList choices[3] = {{"20%", "40%", "60%", "80%", "100%"},
                                    {"1Min", "5Min", "15Min", "30Min", "Never"},
                                    {"Off", "On"}};
    const int chosen[3] = {2, 2, 1};
    for (int r = 0; r < 3; ++r) {
        p.setPen(Qt::black);
        p.setFont(Font(15, QFont::Bold));
        p.drawText(QRectF(360, 52 + 58 * r, 100, 54), Qt::AlignCenter, rows[r]);
        for (int c = 0; c < choices[r].size(); ++c)
            Button(p, QRectF(462 + 72 * c, 52 + 58 * r, 70, 54), choices[r][c], c == chosen[r], 16);
    }
    const char* const acts[6] = {"Help", "Unlock", "Lock", "Default", "Load", "Save"};
    const int ys[6] = {10, 90, 170, 260, 340, 420};
    for (int i = 0; i < 6; ++i) Button(p, QRectF(850, ys[i], 160, 70), acts[i], false, 24);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(20, 460, 811, 30));
    p.setFont(Font(18, QFont::Bold));
    p.drawText(QRectF(28, 460, 800, 30), Qt::AlignLeft | Qt::AlignVCenter, "0001 02:03:04 / 45C / 115200");
}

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
        p.drawText(b, Qt::AlignCenter, QString::number(i + 1));
    }
    p.restore();

    auto key = [&](const QRectF& r, const QString& t, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(r, 8, 8);
        p.setPen(Qt::white);
        p.setFont(Font(26, QFont::Bold));
        p.drawText(r, Qt::AlignCenter, t);
    };
    const QColor keyGrey(0x70, 0x78, 0x82), keyOut(0x4f, 0x86, 0xa8);
    const char* const fn[6] = {"<", ">", "SAVE", "RECALL", "PAGE", "EDIT"};
    for (int i = 0; i < 6; ++i)
        key(QRectF(770 + (i % 2) * 122, 60 + (i / 2) * 116, 112, 96), fn[i], i == 4 ? kBlue : keyGrey);
    for (int i = 0; i < 8; ++i) {
        key(QRectF(40 + 110 * i, 430, 100, 66), QString("In %1").arg(i + 1), keyGrey);
        key(QRectF(40 + 110 * i, 512, 100, 66), QString("Out %1").arg(i + 1), keyOut);
    }
}

struct HelpPage {
    QString title;
    std::function<void(QPainter&)> draw;  // the drawing, in 1024 x 600 screen pixels
    std::vector<Mark> marks;
    QStringList items;                    // item i explains mark i + 1
};

std::vector<HelpPage> Pages()
{
    std::vector<HelpPage> pages;
    pages.push_back({"Switch page: making routes",
                     [](QPainter& p) { TouchScreen(p, 0, SwitchPage); },
                     {{{160, 545}, 1}, {{680, 545}, 2}, {{420, 118}, 3}, {{945, 545}, 4}, {{430, 4}, 5}},
                     {"Tap an input. It turns blue, and the outputs it feeds turn blue with it.",
                      "Tap an output to connect it to that input; tap it again to disconnect it. "
                      "An output fed by another input moves over in one step.",
                      "With up to 21 ports the diagram in the middle draws every route as a line.",
                      "The buttons on the right act on the whole matrix: the chosen input to all "
                      "outputs, the chosen input off, each input to its own output, all outputs off, "
                      "and a short way to the Scenes page.",
                      "The menu at the top opens the pages: Switch, Scenes, Captions and Status."}});
    pages.push_back({"Scenes page: storing and recalling routings",
                     [](QPainter& p) { TouchScreen(p, 1, ScenePage); },
                     {{{520, 250}, 1}, {{100, 112}, 2}, {{322, 470}, 3}, {{682, 470}, 4}},
                     {"A scene is a stored routing. Tap a scene to choose it.",
                      "The left diagram shows the routing in use now, the right one the routing "
                      "stored in the chosen scene.",
                      "<< load makes the chosen scene's routing the live one (it takes about a second).",
                      "save >> stores the live routing in the chosen scene. It works only while the "
                      "Status page is unlocked."}});
    pages.push_back({"Captions page: naming scenes, inputs and outputs",
                     [](QPainter& p) { TouchScreen(p, 2, CaptionPage); },
                     {{{250, 505}, 1}, {{400, 310}, 2}, {{920, 505}, 3}, {{660, 505}, 4}},
                     {"Choose which names to edit: Scene, Input or Output.",
                      "Tap a name to change it. A keyboard covers the page: type up to 16 "
                      "characters and press Enter, or Esc to keep the old name. Capslock gives "
                      "capitals and more signs.",
                      "Save stores the names of the tab shown. Names not saved are lost when you "
                      "change tabs. Save works only while the Status page is unlocked.",
                      "Load brings back the stored names on every page. Default numbers the names "
                      "of the tab shown 1, 2, 3 ...; press Save to keep them."}});
    pages.push_back({"Status page: network, display and sound",
                     [](QPainter& p) { TouchScreen(p, 3, StatusPage); },
                     {{{175, 440}, 1}, {{590, 360}, 2}, {{836, 345}, 3}, {{830, 450}, 4}, {{620, 530}, 5}},
                     {"Tap an address to change it; the keyboard then types only digits and dots. "
                      "New addresses are kept only after Save.",
                      "Brightness, sleep time and buzzer act at once. The display goes dark after "
                      "the sleep time without a touch; the next touch wakes it.",
                      "Unlock asks for the password and opens the three Save buttons (scenes, "
                      "captions, settings). Lock closes them again.",
                      "Default shows the factory settings, Load the stored ones. Save stores the "
                      "page and beeps twice.",
                      "The bottom line shows the running time (days, hours:minutes:seconds), the "
                      "board temperature and the control-port speed."}});
    pages.push_back({"Front panel: units with a keypad",
                     FrontPanel,
                     {{{330, 90}, 1}, {{400, 393}, 2}, {{960, 495}, 3}, {{1004, 224}, 4}, {{1004, 340}, 5}},
                     {"Instead of the touch screen, some units have a small display with four "
                      "pages: View, Switch, Scene and Setup. PAGE moves to the next one.",
                      "View lists the routing as input>output. Switch shows the chosen input at the "
                      "top and marks the outputs it feeds.",
                      "On Switch, an input key chooses the input and output keys connect or "
                      "disconnect outputs; < sends it to all outputs, > takes it off them all.",
                      "On Scene, choose a scene with the number keys or < >; SAVE stores the live "
                      "routing in it, RECALL makes it live. On Setup, SAVE and RECALL store and "
                      "reload the addresses.",
                      "On Setup, EDIT starts editing the addresses: digit keys type, < > move. On "
                      "the remote: a number then X chooses an input, R or S recalls or saves a scene."}});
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
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: mxhelpgen <output folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "mxhelpgen: cannot make %s\n", argv[1]);
        return 1;
    }
    const std::vector<HelpPage> pages = Pages();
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
    return 0;
}
