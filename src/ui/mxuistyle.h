#pragma once
// The look shared by every touch page: the application style sheet and font, and
// the picture-set folder the pages take their button pictures from.
#include <QFont>
#include <QString>

// The application style sheet: plain buttons, window background, scroll areas.
QString MxStyleSheet();

// The family every page draws in: DejaVu Sans, shipped with the unit in ./fonts.
QString MxFontFamily();

// Loads the shipped fonts (./fonts/*.ttf, beside the executable) into the
// application's font database; false, after one line on standard output, when the
// family was not among them.
bool MxLoadApplicationFonts();

// MxFontFamily(), 12 points, bold.
QFont MxApplicationFont();

// The picture-set folder name (acImages of the shared block), cut at its NUL.
QString MxImagesName();

// "./images/<set>/<file>", the form the style sheets use.
QString MxImagePath(const QString& file);

// Text of a 32-byte caption slot, up to its NUL (a slot filled to the last byte
// is taken whole, never read past).
QString MxCaptionText(const char* slot);
