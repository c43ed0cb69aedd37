// The real program on a real X display of its own (Xvfb) with a real window manager (openbox)
// and, where asked, a real notification area (trayer): its icon sits in the tray, minimizing
// withdraws the window, a double click on the icon brings it back; with no tray the window stays
// minimized on the taskbar. Windows are looked at from outside, as the desktop sees them.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "x_desktop.h"

class TrayProgramTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void iconHidesAndRestoresTheWindow();
    void withoutTrayMinimizedWindowStaysOnTaskbar();
    void secondStartBringsWindowBackFromTray();
};

namespace {

// Ids as xprop writes them in lists, "0x60000e".
QString Hex(const QString& decimalId) { return QStringLiteral("0x") + QString::number(decimalId.toULongLong(), 16); }

struct WindowLook {
    QString mapState; // IsViewable, IsUnviewable, IsUnMapped
    QString wmState;  // Normal, Iconic, or empty once withdrawn
    bool managed = false; // in the window manager's client list: what a taskbar shows
    bool active = false;
    bool hiddenByWm = false; // _NET_WM_STATE_HIDDEN: shown by a taskbar as minimized
};

WindowLook Look(const Desktop& d, const QString& id)
{
    WindowLook look;
    const QString info = d.Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const auto map = QRegularExpression(QStringLiteral("Map State: (\\w+)")).match(info);
    look.mapState = map.captured(1);
    const auto state = QRegularExpression(QStringLiteral("window state: (\\w+)")).match(d.Property(id, "WM_STATE"));
    look.wmState = state.captured(1);
    const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(Hex(id)));
    look.managed = word.match(d.RootProperty("_NET_CLIENT_LIST")).hasMatch();
    look.active = word.match(d.RootProperty("_NET_ACTIVE_WINDOW")).hasMatch();
    look.hiddenByWm = d.Property(id, "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
    return look;
}

bool Shown(const WindowLook& l)
{
    return l.mapState == QStringLiteral("IsViewable") && l.wmState == QStringLiteral("Normal") && l.managed;
}
bool ShownAndActive(const WindowLook& l) { return Shown(l) && l.active && !l.hiddenByWm; }
// Withdrawn: not on screen, not iconified, unknown to the taskbar.
bool Withdrawn(const WindowLook& l) { return l.mapState == QStringLiteral("IsUnMapped") && l.wmState.isEmpty() && !l.managed; }

// Where the program's icon sits inside the tray host's panel, in screen coordinates; empty
// while it is not embedded there.
QRect IconInTray(const Desktop& d)
{
    const QStringList lines = d.Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                                  .split(QLatin1Char('\n'));
    const QRegularExpression geometry(QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    const auto indent = [](const QString& s) { return s.size() - s.trimmed().size(); };
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains(QStringLiteral("(\"panel\" \"trayer\")"))) continue;
        for (int j = i + 1; j < lines.size() && indent(lines[j]) > indent(lines[i]); ++j) {
            if (!lines[j].contains(QStringLiteral("(\"polochnik\" \"polochnik\")"))) continue;
            const auto m = geometry.match(lines[j]);
            if (m.hasMatch())
                return QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
        }
    }
    return {};
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The program, copied into a folder of its own so that its catalog files stay there, with one
// catalogued file.
QProcess& StartProgram(Desktop& d, const QTemporaryDir& dir)
{
    const QString program = dir.filePath(QStringLiteral("polochnik"));
    QFile::copy(QStringLiteral(POLOCHNIK_EXE), program);
    QFile data(dir.filePath(QStringLiteral("a.doc")));
    data.open(QIODevice::WriteOnly);
    data.write("x");
    QFile catalog(program + QStringLiteral(".ini"));
    catalog.open(QIODevice::WriteOnly);
    catalog.write(QFile::encodeName(data.fileName()) + "\n");
    return d.Start(program, {});
}

// A signal ends the program the normal way, which writes its catalog file back.
void EndsNormally(QProcess& program, const QTemporaryDir& dir)
{
    program.terminate();
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("polochnik.ini"))),
             QFile::encodeName(dir.filePath(QStringLiteral("a.doc"))) + "\r\n");
}

QString MainWindow(const Desktop& d)
{
    return d.Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                             QStringLiteral("^Полочник - версия 1\\.0$")})
        .trimmed();
}

} // namespace

void TrayProgramTest::initTestCase()
{
    for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "xprop", "xwininfo"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/deps.sh").arg(QString::fromLatin1(tool))));
}

void TrayProgramTest::iconHidesAndRestoresTheWindow()
{
    Desktop d;
    StartDesktop(d, true);
    if (QTest::currentTestFailed()) return;
    QTemporaryDir dir;
    QProcess& program = StartProgram(d, dir);
    QString id;
    QVERIFY(WaitFor([&] { return !(id = MainWindow(d)).isEmpty(); }));
    QVERIFY(WaitFor([&] { return Shown(Look(d, id)); }));
    QRect icon;
    QVERIFY(WaitFor([&] { return !(icon = IconInTray(d)).isEmpty(); }));

    for (int round = 0; round < 2; ++round) {
        d.Run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), id});
        QVERIFY(WaitFor([&] { return Withdrawn(Look(d, id)); }));
        QCOMPARE(IconInTray(d), icon);

        const QPoint c = icon.center();
        d.Run(QStringLiteral("xdotool"),
              {QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()), QStringLiteral("click"),
               QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("40"),
               QStringLiteral("1")});
        QVERIFY(WaitFor([&] { return ShownAndActive(Look(d, id)); }));
    }
    // Ended while in the tray: the files are written all the same, and the icon goes.
    d.Run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), id});
    QVERIFY(WaitFor([&] { return Withdrawn(Look(d, id)); }));
    EndsNormally(program, dir);
    QVERIFY(WaitFor([&] { return IconInTray(d).isEmpty(); }));
}

void TrayProgramTest::withoutTrayMinimizedWindowStaysOnTaskbar()
{
    Desktop d;
    StartDesktop(d, false);
    if (QTest::currentTestFailed()) return;
    QTemporaryDir dir;
    QProcess& program = StartProgram(d, dir);
    QString id;
    QVERIFY(WaitFor([&] { return !(id = MainWindow(d)).isEmpty(); }));
    QVERIFY(WaitFor([&] { return Shown(Look(d, id)); }));

    for (int round = 0; round < 2; ++round) {
        d.Run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), id});
        QVERIFY(WaitFor([&] { return Look(d, id).wmState == QStringLiteral("Iconic"); }));
        const WindowLook minimized = Look(d, id);
        QVERIFY(minimized.managed);
        QVERIFY(minimized.hiddenByWm);
        // The window manager's own restore, as from a taskbar: only a window left iconified can
        // come back this way.
        d.Run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), id});
        QVERIFY(WaitFor([&] { return ShownAndActive(Look(d, id)); }));
    }
    EndsNormally(program, dir);
}

// A second start from the same program file brings the window back from the tray, on top and
// active, as a double click on the icon does, and ends at once.
void TrayProgramTest::secondStartBringsWindowBackFromTray()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is missing: the hand-over needs a session bus (scripts/deps.sh installs dbus)");
    Desktop d;
    StartDesktop(d, true);
    if (QTest::currentTestFailed()) return;
    QVERIFY(d.StartBus());
    QTemporaryDir dir;
    QProcess& program = StartProgram(d, dir);
    QString id;
    QVERIFY(WaitFor([&] { return !(id = MainWindow(d)).isEmpty(); }));
    QVERIFY(WaitFor([&] { return Shown(Look(d, id)); }));
    QVERIFY(WaitFor([&] { return !IconInTray(d).isEmpty(); }));

    d.Run(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), id});
    QVERIFY(WaitFor([&] { return Withdrawn(Look(d, id)); }));
    QProcess& second = d.Start(dir.filePath(QStringLiteral("polochnik")), {});
    QVERIFY(second.waitForFinished(kWaitMs));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(WaitFor([&] { return ShownAndActive(Look(d, id)); }));
    QCOMPARE(MainWindow(d), id); // the same window, no second one
    EndsNormally(program, dir);
}

QTEST_GUILESS_MAIN(TrayProgramTest)
#include "tray_program_test.moc"
