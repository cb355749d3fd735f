// Draws the default picture set of the touch screen: logo, menu buttons and action
// buttons in both states, and the start pictures of the touch screen and the LCD.
// Usage: mximagegen <output folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

const QColor kBlue(0x01, 0xAF, 0xF4);
const QColor kWindow(0xee, 0xee, 0xee);    // the window background behind the pages
const QColor kInk(0x33, 0x3b, 0x44);       // dark slate for icons and text
const QColor kPanel(0xfa, 0xfa, 0xfa);     // menu button face, unchecked
const QColor kAction(0x4a, 0x52, 0x5c);    // action button face
const QColor kActionDown(0x01, 0x8f, 0xc8); // action button face while pressed
const char kFamily[] = "DejaVu Sans";

using Icon = std::function<void(QPainter&, const QRectF&, const QColor&, const QColor&)>;

// Sizes are pixels, not points, so a label fits its fixed box whatever dots per inch the platform
// reports.
QFont Font(int pixels, int weight = QFont::Bold)
{
    QFont f(kFamily);
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QImage Canvas(int w, int h, const QColor& fill = Qt::transparent)
{
    // The constructor leaves the pixels uninitialised, so the fill must come before any drawing.
    // With the default fill, parts never drawn on stay transparent.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

QPen Stroke(const QColor& c, qreal w)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Leaves the painter without a pen and with c as its brush. A caller that draws lines or text
// afterwards must set its pen again, or nothing appears.
void Dot(QPainter& p, const QPointF& at, qreal r, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(at, r, r);
}

// --- icons, each drawn into the square box in colour c

// A small routing grid: three inputs to three outputs.
void IconSwitch(QPainter& p, const QRectF& b, const QColor& c)
{
    // All measures are shares of the box, so the icon scales with it: a 44 pixel box starting at x
    // = 22 puts the two columns at 29.92 and 58.08.
    const qreal l = b.left() + b.width() * 0.18, r = b.right() - b.width() * 0.18;
    const qreal ys[3] = {b.top() + b.height() * 0.22, b.center().y(), b.bottom() - b.height() * 0.22};
    p.setPen(Stroke(c, b.width() * 0.07));
    // Inputs 0, 1 and 2 go to outputs 2, 0 and 1, so each end is used once. The three lines come
    // before the dots because Dot drops the pen.
    p.drawLine(QPointF(l, ys[0]), QPointF(r, ys[2]));
    p.drawLine(QPointF(l, ys[1]), QPointF(r, ys[0]));
    p.drawLine(QPointF(l, ys[2]), QPointF(r, ys[1]));
    for (qreal y : ys) {
        Dot(p, QPointF(l, y), b.width() * 0.09, c);
        Dot(p, QPointF(r, y), b.width() * 0.09, c);
    }
}

// A stack of three cards: stored scenes.
void IconScenes(QPainter& p, const QRectF& b, const QColor& c, const QColor& face)
{
    const qreal w = b.width() * 0.62, h = b.height() * 0.42, step = b.width() * 0.12;
    // Counts down so that the card furthest right and highest is drawn first and card 0 ends up in
    // front. In a 44 pixel box the step is 5.28, so card 2 starts 14.96 from the left and 7.04
    // from the top, card 0 at 4.4 and 17.6.
    for (int i = 2; i >= 0; --i) {
        QRectF card(b.left() + b.width() * 0.1 + i * step, b.top() + b.height() * 0.16 + (2 - i) * step, w, h);
        p.setPen(Stroke(c, b.width() * 0.06));
        // Each card is filled with the face colour to hide the outlines behind it. The caller must
        // therefore pass the colour the icon stands on, or the cards show as patches.
        p.setBrush(face);
        p.drawRoundedRect(card, b.width() * 0.05, b.width() * 0.05);
    }
}

// A label tag with a pencil line: captions.
void IconCaption(QPainter& p, const QRectF& b, const QColor& c)
{
    p.setPen(Stroke(c, b.width() * 0.07));
    p.setBrush(Qt::NoBrush);
    QRectF tag(b.left() + b.width() * 0.1, b.top() + b.height() * 0.25, b.width() * 0.8, b.height() * 0.5);
    p.drawRoundedRect(tag, b.width() * 0.08, b.width() * 0.08);
    // The cast cuts off the fraction: a 44 pixel box gives 14.96 and so a 14 pixel font. The
    // letters take their colour from the pen set for the outline.
    p.setFont(Font(int(b.height() * 0.34)));
    p.drawText(tag, Qt::AlignCenter, "Ab");
}

// A gauge with a needle: status and settings.
void IconStatus(QPainter& p, const QRectF& b, const QColor& c)
{
    const QPointF centre(b.center().x(), b.top() + b.height() * 0.68);
    const qreal r = b.width() * 0.4;
    p.setPen(Stroke(c, b.width() * 0.08));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 0 and
    // 180 * 16 give the upper half circle.
    p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 0, 180 * 16);
    // The needle points up and right, as y grows downwards. Its length is about 0.85 of the
    // radius, which keeps the tip inside the arc.
    p.drawLine(centre, QPointF(centre.x() + r * 0.55, centre.y() - r * 0.65));
    Dot(p, centre, b.width() * 0.08, c);
}

// One input fanning out to four outputs.
void IconAll(QPainter& p, const QRectF& b, const QColor& c)
{
    const QPointF from(b.left() + b.width() * 0.15, b.center().y());
    const qreal x = b.right() - b.width() * 0.12;
    p.setPen(Stroke(c, b.width() * 0.06));
    for (int i = 0; i < 4; ++i) {
        // The outputs sit at 0.14, 0.38, 0.62 and 0.86 of the height, evenly spread around the
        // middle where the input is.
        const QPointF to(x, b.top() + b.height() * (0.14 + 0.24 * i));
        p.drawLine(from, to);
        Dot(p, to, b.width() * 0.07, c);
        // Dot has just removed the pen; without this line only the first of the four lines would
        // be visible.
        p.setPen(Stroke(c, b.width() * 0.06));
    }
    Dot(p, from, b.width() * 0.11, c);
}

// One input whose lines are cut: off.
void IconOff(QPainter& p, const QRectF& b, const QColor& c)
{
    const QPointF from(b.left() + b.width() * 0.15, b.center().y());
    const qreal cut = b.center().x() + b.width() * 0.02;
    p.setPen(Stroke(c, b.width() * 0.06));
    for (int i = 0; i < 3; ++i) {
        const qreal y = b.top() + b.height() * (0.2 + 0.3 * i);
        // Each line stops 55% of the way to its output's height, 0.08 of the width left of the
        // centre. The top line, aimed at 0.2, ends at a height of 0.335, clear of the cross, which
        // begins at the centre.
        const QPointF mid(cut - b.width() * 0.1, from.y() + (y - from.y()) * 0.55);
        p.drawLine(from, mid);
        Dot(p, QPointF(b.right() - b.width() * 0.12, y), b.width() * 0.07, c);
        // Restores the pen for the next pass, since Dot cleared it.
        p.setPen(Stroke(c, b.width() * 0.06));
    }
    Dot(p, from, b.width() * 0.11, c);
    // The cross where the lines end.
    const QPointF x(b.center().x() + b.width() * 0.12, b.center().y());
    const qreal s = b.width() * 0.12;
    p.setPen(Stroke(c, b.width() * 0.08));
    p.drawLine(x + QPointF(-s, -s), x + QPointF(s, s));
    p.drawLine(x + QPointF(-s, s), x + QPointF(s, -s));
}

// Straight lines, input k to output k.
void IconOneToOne(QPainter& p, const QRectF& b, const QColor& c)
{
    const qreal l = b.left() + b.width() * 0.15, r = b.right() - b.width() * 0.15;
    for (int i = 0; i < 3; ++i) {
        const qreal y = b.top() + b.height() * (0.2 + 0.3 * i);
        // Set inside the loop because the two dots of the previous pass took the pen away.
        p.setPen(Stroke(c, b.width() * 0.06));
        p.drawLine(QPointF(l, y), QPointF(r, y));
        Dot(p, QPointF(l, y), b.width() * 0.08, c);
        Dot(p, QPointF(r, y), b.width() * 0.08, c);
    }
}

// An empty matrix grid with a slash through it: everything disconnected.
void IconClear(QPainter& p, const QRectF& b, const QColor& c)
{
    const QRectF g = b.adjusted(b.width() * 0.14, b.height() * 0.14, -b.width() * 0.14, -b.height() * 0.14);
    p.setPen(Stroke(c, b.width() * 0.04));
    p.setBrush(Qt::NoBrush);
    // Three cells need four lines each way, hence the inclusive bound. The width is multiplied by
    // i before dividing, which keeps the arithmetic in floating point; i / 3 on its own would give
    // 0 for 1 and 2.
    for (int i = 0; i <= 3; ++i) {
        p.drawLine(QPointF(g.left() + g.width() * i / 3, g.top()), QPointF(g.left() + g.width() * i / 3, g.bottom()));
        p.drawLine(QPointF(g.left(), g.top() + g.height() * i / 3), QPointF(g.right(), g.top() + g.height() * i / 3));
    }
    p.setPen(Stroke(c, b.width() * 0.09));
    // Starts and ends 0.08 from the box edges while the grid keeps 0.14, so the slash sticks out
    // beyond the grid's corners.
    p.drawLine(QPointF(b.right() - b.width() * 0.08, b.top() + b.height() * 0.08),
               QPointF(b.left() + b.width() * 0.08, b.bottom() - b.height() * 0.08));
}

// --- pictures

// The maker-neutral wordmark: a routing icon and the product's name.
void DrawLogo(QPainter& p, const QRectF& area, const QColor& ink, const QColor& accent, qreal scale)
{
    // Only the height and left edge of the area place the icon; its size comes from scale alone.
    // At scale 1 in a 90 pixel high area it covers y 18 to 72.
    const QRectF icon(area.left(), area.center().y() - 27 * scale, 54 * scale, 54 * scale);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(icon, 10 * scale, 10 * scale);
    IconSwitch(p, icon.adjusted(6 * scale, 6 * scale, -6 * scale, -6 * scale), Qt::white);
    const QRectF text(icon.right() + 12 * scale, area.top(), area.right() - icon.right() - 12 * scale, area.height());
    // IconSwitch ends with dots and so without a pen; the text needs a new one.
    p.setPen(ink);
    p.setFont(Font(int(26 * scale), QFont::Black));
    const qreal mid = area.center().y();
    // The upper word rests on the bottom of a box ending 4 units below the middle, the lower one
    // hangs from 5 units below it. With a height of 90 at scale 1 these edges are 49 and 50, so
    // the words stay close at any scale.
    p.drawText(QRectF(text.left(), area.top(), text.width(), mid + 4 * scale - area.top()), Qt::AlignLeft | Qt::AlignBottom,
               "MATRIX");
    p.setPen(accent);
    p.setFont(Font(int(13 * scale), QFont::Bold));
    p.drawText(QRectF(text.left() + 2 * scale, mid + 5 * scale, text.width(), area.bottom() - mid), Qt::AlignLeft | Qt::AlignTop,
               "SWITCHER");
}

QImage Logo()
{
    QImage img = Canvas(224, 90, Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    DrawLogo(p, QRectF(18, 0, 200, 90), kInk, kBlue, 1.0);
    p.setPen(QColor(0xdd, 0xdd, 0xdd));
    // A separator in the last pixel column, at the same heights as the one in MenuButton, so
    // pictures set side by side line up.
    p.drawLine(223, 14, 223, 76);
    return img;
}

QImage MenuButton(const char* label, int index, bool checked)
{
    QImage img = Canvas(200, 90, checked ? kBlue : Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = checked ? Qt::white : kInk;
    const QRectF icon(22, 23, 44, 44);
    // The index, not the label, selects the icon, and any index above 2 gets the gauge. The order
    // of the labels in main must match these cases.
    switch (index) {
    case 0: IconSwitch(p, icon, ink); break;
    // The face passed on equals the canvas fill in either state, so the front cards blend with the
    // button.
    case 1: IconScenes(p, icon, ink, checked ? kBlue : Qt::white); break;
    case 2: IconCaption(p, icon, ink); break;
    default: IconStatus(p, icon, ink); break;
    }
    p.setPen(ink);
    p.setFont(Font(20));
    // The text box begins 10 pixels after the icon's right edge at 66 and ends at 196, before the
    // separator in column 199.
    p.drawText(QRectF(76, 0, 120, 90), Qt::AlignLeft | Qt::AlignVCenter, label);
    if (!checked) {
        p.setPen(QColor(0xdd, 0xdd, 0xdd));
        p.drawLine(199, 14, 199, 76);
    }
    return img;
}

QImage ActionButton(const char* label, const Icon& icon, bool pressed)
{
    // Opaque corners in the window colour: the plain-button grey must not show through.
    QImage img = Canvas(150, 75, kWindow);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pressed ? kActionDown : kAction);
    // The face stays 2 pixels inside the picture on every side, leaving a rim of window colour.
    p.drawRoundedRect(QRectF(2, 2, 146, 71), 8, 8);
    icon(p, QRectF(12, 16, 43, 43), Qt::white, pressed ? kActionDown : kAction);
    p.setPen(Qt::white);
    // Picks the smaller font for labels of five characters or more, such as CLEAR and SCENES. The
    // && chain stops at the terminating zero, so a short label is not read past its end.
    p.setFont(Font(label[0] && label[1] && label[2] && label[3] && label[4] ? 17 : 20));
    p.drawText(QRectF(60, 0, 84, 75), Qt::AlignCenter, label);
    return img;
}

QImage Startup()
{
    QImage img = Canvas(1024, 600);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 600);
    sky.setColorAt(0, QColor(0x10, 0x2a, 0x43));
    sky.setColorAt(1, QColor(0x05, 0x12, 0x1f));
    p.fillRect(img.rect(), sky);
    // A faint routing diagram behind the name.
    p.setPen(Stroke(QColor(0x01, 0xAF, 0xF4, 60), 2));
    for (int i = 0; i < 12; ++i)
        p.drawLine(QPointF(120, 80 + i * 36), QPointF(904, 80 + ((i * 7) % 12) * 36));
    DrawLogo(p, QRectF(300, 210, 470, 150), Qt::white, kBlue, 2.2);
    p.setPen(QColor(0xbb, 0xcc, 0xdd));
    p.setFont(Font(18, QFont::Normal));
    p.drawText(QRectF(0, 400, 1024, 40), Qt::AlignCenter, "audio / video matrix");
    return img;
}

// Light on black: the panel start-up reads the top-left 128 x 64 pixels of the frame
// buffer and shows the black ones light on the LCD.
QImage StartupLcd()
{
    // Has the same full size as the picture from Startup, although only the top-left corner is
    // drawn on.
    QImage img = Canvas(1024, 600, Qt::black);
    QPainter p(&img);
    p.setPen(Qt::white);
    // A one pixel pen makes the outline one wider than the given size: it covers columns 1 to 126
    // and rows 1 to 62, leaving a black rim of one pixel in the 128 x 64 area.
    p.drawRect(1, 1, 125, 61);
    p.setFont(Font(18, QFont::Black));
    p.drawText(QRect(0, 8, 128, 26), Qt::AlignCenter, "MATRIX");
    p.setFont(Font(11, QFont::Bold));
    p.drawText(QRect(0, 34, 128, 20), Qt::AlignCenter, "SWITCHER");
    return img;
}

// Reports a failed write and returns false instead of stopping, so the caller can go on with the
// other pictures.
bool Save(const QImage& img, const QString& dir, const QString& name)
{
    const QString path = dir + "/" + name;
    if (img.save(path, "PNG")) return true;
    std::fprintf(stderr, "mximagegen: cannot write %s\n", path.toLocal8Bit().constData());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // A build tool: it needs fonts but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before any text is drawn, and reads the platform variable while it is built. It
    // also takes Qt's own options out of argc and argv, so the count below is of what remains.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: mximagegen <output folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent folders too, and succeeds when the folder is already there.
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "mximagegen: cannot make %s\n", argv[1]);
        return 1;
    }

    // Every result is gathered with &=, which still evaluates its right side after a failure: one
    // bad file does not keep the others from being written.
    bool ok = Save(Logo(), dir, "logo.png");
    const char* const menus[] = {"Switch", "Scenes", "Captions", "Status"};
    for (int i = 0; i < 4; ++i) {
        // File numbers start at 1, and a trailing underscore marks the checked picture:
        // btn_menu_1.png and btn_menu_1_.png.
        ok &= Save(MenuButton(menus[i], i, false), dir, QString("btn_menu_%1.png").arg(i + 1));
        ok &= Save(MenuButton(menus[i], i, true), dir, QString("btn_menu_%1_.png").arg(i + 1));
    }
    struct Action {
        const char* label;
        Icon icon;
    };
    // The lambdas drop the face colour for icons that only draw lines and dots; IconScenes needs
    // it and already has the right signature. The position in this table sets the file number, so
    // reordering it renames pictures.
    const Action actions[] = {
        {"ALL", [](QPainter& p, const QRectF& b, const QColor& c, const QColor&) { IconAll(p, b, c); }},
        {"OFF", [](QPainter& p, const QRectF& b, const QColor& c, const QColor&) { IconOff(p, b, c); }},
        {"1:1", [](QPainter& p, const QRectF& b, const QColor& c, const QColor&) { IconOneToOne(p, b, c); }},
        {"CLEAR", [](QPainter& p, const QRectF& b, const QColor& c, const QColor&) { IconClear(p, b, c); }},
        {"SCENES", IconScenes},
    };
    // The bound must be kept equal to the number of entries in the table.
    for (int j = 0; j < 5; ++j) {
        ok &= Save(ActionButton(actions[j].label, actions[j].icon, false), dir, QString("btn_act_%1.png").arg(j + 1));
        ok &= Save(ActionButton(actions[j].label, actions[j].icon, true), dir, QString("btn_act_%1_.png").arg(j + 1));
    }
    ok &= Save(Startup(), dir, "startup.png");
    ok &= Save(StartupLcd(), dir, "startup_lcd.png");
    return ok ? 0 : 1;
}
