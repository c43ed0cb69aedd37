// The file-open dialog and the folder picker open where the user was last, in either of them:
// the home folder at first, never the working folder.
#include "desktop/file_pickers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

class FilePickersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void opensWhereLastUsed();
};

namespace {

QTemporaryDir* root = nullptr;

// Answers the next file dialog: `answer` sees it (nullptr when none came) and closes it.
void Answer(std::function<void(QFileDialog*)> answer)
{
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    // The poll knows itself weakly: the timer that runs it holds it, and it is gone once done.
    const std::weak_ptr<std::function<void()>> self = poll;
    *poll = [answer, tries, self] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            answer(dialog);
            if (dialog->isVisible()) dialog->reject();
        } else if (++*tries < 200) {
            QTimer::singleShot(25, [again = self.lock()] { (*again)(); });
        } else {
            answer(nullptr);
        }
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
}

QString Shown(QFileDialog* dialog) { return dialog ? QDir(dialog->directory()).canonicalPath() : QStringLiteral("<no dialog>"); }

QString Canonical(const QString& path) { return QDir(path).canonicalPath(); }

} // namespace

void FilePickersTest::initTestCase()
{
    root = new QTemporaryDir;
    QVERIFY(root->isValid());
    for (const char* folder : {"home", "started here", "a/b", "c", "gone/inner"}) QVERIFY(QDir(root->path()).mkpath(QString::fromLatin1(folder)));
    QFile file(root->filePath(QStringLiteral("c/x.doc")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    qputenv("HOME", QFile::encodeName(root->filePath(QStringLiteral("home"))));
    QVERIFY(QDir::setCurrent(root->filePath(QStringLiteral("started here"))));
}

void FilePickersTest::opensWhereLastUsed()
{
    // Qt's own dialogs, whatever the desktop offers, so the test can answer them.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    FilePickers pickers;
    const QString home = Canonical(root->filePath(QStringLiteral("home")));
    QString seen;

    // Not the working folder. Qt's own dialogs remember their last folder within a run, the
    // desktop's do not: the first opening of each shows where the start is.
    Answer([&](QFileDialog* d) { seen = Shown(d); });
    QCOMPARE(pickers.PickFiles(nullptr), QStringList());
    QCOMPARE(seen, home);
    Answer([&](QFileDialog* d) { seen = Shown(d); });
    QCOMPARE(pickers.PickFolder(nullptr), QString());
    QCOMPARE(seen, home);

    Answer([&](QFileDialog* d) {
        seen = Shown(d);
        if (!d) return;
        d->setDirectory(root->filePath(QStringLiteral("a/b")));
        static_cast<QDialog*>(d)->accept(); // QFileDialog::accept, as its button does
    });
    QCOMPARE(Canonical(pickers.PickFolder(nullptr)), Canonical(root->filePath(QStringLiteral("a/b"))));
    QCOMPARE(seen, home);

    // The file-open dialog follows the folder picker, and the other way round.
    Answer([&](QFileDialog* d) {
        seen = Shown(d);
        if (!d) return;
        d->setDirectory(root->filePath(QStringLiteral("c")));
        d->selectFile(QStringLiteral("x.doc"));
        static_cast<QDialog*>(d)->accept(); // QFileDialog::accept, as its button does
    });
    QCOMPARE(pickers.PickFiles(nullptr).size(), 1);
    QCOMPARE(seen, Canonical(root->filePath(QStringLiteral("a/b"))));

    Answer([&](QFileDialog* d) { seen = Shown(d); }); // cancelled: the last folder stays
    QCOMPARE(pickers.PickFolder(nullptr), QString());
    QCOMPARE(seen, Canonical(root->filePath(QStringLiteral("c"))));

    // A folder gone since opens the nearest folder above it that is still there.
    Answer([&](QFileDialog* d) {
        if (!d) return;
        d->setDirectory(root->filePath(QStringLiteral("gone/inner")));
        static_cast<QDialog*>(d)->accept(); // QFileDialog::accept, as its button does
    });
    pickers.PickFolder(nullptr);
    QVERIFY(QDir(root->filePath(QStringLiteral("gone"))).removeRecursively());
    Answer([&](QFileDialog* d) { seen = Shown(d); });
    pickers.PickFolder(nullptr);
    QCOMPARE(seen, Canonical(root->path()));
    Answer([&](QFileDialog* d) { seen = Shown(d); });
    pickers.PickFiles(nullptr);
    QCOMPARE(seen, Canonical(root->path()));
    delete root;
}

QTEST_MAIN(FilePickersTest)
#include "file_pickers_test.moc"
