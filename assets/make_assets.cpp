// Draws the program's own artwork: a shelf of books, as the icon in five sizes and as the About
// picture. Run through make_assets.sh; the results are committed beside this file.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// Books standing on a shelf inside rect, drawn at any scale.
void DrawShelf(QPainter& p, const QRectF& rect)
{
    // All measures below are in units of a sixteenth of the rect's width, so one set of numbers
    // serves every size: at width 32, u is 2 and the first book is 5.2 by 22 pixels. The height of
    // rect is never read, so it must leave at least 15.1 units for the books and the board.
    const double u = rect.width() / 16.0;
    const QColor spines[] = {QColor(0xC0, 0x39, 0x2B), QColor(0x27, 0x6F, 0xBF), QColor(0xE6, 0xA1, 0x17),
                             QColor(0x2E, 0x8B, 0x57), QColor(0x8E, 0x44, 0xAD)};
    const double heights[] = {11, 9.5, 12, 10, 8.5};
    const double widths[] = {2.6, 2.2, 2.8, 2.2, 2.4};
    const double base = rect.top() + 13.5 * u;
    double x = rect.left() + 1.2 * u;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        QRectF book(x, base - heights[i] * u, widths[i] * u, heights[i] * u);
        if (i == 4) {
            // The last book leans on its neighbour.
            p.save();
            // Moving the origin to the book's lower left corner and back makes that corner the
            // pivot; a bare rotate would turn the book about the painter's origin.
            p.translate(book.bottomLeft());
            p.rotate(18);
            p.translate(-book.bottomLeft());
            p.setBrush(spines[i]);
            p.drawRect(book.translated(0.9 * u, 0));
            p.restore();
        } else {
            p.setBrush(spines[i]);
            p.drawRect(book);
            p.setBrush(spines[i].lighter(150));
            p.drawRect(QRectF(book.left(), book.top() + 2 * u, book.width(), 0.7 * u));
        }
        // A gap of 0.25 units follows each book, so the five start at 1.2, 4.05, 6.5, 9.55 and 12
        // units from the left.
        x += widths[i] * u + 0.25 * u;
    }
    // The board has to come after the books: the tilted one dips about 3.3 * sin 18° = 1.0 units
    // below base, and the 1.6 unit board hides that corner.
    p.setBrush(QColor(0x8B, 0x5A, 0x2B));
    p.drawRect(QRectF(rect.left() + 0.4 * u, base, 15.2 * u, 1.6 * u));
    p.setBrush(QColor(0x6B, 0x43, 0x1E));
    p.drawRect(QRectF(rect.left() + 0.4 * u, base + 1.1 * u, 15.2 * u, 0.5 * u));
}

bool SaveIcon(const QString& folder, int size)
{
    QImage image(size, size, QImage::Format_RGB888);
    // A new QImage holds undefined pixels and this format has no alpha, so the background must be
    // filled before drawing.
    image.fill(QColor(0xF4, 0xEE, 0xE0));
    QPainter p(&image);
    // Below 24 pixels the edges stay hard instead of being blended, which among the sizes main
    // asks for affects only 16, where u is one pixel.
    p.setRenderHint(QPainter::Antialiasing, size >= 24);
    DrawShelf(p, QRectF(0, 0, size, size));
    p.end();
    return image.save(folder + QStringLiteral("/icon-%1.png").arg(size), "PNG");
}

bool SaveAbout(const QString& folder)
{
    QImage image(400, 300, QImage::Format_RGB888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(0xFD, 0xF8, 0xEC));
    sky.setColorAt(1, QColor(0xE9, 0xDC, 0xC0));
    p.fillRect(image.rect(), sky);
    // Here u is 10, so the books stand at y = 195 and the board ends at 211, clear of the line
    // drawn at 250.
    DrawShelf(p, QRectF(24, 60, 160, 160));

    QFont title(QStringLiteral("DejaVu Serif"));
    // Sizes in pixels keep the text fitted to its fixed rectangles whatever the screen's
    // resolution.
    title.setPixelSize(32);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0x4A, 0x2E, 0x12));
    p.drawText(QRectF(190, 80, 205, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Полочник"));
    QFont text(QStringLiteral("DejaVu Sans"));
    text.setPixelSize(14);
    p.setFont(text);
    p.setPen(QColor(0x5A, 0x4A, 0x3A));
    p.drawText(QRectF(192, 135, 200, 60), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("Каталог файлов\nс описаниями и метками"));
    p.drawText(QRectF(192, 190, 200, 24), Qt::AlignLeft, QStringLiteral("Версия 1.0"));
    p.setPen(QPen(QColor(0x8B, 0x5A, 0x2B), 2));
    p.drawLine(QPointF(24, 250), QPointF(376, 250));
    text.setPixelSize(12);
    p.setFont(text);
    p.setPen(QColor(0x7A, 0x6A, 0x5A));
    p.drawText(QRectF(24, 258, 352, 24), Qt::AlignCenter, QStringLiteral("Всё на своих полках"));
    p.end();
    return image.save(folder + QStringLiteral("/about.jpg"), "JPEG", 92);
}

} // namespace

int main(int argc, char* argv[])
{
    // Drawing text on a QImage needs the font system, which exists only once the application
    // object does.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = SaveAbout(folder);
    // SaveIcon stands before ok so that it runs even after a failure; the other way round, one
    // failed picture would skip all later ones.
    for (int size : {16, 24, 32, 48, 64}) ok = SaveIcon(folder, size) && ok;
    return ok ? 0 : 1;
}
