#pragma once
// LCD pictures in tests: 64 lines of 128 characters, '#' a dot on, '.' off. Text is
// found by matching the panel font's glyph cells (6 x 8, spacing included) dot for dot.

#include <QString>
#include <string>

class MxSt7920;

struct MxLcdPicture {
    std::string dots;  // 64 x 128, row-major, '#' or '.'

    static MxLcdPicture FromDecoder(const MxSt7920& lcd);
    static MxLcdPicture FromFrameBuffer();  // pLcdBuffer: index 0 is a dot on
    bool Dot(int x, int y) const;
    std::string Text() const;  // with line feeds

    // Text drawn at (x, y): dark on light, or light on dark when inverted.
    bool TextAt(int x, int y, const char* text, bool inverted = false) const;
    // First place (top to bottom, left to right) the text is drawn; false if none.
    bool Find(const char* text, bool inverted, int* x = nullptr, int* y = nullptr) const;
    // Dots in the rectangle that are on.
    int CountOn(int x0, int y0, int x1, int y1) const;
};

// Writes the picture beside the test (name.txt) and returns the path, for failures.
QString MxLcdKeep(const MxLcdPicture& p, const QString& name);
// The golden picture tests/panel/golden/<name>.txt, or empty if it is missing.
std::string MxLcdGolden(const QString& name);
