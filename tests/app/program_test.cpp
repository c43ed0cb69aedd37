// The real program, started beside its catalog and archive files, ended by a signal: it must
// write both files back as it read them, also when the signal comes while it is still loading.
#include "desktop/hand_over.h"

#include <QElapsedTimer>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

class ProgramTest : public QObject {
    Q_OBJECT
private slots:
    void signalEndsProgramNormally_data();
    void signalEndsProgramNormally();
    void killedWhileSavingLeavesOldOrNewFile();
    void killedRunComesBack();
    void secondCopyEndsWithoutTouchingTheFiles_data();
    void secondCopyEndsWithoutTouchingTheFiles();
    void copyWithALinkedCatalogFileIsRefused();
    void secondCopyHandsItsPathsOver_data();
    void secondCopyHandsItsPathsOver();
    void firstStartAddsCommandLinePaths();
    void hardLinkOfTheProgramFileElsewhereRuns();
    void secondStartToAClosingCopySaysSo();
    void sizeLimitAtExitKeepsOldFile();
};

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// True once the process catches the signal: before that it would simply be killed.
bool CatchesSignal(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:")) return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

} // namespace

void ProgramTest::signalEndsProgramNormally_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("boxAtStart"); // the start has something to say: a message box is open
    QTest::newRow("SIGTERM once shown") << int(SIGTERM) << 50 << 1500 << false;
    QTest::newRow("SIGINT once shown") << int(SIGINT) << 50 << 1500 << false;
    QTest::newRow("SIGHUP once shown") << int(SIGHUP) << 50 << 1500 << false;
    QTest::newRow("SIGTERM while loading") << int(SIGTERM) << 20000 << 0 << false;
    QTest::newRow("SIGTERM while a box is open") << int(SIGTERM) << 50 << 1500 << true;
}

void ProgramTest::signalEndsProgramNormally()
{
    QFETCH(int, signal);
    QFETCH(int, files);
    QFETCH(int, delayMs);
    QFETCH(bool, boxAtStart);
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("polochnik"));
    QVERIFY(QFile::copy(QStringLiteral(POLOCHNIK_EXE), program));
    QDir().mkpath(dir.filePath(QStringLiteral("data")));
    QByteArray catalog;
    QByteArray expected;
    for (int i = 0; i < files; ++i) {
        const QString path = dir.filePath(QStringLiteral("data/f%1.doc").arg(i));
        WriteAll(path, "x");
        catalog += QFile::encodeName(path) + (i % 2 ? "\n" : "\r"); // read either way, written CR LF
        expected += QFile::encodeName(path) + "\r\n";
    }
    catalog += QFile::encodeName(dir.filePath(QStringLiteral("data/missing.doc"))) + "\n";
    const QByteArray archive = "a.doc\r\n1,00 \xCC\xE1\r\n\"x y\"\r\n\r\nb.doc\r\n2,00 \xCC\xE1\r\nd\r\nlabel\r\n";
    WriteAll(program + QStringLiteral(".ini"), catalog);
    WriteAll(program + QStringLiteral(".arc"), archive + "left\r\nover\r\n");
    // A link at the state file's place: the start says it is not read, in a box over the window.
    if (boxAtStart) QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), program + QStringLiteral(".state")));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(process.processId(), signal), 10000);
    QTest::qWait(delayMs);
    ::kill(static_cast<pid_t>(process.processId()), signal);
    // Within seconds, whatever box is open (a logout does not wait for an answer).
    QVERIFY(process.waitForFinished(boxAtStart ? 10000 : 60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(ReadAll(program + QStringLiteral(".ini")), expected);
    QCOMPARE(ReadAll(program + QStringLiteral(".arc")), archive);
}

namespace {

// A program beside a catalog of `files` real files (LF line ends, so the saved file differs) and
// a small archive file.
struct Beside {
    QTemporaryDir dir;
    QString program;
    QByteArray catalog, saved, archive;

    explicit Beside(int files)
    {
        program = dir.filePath(QStringLiteral("polochnik"));
        QFile::copy(QStringLiteral(POLOCHNIK_EXE), program);
        QDir().mkpath(dir.filePath(QStringLiteral("data")));
        for (int i = 0; i < files; ++i) {
            const QString path = dir.filePath(QStringLiteral("data/file number %1.doc").arg(i));
            WriteAll(path, "x");
            catalog += QFile::encodeName(path) + "\n";
            saved += QFile::encodeName(path) + "\r\n";
        }
        archive = "a.doc\r\n1,00 \xCC\xE1\r\n\"x y\"\r\n\r\n";
        Reset();
    }
    void Reset()
    {
        WriteAll(program + QStringLiteral(".ini"), catalog);
        WriteAll(program + QStringLiteral(".arc"), archive);
    }
    void Start(QProcess& process, rlim_t fileSizeLimit = RLIM_INFINITY) const
    {
        process.setChildProcessModifier([fileSizeLimit] {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        process.setProcessEnvironment(Environment(true));
        process.start(program, {});
    }
    // With bus false the program finds no session bus.
    static QProcessEnvironment Environment(bool bus)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!bus) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        return env;
    }
    // Started in a working folder of its own, with arguments.
    void Start(QProcess& process, bool bus, const QString& workingFolder, const QStringList& arguments) const
    {
        process.setProcessEnvironment(Environment(bus));
        process.setWorkingDirectory(workingFolder);
        process.start(program, arguments);
    }
};

} // namespace

// Killed outright at any moment of the save at exit, the program leaves each file either as it
// was or as it was being written, never torn.
void ProgramTest::killedWhileSavingLeavesOldOrNewFile()
{
    Beside beside(3000);
    int oldSeen = 0, newSeen = 0;
    for (int run = 0; run < 24; ++run) {
        beside.Reset();
        QProcess process;
        beside.Start(process);
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(process.processId(), SIGTERM), 10000);
        const auto pid = static_cast<pid_t>(process.processId());
        // The kill lands while the catalog file is being written: some runs at once when its
        // temporary file appears, the others a little later, up to after the rename.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(beside.dir.path()).constData(), IN_CREATE | IN_MODIFY) >= 0);
        ::kill(pid, SIGTERM); // the way out saves both files
        bool writing = false;
        pollfd wait{watch, POLLIN, 0};
        while (!writing && ::poll(&wait, 1, 30000) == 1) {
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(watch, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
                const QByteArray name = event->len ? QByteArray(event->name) : QByteArray();
                if (name.startsWith(".polochnik.ini") || name == "polochnik.ini") writing = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        QThread::usleep(static_cast<unsigned long>(run % 8) * static_cast<unsigned long>(run) * 100);
        ::kill(pid, SIGKILL);
        ::close(watch);
        QVERIFY(writing);
        QVERIFY(process.waitForFinished(60000));
        const QByteArray ini = ReadAll(beside.program + QStringLiteral(".ini"));
        QVERIFY2(ini == beside.catalog || ini == beside.saved, qPrintable(QStringLiteral("run %1: torn, %2 bytes").arg(run).arg(ini.size())));
        (ini == beside.catalog ? oldSeen : newSeen)++;
        QCOMPARE(ReadAll(beside.program + QStringLiteral(".arc")), beside.archive);
    }
    qInfo("killed before the catalog was replaced: %d runs, after: %d runs", oldSeen, newSeen);
}

// Killed outright a moment after a change, the program has the change at its next start (and
// says so); the catalog file it then saves holds it.
void ProgramTest::killedRunComesBack()
{
    Beside beside(20);
    const QString late = beside.dir.filePath(QStringLiteral("data/late.doc"));
    WriteAll(late, "x");
    QProcess first;
    beside.Start(first, false, beside.dir.path(), {late});
    QVERIFY(first.waitForStarted());
    // The change reaches the journal beside the program's state file a moment after it is made.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(beside.program + QStringLiteral(".journal")), 20000);
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.catalog); // never saved
    QProcess second;
    beside.Start(second, false, beside.dir.path(), {});
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(second.processId(), SIGTERM), 10000);
    QTest::qWait(500); // the window and its message about the last run are up
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.saved + QFile::encodeName(late) + "\r\n");
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".arc")), beside.archive);
}

// True once the process holds its program file locked (it is then past the second-copy check).
bool HoldsLock(qint64 pid)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] == "FLOCK" && fields[4].toLongLong() == pid) return true;
    }
    return false;
}

void ProgramTest::secondCopyEndsWithoutTouchingTheFiles_data()
{
    QTest::addColumn<bool>("firstOnBus");
    QTest::addColumn<bool>("secondOnBus");
    QTest::newRow("no session bus") << false << false;
    // The first copy belongs to no bus the second can reach: nobody takes the paths over.
    QTest::newRow("first copy off the bus") << false << true;
}

// A second copy started beside a running one that cannot take its paths over says so and ends
// without touching the files; the first one's work is saved as usual.
void ProgramTest::secondCopyEndsWithoutTouchingTheFiles()
{
    QFETCH(bool, firstOnBus);
    QFETCH(bool, secondOnBus);
    if (secondOnBus && !QDBusConnection::sessionBus().isConnected())
        QSKIP("no D-Bus session bus (the test command starts one with dbus-run-session)");
    Beside beside(200);
    QProcess first, second;
    beside.Start(first, firstOnBus, beside.dir.path(), {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(first.processId()), 10000);
    beside.Start(second, secondOnBus, beside.dir.path(), {});
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(second.processId(), SIGTERM), 10000);
    // Still running: showing its message, after any wait for a copy on the bus.
    QVERIFY(!second.waitForFinished(secondOnBus ? 4500 : 1000));
    QVERIFY(!HoldsLock(second.processId()));
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM); // closes its message
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.catalog); // as it was: not written

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.saved);
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".arc")), beside.archive);
    QStringList left = QDir(beside.dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    // The first's journal is there when its state file was made during the run, a moment after
    // the start; at an end before that the state file is written whole.
    left.removeOne(QStringLiteral("polochnik.journal"));
    // Nothing of the second copy's; the first keeps its state beside its two files.
    QCOMPARE(left, (QStringList{QStringLiteral("polochnik"), QStringLiteral("polochnik.arc"), QStringLiteral("polochnik.ini"),
                                QStringLiteral("polochnik.state")}));
}

// A program file elsewhere whose catalog file is a link to a running copy's: refused the same way,
// so neither drops the other's rows; the first saves as usual.
void ProgramTest::copyWithALinkedCatalogFileIsRefused()
{
    Beside beside(200);
    QTemporaryDir other;
    const QString program = other.filePath(QStringLiteral("polochnik"));
    QVERIFY(QFile::copy(QStringLiteral(POLOCHNIK_EXE), program));
    QVERIFY(QFile::link(beside.program + QStringLiteral(".ini"), program + QStringLiteral(".ini")));
    QProcess first, second;
    beside.Start(first);
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(first.processId()), 10000);
    second.setProcessEnvironment(Beside::Environment(true));
    second.start(program, {});
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(second.processId(), SIGTERM), 10000);
    QTest::qWait(500); // past the lock: a copy that got through would be loading by now
    QVERIFY(!HoldsLock(second.processId()));
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.catalog); // not written by the second
    QStringList made = QDir(other.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    made.sort();
    QCOMPARE(made, (QStringList{QStringLiteral("polochnik"), QStringLiteral("polochnik.ini")}));

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.saved);
    QVERIFY(QFileInfo(program + QStringLiteral(".ini")).isSymLink());
}

namespace {

// Files to hand over beside a catalogue: a new file (named relative to the working folder), a
// folder (as a file: URL) with a new file and one whose name is catalogued already, a catalogued
// file itself, and a name that is nothing. What a drop of them adds is the new two.
struct Incoming {
    QString folder;
    QStringList arguments;
    QByteArray added;

    explicit Incoming(const QString& root)
    {
        folder = root + QStringLiteral("/incoming");
        QDir().mkpath(folder + QStringLiteral("/sub"));
        WriteAll(folder + QStringLiteral("/new.doc"), "n");
        WriteAll(folder + QStringLiteral("/sub/other.doc"), "o");
        WriteAll(folder + QStringLiteral("/sub/file number 0.doc"), "again");
        arguments = {QStringLiteral("new.doc"), QUrl::fromLocalFile(folder + QStringLiteral("/sub")).toString(),
                     root + QStringLiteral("/data/file number 1.doc"), QStringLiteral("missing.doc")};
        added = QFile::encodeName(folder + QStringLiteral("/new.doc")) + "\r\n" +
                QFile::encodeName(folder + QStringLiteral("/sub/other.doc")) + "\r\n";
    }
};

} // namespace

void ProgramTest::secondCopyHandsItsPathsOver_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("once shown") << 200 << 1500;
    // Handed over while the first copy still loads its catalogue: added once it has.
    QTest::newRow("while loading") << 20000 << 0;
}

// A second start from the same program file hands its paths (relative ones made absolute in its
// own working folder) to the first and ends at once with status 0, the files untouched; the
// first adds them as a drop does, repeated names passed over, and saves them at its end.
void ProgramTest::secondCopyHandsItsPathsOver()
{
    QFETCH(int, files);
    QFETCH(int, delayMs);
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no D-Bus session bus (the test command starts one with dbus-run-session)");
    Beside beside(files);
    const Incoming incoming(beside.dir.path());
    QProcess first, second;
    beside.Start(first, true, beside.dir.path(), {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(first.processId()), 10000);
    QTest::qWait(delayMs);
    // The first copy walks the handed folder once it has loaded (watched from before the
    // hand-over); a quit asked before that would end it before the paths are added.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(incoming.folder + QStringLiteral("/sub")).constData(), IN_OPEN) >= 0);
    beside.Start(second, true, incoming.folder, incoming.arguments);
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("Полочник: нет такого файла или папки: missing.doc\n"));
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.catalog); // as it was: not written
    QCOMPARE(first.state(), QProcess::Running);

    pollfd wait{watch, POLLIN, 0};
    const bool walked = ::poll(&wait, 1, 60000) == 1;
    ::close(watch);
    QVERIFY(walked);
    QTest::qWait(500);
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.saved + incoming.added);
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".arc")), beside.archive);
}

// Files and folders named on a first start's command line are added once the window shows.
void ProgramTest::firstStartAddsCommandLinePaths()
{
    Beside beside(3);
    const Incoming incoming(beside.dir.path());
    QProcess process;
    beside.Start(process, false, incoming.folder, incoming.arguments);
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(process.processId()), 10000);
    QTest::qWait(1500);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.saved + incoming.added);
}

namespace {

// The program's own message on its error output, from its first word to its last (Qt's own
// warnings may come before and after).
QString Said(const QByteArray& errorOutput, const QByteArray& last)
{
    const qsizetype from = errorOutput.indexOf("Полочник: ");
    const qsizetype to = errorOutput.indexOf(last, from);
    return from < 0 || to < 0 ? QString() : QString::fromUtf8(errorOutput.mid(from, to + last.size() - from));
}

} // namespace

// A hard link of the program file in another folder is a program file of its own: its copy runs
// beside the first with its own catalogue, and each saves its own. A second copy of the first
// (here through a symbolic link elsewhere, without a bus) is refused, naming the first's folder.
void ProgramTest::hardLinkOfTheProgramFileElsewhereRuns()
{
    Beside beside(20);
    QTemporaryDir other;
    const QString linked = other.filePath(QStringLiteral("polochnik"));
    QVERIFY(::link(QFile::encodeName(beside.program).constData(), QFile::encodeName(linked).constData()) == 0);
    const QByteArray mine = QFile::encodeName(beside.dir.filePath(QStringLiteral("data/file number 0.doc")));
    WriteAll(linked + QStringLiteral(".ini"), mine + "\n");
    QProcess first, second, third;
    beside.Start(first, true, beside.dir.path(), {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(first.processId()), 10000);
    second.setProcessEnvironment(Beside::Environment(true));
    second.start(linked, {});
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(second.processId()), 10000); // past the check: running
    QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(second.processId(), SIGTERM), 10000);

    const QString symlink = other.filePath(QStringLiteral("shortcut"));
    QVERIFY(QFile::link(beside.program, symlink));
    third.setProcessEnvironment(Beside::Environment(false));
    third.start(symlink, {});
    QVERIFY(third.waitForStarted());
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += third.readAllStandardError()).contains("первой.\n"), said.constData(), 10000);
    QCOMPARE(Said(said, "первой.\n"), QStringLiteral("Полочник: Полочник уже запущен из папки «%1». Вторая копия не "
                                                     "открывается, чтобы не затереть списки первой.\n")
                                          .arg(QFileInfo(beside.dir.path()).canonicalFilePath()));
    ::kill(static_cast<pid_t>(third.processId()), SIGTERM);
    QVERIFY(third.waitForFinished(60000));

    for (QProcess* copy : {&second, &first}) {
        ::kill(static_cast<pid_t>(copy->processId()), SIGTERM);
        QVERIFY(copy->waitForFinished(60000));
        QCOMPARE(copy->exitCode(), 0);
    }
    QCOMPARE(ReadAll(linked + QStringLiteral(".ini")), mine + "\r\n");
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.saved);
}

// A second start whose copy is closing (its close waiting for a pass, or a quit) is refused by
// it: the second says so, naming what it did not hand over, on its error output and in a box,
// and ends with a status that is not 0. Here the test owns the bus name and answers as a
// closing copy does.
void ProgramTest::secondStartToAClosingCopySaysSo()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no D-Bus session bus (the test command starts one with dbus-run-session)");
    Beside beside(20);
    const Incoming incoming(beside.dir.path());
    InstanceHandOver closing(InstanceHandOver::ServiceName(beside.program), [](const QStringList&, const QString&) {
        return false;
    });
    QVERIFY(closing.Serve());
    QProcess first, second;
    beside.Start(first, true, beside.dir.path(), {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(HoldsLock(first.processId()), 10000);
    beside.Start(second, true, incoming.folder, {QStringLiteral("new.doc")});
    QVERIFY(second.waitForStarted());
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += second.readAllStandardError()).contains("new.doc\n"), said.constData(), 20000);
    QCOMPARE(Said(said, "new.doc\n"), QStringLiteral("Полочник: Полочник, запущенный из папки «%1», закрывается и уже "
                                                     "ничего не принимает. Не добавлены:\n%2\n")
                                          .arg(QFileInfo(beside.dir.path()).canonicalFilePath(),
                                               incoming.folder + QStringLiteral("/new.doc")));
    QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(second.processId(), SIGTERM), 10000);
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM); // closes its message
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.catalog); // not written by the second
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.saved);
    closing.StopServing();
}

// Under a file-size limit the save at exit fails part-way: the program is not killed for it
// (it removes its temporary file and goes on to say so), and the catalog file stays whole. Ended
// by a signal, it says so on its error output, not in a box nobody may be there to answer, and ends.
void ProgramTest::sizeLimitAtExitKeepsOldFile()
{
    Beside beside(400);
    QProcess process;
    beside.Start(process, 4096);
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(process.processId(), SIGTERM), 10000);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(beside.dir.path()).constData(), IN_DELETE) >= 0);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // The temporary file is removed after the failed write; a program killed by the limit
    // would end before that.
    bool removed = false;
    auto look = [&] {
        alignas(inotify_event) char buf[4096];
        const ssize_t n = ::read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if (event->len && QByteArray(event->name).startsWith(".polochnik.ini")) removed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    };
    QElapsedTimer waited;
    waited.start();
    while (!removed && !process.waitForFinished(50) && waited.elapsed() < 10000) look();
    look();
    ::close(watch);
    QVERIFY(removed);
    QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(10000)); // no box holds the end up
    QVERIFY2(process.readAllStandardError().contains(QFile::encodeName(beside.program + QStringLiteral(".ini"))),
             "the failed write is said");
    QCOMPARE(ReadAll(beside.program + QStringLiteral(".ini")), beside.catalog);
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
