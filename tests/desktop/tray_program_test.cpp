// The real program on a real X display of its own (Xvfb) with a real window manager (openbox)
// and, where asked, a real notification area (trayer): its icon sits in the tray, minimizing
// withdraws the window, a double click on the icon brings it back; with no tray the window stays
// minimized on the taskbar. Windows are looked at from outside, as the desktop sees them.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

class TrayProgramTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void iconHidesAndRestoresTheWindow();
    void withoutTrayMinimizedWindowStaysOnTaskbar();
    void secondStartBringsWindowBackFromTray();
};

namespace {

// Only an upper bound for a loaded machine; each wait ends as soon as its condition holds.
constexpr int kWaitMs = 20000;

// Polls a condition until it holds or the time is up. (QTRY_* count their polling steps, not the
// time the condition itself takes, which here runs X tools.)
template <class Condition>
bool WaitFor(Condition&& condition)
{
    QDeadlineTimer deadline(kWaitMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(50);
    }
    return true;
}

// One X display with its own clients; everything started here ends with it.
class Desktop {
public:
    ~Desktop()
    {
        // Last started, first ended; the X server is asked to stop so it removes its socket.
        for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
            if ((*it)->state() == QProcess::NotRunning) continue;
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) {
                (*it)->kill();
                (*it)->waitForFinished(5000);
            }
        }
    }

    // Starts Xvfb on the first free display number, which it reports once it accepts clients.
    // Without -noreset the server resets whenever its last client leaves, and a client connecting
    // meanwhile (the window manager, just as a probe of ours disconnects) is turned away. It reports on a
    // descriptor of its own, which it then closes: its standard output stays /dev/null instead of
    // becoming its first client's connection.
    bool StartServer()
    {
        QProcess& x = Start(QStringLiteral("sh"),
                            {QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 3 -noreset -nolisten tcp "
                                                                  "-screen 0 1024x768x24 3>&1 >/dev/null")},
                            false);
        while (!x.canReadLine())
            if (!x.waitForReadyRead(kWaitMs)) return false;
        display_ = QStringLiteral(":") + QString::fromLatin1(x.readLine().trimmed());
        return true;
    }

    // A session bus of this desktop's own, where copies of the program find each other. It has
    // no StatusNotifier host, so Qt still uses the X notification area.
    bool StartBus()
    {
        QProcess& bus = Start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                              QStringLiteral("--print-address")}, false);
        while (!bus.canReadLine())
            if (!bus.waitForReadyRead(kWaitMs)) return false;
        bus_ = QString::fromLatin1(bus.readLine().trimmed());
        return !bus_.isEmpty();
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // No desktop bus unless started here: Qt then uses the X notification area that the
        // tray host offers.
        if (bus_.isEmpty()) env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_);
        return env;
    }

    QProcess& Start(const QString& program, const QStringList& args, bool onDisplay = true)
    {
        processes_.push_back(std::make_unique<QProcess>());
        QProcess& p = *processes_.back();
        if (onDisplay) p.setProcessEnvironment(Environment());
        // Only the X server's output is read (its display number); the rest goes to the log.
        p.setProcessChannelMode(onDisplay ? QProcess::ForwardedChannels : QProcess::ForwardedErrorChannel);
        p.start(program, args);
        return p;
    }

    // Runs an X tool on this display and gives its output.
    QString Run(const QString& program, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(program, args);
        p.waitForFinished(kWaitMs);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QString RootProperty(const char* name) const
    {
        return Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(name)});
    }
    QString Property(const QString& window, const char* name) const
    {
        return Run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QString::fromLatin1(name)});
    }

private:
    QString display_;
    QString bus_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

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

void StartDesktop(Desktop& d, bool withTray)
{
    QVERIFY(d.StartServer());
    const QProcess& wm = d.Start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    const auto wmReady = [&] { return d.RootProperty("_NET_SUPPORTING_WM_CHECK").contains(QStringLiteral("window id")); };
    QVERIFY(WaitFor([&] { return wmReady() || wm.state() == QProcess::NotRunning; }));
    QVERIFY2(wmReady(), "the window manager did not start");
    if (withTray) {
        d.Start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                                           QStringLiteral("right"), QStringLiteral("--widthtype"),
                                           QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY(WaitFor([&] {
            return d.Run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                .contains(QStringLiteral("(\"panel\" \"trayer\")"));
        }));
    }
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
