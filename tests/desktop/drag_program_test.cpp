// The real program on an X display of its own with a real window manager: two rows of the Files
// list dragged with the mouse onto another program's window arrive there as their two files, by
// the desktop's own drag and drop protocol (XDND), offered for copying and linking only.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>

#include "x_desktop.h"

class DragProgramTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void twoRowsDropAsTheirTwoFiles();
};

namespace {

// A name that must be percent-encoded in its URI, and a plain one.
const QString kFirst = QStringLiteral("Отчёт за май.doc");
const QString kSecond = QStringLiteral("a.doc");

QString Xdotool(const Desktop& d, const QStringList& args) { return d.Run(QStringLiteral("xdotool"), args); }

QString FindWindow(const Desktop& d, const QString& title)
{
    return Xdotool(d, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title})
        .trimmed();
}

// The window's inside on the screen, as xwininfo gives it (the frame left out).
QRect Inside(const Desktop& d, const QString& id)
{
    const QString info = d.Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const auto number = [&](const char* label) {
        return QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QString::fromLatin1(label)))
            .match(info)
            .captured(1)
            .toInt();
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

// What the display holds, for a failure's message.
QByteArray Windows(const Desktop& d)
{
    return d.Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}).toUtf8();
}

QImage Screen(const Desktop& d, const QTemporaryDir& dir)
{
    const QString file = dir.filePath(QStringLiteral("screen.png"));
    QFile::remove(file);
    d.Run(QStringLiteral(DROP_TARGET_EXE), {QStringLiteral("--grab"), file});
    return QImage(file);
}

bool White(QRgb pixel) { return qRed(pixel) >= 250 && qGreen(pixel) >= 250 && qBlue(pixel) >= 250; }

// The first two rows of the list, found down a column of the window that crosses the list's
// empty description cells: the first two white stretches of a row's height cut apart by a line of
// the grid alone. Their middles, or nothing when the picture is not so.
QList<QPoint> FirstTwoRows(const QImage& screen, const QRect& window, QString* seen)
{
    const int x = window.left() + window.width() * 7 / 10;
    QList<QPair<int, int>> stretches; // first line, height
    for (int y = window.top(); y < window.top() + window.height() / 2; ++y) {
        if (!White(screen.pixel(x, y))) continue;
        int end = y;
        while (end < window.bottom() && White(screen.pixel(x, end))) ++end;
        stretches.append({y, end - y});
        *seen += QStringLiteral(" %1+%2").arg(y).arg(end - y);
        y = end;
    }
    for (qsizetype i = 0; i + 1 < stretches.size(); ++i) {
        const auto [top, height] = stretches[i];
        const auto [nextTop, nextHeight] = stretches[i + 1];
        if (height >= 10 && nextTop - (top + height) <= 2 && std::abs(nextHeight - height) <= 1)
            return {QPoint(x, top + height / 2), QPoint(x, nextTop + nextHeight / 2)};
    }
    return {};
}

// The rows' selection is drawn in a colour of its own.
bool Selected(const QImage& screen, const QPoint& row) { return !White(screen.pixel(row)); }

void MoveTo(const Desktop& d, const QPoint& p)
{
    Xdotool(d, {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
}

// Pressed on a selected row and moved in small steps, as a hand does, past the distance that
// starts a drag, then over the target a while before letting go, so that the target has been
// told where the drag is before the drop.
void DragWithMouse(const Desktop& d, const QPoint& from, const QPoint& to)
{
    MoveTo(d, from);
    Xdotool(d, {QStringLiteral("mousedown"), QStringLiteral("1")});
    constexpr int kSteps = 25;
    for (int i = 1; i <= kSteps; ++i) {
        MoveTo(d, from + (to - from) * i / kSteps);
        QTest::qWait(30);
    }
    QTest::qWait(300);
    MoveTo(d, to + QPoint(3, 3));
    QTest::qWait(300);
    Xdotool(d, {QStringLiteral("mouseup"), QStringLiteral("1")});
}

} // namespace

void DragProgramTest::initTestCase()
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/deps.sh").arg(QString::fromLatin1(tool))));
}

void DragProgramTest::twoRowsDropAsTheirTwoFiles()
{
    Desktop d;
    StartDesktop(d, false);
    if (QTest::currentTestFailed()) return;

    // The program, copied into a folder of its own so that its catalog files stay there, with
    // two catalogued files.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("polochnik"));
    QVERIFY(QFile::copy(QStringLiteral(POLOCHNIK_EXE), program));
    QByteArray catalog;
    QList<QByteArray> expected;
    for (const QString& name : {kFirst, kSecond}) {
        QFile data(dir.filePath(name));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write("x");
        // A catalog line in UTF-8 carries the byte-order mark; unmarked, Cyrillic reads as Windows-1251.
        catalog += "\xEF\xBB\xBF" + QFile::encodeName(data.fileName()) + "\r\n";
        expected << QUrl::fromLocalFile(data.fileName()).toEncoded();
    }
    std::sort(expected.begin(), expected.end());
    QFile catalogFile(program + QStringLiteral(".ini"));
    QVERIFY(catalogFile.open(QIODevice::WriteOnly));
    catalogFile.write(catalog);
    catalogFile.close();

    QProcess& polochnik = d.Start(program, {});
    QString window;
    QVERIFY2(WaitFor([&] { return !(window = FindWindow(d, QStringLiteral("^Полочник - версия 1\\.0$"))).isEmpty(); }),
             Windows(d).constData());
    QProcess& target = d.Start(QStringLiteral(DROP_TARGET_EXE), {}, true, true);
    QString targetWindow;
    QVERIFY2(WaitFor([&] { return !(targetWindow = FindWindow(d, QStringLiteral("^Цель$"))).isEmpty(); }),
             Windows(d).constData());
    // Side by side, neither covering the other.
    Xdotool(d, {QStringLiteral("windowmove"), window, QStringLiteral("400"), QStringLiteral("40")});
    Xdotool(d, {QStringLiteral("windowmove"), targetWindow, QStringLiteral("20"), QStringLiteral("100")});
    QRect inside;
    QRect targetInside;
    QVERIFY2(WaitFor([&] {
                 inside = Inside(d, window);
                 targetInside = Inside(d, targetWindow);
                 return inside.left() >= 400 && targetInside.right() < 400;
             }),
             Windows(d).constData());

    // The rows, found on the screen, to be selected by a click on the first and a Shift-click on
    // the second.
    QList<QPoint> rows;
    QString seen;
    QVERIFY2(WaitFor([&] {
                 seen.clear();
                 rows = FirstTwoRows(Screen(d, dir), inside, &seen);
                 return !rows.isEmpty();
             }),
             qPrintable(QStringLiteral("no two rows in the window at %1,%2 %3x%4; white stretches:%5")
                            .arg(inside.x())
                            .arg(inside.y())
                            .arg(inside.width())
                            .arg(inside.height())
                            .arg(seen)));

    // Dragged onto the target; a drag the desktop lost on its way (nothing dropped at all) is
    // made once more, the rows selected afresh, since a press let go without a drag is a click
    // that leaves one row selected. Whatever arrives is judged.
    QByteArray report;
    for (int attempt = 0; attempt < 3 && !report.contains("END\n"); ++attempt) {
        MoveTo(d, rows[0]);
        Xdotool(d, {QStringLiteral("click"), QStringLiteral("1")});
        MoveTo(d, rows[1]);
        Xdotool(d, {QStringLiteral("keydown"), QStringLiteral("shift"), QStringLiteral("click"), QStringLiteral("1"),
                    QStringLiteral("keyup"), QStringLiteral("shift")});
        QVERIFY2(WaitFor([&] {
                     const QImage screen = Screen(d, dir);
                     return Selected(screen, rows[0]) && Selected(screen, rows[1]);
                 }),
                 "the two rows are not shown selected after a click and a Shift-click");
        DragWithMouse(d, rows[0], targetInside.center());
        WaitFor([&] {
            report += target.readAllStandardOutput();
            return report.contains("END\n");
        });
    }
    QVERIFY2(report.contains("END\n"), (QByteArray("nothing was dropped on the target\n") + Windows(d)).constData());

    QList<QByteArray> lines = report.left(report.indexOf("END\n")).split('\n');
    lines.removeAll(QByteArray());
    QList<QByteArray> uris;
    QByteArray action;
    QByteArray offered;
    for (const QByteArray& line : lines) {
        if (line.startsWith("ACTION ")) action = line.mid(7);
        else if (line.startsWith("OFFERED")) offered = line.mid(7).trimmed();
        else uris << line;
    }
    std::sort(uris.begin(), uris.end());
    QCOMPARE(uris, expected);
    // Copying and linking only: a move out would leave the rows naming nothing.
    QCOMPARE(offered, QByteArray("copy link"));
    QVERIFY2(action == "copy" || action == "link", action.constData());

    // Both files where they were, and the program ends the normal way.
    for (const QString& name : {kFirst, kSecond}) QVERIFY(QFile::exists(dir.filePath(name)));
    polochnik.terminate();
    QVERIFY(polochnik.waitForFinished(kWaitMs));
    QCOMPARE(polochnik.exitStatus(), QProcess::NormalExit);
    QCOMPARE(polochnik.exitCode(), 0);
}

QTEST_GUILESS_MAIN(DragProgramTest)
#include "drag_program_test.moc"
