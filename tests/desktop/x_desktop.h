// One X display of a test's own (Xvfb) with a real window manager (openbox), where the real
// program is looked at and driven from outside, as the desktop and the user do.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

// Only an upper bound for a loaded machine; each wait ends as soon as its condition holds.
inline constexpr int kWaitMs = 20000;

// Polls a condition until it holds or the time is up. (QTRY_* count their polling steps, not the
// time the condition itself takes, which here runs X tools.)
template <class Condition>
inline bool WaitFor(Condition&& condition)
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
                            false, true);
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
                                                              QStringLiteral("--print-address")}, false, true);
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

    // Output goes to the log unless asked for (the X server's display number, a client's report).
    QProcess& Start(const QString& program, const QStringList& args, bool onDisplay = true, bool readOutput = false)
    {
        processes_.push_back(std::make_unique<QProcess>());
        QProcess& p = *processes_.back();
        if (onDisplay) p.setProcessEnvironment(Environment());
        p.setProcessChannelMode(onDisplay && !readOutput ? QProcess::ForwardedChannels
                                                         : QProcess::ForwardedErrorChannel);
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

// The server and its window manager, and where asked a notification area (trayer).
inline void StartDesktop(Desktop& d, bool withTray)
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

