// The start from the state file and what keeps that file up to date: the rows shown from it at
// once and checked against the disk behind them, folders that are away and come back, and a run
// ended by a kill taken back at the next start.
#include "catalogue/catalogue_fixture.h"
#include "catalog/file_io.h"
#include "catalog/line_file.h"
#include "catalog/state_file.h"
#include "catalog/state_journal.h"
#include "support/child_process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sys/mount.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <algorithm>
#include <vector>

using namespace catalogue_fixture;
using catalog::FileIoStep;

namespace {

const QString kRecovered = QStringLiteral(
    "Прошлый сеанс завершился не как обычно (сбой, снятие программы или отключение питания). Его списки "
    "восстановлены такими, какими они были за несколько секунд до конца.");

QString NotRecovered(const Catalogue& c)
{
    return QStringLiteral("Изменения прошлого сеанса, который завершился не как обычно, не восстановлены: "
                          "файл каталога «%1» или архива «%2» с тех пор изменён.")
        .arg(c.CatalogFilePath(), c.ArchiveFilePath());
}

bool StateUnread(const QString& told) { return told.startsWith(QStringLiteral("Файл состояния программы не прочитан")); }

QString GoneMessage(const QStringList& named, int count)
{
    QString text = QStringLiteral("Файлов больше нет на диске: %1 — их строки убраны из списка:\n").arg(count) +
                   named.join(QLatin1Char('\n'));
    if (count > named.size()) text += QStringLiteral("\n…и ещё %1").arg(count - named.size());
    return text;
}

// Every Files row as shown: name, size, folder (with the mark of a folder away), description,
// label, and whether it is shown greyed.
QString RowText(const Catalogue& c, int r)
{
    const FilesModel& m = c.files();
    QStringList cells;
    for (int column = 0; column < m.columnCount(); ++column) cells << Cell(m, r, column);
    if (m.Unreachable(static_cast<std::size_t>(r))) cells << QStringLiteral("away");
    return cells.join(QLatin1Char('|'));
}

QStringList Rows(const Catalogue& c)
{
    QStringList rows;
    for (int r = 0; r < c.files().rowCount(); ++r) rows << RowText(c, r);
    return rows;
}

QStringList Entries(const Catalogue& c)
{
    const ArchiveModel& m = c.archive();
    QStringList rows;
    for (int r = 0; r < m.rowCount(); ++r) {
        QStringList cells;
        for (int column = 0; column < m.columnCount(); ++column) cells << Cell(m, r, column);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// The catalog file's bytes for these files.
QByteArray Lines(std::initializer_list<QString> paths)
{
    QByteArray bytes;
    for (const QString& path : paths) bytes += QFile::encodeName(path) + "\r\n";
    return bytes;
}

// A catalog of d/a.doc and d/b.doc (of these bytes), b described by its description file.
QString CatalogOfTwo(Folder& f, const QByteArray& description, const QByteArray& bBytes = QByteArray("data"))
{
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString b = f.Write(QStringLiteral("d/b.doc"), bBytes);
    f.Write(QStringLiteral("d/b.doc.txt"), description);
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, b}));
    return b;
}

std::unique_ptr<Catalogue> Start(Folder& f)
{
    auto c = f.Make();
    c->Load();
    // The window tells these once it shows; here they are taken at once.
    f.told += c->TakeStartMessages();
    return c;
}

// Waits for the check against the disk to end: as long as it moves on, but a check that stands
// still for a few seconds has failed (a test never hangs on it).
bool Checked(const Catalogue& c)
{
    int moves = 0, seen = -1;
    const auto counting = QObject::connect(&c, &Catalogue::checkProgress, [&] { ++moves; });
    while (c.Checking() && moves != seen) {
        seen = moves;
        (void)QTest::qWaitFor([&] { return !c.Checking(); }, 5000);
    }
    QObject::disconnect(counting);
    return !c.Checking();
}

// Lets the state file catch up with what was done: returns once no write has come for a while.
void Settle(Catalogue& c)
{
    QSignalSpy written(&c, &Catalogue::stateWritten);
    while (written.wait(500)) {
    }
}

// What the state file on the disk holds now.
catalog::SessionState StateOnDisk(const Catalogue& c)
{
    const std::string native = QFile::encodeName(c.StateFilePath()).toStdString();
    std::string bytes, journal;
    if (catalog::ReadWholeFile(native, bytes) != 0) return {};
    catalog::SessionState state = catalog::ParseStateFile(bytes, native);
    if (catalog::ReadWholeFile(QFile::encodeName(c.JournalFilePath()).toStdString(), journal) == 0)
        catalog::ReplayJournal(journal, catalog::StateFileChecksum(bytes), state);
    return state;
}

// The state a folder's state file and journal hold, the catalogue that wrote them closed.
catalog::SessionState StateOnDisk(Folder& f)
{
    auto c = f.Make();
    return StateOnDisk(*c);
}

// Puts a state file of these bytes in place of the folder's, without a journal.
void PutStateFile(Folder& f, const std::string& bytes)
{
    catalog::ReplaceFile(QFile::encodeName(f.Path(QStringLiteral("polochnik.state"))).toStdString(), bytes);
    QFile::remove(f.Path(QStringLiteral("polochnik.journal")));
}

// Stamps taken of files a moment old, for as long as it lives.
struct StampsAtOnce {
    StampsAtOnce() { catalog::SetStampSettledForTest(0); }
    ~StampsAtOnce() { catalog::SetStampSettledForTest(catalog::kStampSettledNs); }
};

// One run over a file whose description reads "ondisk", ended normally: the state it left.
catalog::SessionState RunOverADescribedFile(Folder& f)
{
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    f.Write(QStringLiteral("d/a.doc.txt"), "L\r\nondisk");
    f.Write(QStringLiteral("polochnik.ini"), Lines({a}));
    {
        auto c = Start(f);
        if (!Checked(*c)) return {};
        c->Save();
    }
    return StateOnDisk(f);
}

// A child's exit code: killed at the step it was to be killed at.
constexpr int kKilled = 42;

// "Метка", "Другая", "Фото" in Windows-1251.
const QByteArray kLabel = "\xCC\xE5\xF2\xEA\xE0";
const QByteArray kOther = "\xC4\xF0\xF3\xE3\xE0\xFF";
const QByteArray kPhoto = "\xD4\xEE\xF2\xEE";

} // namespace

class StateStartTest : public QObject {
    Q_OBJECT
private slots:
    void changedWhileClosedShowsTheDiskOnceChecked_data();
    void changedWhileClosedShowsTheDiskOnceChecked();
    void folderAwayStaysAndComesBack_data();
    void folderAwayStaysAndComesBack();
    void awayRowComesBackAtTheNextStart();
    void unmountedDiskKeepsItsRows();
    void awayRowKeepsItsTextsWhenTheCatalogFileChanged();
    void linksAtTheProgramsOwnFilesAreNeverWrittenThrough_data();
    void linksAtTheProgramsOwnFilesAreNeverWrittenThrough();
    void checkFollowsSortsAndStrikeOuts_data();
    void checkFollowsSortsAndStrikeOuts();
    void killedRunIsRecovered_data();
    void killedRunIsRecovered();
    void killedRunWithALineKeptAsideIsRecovered();
    void killDuringALongAddingPass_data();
    void killDuringALongAddingPass();
    void normalEndLeavesNothingToRecover();
    void unchangedArchiveFileIsNotReadAgain_data();
    void checkReadsOnlyDescriptionsWhoseStampMoved_data();
    void stateOfTheVersionBeforeIsShownAndMadeAgain();
    void stampsTheCheckLearnedReachTheStateFile();
    void archiveFileChangedBetweenRunsStaysAsChanged();
    void checkReadsOnlyDescriptionsWhoseStampMoved();
    void unchangedArchiveFileIsNotReadAgain();
    void changedCatalogFileIsNotRecovered_data();
    void changedCatalogFileIsNotRecovered();
    void killAtEachStepOfTheStateWrite_data();
    void killAtEachStepOfTheStateWrite();
    void killDuringTheNormalEndLosesNothing_data();
    void killDuringTheNormalEndLosesNothing();
    void killedRunInACopiedFolderIsRecovered();
    void killedEndWithoutAStateLosesNoEntry_data();
    void killedEndWithoutAStateLosesNoEntry();
};

// A file changed while the program was closed: its row shows what the last run knew at once, and
// what the disk says once the check has ended, as a start from the catalog file alone would.
void StateStartTest::changedWhileClosedShowsTheDiskOnceChecked_data()
{
    QTest::addColumn<QByteArray>("bytes"); // the file's new content; null: as it was
    QTest::addColumn<QByteArray>("txt");   // its description file's; null: as it was; empty: removed
    QTest::addColumn<QStringList>("shown"); // size, description, label once checked
    const QByteArray none;
    QTest::newRow("nothing changed") << none << none << QStringList{"1,00 Мб", "old", "Метка"};
    QTest::newRow("size") << QByteArray(2 * 1048576, 'y') << none << QStringList{"2,00 Мб", "old", "Метка"};
    QTest::newRow("label") << none << kOther + "\r\nold" << QStringList{"1,00 Мб", "old", "Другая"};
    QTest::newRow("description") << none << kLabel + "\r\nnew\r\nlines" << QStringList{"1,00 Мб", "new,lines", "Метка"};
    QTest::newRow("description file removed") << none << QByteArray("") << QStringList{"1,00 Мб", "", ""};
    QTest::newRow("all at once") << QByteArray(3 * 1048576, 'z') << QByteArray("L\r\nall new")
                                 << QStringList{"3,00 Мб", "\"all new\"", "L"};
}

void StateStartTest::changedWhileClosedShowsTheDiskOnceChecked()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, txt);
    QFETCH(QStringList, shown);
    Folder f;
    CatalogOfTwo(f, kLabel + "\r\nold", QByteArray(1048576, 'x'));
    const QString d = f.Path(QStringLiteral("d/"));
    const QStringList before{"a.doc|0,00 Мб|" + d + "||", "b.doc|1,00 Мб|" + d + "|old|Метка"};
    {
        auto c = Start(f);
        QCOMPARE(Rows(*c), before);
        c->Save();
    }
    if (!bytes.isNull()) f.Write(QStringLiteral("d/b.doc"), bytes);
    if (txt.isEmpty() && !txt.isNull()) QVERIFY(QFile::remove(f.Path(QStringLiteral("d/b.doc.txt"))));
    else if (!txt.isNull()) f.Write(QStringLiteral("d/b.doc.txt"), txt);

    auto c = f.Make();
    QSignalSpy progress(c.get(), &Catalogue::checkProgress);
    QSignalSpy ended(c.get(), &Catalogue::checkEnded);
    QSignalSpy totals(c.get(), &Catalogue::totalsChanged);
    c->Load();
    // At once, before the disk has been asked: the rows as the last run left them.
    QVERIFY(c->Checking());
    QCOMPARE(Rows(*c), before);
    QVERIFY(!totals.isEmpty());
    QCOMPARE(totals.last().at(0).toString(), QStringLiteral("Всего: 1,00 Мб"));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.first().at(0).toString(), QStringLiteral("Проверка: 0 из 2"));

    QVERIFY(Checked(*c));
    const QStringList after{before[0], "b.doc|" + shown[0] + "|" + d + "|" + shown[1] + "|" + shown[2]};
    QCOMPARE(Rows(*c), after);
    QCOMPARE(totals.last().at(0).toString(), "Всего: " + shown[0]);
    QCOMPARE(progress.last().at(0).toString(), QString()); // the quiet line goes
    QCOMPARE(ended.size(), 1);
    QCOMPARE(c->GoneFilesMessage(), QString());
    QCOMPARE(f.told, QStringList());

    // The same as a start that knows nothing but the catalog file.
    c.reset();
    QVERIFY(QFile::remove(f.Path(QStringLiteral("polochnik.state"))));
    c = Start(f);
    QVERIFY(!c->Checking());
    QCOMPARE(Rows(*c), after);
}

// A file gone from a folder that is there loses its row and is named; a row whose folder is away
// stays, greyed, with what was last known of it, found by search and counted; when the folder
// comes back while the program runs, the row becomes ordinary with the disk's texts (or goes, its
// file gone meanwhile).
void StateStartTest::folderAwayStaysAndComesBack_data()
{
    QTest::addColumn<bool>("fromState"); // the rows shown from the state file, or read from the catalog file
    QTest::addColumn<bool>("byTimer");   // looked for again by the program's timer, or on request
    QTest::addColumn<bool>("withFile");  // the folder comes back with the file
    QTest::newRow("from the state, by the timer") << true << true << true;
    QTest::newRow("from the state, on request") << true << false << true;
    QTest::newRow("from the catalog file, by the timer") << false << true << true;
    QTest::newRow("from the catalog file, on request") << false << false << true;
    QTest::newRow("back without its file") << true << false << false;
}

void StateStartTest::folderAwayStaysAndComesBack()
{
    QFETCH(bool, fromState);
    QFETCH(bool, byTimer);
    QFETCH(bool, withFile);
    Folder f;
    f.recheckMs = byTimer ? 100 : 3600000;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString gone = f.Write(QStringLiteral("d/gone.doc"));
    const QString p = f.Write(QStringLiteral("usb/p.jpg"), QByteArray(20480, 'x'));
    f.Write(QStringLiteral("usb/p.jpg.txt"), kPhoto + "\r\nholiday");
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, p, gone}));
    if (fromState) {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        QCOMPARE(Names(*c), (QStringList{"a.doc", "p.jpg", "gone.doc"}));
        c->Save();
    }
    QVERIFY(QFile::remove(gone));
    QVERIFY(QDir().rename(f.Path(QStringLiteral("usb")), f.Path(QStringLiteral("usb.away"))));

    auto c = f.Make();
    QSignalSpy totals(c.get(), &Catalogue::totalsChanged);
    c->Load();
    QVERIFY(Checked(*c));
    const QString aRow = "a.doc|0,00 Мб|" + f.Path(QStringLiteral("d/")) + "||";
    const QString usb = f.Path(QStringLiteral("usb/"));
    const QString away = "p.jpg|" + QString(fromState ? "0,02 Мб" : "0,00 Мб") + "|" + usb + " — нет диска|" +
                         QString(fromState ? "holiday|Фото" : "|") + "|away";
    QCOMPARE(Rows(*c), (QStringList{aRow, away}));
    QCOMPARE(c->files().data(c->files().index(1, 0), SelectableRowsModel::kUnreachableRole).toBool(), true);
    QCOMPARE(c->GoneFilesMessage(), GoneMessage({gone}, 1));
    QCOMPARE(totals.last().at(0).toString(), QString(fromState ? "Всего: 0,02 Мб" : "Всего: 0,00 Мб"));
    QCOMPARE(c->files().Search("p.jp", true, false, false), (std::vector<char>{0, 1}));

    // Looked for again while away: it stays as it is.
    if (byTimer) {
        QTest::qWait(500);
    } else {
        // One look at its folder, beside the window: still away, so no row is looked up again.
        c->CheckUnreachable();
        QTest::qWait(300);
        QVERIFY(!c->Checking());
    }
    QCOMPARE(Rows(*c), (QStringList{aRow, away}));

    // Back, with a description changed meanwhile (or without the file).
    f.Write(QStringLiteral("usb.away/p.jpg.txt"), kPhoto + "\r\nback");
    if (!withFile) QVERIFY(QFile::remove(f.Path(QStringLiteral("usb.away/p.jpg"))));
    QVERIFY(QDir().rename(f.Path(QStringLiteral("usb.away")), f.Path(QStringLiteral("usb"))));
    if (!byTimer) c->CheckUnreachable();
    if (withFile) {
        QTRY_COMPARE_WITH_TIMEOUT(Rows(*c), (QStringList{aRow, "p.jpg|0,02 Мб|" + usb + "|back|Фото"}), 10000);
        QCOMPARE(c->GoneFilesMessage(), GoneMessage({gone}, 1));
        QCOMPARE(totals.last().at(0).toString(), QStringLiteral("Всего: 0,02 Мб"));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(Rows(*c), QStringList{aRow}, 10000);
        QCOMPARE(c->GoneFilesMessage(), GoneMessage({gone, p}, 2));
    }
    QVERIFY(Checked(*c));
    QCOMPARE(f.told, QStringList());
}

// A row away at the end of a run is kept greyed in the state file and its line in the catalog
// file; at the next start with its disk back it is shown greyed first and ordinary once checked.
void StateStartTest::awayRowComesBackAtTheNextStart()
{
    Folder f;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString p = f.Write(QStringLiteral("usb/p.jpg"), QByteArray(20480, 'x'));
    f.Write(QStringLiteral("usb/p.jpg.txt"), kPhoto + "\r\nholiday");
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, p}));
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        c->Save();
    }
    QVERIFY(QDir().rename(f.Path(QStringLiteral("usb")), f.Path(QStringLiteral("usb.away"))));
    const QString aRow = "a.doc|0,00 Мб|" + f.Path(QStringLiteral("d/")) + "||";
    const QString usb = f.Path(QStringLiteral("usb/"));
    const QString away = "p.jpg|0,02 Мб|" + usb + " — нет диска|holiday|Фото|away";
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        QCOMPARE(Rows(*c), (QStringList{aRow, away}));
        c->Save();
    }
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), Lines({a, p}));
    QVERIFY(QDir().rename(f.Path(QStringLiteral("usb.away")), f.Path(QStringLiteral("usb"))));
    auto c = Start(f);
    QVERIFY(c->Checking());
    QCOMPARE(Rows(*c), (QStringList{aRow, away}));
    QVERIFY(Checked(*c));
    QCOMPARE(Rows(*c), (QStringList{aRow, "p.jpg|0,02 Мб|" + usb + "|holiday|Фото"}));
    QCOMPARE(f.told, QStringList());
}

// The rows are sorted or struck out while the check is half way: each file's texts from the disk
// land on its own row wherever it went, and the rows of files gone are the ones removed.
// A disk taken away leaves its mount point an empty folder: the rows at its root are not gone
// but away, greyed with their texts; a file really removed from the disk while it was there is gone.
void StateStartTest::unmountedDiskKeepsItsRows()
{
    Folder f;
    QVERIFY(QDir().mkpath(f.Path(QStringLiteral("usb"))));
    const int code = test_support::RunInChild([&] {
        if (!test_support::MountTmpfs(f.Native(QStringLiteral("usb")).toStdString(), "1m")) return test_support::kSkipped;
        const QString a = f.Write(QStringLiteral("usb/a.doc"));
        f.Write(QStringLiteral("usb/a.doc.txt"), "L\r\nkept");
        const QString gone = f.Write(QStringLiteral("usb/gone.doc"));
        const QString b = f.Write(QStringLiteral("d/b.doc"));
        f.Write(QStringLiteral("polochnik.ini"), Lines({a, gone, b}));
        {
            auto c = Start(f);
            if (!Checked(*c) || c->files().size() != 3) return 10;
            c->Save();
        }
        if (!QFile::remove(gone)) return 11;
        {
            auto c = Start(f);
            if (!Checked(*c)) return 12;
            if (Names(*c) != QStringList{"a.doc", "b.doc"}) return 13; // removed from a disk that is there
            c->Save();
        }
        if (::umount2(f.Native(QStringLiteral("usb")).constData(), MNT_DETACH) != 0) return 14;
        auto c = Start(f);
        if (!Checked(*c)) return 15;
        if (Names(*c) != QStringList{"a.doc", "b.doc"}) return 16;
        if (!c->files().Unreachable(0) || c->files().Unreachable(1)) return 17;
        if (c->files().Label(0) != "L") return 18;
        if (!c->GoneFilesMessage().isEmpty()) return 19;
        return 0;
    });
    if (code == test_support::kSkipped) QSKIP("no mount allowed here");
    QCOMPARE(code, 0);
}

// Another program rewrote the catalog file while a disk was away (the program for Windows, a sync
// tool): the rows of that disk, read from the catalog file now, keep what the state knew of them.
void StateStartTest::awayRowKeepsItsTextsWhenTheCatalogFileChanged()
{
    Folder f;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString b = f.Write(QStringLiteral("usb/b.jpg"), QByteArray(3 * 1048576, 'x'));
    f.Write(QStringLiteral("usb/b.jpg.txt"), "L\r\nabout");
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, b}));
    QStringList rows;
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        rows = Rows(*c);
        c->Save();
    }
    QVERIFY(QDir().rename(f.Path(QStringLiteral("usb")), f.Path(QStringLiteral("usb-away"))));
    const QString e = f.Write(QStringLiteral("d/e.doc"));
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, b, e}));
    auto c = Start(f);
    QVERIFY(Checked(*c));
    QCOMPARE(Names(*c), (QStringList{"a.doc", "b.jpg", "e.doc"}));
    QVERIFY(c->files().Unreachable(1));
    QCOMPARE(RowText(*c, 1), rows[1].section(QLatin1Char('|'), 0, 1) + QLatin1Char('|') +
                                 f.Path(QStringLiteral("usb/")) + QStringLiteral(" — нет диска|about|L|away"));
}

void StateStartTest::linksAtTheProgramsOwnFilesAreNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("the state file") << "polochnik.state";
    QTest::newRow("the journal") << "polochnik.journal";
}

// A link the user put at the state file's or the journal's place is not the program's file: the
// file it names keeps its bytes through a whole run and its end, the link stays, and the catalog
// file is saved all the same.
void StateStartTest::linksAtTheProgramsOwnFilesAreNeverWrittenThrough()
{
    QFETCH(QString, name);
    Folder f;
    f.stateDelayMs = 50;
    const QByteArray mine("the user's own notes\n");
    const QString victim = f.Write(QStringLiteral("notes.txt"), mine);
    QVERIFY(QFile::link(victim, f.Path(name)));
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    f.Write(QStringLiteral("polochnik.ini"), Lines({a}));
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        Add(*c, f.Write(QStringLiteral("d/b.doc")));
        QTest::qWait(300);
        c->Save();
    }
    QCOMPARE(f.Read(QStringLiteral("notes.txt")), mine);
    QVERIFY(QFileInfo(f.Path(name)).isSymLink());
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), Lines({a, f.Path(QStringLiteral("d/b.doc"))}));
    if (name == QStringLiteral("polochnik.state")) {
        QVERIFY(!f.told.isEmpty());
        QVERIFY2(f.told[0].contains(QStringLiteral("символьная ссылка")), qPrintable(f.told[0]));
    }
    auto c = Start(f);
    QVERIFY(Checked(*c));
    QCOMPARE(Names(*c), (QStringList{"a.doc", "b.doc"}));
    QCOMPARE(f.Read(QStringLiteral("notes.txt")), mine);
}

void StateStartTest::checkFollowsSortsAndStrikeOuts_data()
{
    QTest::addColumn<bool>("sort");
    QTest::addColumn<bool>("strike");
    QTest::newRow("sorted") << true << false;
    QTest::newRow("struck out") << false << true;
    QTest::newRow("sorted, then struck out") << true << true;
}

void StateStartTest::checkFollowsSortsAndStrikeOuts()
{
    QFETCH(bool, sort);
    QFETCH(bool, strike);
    constexpr int kFiles = 3000;
    Folder f;
    auto number = [](int i) { return QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')); };
    auto name = [&](int i) { return QStringLiteral("f%1.doc").arg(number(i)); };
    QByteArray catalog;
    for (int i = 0; i < kFiles; ++i) {
        catalog += QFile::encodeName(f.Write("d/" + name(i))) + "\r\n";
        f.Write("d/" + name(i) + ".txt", ("L" + number(i) + "\r\nold-" + number(i)).toLatin1());
    }
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        QCOMPARE(c->files().size(), std::size_t(kFiles));
        c->Save();
    }
    // While the program was closed every description changed, and some files went (none that is
    // struck out below, so that what the check removes is known).
    QStringList gone;
    for (int i = 0; i < kFiles; ++i) {
        f.Write("d/" + name(i) + ".txt", ("M" + number(i) + "\r\nnew-" + number(i)).toLatin1());
        if (i % 50 == 1) {
            QVERIFY(QFile::remove(f.Path("d/" + name(i))));
            gone << f.Path("d/" + name(i));
        }
    }

    auto c = f.Make();
    QSignalSpy progress(c.get(), &Catalogue::checkProgress);
    c->Load();
    QVERIFY(c->Checking());
    QCOMPARE(progress.first().at(0).toString(), QStringLiteral("Проверка: 0 из 3 000"));
    {
        // Until the check has put the disk's texts into its first rows.
        QEventLoop loop;
        connect(&c->files(), &QAbstractItemModel::dataChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    int updated = 0;
    for (std::size_t r = 0; r < c->files().size(); ++r) updated += c->files().Label(r).front() == 'M';
    QVERIFY2(c->Checking() && updated > 0 && updated < kFiles - gone.size(),
             qPrintable(QStringLiteral("not half way: %1 rows checked").arg(updated)));

    if (sort) c->SortFiles(-1);
    std::vector<int> kept; // file numbers, in the rows' order
    std::vector<char> struck(c->files().size(), 0);
    for (std::size_t r = 0; r < c->files().size(); ++r) {
        const int i = QString::fromLatin1(c->files().Name(r).c_str() + 1, 4).toInt();
        if (strike && i % 4 == 0) struck[r] = 1;
        else if (i % 50 != 1) kept.push_back(i);
    }
    if (strike) c->StrikeOutFiles(struck);
    QVERIFY(Checked(*c));

    QStringList expected;
    const QString d = f.Path(QStringLiteral("d/"));
    for (int i : kept) expected << name(i) + "|0,00 Мб|" + d + "|new-" + number(i) + "|M" + number(i);
    QCOMPARE(Rows(*c), expected);
    QCOMPARE(c->GoneFilesMessage(), GoneMessage(gone.mid(0, Catalogue::kGoneNamed), static_cast<int>(gone.size())));
    QCOMPARE(progress.last().at(0).toString(), QString());
    QCOMPARE(f.told, QStringList());
}

// A run ended by a kill a moment after a change: the next start shows both lists as they were
// then and says so once, and the rows whose files went since are removed by the check and named;
// its normal end then leaves both lists in the two files and nothing to recover.
enum class Change { AddFolder, Drop, Sort, StrikeOut, Send, StrikeOutArchive };

void StateStartTest::killedRunIsRecovered_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("gone"); // a file removed before the next start
    QTest::newRow("adding pass") << int(Change::AddFolder) << QString();
    QTest::newRow("adding pass, a file added gone since") << int(Change::AddFolder) << QStringLiteral("new/e.doc");
    QTest::newRow("drop") << int(Change::Drop) << QString();
    QTest::newRow("drop, a file added gone since") << int(Change::Drop) << QStringLiteral("new/sub/f.doc");
    QTest::newRow("sort") << int(Change::Sort) << QString();
    QTest::newRow("strike-out") << int(Change::StrikeOut) << QString();
    QTest::newRow("strike-out, a file kept gone since") << int(Change::StrikeOut) << QStringLiteral("d/a.doc");
    QTest::newRow("send") << int(Change::Send) << QString();
    QTest::newRow("send, a file kept gone since") << int(Change::Send) << QStringLiteral("d/b.doc");
    QTest::newRow("send, a file sent gone since") << int(Change::Send) << QStringLiteral("d/a.doc");
    QTest::newRow("strike-out in the archive") << int(Change::StrikeOutArchive) << QString();
}

void StateStartTest::killedRunIsRecovered()
{
    QFETCH(int, change);
    QFETCH(QString, gone);
    Folder f;
    f.stateDelayMs = 50;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    f.Write(QStringLiteral("d/a.doc.txt"), "A\r\nabout-a");
    const QString b = f.Write(QStringLiteral("d/b.doc"), QByteArray(12000, 'x'));
    const QString c3 = f.Write(QStringLiteral("d/c.doc"));
    f.Write(QStringLiteral("new/e.doc"));
    f.Write(QStringLiteral("new/sub/f.doc"), QByteArray(30000, 'x'));
    f.Write(QStringLiteral("new/sub/f.doc.txt"), kPhoto + "\r\nabout-f");
    const QByteArray catalog = Lines({a, b, c3});
    const QByteArray archive = "x.doc\r\n1,00" + kMb + "\r\nold\r\nlab\r\ny.doc\r\n2,00" + kMb + "\r\n\r\n\r\n";
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    f.Write(QStringLiteral("polochnik.arc"), archive);

    QStringList rows, entries;
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        Settle(*c);
        const QStringList loaded = Rows(*c), loadedEntries = Entries(*c);
        QCOMPARE(loaded.size(), 3);
        QCOMPARE(loadedEntries.size(), 2);
        QSignalSpy written(c.get(), &Catalogue::stateWritten);
        switch (Change(change)) {
        case Change::AddFolder:
            c->AddFolder(shell::FormsOfText(*shell::PathFromQString(f.Path(QStringLiteral("new/")))));
            break;
        case Change::Drop: c->WMDropFiles({f.Path(QStringLiteral("new")), a}); break;
        case Change::Sort: c->SortFiles(-1); break;
        case Change::StrikeOut: c->StrikeOutFiles({0, 1, 0}); break;
        case Change::Send: c->MoveToArchive({1, 0, 1}); break;
        case Change::StrikeOutArchive: c->StrikeOutArchive({1, 0}); break;
        }
        QVERIFY(written.wait(5000));
        rows = Rows(*c);
        entries = Entries(*c);
        QVERIFY(rows != loaded || entries != loadedEntries);
        QCOMPARE(f.told, QStringList());
    } // killed: the run never reaches its normal end
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), catalog);
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")), archive);
    QStringList checked = rows;
    QString goneMessage;
    if (!gone.isEmpty()) {
        QVERIFY(QFile::remove(f.Path(gone)));
        const QString goneName = QFileInfo(gone).fileName();
        for (qsizetype r = 0; r < checked.size(); ++r)
            if (checked[r].section(QLatin1Char('|'), 0, 0) == goneName) {
                checked.removeAt(r);
                goneMessage = GoneMessage({f.Path(gone)}, 1);
                break;
            }
    }

    auto c = Start(f);
    QCOMPARE(f.told, QStringList{kRecovered});
    QCOMPARE(Rows(*c), rows);
    QCOMPARE(Entries(*c), entries);
    QVERIFY(Checked(*c));
    QCOMPARE(Rows(*c), checked);
    QCOMPARE(Entries(*c), entries); // never an entry lost, even of a file gone
    QCOMPARE(c->GoneFilesMessage(), goneMessage);
    QCOMPARE(f.told, QStringList{kRecovered}); // said once

    c->Save();
    c.reset();
    c = Start(f);
    QVERIFY(Checked(*c));
    QCOMPARE(f.told, QStringList{kRecovered});
    QCOMPARE(Rows(*c), checked);
    QCOMPARE(Entries(*c), entries);
}

// A catalog line whose folder is away and whose bytes read two ways (unmarked UTF-8 of letters
// beyond Windows-1251) is kept aside, no row; a run killed with such a line is taken back all the same, and the line
// still reaches the catalog file at the end.
void StateStartTest::killedRunWithALineKeptAsideIsRecovered()
{
    Folder f;
    f.stateDelayMs = 50;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString b = f.Write(QStringLiteral("d/b.doc"));
    const QByteArray away = f.Path(QStringLiteral("usb/日本.doc")).toUtf8();
    const QByteArray catalog = QFile::encodeName(a) + "\r\n" + away + "\r\n" + QFile::encodeName(b) + "\r\n";
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    QStringList names, entries;
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        QCOMPARE(Names(*c), (QStringList{"a.doc", "b.doc"}));
        Settle(*c);
        QSignalSpy written(c.get(), &Catalogue::stateWritten);
        c->MoveToArchive({1, 0});
        QVERIFY(written.wait(5000));
        names = Names(*c);
        entries = ArchiveNames(*c);
    } // killed
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), catalog);
    auto c = Start(f);
    QVERIFY(Checked(*c));
    // Not silent: the state is passed over with a word of why.
    QCOMPARE(f.told, QStringList{QStringLiteral("Изменения прошлого сеанса, который завершился не как обычно, не "
                                                "восстановлены: в файле каталога «%1» есть строки, которые без их "
                                                "диска нельзя прочитать однозначно.")
                                     .arg(c->CatalogFilePath())});
    const char* why = "a run with a catalog line kept aside writes no catalog file's identity into the state "
                      "(the line is not among its rows): the entries sent in the killed run are not taken back";
    QEXPECT_FAIL("", why, Continue);
    QCOMPARE(ArchiveNames(*c), entries);
    QEXPECT_FAIL("", why, Continue);
    QCOMPARE(Names(*c), names);
    c->Save();
    QVERIFY(f.Read(QStringLiteral("polochnik.ini")).contains("\r\n" + away + "\r\n"));
}

void StateStartTest::killDuringALongAddingPass_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("a few") << 20;
    // Their records outgrow what a journal takes before the state file is made again, which
    // waits for the pass: they still reach the journal meanwhile.
    QTest::newRow("more than a journal holds") << 20000;
}

// A kill while a long adding pass is under way: the rows it had shown for a while are not lost.
void StateStartTest::killDuringALongAddingPass()
{
    QFETCH(int, files);
    Folder f;
    f.stateDelayMs = 50;
    for (int i = 0; i < files; ++i) f.Write(QStringLiteral("one/a%1.doc").arg(i));
    f.Write(QStringLiteral("two/b.doc"));
    QStringList shown;
    QByteArray left, leftJournal; // the state file and its journal as a kill at that moment leaves them
    {
        auto c = Start(f);
        int items = 0;
        c->SetBeforeDropItemForTest([&](const std::string&) {
            if (items++ != 1) return;
            // The first folder's rows are shown; the pass goes on for a second before its next item.
            QTest::qWait(50);
            c->pass().Pump();
            shown = Names(*c);
            QTest::qWait(1000);
            left = f.Read(QStringLiteral("polochnik.state"));
            leftJournal = f.Read(QStringLiteral("polochnik.journal"));
        });
        c->WMDropFiles({f.Path(QStringLiteral("one")), f.Path(QStringLiteral("two"))});
        QCOMPARE(c->files().size(), std::size_t(files + 1));
    }
    QCOMPARE(shown.size(), files);
    for (const auto& [name, bytes] : {std::pair(QStringLiteral("polochnik.state"), left),
                                      std::pair(QStringLiteral("polochnik.journal"), leftJournal)}) {
        if (bytes.isNull()) QFile::remove(f.Path(name));
        else f.Write(name, bytes);
    }
    auto c = Start(f);
    QCOMPARE(Names(*c), shown);
}

// After a normal end nothing is taken from the state file but the Files rows of the catalog file
// it was written beside (checked against the disk as usual); nothing is said.
void StateStartTest::normalEndLeavesNothingToRecover()
{
    Folder f;
    f.stateDelayMs = 50;
    const QString b = CatalogOfTwo(f, "B\r\nold");
    f.Write(QStringLiteral("polochnik.arc"), "x.doc\r\n1,00" + kMb + "\r\n\r\n\r\n");
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        Settle(*c);
        c->MoveToArchive({1, 0});
        c->Save();
    }
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), Lines({b}));
    // Changed by another program since (the program for Windows reads and writes the same files).
    f.Write(QStringLiteral("polochnik.arc"), "z.doc\r\n3,00" + kMb + "\r\n\r\n\r\n");
    f.Write(QStringLiteral("d/b.doc.txt"), "B\r\nnew");
    auto c = Start(f);
    QVERIFY(c->Checking());
    QCOMPARE(Names(*c), QStringList{"b.doc"});
    QCOMPARE(Cell(c->files(), 0, 3), QStringLiteral("old")); // the state's
    QCOMPARE(ArchiveNames(*c), QStringList{"z.doc"});
    QVERIFY(Checked(*c));
    QCOMPARE(Cell(c->files(), 0, 3), QStringLiteral("new"));
    QCOMPARE(f.told, QStringList());
}

// After a normal end the Archive entries come from the state file as long as the archive file is
// the one written beside it; a file rewritten since, even with the same bytes, is read again.
void StateStartTest::unchangedArchiveFileIsNotReadAgain_data()
{
    QTest::addColumn<int>("rewrite"); // 0: left as written; 1: rewritten with the same bytes; 2: with more
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("as written") << 0 << QStringList{"kept.doc"};
    // The state stands for the file by its bytes, whatever its inode or change time.
    QTest::newRow("rewritten with the same bytes") << 1 << QStringList{"kept.doc"};
    QTest::newRow("rewritten with another entry") << 2 << QStringList{"a.doc", "z.doc"};
}

void StateStartTest::unchangedArchiveFileIsNotReadAgain()
{
    QFETCH(int, rewrite);
    QFETCH(QStringList, entries);
    Folder f;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString b = f.Write(QStringLiteral("d/b.doc"));
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, b}));
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        c->MoveToArchive({1, 0});
        c->Save();
    }
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")).left(7), QByteArray("a.doc\r\n"));
    // The state's entry renamed where only the state file holds it: which list a start shows
    // then tells where the entries came from.
    catalog::SessionState state = StateOnDisk(f);
    QVERIFY(state.endedNormally);
    QCOMPARE(state.archive.size(), std::size_t(1));
    state.archive[0].name = "kept.doc";
    PutStateFile(f, catalog::StateFileBytes(state));
    if (rewrite > 0) {
        QTest::qWait(20); // a change time of its own
        const QByteArray bytes = f.Read(QStringLiteral("polochnik.arc"));
        QVERIFY(QFile::remove(f.Path(QStringLiteral("polochnik.arc")))); // and an inode
        f.Write(QStringLiteral("polochnik.arc"), bytes + (rewrite == 2 ? "z.doc\r\n1,00" + kMb + "\r\n\r\n\r\n" : ""));
    }
    auto c = Start(f);
    QVERIFY(c->Checking()); // the rows from the state file
    QCOMPARE(ArchiveNames(*c), entries);
    QCOMPARE(f.told, QStringList());
}

// The check reads a description file again only where it is not the one the row's texts were
// read from: the state's texts stand while the file's stamp does.
void StateStartTest::checkReadsOnlyDescriptionsWhoseStampMoved_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("checked");
    QTest::newRow("the file as read") << "as read" << "kept";
    QTest::newRow("its stamp not known") << "not known" << "ondisk";
    QTest::newRow("rewritten since") << "rewritten" << "rewritten";
    QTest::newRow("removed since") << "removed" << "";
}

void StateStartTest::checkReadsOnlyDescriptionsWhoseStampMoved()
{
    QFETCH(QString, how);
    QFETCH(QString, checked);
    const StampsAtOnce stamps; // the files here are a moment old
    Folder f;
    catalog::SessionState state = RunOverADescribedFile(f);
    QCOMPARE(state.files.size(), std::size_t(1));
    if (state.files[0].textsStamp == catalog::kNoStamp)
        QSKIP("the temporary folder's file system keeps no change times of its own");
    QVERIFY(state.files[0].textsStamp > 0); // taken as loading read the file
    // Texts only the state file holds: the row shows whether the file was read again.
    state.files[0].description = "kept";
    if (how == QLatin1String("not known")) state.files[0].textsStamp = catalog::kNoStamp;
    PutStateFile(f, catalog::StateFileBytes(state));
    QTest::qWait(20); // a change time of its own
    if (how == QLatin1String("rewritten")) f.Write(QStringLiteral("d/a.doc.txt"), "L\r\nrewritten");
    if (how == QLatin1String("removed")) QVERIFY(QFile::remove(f.Path(QStringLiteral("d/a.doc.txt"))));
    auto c = Start(f);
    QVERIFY(c->Checking());
    QCOMPARE(Cell(c->files(), 0, 3), QStringLiteral("kept"));
    QVERIFY(Checked(*c));
    QCOMPARE(Cell(c->files(), 0, 3), checked);
}

// A state file of the version before the stamps (with its journal): its rows are shown, and the
// first change makes the state file again in this version, never adding records of this version
// to the earlier journal.
void StateStartTest::stateOfTheVersionBeforeIsShownAndMadeAgain()
{
    Folder f;
    f.stateDelayMs = 50;
    const QString b = CatalogOfTwo(f, "L\r\ntext");
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        c->Save();
    }
    catalog::SessionState state = StateOnDisk(f);
    QCOMPARE(state.files.size(), std::size_t(2));
    // The same state in the earlier layout: each row's stamp and device taken out of its bytes.
    for (std::size_t r = 0; r < state.files.size(); ++r) {
        state.files[r].textsStamp = 0x5A5A5A5A00000000ll + std::int64_t(r);
        state.files[r].device = 0x6B6B6B6B00000000ull + r;
    }
    state.catalogFile.checksum = 0x7C7C7C7C00000000ull; // nor the files' checksums in its head
    state.archiveFile.checksum = 0x7C7C7C7C00000001ull;
    std::string bytes = catalog::StateFileBytes(state);
    for (const char mark : {'\x5A', '\x6B', '\x7C'})
        for (std::size_t r = 0; r < 2; ++r) {
            const std::size_t at = bytes.find(std::string(4, mark));
            QVERIFY(at != std::string::npos);
            bytes.erase(at - 4, 8);
        }
    bytes[16] = 2;
    const std::uint64_t sum = catalog::StateChecksum(std::string_view(bytes).substr(0, bytes.size() - 8));
    for (int k = 0; k < 8; ++k) bytes[bytes.size() - 8 + k] = static_cast<char>(sum >> (8 * k));
    PutStateFile(f, bytes);
    std::string journal = catalog::JournalHead(catalog::StateFileChecksum(bytes));
    journal[16] = 2;
    catalog::ReplaceFile(QFile::encodeName(f.Path(QStringLiteral("polochnik.journal"))).toStdString(), journal);

    auto c = Start(f);
    QVERIFY(c->Checking()); // shown from the earlier file
    QCOMPARE(Names(*c), (QStringList{"a.doc", "b.doc"}));
    QVERIFY(Checked(*c));
    c->SortFiles(-1);
    Settle(*c);
    const QByteArray now = f.Read(QStringLiteral("polochnik.state"));
    QCOMPARE(catalog::StateFileVersion(std::string_view(now.constData(), std::size_t(now.size()))),
             catalog::kStateFileVersion);
    QCOMPARE(StateOnDisk(*c).files.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(StateOnDisk(*c).files[0].path), b);
    QCOMPARE(f.told, QStringList());
}

// Stamps a check learns change nothing shown: the state file is made again to keep them, so that
// the next start's check need not read those files.
void StateStartTest::stampsTheCheckLearnedReachTheStateFile()
{
    const StampsAtOnce stamps;
    Folder f;
    f.stateDelayMs = 50;
    catalog::SessionState state = RunOverADescribedFile(f);
    QCOMPARE(state.files.size(), std::size_t(1));
    if (state.files[0].textsStamp == catalog::kNoStamp)
        QSKIP("the temporary folder's file system keeps no change times of its own");
    const std::int64_t stamp = state.files[0].textsStamp;
    state.files[0].textsStamp = catalog::kNoStamp; // the texts as on the disk, the stamp not known
    PutStateFile(f, catalog::StateFileBytes(state));
    auto c = Start(f);
    QVERIFY(c->Checking());
    QVERIFY(Checked(*c));
    Settle(*c);
    QCOMPARE(StateOnDisk(*c).files.at(0).textsStamp, stamp);
    QCOMPARE(Cell(c->files(), 0, 3), QStringLiteral("ondisk"));
}

// Entries another program wrote to the archive file between two runs are what the next runs
// show, though the Files rows still come from the state file.
void StateStartTest::archiveFileChangedBetweenRunsStaysAsChanged()
{
    Folder f;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    f.Write(QStringLiteral("polochnik.ini"), Lines({a}));
    f.Write(QStringLiteral("polochnik.arc"), "x.doc\r\n1,00" + kMb + "\r\n\r\n\r\n");
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        c->Save();
    }
    f.Write(QStringLiteral("polochnik.arc"), "z.doc\r\n3,00" + kMb + "\r\n\r\n\r\n");
    for (int run = 0; run < 2; ++run) {
        auto c = Start(f);
        QVERIFY(c->Checking()); // the rows from the state file
        QCOMPARE(ArchiveNames(*c), QStringList{"z.doc"});
        QVERIFY(Checked(*c));
        c->Save();
    }
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")), "z.doc\r\n3,00" + kMb + "\r\n\r\n\r\n");
    QCOMPARE(f.told, QStringList());
}

// The catalog file was changed after a kill (by hand, by the program for Windows): the killed run
// is not taken back, which is said naming the file, and the rows are the file's.
void StateStartTest::changedCatalogFileIsNotRecovered_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("other lines") << "other" << QStringList{"c.doc"};
    QTest::newRow("same size, other bytes") << "swapped" << QStringList{"b.doc", "a.doc"};
    QTest::newRow("removed") << "removed" << QStringList{};
}

void StateStartTest::changedCatalogFileIsNotRecovered()
{
    QFETCH(QString, how);
    QFETCH(QStringList, names);
    Folder f;
    f.stateDelayMs = 50;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString b = f.Write(QStringLiteral("d/b.doc"));
    const QString c3 = f.Write(QStringLiteral("d/c.doc"));
    const QByteArray archive = "x.doc\r\n1,00" + kMb + "\r\n\r\n\r\n";
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, b}));
    f.Write(QStringLiteral("polochnik.arc"), archive);
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        Settle(*c);
        QSignalSpy written(c.get(), &Catalogue::stateWritten);
        Add(*c, f.Write(QStringLiteral("d/e.doc")));
        QVERIFY(written.wait(5000));
    } // killed
    if (how == "other") f.Write(QStringLiteral("polochnik.ini"), Lines({c3}));
    if (how == "swapped") f.Write(QStringLiteral("polochnik.ini"), Lines({b, a}));
    if (how == "removed") QVERIFY(QFile::remove(f.Path(QStringLiteral("polochnik.ini"))));
    auto c = Start(f);
    QCOMPARE(f.told, QStringList{NotRecovered(*c)});
    QVERIFY(!c->Checking()); // read from the catalog file, not shown from the state
    QCOMPARE(Names(*c), names);
    QCOMPARE(ArchiveNames(*c), QStringList{"x.doc"});
    // Said once: its normal end leaves nothing to say at the next start.
    c->Save();
    c.reset();
    c = Start(f);
    QVERIFY(Checked(*c));
    QCOMPARE(f.told.size(), 1);
    QCOMPARE(Names(*c), names);
}

// The state file written during the run and at the normal end, killed at each step of its
// writing (a new file renamed over it, or, for a file of several links, a rewrite in place): the
// next start reads the old state or the new one, never a damaged one.
void StateStartTest::killAtEachStepOfTheStateWrite_data()
{
    QTest::addColumn<bool>("atEnd");  // written by the normal end, or during the run
    QTest::addColumn<bool>("linked"); // the state file has another link: rewritten in place
    QTest::addColumn<int>("killAt");  // killed at the state file's n-th step, if the write has that many
    for (bool atEnd : {false, true})
        for (bool linked : {false, true})
            for (int n = 1; n <= 5; ++n)
                QTest::addRow("%s%s, step %d", atEnd ? "normal end" : "during the run", linked ? ", in place" : "", n)
                    << atEnd << linked << n;
}

void StateStartTest::killAtEachStepOfTheStateWrite()
{
    QFETCH(bool, atEnd);
    QFETCH(bool, linked);
    QFETCH(int, killAt);
    Folder f;
    f.stateDelayMs = 50;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString b = f.Write(QStringLiteral("d/b.doc"));
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, b}));
    f.Write(QStringLiteral("polochnik.arc"), "x.doc\r\n1,00" + kMb + "\r\n\r\n\r\n");
    auto c = Start(f);
    QVERIFY(Checked(*c));
    Settle(*c);
    const QString state = c->StateFilePath();
    QVERIFY(QFileInfo::exists(state));
    if (linked) QCOMPARE(::link(QFile::encodeName(state).constData(), QFile::encodeName(state + ".link").constData()), 0);
    const QString e = f.Write(QStringLiteral("d/e.doc"));
    if (atEnd) Add(*c, e); // written by the normal end below, not during the run
    c->memoryRelease().Wait();

    // The state file, or the journal of changes beside it that a write during the run and the end
    // go to once the state file is there.
    std::vector<std::string> ours;
    for (const QString& name : {state, c->JournalFilePath()}) {
        const std::string native = QFile::encodeName(name).toStdString();
        ours.push_back(native);
        ours.push_back(catalog::OldContentPath(native));
    }
    const std::string temporaries[] = {QFile::encodeName(f.Path(QStringLiteral(".polochnik.state.~"))).toStdString(),
                                       QFile::encodeName(f.Path(QStringLiteral(".polochnik.journal.~"))).toStdString()};
    const int code = test_support::RunInChild([&] {
        int steps = 0;
        catalog::SetFileIoHook([&](FileIoStep, const std::string& path) {
            bool stateFile = std::find(ours.begin(), ours.end(), path) != ours.end();
            for (const std::string& temporary : temporaries) stateFile = stateFile || path.rfind(temporary, 0) == 0;
            if (stateFile && ++steps == killAt) ::_exit(kKilled);
        });
        if (atEnd) {
            c->Save();
            return 0;
        }
        QSignalSpy written(c.get(), &Catalogue::stateWritten);
        Add(*c, e);
        return written.wait(5000) ? 0 : 3;
    });
    QVERIFY2(code == kKilled || code == 0, qPrintable(QString::number(code)));
    // A write of the state file has more than one step: the first is always killed at.
    QVERIFY(killAt > 1 || code == kKilled);
    const bool fresh = code == 0;
    c.reset(); // what the killed run held goes with it

    // A temporary the kill left beside the program's files is named once at the next start.
    const QStringList left =
        QDir(f.dir.path()).entryList({QStringLiteral(".polochnik.*.~*.txt")}, QDir::Files | QDir::Hidden);
    c = Start(f);
    for (const QString& told : f.told) QVERIFY2(!StateUnread(told), qPrintable(told));
    if (!left.isEmpty()) {
        QVERIFY(!f.told.isEmpty());
        const QString named = f.told.takeFirst();
        QVERIFY2(named.startsWith(QStringLiteral("В папке программы остались временные файлы")), qPrintable(named));
        for (const QString& name : left) QVERIFY2(named.contains(f.Path(name)), qPrintable(named));
    }
    const catalog::SessionState read = StateOnDisk(*c);
    if (atEnd) {
        // The end first makes the journal, saying which catalog file it is about to write: a kill
        // then comes before the two files change, and loses only the change of a moment before.
        QCOMPARE(read.endedNormally, fresh);
        QCOMPARE(read.files.size(), std::size_t(fresh ? 3 : 2));
        QCOMPARE(Names(*c), fresh ? (QStringList{"a.doc", "b.doc", "e.doc"}) : (QStringList{"a.doc", "b.doc"}));
        QCOMPARE(f.told, fresh ? QStringList() : QStringList{kRecovered});
    } else {
        QVERIFY(!read.endedNormally);
        QCOMPARE(Names(*c), fresh ? (QStringList{"a.doc", "b.doc", "e.doc"}) : (QStringList{"a.doc", "b.doc"}));
        QCOMPARE(f.told, QStringList{kRecovered});
    }
    QCOMPARE(ArchiveNames(*c), QStringList{"x.doc"});
    // Rewritten in place, the other link sees the same state.
    if (linked) QCOMPARE(f.Read(QFileInfo(state).fileName() + ".link"), f.Read(QFileInfo(state).fileName()));
    QVERIFY(Checked(*c));
}

// A kill at each step of the normal end, which writes the catalog file, the archive file, then
// the state: the next start has every row and every entry of the run, from the files or the state.
void StateStartTest::killDuringTheNormalEndLosesNothing_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("step"); // -1: not killed
    // The end's own record goes to the journal in one append (a kill within it cuts the record,
    // which the journal's replay passes over).
    for (const char* file : {"polochnik.ini", "polochnik.arc"}) {
        QTest::addRow("%s, temporary", file) << QString::fromLatin1(file) << int(FileIoStep::Temporary);
        QTest::addRow("%s, rename", file) << QString::fromLatin1(file) << int(FileIoStep::Rename);
    }
    QTest::newRow("not killed") << QString() << -1;
}

void StateStartTest::killDuringTheNormalEndLosesNothing()
{
    QFETCH(QString, file);
    QFETCH(int, step);
    Folder f;
    f.stateDelayMs = 50;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString b = f.Write(QStringLiteral("d/b.doc"));
    const QString c3 = f.Write(QStringLiteral("d/c.doc"));
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, b, c3}));
    f.Write(QStringLiteral("polochnik.arc"), "x.doc\r\n1,00" + kMb + "\r\n\r\n\r\n");
    auto c = Start(f);
    QVERIFY(Checked(*c));
    Settle(*c);
    {
        QSignalSpy written(c.get(), &Catalogue::stateWritten);
        c->MoveToArchive({0, 1, 0});
        Add(*c, f.Write(QStringLiteral("d/e.doc")));
        QVERIFY(written.wait(5000));
        Settle(*c);
    }
    const QStringList names = Names(*c), entries = ArchiveNames(*c);
    QCOMPARE(names, (QStringList{"a.doc", "c.doc", "e.doc"}));
    QCOMPARE(entries, (QStringList{"x.doc", "b.doc"}));
    c->memoryRelease().Wait();

    const std::string target = QFile::encodeName(f.Path(file)).toStdString();
    const std::string temporary = QFile::encodeName(f.Path("." + file + ".~")).toStdString();
    const int code = test_support::RunInChild([&] {
        catalog::SetFileIoHook([&](FileIoStep at, const std::string& path) {
            if (int(at) == step && (path == target || path.rfind(temporary, 0) == 0)) ::_exit(kKilled);
        });
        c->Save();
        return 0;
    });
    QCOMPARE(code, step < 0 ? 0 : kKilled);
    c.reset();

    c = Start(f);
    QVERIFY(Checked(*c));
    for (const QString& told : f.told) QVERIFY2(!StateUnread(told), qPrintable(told));
    QCOMPARE(Names(*c), names);
    // Killed between the catalog file's rename and the archive file's: the journal said which
    // catalog file the end was writing, so the state still stands for it and gives the entries back.
    QCOMPARE(ArchiveNames(*c), entries);
}

// The program's folder copied after a killed run (cp -a: the same bytes under new inodes, as on a
// file system whose inode numbers do not last): the state stands for the two files by their
// bytes, and the killed run's rows and entries come back.
void StateStartTest::killedRunInACopiedFolderIsRecovered()
{
    Folder f;
    f.stateDelayMs = 50;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString b = f.Write(QStringLiteral("d/b.doc"));
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, b}));
    f.Write(QStringLiteral("polochnik.arc"), "x.doc\r\n1,00" + kMb + "\r\n\r\n\r\n");
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        c->Save();
    }
    {
        auto c = Start(f);
        QVERIFY(Checked(*c));
        QSignalSpy written(c.get(), &Catalogue::stateWritten);
        c->MoveToArchive({0, 1});
        QVERIFY(written.wait(5000));
    } // killed
    Folder copy;
    for (const char* name : {"polochnik.ini", "polochnik.arc", "polochnik.state", "polochnik.journal"})
        if (QFileInfo::exists(f.Path(QString::fromLatin1(name))))
            QVERIFY(QFile::copy(f.Path(QString::fromLatin1(name)), copy.Path(QString::fromLatin1(name))));
    auto c = Start(copy);
    QCOMPARE(copy.told, QStringList{kRecovered});
    QVERIFY(Checked(*c));
    QCOMPARE(Names(*c), QStringList{"a.doc"});
    QCOMPARE(ArchiveNames(*c), (QStringList{"x.doc", "b.doc"}));
}

void StateStartTest::killedEndWithoutAStateLosesNoEntry_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("step");
    for (const char* file : {"polochnik.ini", "polochnik.arc"}) {
        QTest::addRow("%s, temporary", file) << QString::fromLatin1(file) << int(FileIoStep::Temporary);
        QTest::addRow("%s, rename", file) << QString::fromLatin1(file) << int(FileIoStep::Rename);
    }
}

// With no state to fall back on (here its places hold links the program does not write through),
// a kill at any step of the normal end still loses no row sent to the Archive list: the archive
// file is written before the catalog file, so the row is at worst in both, never in neither.
void StateStartTest::killedEndWithoutAStateLosesNoEntry()
{
    QFETCH(QString, file);
    QFETCH(int, step);
    Folder f;
    f.stateDelayMs = 50;
    const QString elsewhere = f.Write(QStringLiteral("elsewhere"), "x");
    QVERIFY(QFile::link(elsewhere, f.Path(QStringLiteral("polochnik.state"))));
    QVERIFY(QFile::link(elsewhere, f.Path(QStringLiteral("polochnik.journal"))));
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString b = f.Write(QStringLiteral("d/b.doc"));
    const QString c3 = f.Write(QStringLiteral("d/c.doc"));
    f.Write(QStringLiteral("polochnik.ini"), Lines({a, b, c3}));
    auto c = Start(f);
    QVERIFY(Checked(*c));
    c->MoveToArchive({0, 1, 0});
    c->memoryRelease().Wait();
    const std::string target = QFile::encodeName(f.Path(file)).toStdString();
    const std::string temporary = QFile::encodeName(f.Path("." + file + ".~")).toStdString();
    const int code = test_support::RunInChild([&] {
        catalog::SetFileIoHook([&](FileIoStep at, const std::string& path) {
            if (int(at) == step && (path == target || path.rfind(temporary, 0) == 0)) ::_exit(kKilled);
        });
        c->Save();
        return 0;
    });
    QCOMPARE(code, kKilled);
    c.reset();
    c = Start(f);
    QVERIFY(Checked(*c));
    // b.doc is an entry, or (killed before the archive file changed) still a row: never neither.
    QVERIFY(ArchiveNames(*c) == QStringList{"b.doc"} || Names(*c).contains(QStringLiteral("b.doc")));
    QVERIFY(Names(*c).contains(QStringLiteral("a.doc")) && Names(*c).contains(QStringLiteral("c.doc")));
    QCOMPARE(f.Read(QStringLiteral("elsewhere")), QByteArray("x"));
}

QTEST_GUILESS_MAIN(StateStartTest)
#include "state_start_test.moc"
