/*
 * Turns 7 x 7 letter maps into button icons. CheckMark and Cross pass their rows to Draw, which
 * looks the letters up with Colour, swaps black for the outline colour and makes the ground
 * transparent.
 */
#include "dialogs/glyphs.h"

#include <QImage>
#include <QPixmap>

namespace glyphs {
namespace {

// Colours of the 16-colour palette, one letter each.
QRgb Colour(char letter)
{
    switch (letter) {
    case 'K': return qRgb(0x00, 0x00, 0x00);
    case 'G': return qRgb(0x00, 0x80, 0x00);
    case 'R': return qRgb(0xFF, 0x00, 0x00);
    case 'M': return qRgb(0xFF, 0x00, 0xFF);
    // W, the white of the maps, has no case of its own and lands here.
    default: return qRgb(0xFF, 0xFF, 0xFF);
    }
}

// The colour of the bottom-left pixel is the ground and is left out.
QIcon Draw(const char* const (&rows)[kSize], const QColor& outline)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32);
    const QRgb ground = Colour(rows[kSize - 1][0]);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const QRgb c = rows[y][x] == 'K' ? outline.rgb() : Colour(rows[y][x]);
            // The ground is tested by the letter's palette colour, not by the outline. A white
            // outline on the check mark, whose ground is white too, therefore stays opaque: its K
            // still compares as black.
            image.setPixel(x, y, Colour(rows[y][x]) == ground ? qRgba(0, 0, 0, 0) : c);
        }
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

QIcon CheckMark(const QColor& outline)
{
    static const char* const rows[kSize] = {
        "WWWWWKW",
        "WKWWKGK",
        "KGKKGKW",
        "KGGGKWW",
        "WKGKWWW",
        "WWKWWWW",
        "WWWWWWW",
    };
    return Draw(rows, outline);
}

QIcon Cross(const QColor& outline)
{
    static const char* const rows[kSize] = {
        "MKMMMKM",
        "KRKMKRK",
        "MKRKRKM",
        "MMKRKMM",
        "MKRKRKM",
        "KRKMKRK",
        "MKMMMKM",
    };
    return Draw(rows, outline);
}

} // namespace glyphs
