/*
 * Turns an LCD picture, taken from the display decoder or from the panel's frame buffer, into one
 * string of 8192 characters that tests can search and compare. Both sources give the same
 * row-by-row form. Text search and dot counting read it through Dot. MxLcdKeep writes the same
 * text form that MxLcdGolden reads back, so the two can be compared as strings.
 */
#include "mxlcdpicture.h"

#include "mxlcdtext.h"
#include "mxst7920.h"
#include "panel/LCD_GUI.h"

#include <QDir>
#include <QFile>

MxLcdPicture MxLcdPicture::FromDecoder(const MxSt7920& lcd)
{
    MxLcdPicture p;
    p.dots.reserve(128 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) p.dots += lcd.Dot(x, y) ? '#' : '.';
    return p;
}

MxLcdPicture MxLcdPicture::FromFrameBuffer()
{
    MxLcdPicture p;
    p.dots.reserve(128 * 64);
    for (int i = 0; i < 128 * 64; ++i) p.dots += pLcdBuffer[i] == 0 ? '#' : '.';
    return p;
}

bool MxLcdPicture::Dot(int x, int y) const
{
    // Outside the screen, or in a picture never filled, a dot reads as off, so searches and counts
    // may run past the edges.
    if (x < 0 || x >= 128 || y < 0 || y >= 64 || dots.size() != 128 * 64) return false;
    return dots[size_t(y * 128 + x)] == '#';
}

std::string MxLcdPicture::Text() const
{
    std::string s;
    for (int y = 0; y < 64; ++y) s += dots.substr(size_t(y * 128), 128) + "\n";
    return s;
}

bool MxLcdPicture::TextAt(int x, int y, const char* text, bool inverted) const
{
    return MxLcdTextAt([this](int xx, int yy) { return Dot(xx, yy); }, x, y, text, inverted);
}

bool MxLcdPicture::Find(const char* text, bool inverted, int* x, int* y) const
{
    return MxLcdFind([this](int xx, int yy) { return Dot(xx, yy); }, text, inverted, x, y);
}

int MxLcdPicture::CountOn(int x0, int y0, int x1, int y1) const
{
    int n = 0;
    // Both corners are included: x from 10 to 49 covers 40 columns.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) n += Dot(x, y) ? 1 : 0;
    return n;
}

QString MxLcdKeep(const MxLcdPicture& p, const QString& name)
{
    QString path = QDir::current().absoluteFilePath(name + ".txt");
    QFile f(path);
    // If the file cannot be opened, nothing is written but the path is still returned.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(QByteArray::fromStdString(p.Text()));
    return path;
}

std::string MxLcdGolden(const QString& name)
{
    QFile f(QString(MX_TEST_SOURCE_DIR) + "/tests/panel/golden/" + name + ".txt");
    if (!f.open(QIODevice::ReadOnly)) return std::string();
    return f.readAll().toStdString();
}
