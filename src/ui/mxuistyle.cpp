/*
 * Supplies the style sheet, fonts, picture paths and caption texts of the touch interface. Fonts
 * and pictures are looked up under "./", so they depend on the working directory of the process.
 * MxFontFamily() is the one place for the family name: the load check, the application font and
 * the diagram numbers all use it.
 */
#include "mxuistyle.h"
#include "core/mxfolder.h"
#include "core/mxconfig.h"

#include <QDir>
#include <QFontDatabase>
#include <QStringList>
#include <cstdio>

QString MxStyleSheet()
{
    // Order matters: among rules that match equally well the later one wins, so a disabled button
    // that is also checked keeps the blue background but gets the grey text.
    static const char* const kRules[] = {
        "QPushButton {border: solid 0; border-radius:5px; background-color: #888888; color:#ffffff;}",
        "QPushButton:checked {background-color: #01AFF4; color:#000000;}",
        "QPushButton:pressed {background-color: #01AFF4; color:#000000;}",
        "QPushButton:disabled {color:#cccccc;}",
        "MainWindow {background-color:#eeeeee;}",
        "QScrollArea {border: solid 0;}",
        "QScrollBar:vertical { border: 0 solid grey; border-radius:5px; background: none; "
        "background-color: #ffffff; width: 40px; margin: 42px 0 42px 0; }",
        "QScrollBar::handle:vertical { border: 0 solid grey; border-radius:5px; "
        "background-color: #aaaaaa; min-height: 40px; }",
        "QScrollBar::add-line:vertical { border: 0 solid grey; border-radius:5px; "
        "background-color: #cccccc; height: 40px; subcontrol-position: bottom; subcontrol-origin: margin; }",
        "QScrollBar::sub-line:vertical { border: 0 solid grey; border-radius:5px; "
        "background-color: #cccccc; height: 40px; subcontrol-position: top; subcontrol-origin: margin; }",
        "QScrollBar:up-arrow:vertical, QScrollBar::down-arrow:vertical { border: 0 solid grey; "
        "border-radius:5px; width: 32px; height: 32px; background-color: #dddddd; }",
    };
    QString sheet;
    for (const char* rule : kRules) sheet += QLatin1String(rule);
    return sheet;
}

QString MxFontFamily()
{
    return QStringLiteral("DejaVu Sans");
}

bool MxLoadApplicationFonts()
{
    const QStringList files = QDir(QStringLiteral("./fonts")).entryList({"*.ttf"}, QDir::Files, QDir::Name);
    bool family = false;
    for (const QString& file : files) {
        // Each file is added before the test, so further faces of the family, bold for instance,
        // still load once the family has been found. A file that cannot be loaded gives -1 and is
        // passed over.
        const int id = QFontDatabase::addApplicationFont(QStringLiteral("./fonts/") + file);
        family = family || (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(MxFontFamily()));
    }
    // A missing or empty folder ends here too, since its file list is empty. The caller can go on,
    // because Qt substitutes another font.
    if (!family) {
        std::printf("can't load the font %s from ./fonts: text is drawn in whatever font the board has\n",
                    qPrintable(MxFontFamily()));
        std::fflush(stdout);
    }
    return family;
}

QFont MxApplicationFont()
{
    return QFont(MxFontFamily(), 12, QFont::Bold, false);
}

QString MxImagesName()
{
    if (!g_mxConfig) return QStringLiteral("default");
    return MxFolderName(g_mxConfig->acImages, sizeof g_mxConfig->acImages, "default");
}

QString MxImagePath(const QString& file)
{
    // Without a configuration "logo.png" becomes "./images/default/logo.png". Both names go in
    // with one arg() call, so a "%2" within the folder name is not replaced in turn.
    return QStringLiteral("./images/%1/%2").arg(MxImagesName(), file);
}

QString MxCaptionText(const char* slot)
{
    // A copy first: the network thread and other processes write captions meanwhile.
    char copy[32];
    MxSharedRead(copy, slot, sizeof copy);
    // The length is bounded by the copy, so a caption that fills all 32 bytes without a closing
    // zero is taken whole and nothing past it is read.
    return QString::fromLatin1(copy, int(qstrnlen(copy, sizeof copy)));
}
