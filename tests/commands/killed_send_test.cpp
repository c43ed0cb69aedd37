// A send killed part-way, or right after it ended but before the rows' own changes were written:
// the next start finds every row where its file is, and an Archive entry for every group that
// arrived, with its texts.
#include "catalogue/catalogue_fixture.h"
#include "commands/archive_command.h"
#include "shell/transfer_steps.h"
#include "support/child_process.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <string>

using namespace catalogue_fixture;

namespace {

constexpr int kKilled = 42;
constexpr int kFiles = 4;

std::unique_ptr<Catalogue> Start(Folder& f)
{
    auto c = f.Make();
    c->Load();
    f.told += c->TakeStartMessages();
    return c;
}

bool Checked(const Catalogue& c) { return QTest::qWaitFor([&] { return !c.Checking(); }, 20000); }

// Each row as "full path|label".
QStringList Rows(const Catalogue& c)
{
    QStringList rows;
    for (std::size_t r = 0; r < c.files().size(); ++r)
        rows << shell::FromCp1251(c.files().FullPath(r)) + QLatin1Char('|') + shell::FromCp1251(c.files().Label(r));
    rows.sort();
    return rows;
}

// Each entry as "name|label".
QStringList Entries(const Catalogue& c)
{
    QStringList entries;
    for (const auto& e : c.archive().rows())
        entries << shell::FromCp1251(e.name) + QLatin1Char('|') + shell::FromCp1251(e.label);
    entries.sort();
    return entries;
}

} // namespace

class KilledSendTest : public QObject {
    Q_OBJECT
private slots:
    void killAtEachGroupLosesNoRow_data();
    void killAtEachGroupLosesNoRow();
};

void KilledSendTest::killAtEachGroupLosesNoRow_data()
{
    using shell::TransferStep;
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("toArchive");
    QTest::addColumn<int>("step");   // killed at this step of a file (not a description)...
    QTest::addColumn<int>("killAt"); // ...the n-th time it comes; 0: once the send has returned
    for (const auto& [move, toArchive] : {std::pair(true, false), std::pair(true, true), std::pair(false, true)}) {
        const TransferStep step = move ? TransferStep::SourceRemoved : TransferStep::Placed;
        for (int n : {0, 1, 2, 4})
            QTest::addRow("%s%s, %s", move ? "move" : "copy", toArchive ? " to the archive" : "",
                          n == 0 ? "after the send" : qPrintable(QStringLiteral("file %1 done").arg(n)))
                << move << toArchive << int(step) << n;
        if (move)
            QTest::addRow("move%s, before the second source goes", toArchive ? " to the archive" : "")
                << move << toArchive << int(TransferStep::RemovingSource) << 2;
    }
}

void KilledSendTest::killAtEachGroupLosesNoRow()
{
    QFETCH(bool, move);
    QFETCH(bool, toArchive);
    QFETCH(int, step);
    QFETCH(int, killAt);
    Folder f;
    // Only what must be on the journal at once is: the rows' own changes would come much later.
    f.stateDelayMs = 600000;
    QByteArray catalog;
    for (int i = 1; i <= kFiles; ++i) {
        const QString name = QStringLiteral("d/f%1.doc").arg(i);
        catalog += QFile::encodeName(f.Write(name, QByteArray(100 * i, 'x'))) + "\r\n";
        f.Write(name + QStringLiteral(".txt"), QStringLiteral("L%1\r\nabout\r\n").arg(i).toLatin1());
    }
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    QDir().mkpath(f.Path(QStringLiteral("out")));
    const std::string folder = *shell::ToText(f.Path(QStringLiteral("out/")));

    auto c = Start(f);
    QVERIFY(Checked(*c));
    QCOMPARE(c->files().size(), std::size_t(kFiles));
    c->memoryRelease().Wait();
    const int code = test_support::RunInChild([&] {
        ArchiveCommand send(*c);
        std::atomic<int> steps{0};
        shell::SetTransferStepHook([&](shell::TransferStep at, const std::string& path) {
            if (int(at) == step && !path.ends_with(".txt") && ++steps == killAt) ::_exit(kKilled);
        });
        try {
            send.Send(std::vector<char>(kFiles, 1), move ? TfToArch::FilesOp::Move : TfToArch::FilesOp::Copy, toArchive,
                      folder);
        } catch (const catalog::Error&) {
            return 3;
        }
        ::_exit(kKilled);
    });
    QCOMPARE(code, kKilled);
    c.reset();

    // Where the disk says each file is.
    QStringList rows, entries;
    for (int i = 1; i <= kFiles; ++i) {
        const QString label = QStringLiteral("L%1").arg(i);
        const QString source = f.Path(QStringLiteral("d/f%1.doc").arg(i)), arrived = f.Path(QStringLiteral("out/f%1.doc").arg(i));
        const bool there = QFile::exists(arrived), left = QFile::exists(source);
        QVERIFY(there || left);
        // A move killed between its new name and the old one's removal leaves the file at both:
        // its row stays where it was.
        if (there && toArchive && (!move || !left)) entries << QStringLiteral("f%1.doc|").arg(i) + label;
        else rows << (left ? source : arrived) + QLatin1Char('|') + label;
    }
    rows.sort();
    entries.sort();
    if (killAt == 0) QCOMPARE(rows.size(), toArchive ? 0 : kFiles);

    c = Start(f);
    QVERIFY(!f.told.isEmpty()); // the recovery is said
    QVERIFY(Checked(*c));
    QCOMPARE(Rows(*c), rows);
    QCOMPARE(Entries(*c), entries);
    QCOMPARE(c->GoneFilesMessage(), QString());

    // What the recovery found is kept: through a normal end and the start after it.
    c->Save();
    c.reset();
    c = Start(f);
    QVERIFY(Checked(*c));
    QCOMPARE(Rows(*c), rows);
    QCOMPARE(Entries(*c), entries);
    QCOMPARE(c->GoneFilesMessage(), QString());
}

QTEST_MAIN(KilledSendTest)

#include "killed_send_test.moc"
