// A disk plugged in or taken away is told: a file system mounted and unmounted in a mount
// namespace of the test's own, so the machine's mounts are never touched.
#include "shell/mount_watch.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

class MountWatchTest : public QObject {
    Q_OBJECT
private slots:
    void mountAndUnmountAreTold();
};

void MountWatchTest::mountAndUnmountAreTold()
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        QSKIP(qPrintable(QStringLiteral("a mount namespace of its own needs CAP_SYS_ADMIN: %1").arg(std::strerror(errno))));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    shell::MountWatch watch(nullptr, 10);
    QVERIFY(watch.Watching());
    QSignalSpy told(&watch, &shell::MountWatch::mountsChanged);
    QTest::qWait(50);
    QCOMPARE(told.size(), 0); // nothing changed: nothing told
    const QByteArray at = dir.path().toLocal8Bit();
    if (::mount("none", at.constData(), "tmpfs", 0, nullptr) != 0)
        QSKIP(qPrintable(QStringLiteral("tmpfs cannot be mounted here: %1").arg(std::strerror(errno))));
    QTRY_COMPARE(told.size(), 1);
    QCOMPARE(::umount(at.constData()), 0);
    QTRY_COMPARE(told.size(), 2);
    QTest::qWait(50);
    QCOMPARE(told.size(), 2); // each change told once
}

QTEST_GUILESS_MAIN(MountWatchTest)
#include "mount_watch_test.moc"
