#include "dialogs/glyphs.h"

#include <QImage>
#include <QPixmap>

namespace {

// Draws a glyph from rows of letters, one a pixel: K black, G green, R red, W white, M magenta.
// The bottom-left pixel's colour is the background and becomes transparent.
QIcon Draw(const char* const (&rows)[7])
{
    auto colour = [](char c) -> QRgb {
        switch (c) {
        case 'K': return qRgb(0, 0, 0);
        case 'G': return qRgb(0, 128, 0);
        case 'R': return qRgb(255, 0, 0);
        case 'M': return qRgb(255, 0, 255);
        default: return qRgb(255, 255, 255);
        }
    };
    const QRgb background = colour(rows[6][0]);
    QImage image(7, 7, QImage::Format_ARGB32);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            const QRgb c = colour(rows[y][x]);
            image.setPixel(x, y, c == background ? qRgba(0, 0, 0, 0) : c);
        }
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

QIcon CheckGlyph()
{
    static const char* const rows[7] = {
        "WWWWWKK",
        "WWWWKGK",
        "KKWKGKW",
        "KGKGKWW",
        "KGGGKWW",
        "WKGKWWW",
        "WWKWWWW",
    };
    return Draw(rows);
}

QIcon CrossGlyph()
{
    static const char* const rows[7] = {
        "MKMMMKM",
        "KRKMKRK",
        "MKRKRKM",
        "MMKRKMM",
        "MKRKRKM",
        "KRKMKRK",
        "MKMMMKM",
    };
    return Draw(rows);
}
