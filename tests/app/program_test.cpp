// The real program, started beside its catalog and archive files, ended by a signal: it must
// write both files back as it read them, also when the signal comes while it is still loading.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class ProgramTest : public QObject {
    Q_OBJECT
private slots:
    void signalEndsProgramNormally_data();
    void signalEndsProgramNormally();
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
    QTest::newRow("SIGTERM once shown") << int(SIGTERM) << 50 << 1500;
    QTest::newRow("SIGINT once shown") << int(SIGINT) << 50 << 1500;
    QTest::newRow("SIGHUP once shown") << int(SIGHUP) << 50 << 1500;
    QTest::newRow("SIGTERM while loading") << int(SIGTERM) << 20000 << 0;
}

void ProgramTest::signalEndsProgramNormally()
{
    QFETCH(int, signal);
    QFETCH(int, files);
    QFETCH(int, delayMs);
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

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(CatchesSignal(process.processId(), signal), 10000);
    QTest::qWait(delayMs);
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(ReadAll(program + QStringLiteral(".ini")), expected);
    QCOMPARE(ReadAll(program + QStringLiteral(".arc")), archive);
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
