// What the main window tells and shows around its passes: the files an adding pass passed over,
// the rows of other files a drop's duplicate pass removed, the controls a pass refuses, the
// progress window of a short pass; and the list the user emptied, the archive folder refused,
// the double click below the rows, the first match brought into view.
#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "views/main_form.h"
#include "support/dialog_answer.h"
#include "support/form_fixture.h"
#include "shell/native_path.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <class T>
T* Child(const TMainForm& form, const char* name)
{
    return form.findChild<T*>(QString::fromLatin1(name));
}

// A file whose name is raw bytes (which need not be text in the file system's encoding).
void WriteRaw(const QString& folder, const QByteArray& name)
{
    const QByteArray path = QFile::encodeName(folder) + "/" + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
}

void MakeBigFolder(FormFixture& f, int count)
{
    QDir().mkpath(f.Path(QStringLiteral("big")));
    for (int i = 0; i < count; ++i) {
        QFile file(f.Path(QStringLiteral("big/f%1.doc").arg(i, 5, 10, QLatin1Char('0'))));
        file.open(QIODevice::WriteOnly);
    }
}

const QString kLineBreak = QStringLiteral("в имени есть перевод строки");
const QString kUnreadable = QStringLiteral("файл не удалось прочитать");
const QString kInvalidBytes = QStringLiteral("имя не читается в кодировке файловой системы");

} // namespace

class PassFeedbackTest : public QObject {
    Q_OBJECT
private slots:
    void passedOverFilesAreToldOnce_data();
    void passedOverFilesAreToldOnce();
    void manyPassedOverAreCounted();
    void duplicatePassNamesOtherFilesItRemoved();
    void refusedControlsLookUnavailableDuringAPass();
    void shortPassShowsNoProgressWindow();
    void emptiedListsAreWritten();
    void archiveFolderRefusedInItsOwnWords();
    void doubleClickBelowTheRowsRunsProperties();
    void searchAndSelectBringTheFirstMatchIntoView();
};

void PassFeedbackTest::passedOverFilesAreToldOnce_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("drop") << QStringLiteral("drop");
    QTest::newRow("Добавить папку") << QStringLiteral("folder");
    QTest::newRow("Добавить файлы") << QStringLiteral("files");
    QTest::newRow("start-up") << QStringLiteral("start");
}

void PassFeedbackTest::passedOverFilesAreToldOnce()
{
    QFETCH(QString, way);
    FormFixture f;
    const QString ok = f.Write(QStringLiteral("in/ok.doc"));
    const QString odd = f.Write(QStringLiteral("in/odd✓.doc"));
    const QString broken = f.Write(QStringLiteral("in/line\nbreak.doc"));
    const QString dangling = f.Path(QStringLiteral("in/gone.doc"));
    QVERIFY(QFile::link(f.Path(QStringLiteral("nowhere")), dangling));
    const QString loop = f.Path(QStringLiteral("in/loop.doc"));
    QVERIFY(QFile::link(loop, loop));
    WriteRaw(f.Path(QStringLiteral("in")), "bad\xFF.doc");
    // Passed over as the program always has, and never mentioned: text files, hidden folders,
    // what is no file, a missing file.
    const QString text = f.Write(QStringLiteral("in/notes.txt"));
    f.Write(QStringLiteral("in/.git/x✓.doc"));
    QCOMPARE(::mkfifo(QFile::encodeName(f.Path(QStringLiteral("in/pipe.doc"))).constData(), 0600), 0);
    const QString missing = f.Path(QStringLiteral("in/missing.doc"));

    // What each way can meet: a walk meets every name; the file-open dialog and a catalog file
    // hand over paths, and a catalog file holds no name beyond Windows-1251 or with a line break.
    QList<QPair<QString, QString>> expected = {{dangling, kUnreadable}, {loop, kUnreadable}};
    std::unique_ptr<TMainForm> form;
    if (way == QStringLiteral("start")) {
        QByteArray catalog;
        for (const QString& p : {ok, dangling, loop, text, missing})
            catalog += QByteArray::fromStdString(*shell::ToCp1251(p)) + "\r\n";
        f.Write(QStringLiteral("polochnik.ini"), catalog);
        form = f.Make();
    } else {
        form = f.Make();
        expected = {{QFile::decodeName(QFile::encodeName(f.Path(QStringLiteral("in/"))) + "bad\xFF.doc"), kInvalidBytes},
                    {dangling, kUnreadable},
                    {broken, kLineBreak},
                    {loop, kUnreadable}};
        if (way == QStringLiteral("drop")) {
            Drop(*form, {f.Path(QStringLiteral("in"))});
            QTRY_VERIFY(!form->Busy() && form->filesModel()->size() > 0);
        } else if (way == QStringLiteral("folder")) {
            f.folderToPick = f.Path(QStringLiteral("in"));
            form->bAddFolderClick();
        } else {
            f.filesToPick = {odd, broken, dangling, loop, ok, text, missing};
            expected = {{broken, kLineBreak}, {dangling, kUnreadable}, {loop, kUnreadable}};
            form->bAddFilesClick();
        }
    }
    // A name beyond Windows-1251 is an ordinary row; a catalog file here names only ok.doc.
    QStringList names = Names(*form);
    names.sort();
    QCOMPARE(names, way == QStringLiteral("start") ? QStringList{QStringLiteral("ok.doc")}
                                                   : (QStringList{QStringLiteral("odd✓.doc"), QStringLiteral("ok.doc")}));
    QCOMPARE(f.errors.size(), 1);
    // A line break in a name is shown as a mark, so each name keeps its one line.
    QStringList lines;
    for (const auto& [path, why] : expected)
        lines << QStringLiteral("%1 — %2").arg(QString(path).replace(QLatin1Char('\n'), QChar(0x21B5)), why);
    QStringList got = f.errors[0].split(QLatin1Char('\n'));
    QCOMPARE(got.takeFirst(), QStringLiteral("Эти файлы не добавлены в список (%1):").arg(expected.size()));
    if (way == QStringLiteral("drop") || way == QStringLiteral("folder")) {
        // A walk names them as it meets them: the order within a folder is not fixed here.
        got.sort();
        lines.sort();
    }
    QCOMPARE(got, lines);
    // A pass that passes nothing over says nothing.
    f.errors.clear();
    form->catalogue().WMDropFiles({ok});
    QCOMPARE(f.errors, QStringList());
}

void PassFeedbackTest::manyPassedOverAreCounted()
{
    FormFixture f;
    QStringList odd;
    for (int i = 0; i < 12; ++i) odd << f.Write(QStringLiteral("in/line\n%1.doc").arg(i, 2, 10, QLatin1Char('0')));
    auto form = f.Make();
    form->catalogue().WMDropFiles({f.Path(QStringLiteral("in"))});
    QCOMPARE(f.errors.size(), 1);
    const QStringList lines = f.errors[0].split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 12); // the count, ten names, the rest counted
    QCOMPARE(lines[0], QStringLiteral("Эти файлы не добавлены в список (12):"));
    QCOMPARE(lines[1], QString(odd[0]).replace(QLatin1Char('\n'), QChar(0x21B5)) + QStringLiteral(" — ") + kLineBreak);
    QCOMPARE(lines[10], QString(odd[9]).replace(QLatin1Char('\n'), QChar(0x21B5)) + QStringLiteral(" — ") + kLineBreak);
    QCOMPARE(lines[11], QStringLiteral("…и ещё 2"));
}

void PassFeedbackTest::duplicatePassNamesOtherFilesItRemoved()
{
    FormFixture f;
    f.Write(QStringLiteral("one/readme.doc"));
    f.Write(QStringLiteral("one/a.doc"));
    f.Write(QStringLiteral("two/readme.doc"));
    f.Write(QStringLiteral("two/b.doc"));
    f.Write(QStringLiteral("three/readme.doc"));
    auto form = f.Make();
    form->catalogue().WMDropFiles({f.Path(QStringLiteral("one")), f.Path(QStringLiteral("two")), f.Path(QStringLiteral("three"))});
    QCOMPARE(Names(*form), (QStringList{"a.doc", "readme.doc", "b.doc"}));
    const QString kept = f.Path(QStringLiteral("one/readme.doc"));
    QCOMPARE(f.errors,
             QStringList{QStringLiteral("Эти строки убраны из списка, потому что файл с тем же именем уже есть в списке "
                                        "(2); сами файлы не тронуты:\n%1 (остаётся %3)\n%2 (остаётся %3)")
                             .arg(f.Path(QStringLiteral("two/readme.doc")), f.Path(QStringLiteral("three/readme.doc")),
                                  kept)});
    QVERIFY(QFile::exists(f.Path(QStringLiteral("two/readme.doc"))));
    // The same files dropped again: every new row repeats its own file, and nothing is said.
    f.errors.clear();
    form->catalogue().WMDropFiles({f.Path(QStringLiteral("one")), f.Path(QStringLiteral("two/b.doc"))});
    QCOMPARE(Names(*form), (QStringList{"a.doc", "readme.doc", "b.doc"}));
    QCOMPARE(f.errors, QStringList());
}

void PassFeedbackTest::refusedControlsLookUnavailableDuringAPass()
{
    FormFixture f;
    MakeBigFolder(f, 20000);
    auto form = f.Make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    f.folderToPick = f.Path(QStringLiteral("big"));
    // The Archive list's own commands change its rows, which a pass may be reading too.
    const QStringList refused = {"bAddFiles", "bAddFolder", "bDel", "bOptions", "bArch", "bArchDel"};
    auto* archive = Child<ListView>(*form, "lvArch");
    const QList<QWidget*> headers = {form->filesView()->horizontalHeader(), archive->horizontalHeader()};
    const QList<QWidget*> rows = {form->filesView()->viewport(), archive->viewport()};
    bool sawPass = false;
    QStringList available;
    QList<Qt::CursorShape> cursors;
    QList<bool> headersEnabled;
    bool searchEnabled = false;
    QTimer::singleShot(0, form.get(), [&] {
        sawPass = form->Busy();
        for (const QString& name : refused)
            if (form->findChild<QPushButton*>(name)->isEnabled()) available << name;
        for (QWidget* h : headers) headersEnabled << h->isEnabled();
        for (QWidget* r : rows) cursors << r->cursor().shape();
        searchEnabled = Child<QLineEdit>(*form, "edQuickSearch")->isEnabled(); // selecting is no change
    });
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("bAddFolder")), Qt::LeftButton);
    QVERIFY2(sawPass, "the walk ended before any event came in");
    QCOMPARE(available, QStringList());
    QCOMPARE(headersEnabled, (QList<bool>{false, false}));
    QCOMPARE(cursors, (QList<Qt::CursorShape>{Qt::BusyCursor, Qt::BusyCursor}));
    QVERIFY(searchEnabled);
    // Available again once the pass has ended.
    QCOMPARE(form->filesModel()->size(), size_t(20000));
    for (const QString& name : refused) QVERIFY2(form->findChild<QPushButton*>(name)->isEnabled(), qPrintable(name));
    for (QWidget* h : headers) QVERIFY(h->isEnabled());
    for (QWidget* r : rows) QVERIFY(!r->testAttribute(Qt::WA_SetCursor));
}

void PassFeedbackTest::shortPassShowsNoProgressWindow()
{
    // Watches every window shown, for the whole pass.
    struct ShowWatch : QObject {
        int progressShown = 0;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Show && qobject_cast<QProgressDialog*>(o)) ++progressShown;
            return false;
        }
    } watch;
    FormFixture f;
    f.progressDelayMs = 60000;
    MakeBigFolder(f, 20000);
    auto form = f.Make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    qApp->installEventFilter(&watch);
    bool sawPass = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { sawPass = sawPass || form->Busy(); });
    poll.start(1);
    Drop(*form, {f.Path(QStringLiteral("big"))});
    QTRY_COMPARE(form->filesModel()->size(), size_t(20000));
    QTRY_VERIFY(!form->Busy());
    qApp->removeEventFilter(&watch);
    QVERIFY2(sawPass, "the drop ended before any event came in");
    QCOMPARE(watch.progressShown, 0);
}

void PassFeedbackTest::emptiedListsAreWritten()
{
    FormFixture f;
    const QByteArray a = QFile::encodeName(f.Write(QStringLiteral("a.doc")));
    const QByteArray offDisk = "/nonexistent-disk/b.doc";
    f.Write(QStringLiteral("polochnik.ini"), a + "\r\n" + offDisk + "\r\n");
    f.Write(QStringLiteral("polochnik.arc"), "x.doc\r\n0,00 \xCC\xE1\r\n\r\n\r\n");
    {
        auto form = f.Make();
        form->filesView()->selectAll();
        form->bDelClick();
        Child<ListView>(*form, "lvArch")->selectAll();
        form->bArchDelClick();
        QCOMPARE(form->filesModel()->size(), size_t(0));
        QCOMPARE(form->archiveModel()->size(), size_t(0));
        form->FormDestroy();
    }
    // The user's own deletion stands, the row of the disk that was not there included: nothing
    // comes back at the next start.
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), QByteArray());
    QVERIFY(QFile::exists(f.Path(QStringLiteral("polochnik.arc"))));
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")), QByteArray());
    // Rows added during the run and struck out again count as well.
    FormFixture added;
    {
        auto form = added.Make();
        form->catalogue().WMDropFiles({added.Write(QStringLiteral("c.doc"))});
        form->filesView()->selectAll();
        form->bDelClick();
        form->FormDestroy();
    }
    QVERIFY(QFile::exists(added.Path(QStringLiteral("polochnik.ini"))));
    QCOMPARE(added.Read(QStringLiteral("polochnik.ini")), QByteArray());
    QVERIFY(!QFile::exists(added.Path(QStringLiteral("polochnik.arc")))); // never had a row
}

void PassFeedbackTest::archiveFolderRefusedInItsOwnWords()
{
    FormFixture f;
    auto form = f.Make();
    form->catalogue().WMDropFiles({f.Write(QStringLiteral("a.doc"))});
    form->filesView()->selectAll();
    f.errors.clear();
    QDir().mkpath(f.Path(QStringLiteral("архив\nновый")));
    f.folderToPick = f.Path(QStringLiteral("архив\nновый"));
    auto* dialog = form->findChild<QDialog*>(QStringLiteral("fToArch"));
    Answer answer(dialog, [&] {
        dialog->findChild<QRadioButton*>(QStringLiteral("rbCopy"))->setChecked(true);
        dialog->accept();
    });
    form->bArchClick();
    QVERIFY(answer.ran);
    QCOMPARE(f.errors, QStringList{QStringLiteral("В эту папку нельзя отправить файлы: в её пути есть перевод строки.")});
    QCOMPARE(Names(*form), QStringList{QStringLiteral("a.doc")}); // nothing sent
}

void PassFeedbackTest::doubleClickBelowTheRowsRunsProperties()
{
    FormFixture f;
    const QString a = f.Write(QStringLiteral("a.doc"));
    f.Write(QStringLiteral("a.doc.txt"), "first\r\n");
    f.Write(QStringLiteral("polochnik.ini"), QFile::encodeName(a) + "\r\n");
    auto form = f.Make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QString b = f.Write(QStringLiteral("b.doc"));
    f.Write(QStringLiteral("b.doc.txt"), "second\r\n");
    form->catalogue().WMDropFiles({b}); // a drop leaves the label list as it was
    auto* labels = Child<QComboBox>(*form, "cbLabel");
    QCOMPARE(labels->count(), 1);
    ListView* view = form->filesView();
    const QPoint below(5, view->viewport()->height() - 3);
    QVERIFY(!view->indexAt(below).isValid());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, below);
    QCOMPARE(labels->count(), 2); // the properties action ran, with no row, and refilled the list
    QCOMPARE(labels->itemText(1), QStringLiteral("second"));
}

void PassFeedbackTest::searchAndSelectBringTheFirstMatchIntoView()
{
    FormFixture f;
    QByteArray catalog;
    for (int i = 0; i < 500; ++i) {
        const QString path = f.Write(QStringLiteral("f%1.doc").arg(i, 3, 10, QLatin1Char('0')));
        if (i == 430) f.Write(QStringLiteral("f430.doc.txt"), "far\r\n");
        catalog += QFile::encodeName(path) + "\r\n";
    }
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    auto form = f.Make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    ListView* view = form->filesView();
    auto shown = [&](int row) { return view->viewport()->rect().contains(view->visualRect(view->model()->index(row, 0))); };
    QVERIFY(!shown(400));
    Child<QLineEdit>(*form, "edQuickSearch")->setText(QStringLiteral("f400"));
    QVERIFY(form->filesModel()->IsSelected(400));
    QVERIFY(shown(400));
    view->scrollToTop();
    QVERIFY(!shown(430));
    auto* labels = Child<QComboBox>(*form, "cbLabel");
    labels->setCurrentIndex(labels->findText(QStringLiteral("far")));
    emit labels->activated(labels->currentIndex());
    QVERIFY(form->filesModel()->IsSelected(430));
    QVERIFY(shown(430));
}

QTEST_MAIN(PassFeedbackTest)
#include "pass_feedback_test.moc"
