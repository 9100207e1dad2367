/*
 * Builds the skin and list fonts from family names in order of preference, with a style hint to
 * guide Qt when none is installed.
 */
#include "Fonts.h"

#include <QStringList>

namespace zarn::app {

QFont SkinFont() {
    QFont font;
    font.setFamilies(QStringList() << "Liberation Serif"
                                   << "Times New Roman"
                                   << "DejaVu Serif");
    // Pixels, unlike points, do not scale with the screen's DPI.
    font.setPixelSize(12);  // a 14-pixel cell
    font.setBold(true);
    font.setStyleHint(QFont::Serif);
    return font;
}

QFont ListFont() {
    QFont font;
    font.setFamilies(QStringList() << "DejaVu Sans"
                                   << "Liberation Sans");
    font.setPointSize(9);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace zarn::app
