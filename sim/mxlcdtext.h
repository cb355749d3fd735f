#pragma once
// Reading text off a 128 x 64 LCD picture by matching the panel font's glyph cells
// (6 x 8, spacing included) dot for dot.

#include <functional>

using MxLcdDots = std::function<bool(int x, int y)>;  // true where a dot is on

// Text drawn at (x, y): dark on light, or light on dark when inverted.
bool MxLcdTextAt(const MxLcdDots& dot, int x, int y, const char* text, bool inverted = false);
// First place, top to bottom and left to right, where the text is drawn.
bool MxLcdFind(const MxLcdDots& dot, const char* text, bool inverted, int* x = nullptr, int* y = nullptr);
