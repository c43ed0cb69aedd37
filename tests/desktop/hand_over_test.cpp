// The hand-over's own rules: one bus name per program file, only absolute paths taken, and
// handed paths added as a drop is, once no dialog is open.
#include "desktop/hand_over.h"
#include "catalogue/handed_paths.h"
#include "catalogue/list_models.h"
#include "views/main_form.h"
#include "support/form_fixture.h"
#include "shell/native_path.h"

#include <QDBusConnection>
#include <QDialog>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class HandOverTest : public QObject {
    Q_OBJECT
private slots:
    void serviceNamePerProgramFile();
    void openTakesAbsolutePathsOnly_data();
    void openTakesAbsolutePathsOnly();
    void handedPathsWaitForOpenDialog();
    void closeWaitingForAPassTakesNothingMore();
    void namesThatAreNoTextArePassedOver();
    void callsFromAnotherUserAreRefused();
};

void HandOverTest::serviceNamePerProgramFile()
{
    FormFixture f;
    const QString program = f.Write(QStringLiteral("polochnik"));
    const QString other = f.Write(QStringLiteral("other/polochnik"));
    const QString link = f.Path(QStringLiteral("link"));
    QVERIFY(QFile::link(program, link));
    const QString name = InstanceHandOver::ServiceName(program);
    // A well-known bus name: dot-separated elements, none beginning with a digit.
    static const QRegularExpression valid(QStringLiteral("^org\\.polochnik\\.Polochnik\\.[A-Za-z_][A-Za-z0-9_]*$"));
    QVERIFY2(valid.match(name).hasMatch(), qPrintable(name));
    QVERIFY(name.size() <= 255);
    QCOMPARE(InstanceHandOver::ServiceName(link), name);         // one program file, one copy
    QVERIFY(InstanceHandOver::ServiceName(other) != name);       // each program file its own catalogue
    QCOMPARE(InstanceHandOver::ServiceName(program), name);      // stable
}

void HandOverTest::openTakesAbsolutePathsOnly_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("taken");
    QTest::newRow("absolute") << QStringList{QStringLiteral("/a/b.doc"), QStringLiteral("/c")} << true;
    QTest::newRow("none: the window only comes to the front") << QStringList{} << true;
    QTest::newRow("one relative") << QStringList{QStringLiteral("/a"), QStringLiteral("b.doc")} << false;
    QTest::newRow("empty") << QStringList{QString()} << false;
    QTest::newRow("a file: URL, for a name that is no text") << QStringList{QStringLiteral("file:///a/b%FF.doc")} << true;
    QTest::newRow("a URL of another machine") << QStringList{QStringLiteral("file://host/a.doc")} << false;
}

void HandOverTest::openTakesAbsolutePathsOnly()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, taken);
    QList<QStringList> handed;
    bool ending = false;
    InstanceHandOver handOver(QStringLiteral("org.polochnik.Polochnik.test"), [&](const QStringList& p, const QString& token) {
        if (ending) return false;
        handed << p << QStringList{token};
        return true;
    });
    QCOMPARE(handOver.Open(paths, QStringLiteral("token")), taken);
    QCOMPARE(handed, taken ? (QList<QStringList>{paths, {QStringLiteral("token")}}) : QList<QStringList>{});
    // A program that is ending takes nothing, so that the second start can say so.
    ending = true;
    QVERIFY(!handOver.Open(paths, QString()));
}

// A dialog open on the window (here any modal one) keeps handed paths waiting, as no drop can
// reach the window meanwhile; once it closes they are added, repeated names passed over.
void HandOverTest::handedPathsWaitForOpenDialog()
{
    FormFixture f;
    const QString one = f.Write(QStringLiteral("data/one.doc"), "1");
    f.Write(QStringLiteral("polochnik.ini"), QFile::encodeName(one) + "\r\n");
    f.Write(QStringLiteral("incoming/one.doc"), "again");
    f.Write(QStringLiteral("incoming/two.doc"), "2");
    auto form = f.Make();
    QCOMPARE(form->filesModel()->rows().size(), std::size_t{1});
    form->show();

    QDialog dialog(form.get());
    dialog.setModal(true);
    std::size_t rowsWhileOpen = 0;
    QTimer::singleShot(0, form.get(), [&] {
        form->QueueDrop({f.Path(QStringLiteral("incoming"))});
        QTimer::singleShot(700, form.get(), [&] {
            rowsWhileOpen = form->filesModel()->rows().size();
            dialog.accept();
        });
    });
    dialog.exec();
    QCOMPARE(rowsWhileOpen, std::size_t{1});
    QTRY_COMPARE(form->filesModel()->rows().size(), std::size_t{2});
    QCOMPARE(form->filesModel()->row(1).name, std::string("two.doc"));
    QVERIFY(!form->findChild<QLabel*>(QStringLiteral("stAll"))->text().isEmpty()); // totals recomputed
    // The one thing said: the row of the other one.doc that the duplicate pass removed.
    QCOMPARE(f.errors, QStringList{QStringLiteral("Эти строки убраны из списка, потому что файл с тем же именем уже есть в "
                                                  "списке (1); сами файлы не тронуты:\n%1 (остаётся %2)")
                                       .arg(f.Path(QStringLiteral("incoming/one.doc")), one)});
    form->FormDestroy();
}

// A close asked while a pass runs waits for the pass; from that moment the window counts as
// ending, so that paths handed over meanwhile are refused (they would never be added) and the
// second start says so.
void HandOverTest::closeWaitingForAPassTakesNothingMore()
{
    FormFixture f;
    f.Write(QStringLiteral("incoming/a.doc"));
    f.Write(QStringLiteral("incoming/b.doc"));
    auto form = f.Make();
    form->show();
    QVERIFY(!form->Ending());
    bool endingInPass = false, busyInPass = false;
    form->catalogue().SetBeforeDropItemForTest([&](const std::string&) {
        busyInPass = form->Busy();
        form->close(); // the pass holds the window open
        endingInPass = form->Ending();
    });
    form->QueueDrop({f.Path(QStringLiteral("incoming"))});
    QTRY_VERIFY(!form->isVisible());
    QVERIFY(busyInPass);
    QVERIFY(endingInPass);
    QVERIFY(form->Ending());
    form->FormDestroy();
}

// Command-line names whose bytes are no text (a relative path, a file: URL) reach the window as
// file: URLs and are named there with the reason, as such names met in a folder are; a name that
// is nothing is reported apart; the others are added.
void HandOverTest::namesThatAreNoTextArePassedOver()
{
    FormFixture f;
    const QByteArray root = QFile::encodeName(f.dir.path());
    f.Write(QStringLiteral("work/good.doc"));
    QVERIFY(QDir().mkpath(f.Path(QStringLiteral("work/other"))));
    const QByteArray bad = root + "/work/bad\xFF.doc", other = root + "/work/other/\xC0\xC1.doc";
    struct Remove { // no QString names them, so the folder's own removal cannot
        QByteArray a, b;
        ~Remove() { ::unlink(a.constData()), ::unlink(b.constData()); }
    } remove{bad, other};
    for (const QByteArray& name : {bad, other}) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QList<QByteArray> missing;
    const QStringList items = handed::FromArguments(
        {"bad\xFF.doc", "file://" + (root + "/work/other/%C0%C1.doc"), "good.doc", "gone\xFF.doc"}, root + "/work",
        [&](const QByteArray& argument) { missing << argument; });
    QCOMPARE(missing, QList<QByteArray>{"gone\xFF.doc"});
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[2], f.Path(QStringLiteral("work/good.doc")));

    auto form = f.Make();
    form->show();
    form->QueueDrop(items);
    QTRY_COMPARE(f.errors.size(), 1);
    QCOMPARE(f.errors[0], QStringLiteral("Эти файлы не добавлены в список (2):\n%1 — имя не читается в кодировке файловой "
                                         "системы\n%2 — имя не читается в кодировке файловой системы")
                              .arg(QFile::decodeName(bad), QFile::decodeName(other)));
    QCOMPARE(Names(*form), QStringList{QStringLiteral("good.doc")});
    // A file manager's drop of such a name is the same.
    f.errors.clear();
    QMimeData data;
    data.setUrls({QUrl::fromEncoded("file://" + bad.toPercentEncoding("/"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &enter); // a drop goes where its entry was taken
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &drop);
    QTRY_COMPARE(f.errors, QStringList{QStringLiteral("Эти файлы не добавлены в список (1):\n%1 — имя не читается в "
                                                      "кодировке файловой системы")
                                           .arg(QFile::decodeName(bad))});
    form->FormDestroy();
}

// The hand-over takes paths from its own user only: on a bus that lets every user in, a call
// made as another user is refused and nothing reaches the window; the same call from this user
// is taken.
void HandOverTest::callsFromAnotherUserAreRefused()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString send = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (daemon.isEmpty() || send.isEmpty()) QSKIP("no dbus-daemon and dbus-send (Debian package dbus)");
    if (setpriv.isEmpty()) QSKIP("no setpriv (Debian package util-linux) to call as another user");
    if (::geteuid() != 0) QSKIP("calling as another user needs root");
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QString config = dir.filePath(QStringLiteral("bus.conf"));
    {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                  "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(dir.filePath(QStringLiteral("bus")))
                       .toUtf8());
    }
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QVERIFY(bus.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine() || bus.state() != QProcess::Running, 10000);
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    QVERIFY2(!address.isEmpty(), bus.readAllStandardError().constData());
    QVERIFY(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("bus"))).constData(), 0777) == 0);
    {
        struct Disconnect {
            ~Disconnect() { QDBusConnection::disconnectFromBus(QStringLiteral("anyone's bus")); }
        } disconnect;
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("anyone's bus"));
        QVERIFY(connection.isConnected());
        QList<QStringList> handed;
        const QString name = QStringLiteral("org.polochnik.Polochnik.ptest");
        InstanceHandOver handOver(name, [&](const QStringList& paths, const QString&) {
            handed << paths;
            return true;
        }, nullptr, connection);
        QVERIFY(handOver.Serve());
        auto call = [&](bool asNobody, QProcess& client) {
            QStringList arguments{QStringLiteral("--bus=") + address, QStringLiteral("--print-reply"),
                                  QStringLiteral("--dest=") + name, InstanceHandOver::ObjectPath(),
                                  QStringLiteral("org.polochnik.Polochnik.Open"), QStringLiteral("array:string:/tmp/x.doc"),
                                  QStringLiteral("string:")};
            if (asNobody) {
                arguments.prepend(send);
                arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                        QStringLiteral("--clear-groups")} + arguments;
                client.start(setpriv, arguments);
            } else {
                client.start(send, arguments);
            }
            QVERIFY(client.waitForStarted());
            // The answer comes from this thread's event loop: wait while it runs.
            QTRY_VERIFY_WITH_TIMEOUT(client.state() == QProcess::NotRunning, 30000);
        };
        QProcess nobody;
        call(true, nobody);
        const QByteArray refused = nobody.readAllStandardError();
        QVERIFY2(nobody.exitCode() != 0, refused.constData());
        QVERIFY2(refused.contains("org.freedesktop.DBus.Error.AccessDenied"), refused.constData());
        QVERIFY(handed.isEmpty());
        QProcess self;
        call(false, self);
        QVERIFY2(self.exitCode() == 0, self.readAllStandardError().constData());
        QCOMPARE(handed, QList<QStringList>{QStringList{QStringLiteral("/tmp/x.doc")}});
        handOver.StopServing();
    }
    bus.terminate();
    bus.waitForFinished();
}

QTEST_MAIN(HandOverTest)
#include "hand_over_test.moc"
