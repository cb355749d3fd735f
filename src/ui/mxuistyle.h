#pragma once
// The look shared by every touch page: the application style sheet and font, and
// the picture-set folder the pages take their button pictures from.
#include <QFont>
#include <QString>

// The application style sheet: plain buttons, window background, scroll areas.
QString MxStyleSheet();

// "Ubuntu", 12 points, bold.
QFont MxApplicationFont();

// The picture-set folder name (acImages of the shared block), cut at its NUL.
QString MxImagesName();

// "./images/<set>/<file>", the form the style sheets use.
QString MxImagePath(const QString& file);

// Text of a 32-byte caption slot, up to its NUL (a slot filled to the last byte
// is taken whole, never read past).
QString MxCaptionText(const char* slot);
