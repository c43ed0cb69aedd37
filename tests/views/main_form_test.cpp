/*
 * Drives a TMainForm over a temporary folder and checks what a user would meet: rows, totals,
 * messages, and the bytes left on disk. The usual path is to write polochnik.ini and polochnik.arc
 * first, then build the form, since the lists are loaded during construction, and to call
 * FormDestroy last, which writes them back. Picks for the file dialogs go in through fixture
 * fields, and messages come out in its errors and goneTold lists, so one fixture can carry several
 * runs over the same folder. Dropped files are taken in later, from the event loop, so those tests
 * wait with QTRY macros, while button clicks and direct catalogue calls are checked at once.
 */
#include "views/drag_out.h"
#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "views/main_form.h"
#include "catalog/error.h"
#include "catalog/file_io.h"
#include "support/form_fixture.h"
#include "shell/native_path.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written as raw single bytes because the archive file is not UTF-8: a plain Cyrillic literal here
// would put other bytes into the file and break the byte-for-byte comparison in
// closingWritesBothFiles.
const QByteArray kMb = QByteArray(" \xCC\xE1");

// Reads the text on the label rather than computing a sum, so tests can tell when the line was
// last refreshed as well as what it says. An empty string means no totals were computed yet.
QString Totals(const TMainForm& form) { return form.findChild<QLabel*>(QStringLiteral("stAll"))->text(); }

// Sends a true click to the viewport, whose coordinates visualRect uses, so both the selection and
// the totals line change as they would for a user. SetSelectedFlags changes the selection without
// refreshing the totals. Call it on a shown form, when the rows have been laid out.
void ClickRow(TMainForm& form, int row, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    ListView* view = form.filesView();
    const QRect r = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, r.center());
}

} // namespace

// Qt Test runs the private slots in the order declared here, not in the order of the definitions
// below. Each slot makes its own temporary folder and its own form, so no test relies on what an
// earlier one left. A new test has to be declared here to run.
class MainFormTest : public QObject {
    Q_OBJECT
private slots:
    void controlsExistWithTheirTexts();
    void aboutTabNamesTheGuide();
    void keepsTheSmallestSizeAndAnchors();
    void startsEmptyWithoutFiles();
    void loadsCatalogFileRows();
    void rowShowsSizeDescriptionAndLabel();
    void loadsArchiveGroupsOfFour();
    void closingWritesBothFiles();
    void goneFilesToldOnceUnlessSwitchedOff();
    void rowsCheckedBehindTheWindow();
    void awayRowsRefuseWhatNeedsTheirFiles();
    void commandOnARowNotUnderCheckDoesNotWait();
    void emptyListsWriteNothing();
    void linesOnAMissingDiskAreKept();
    void unreadableCatalogFileShowsError();
    void savedListsNeverReplaceEachOther();
    void unreadableArchiveFileIsNotReplaced();
    void dropKeepsFirstRowOfEachName();
    void dropTakesFilesAndFoldersInOrder();
    void dropPassesOverWhatIsNoFile();
    void duplicatePassKeepsOrderAndSelection();
    void commandsWaitForAnAddingPass();
    void closingDuringAPassEndsItFirst();
    void progressWindowCountsAndCancels();
    void loadingCannotBeCancelled();
    void failedDropStillDropsRepeatsAndCounts();
    void dropOnSearchFieldAddsFiles();
    void rowsDraggedOutAreNotTakenBack();
    void totalsLineAfterClick();
    void totalsSumRoundedFigures();
    void addFilesButtonAddsEveryPick();
    void addFolderButtonWalksTree();
    void walkTakesNamesAsTheyAre();
};

void MainFormTest::aboutTabNamesTheGuide()
{
    // An installed program names the guide installed beside it; one run from its build folder
    // (or from anywhere else) names the guide in the sources it was built from.
    QTemporaryDir dir;
    // Nothing is created under this prefix, neither program nor guide, so the first case expects
    // the installed guide's path to follow from the program's path alone.
    const QString prefix = dir.path() + QStringLiteral("/prefix");
    const QString inSources = QString::fromUtf8(SOURCE_DIR) + QStringLiteral("/docs/guide.ru.md");
    // Two of the three cases expect this file, so its absence is reported here rather than as a
    // puzzling mismatch later.
    QVERIFY(QFileInfo(inSources).isFile());
    // The third case differs from the first by the folder name alone: "polochnik-old" begins with
    // "polochnik", so a test of the name's beginning would take it for an installed program. It
    // must fall back to the guide in the sources, as the build folder does.
    const std::pair<QString, QString> cases[] = {
        {prefix + QStringLiteral("/lib/polochnik/polochnik"), prefix + QStringLiteral("/share/doc/polochnik/guide.ru.md")},
        {dir.path() + QStringLiteral("/build/polochnik"), inSources},
        {prefix + QStringLiteral("/lib/polochnik-old/polochnik"), inSources},
    };
    for (const auto& [program, guide] : cases) {
        TMainForm::Options o;
        o.programPath = program;
        QStringList errors;
        o.showError = [&](const QString& text) { errors << text; };
        // Messages about gone files land in the same list as errors, so the one comparison at the
        // end of the loop shows that neither kind was raised.
        o.tellGoneFiles = [&](const QString& text) {
            errors << text;
            return true;
        };
        TMainForm form(o);
        QWidget* about = form.findChild<QWidget*>(QStringLiteral("tshAbout"));
        auto* caption = form.findChild<QLabel*>(QStringLiteral("lbGuide"));
        auto* field = form.findChild<QLineEdit*>(QStringLiteral("edGuide"));
        QVERIFY(caption && field);
        QVERIFY(about->isAncestorOf(caption) && about->isAncestorOf(field));
        // The form is not shown here and the About tab is not the current one, so isVisible would
        // be false for both widgets. isVisibleTo asks whether they would appear once the page
        // itself does.
        QVERIFY(caption->isVisibleTo(about) && field->isVisibleTo(about));
        QCOMPARE(caption->text(), QStringLiteral("Руководство пользователя:"));
        QCOMPARE(field->text(), guide);
        QCOMPARE(field->toolTip(), guide);
        QVERIFY(field->isReadOnly());
        QCOMPARE(field->accessibleName(), QStringLiteral("Руководство пользователя"));
        QCOMPARE(errors, QStringList());
    }
}

void MainFormTest::controlsExistWithTheirTexts()
{
    FormFixture f;
    auto form = f.Make();
    QCOMPARE(form->windowTitle(), QStringLiteral("Полочник - версия 1.0"));
    auto* tabs = form->findChild<QTabWidget*>(QStringLiteral("pcMain"));
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 4);
    const QStringList captions = {QStringLiteral("Файлы"), QStringLiteral("Статистика"), QStringLiteral("Архив"),
                                  QStringLiteral("О программе")};
    const QStringList pages = {QStringLiteral("Files"), QStringLiteral("tshStat"), QStringLiteral("tshArchive"),
                               QStringLiteral("tshAbout")};
    // Captions and object names are checked by position, since other code and tests pick pages by
    // index: totalsLineAfterClick, for one, opens the Archive page as index 2.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(tabs->tabText(i), captions[i]);
        QCOMPARE(tabs->widget(i)->objectName(), pages[i]);
    }
    QCOMPARE(tabs->currentIndex(), 0);
    const std::pair<const char*, QString> buttons[] = {
        {"bDel", QStringLiteral("Вычеркнуть")},      {"bOptions", QStringLiteral("Свойства")},
        {"bAddFiles", QStringLiteral("Добавить файлы")}, {"bAddFolder", QStringLiteral("Добавить папку")},
        {"bArch", QStringLiteral("В архив...")},     {"bArchDel", QStringLiteral("Вычеркнуть")},
        {"bArchProp", QStringLiteral("Свойства")},
    };
    for (const auto& [name, text] : buttons) {
        auto* b = form->findChild<QPushButton*>(QString::fromLatin1(name));
        QVERIFY2(b, name);
        QCOMPARE(b->text(), text);
    }
    for (const char* name : {"lvFiles", "lvLabels", "lvArch", "stAll", "gb", "edQuickSearch", "cbQSFileName",
                             "cbQSPath", "cbQSDesc", "gbQuickSelect", "lbQSLabel", "cbLabel", "pAbout", "iAbout"})
        QVERIFY2(form->findChild<QWidget*>(QString::fromLatin1(name)), name);
    auto* picture = form->findChild<QLabel*>(QStringLiteral("iAbout"));
    QCOMPARE(picture->pixmap().size(), QSize(400, 300));
    QCOMPARE(form->windowIcon().availableSizes(),
             (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
    // Keyboard order of the Files tab.
    QStringList order;
    // Walks Qt's focus ring from the file list, passing over widgets that take no focus, such as
    // plain labels. The loop count of 10 has to match the length of the expected list: a control
    // added to the tab order needs both changed.
    QWidget* w = form->findChild<QWidget*>(QStringLiteral("lvFiles"));
    for (int i = 0; i < 10; ++i) {
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
        order << w->objectName();
    }
    QCOMPARE(order, (QStringList{"bDel", "bOptions", "bAddFiles", "bAddFolder", "edQuickSearch", "cbQSFileName",
                                 "cbQSPath", "cbQSDesc", "cbLabel", "bArch"}));
    auto* files = form->findChild<ListView*>(QStringLiteral("lvFiles"));
    QCOMPARE(files->model()->columnCount(), 5);
    QCOMPARE(files->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Путь"));
    QCOMPARE(files->tag, -1);
    // Screen readers find each control by its caption or, without one, by its role.
    const std::pair<const char*, QString> spoken[] = {
        {"lvFiles", QStringLiteral("Список файлов")}, {"edQuickSearch", QStringLiteral("Строка поиска")},
        {"lvArch", QStringLiteral("Список архива")},  {"bDel", QStringLiteral("Вычеркнуть")},
        {"cbQSPath", QStringLiteral("Путь")},          {"gbQuickSelect", QStringLiteral("Быстрое выделение")},
        {"cbLabel", QStringLiteral("Метка")},
    };
    for (const auto& [name, text] : spoken) QCOMPARE(form->findChild<QWidget*>(QString::fromLatin1(name))->accessibleName(), text);
    // Catches a control added later without an accessible name. Widgets without an object name are
    // passed over, as those are usually the inner parts of Qt's own controls; the failure message
    // gives the name of the control at fault.
    for (QWidget* w : form->findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus && !w->objectName().isEmpty())
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
}

void MainFormTest::keepsTheSmallestSizeAndAnchors()
{
    FormFixture f;
    auto form = f.Make();
    form->show();
    // Geometry is settled once the window is exposed. Rectangles taken earlier could be those from
    // before the layout, and the differences below would then be wrong.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->minimumSize(), QSize(378, 405));
    auto* list = form->findChild<QWidget*>(QStringLiteral("lvFiles"));
    auto* del = form->findChild<QWidget*>(QStringLiteral("bDel"));
    auto* totals = form->findChild<QWidget*>(QStringLiteral("stAll"));
    const QRect list0 = list->geometry(), del0 = del->geometry(), totals0 = totals->geometry();
    form->resize(form->width() + 100, form->height() + 50);
    // The resize reaches the children through events, so the first comparison waits for it and the
    // rest can follow at once. The list must grow by 100 and 50, the button must move down 50 and
    // keep its size, and the totals line must widen by 100 and move down 50.
    QTRY_COMPARE(list->width(), list0.width() + 100);
    QCOMPARE(list->height(), list0.height() + 50);
    QCOMPARE(del->geometry(), del0.translated(0, 50));
    QCOMPARE(totals->width(), totals0.width() + 100);
    QCOMPARE(totals->y(), totals0.y() + 50);
    // Columns share the inner width; the first takes the odd pixel.
    auto* view = static_cast<ListView*>(list);
    // Integer division leaves 0 to 4 pixels over among the five columns. With an inner width of
    // 373, the second column is 373 / 5 = 74 wide and the first 74 + 3 = 77, so the columns fill
    // the width exactly.
    const int inner = view->viewport()->width();
    QCOMPARE(view->columnWidth(1), inner / 5);
    QCOMPARE(view->columnWidth(0), inner / 5 + inner % 5);
}

void MainFormTest::startsEmptyWithoutFiles()
{
    FormFixture f;
    auto form = f.Make();
    QCOMPARE(form->filesModel()->size(), size_t(0));
    QCOMPARE(form->archiveModel()->size(), size_t(0));
    QCOMPARE(Totals(*form), QString()); // blank, not a zero total
    QVERIFY(f.errors.isEmpty());
}

void MainFormTest::loadsCatalogFileRows()
{
    FormFixture f;
    const QByteArray a = QFile::encodeName(f.Write(QStringLiteral("d/a.doc")));
    const QByteArray b = QFile::encodeName(f.Write(QStringLiteral("d/b.doc")));
    f.Write(QStringLiteral("d/notes.TXT"));
    const QByteArray notes = QFile::encodeName(f.Path(QStringLiteral("d/notes.TXT")));
    const QByteArray missing = QFile::encodeName(f.Path(QStringLiteral("d/gone.doc")));
    // Six lines ended in three ways: CR LF, LF alone and CR alone. notes.TXT gives no row, the
    // extension being matched in either case; gone.doc gives none, its folder being there without
    // it; nor does the last line, which starts with a NUL byte. The second a.doc stays, as loading
    // makes no duplicate pass. The NUL needs its length given, or the array would be empty.
    f.Write(QStringLiteral("polochnik.ini"), a + "\r\n" + notes + "\n" + missing + "\r" + b + "\r\n" + a + "\n" +
                                                 QByteArray("\0", 1) + b + "\r\n");
    auto form = f.Make();
    QCOMPARE(Names(*form), (QStringList{"a.doc", "b.doc", "a.doc"}));
    QCOMPARE(shell::FromCp1251(form->filesModel()->row(0).folder), f.Path(QStringLiteral("d/")));
    // With rows loaded the line shows a total even when it is zero, unlike the blank line of
    // startsEmptyWithoutFiles.
    QCOMPARE(Totals(*form), QStringLiteral("Всего: 0,00 Мб"));
    QVERIFY(f.errors.isEmpty());
}

void MainFormTest::rowShowsSizeDescriptionAndLabel()
{
    FormFixture f;
    // 131072 bytes are 131072 / 1048576 = 0.125 megabytes, which the size column must round up to
    // 0,13.
    const QString big = f.Write(QStringLiteral("Фото.jpg"), QByteArray(131072, 'x'));
    // The description file is the full file name with .txt added. Its first line becomes the label
    // and the later lines the description, joined by commas with quotes around an item that has a
    // space: "one two",three. The text is in Windows-1251, like the catalog file.
    f.Write(QStringLiteral("Фото.jpg.txt"), "\xCC\xE5\xF2\xEA\xE0\r\none two\r\nthree");
    const QString plain = f.Write(QStringLiteral("plain.doc"));
    // The catalog file holds Windows-1251 paths.
    const std::string lines = *shell::ToCp1251(big + "\r\n" + plain + "\r\n");
    f.Write(QStringLiteral("polochnik.ini"), QByteArray::fromStdString(lines));
    auto form = f.Make();
    QCOMPARE(form->filesModel()->size(), size_t(2));
    const QAbstractItemModel* m = form->filesModel();
    QCOMPARE(m->index(0, 0).data().toString(), QStringLiteral("Фото.jpg"));
    QCOMPARE(m->index(0, 1).data().toString(), QStringLiteral("0,13 Мб"));
    QCOMPARE(m->index(0, 2).data().toString(), f.dir.path() + "/");
    QCOMPARE(m->index(0, 3).data().toString(), QStringLiteral("\"one two\",three"));
    QCOMPARE(m->index(0, 4).data().toString(), QStringLiteral("Метка"));
    QCOMPARE(m->index(1, 3).data().toString(), QString());
    QCOMPARE(m->index(1, 4).data().toString(), QString());
}

void MainFormTest::loadsArchiveGroupsOfFour()
{
    FormFixture f;
    // Entries are groups of four lines: name, size, description, label. The empty fourth line is
    // the first entry's empty label, not a separator; skipping it would shift all that follows.
    // Nine lines make two entries, and the ninth, an incomplete group, is left out.
    f.Write(QStringLiteral("polochnik.arc"), "a.doc\r\n1,00" + kMb + "\r\n\"x y\"\r\n\r\nb.doc\r\n2,50" + kMb +
                                                 "\r\nd\r\nl\r\nstray\r\n");
    auto form = f.Make();
    QCOMPARE(form->archiveModel()->size(), size_t(2));
    QCOMPARE(form->archiveModel()->index(1, 3).data().toString(), QStringLiteral("l"));
    QCOMPARE(form->archiveModel()->index(0, 3).data().toString(), QString());
    QCOMPARE(Totals(*form), QStringLiteral("Всего: 0,00 Мб")); // only an archive file: computed once
}

// Rows whose files were gone at start are told once the window shows, once a run; "Больше не
// показывать" in the message is kept for the next runs.
void MainFormTest::goneFilesToldOnceUnlessSwitchedOff()
{
    FormFixture f;
    const QString here = f.Write(QStringLiteral("d/here.doc"));
    // here.doc keeps the folder d in existence, which is what makes the other file count as gone.
    // Were the folder missing too, its row would be kept as one on an absent disk, and nothing
    // would be told.
    auto catalogWith = [&](const QString& gone) {
        f.Write(QStringLiteral("polochnik.ini"), (here + QStringLiteral("\r\n") + f.Path(gone) + QStringLiteral("\r\n")).toUtf8());
    };
    // One whole run of the program, from loading to FormDestroy. The fixture outlives it, so
    // goneTold adds up over the three runs and anything kept in the folder reaches the next one;
    // that is why the count is compared with its value at the start of the run.
    auto run = [&] {
        auto form = f.Make();
        const qsizetype before = f.goneTold.size();
        QTest::qWait(20);
        QCOMPARE(f.goneTold.size(), before); // not before the window shows
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTest::qWait(50);
        form->hide();
        form->show(); // shown again: not told again
        QTest::qWait(50);
        form->close();
        form->FormDestroy();
    };
    catalogWith(QStringLiteral("d/gone.doc"));
    run();
    QCOMPARE(f.goneTold, QStringList{QStringLiteral("Файлов больше нет на диске: 1 — их строки убраны из списка:\n") +
                                     f.Path(QStringLiteral("d/gone.doc"))});
    // Ticked in the message: said this time, never after.
    catalogWith(QStringLiteral("d/other.doc"));
    f.goneNeverAgain = true;
    run();
    QCOMPARE(f.goneTold.size(), 2);
    QVERIFY(f.goneTold[1].endsWith(f.Path(QStringLiteral("d/other.doc"))));
    catalogWith(QStringLiteral("d/third.doc"));
    run();
    QCOMPARE(f.goneTold.size(), 2);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
}

// Started from the rows the last run left: the window has them at once and says how far the
// check against the disk is; commands that change files wait for it; what it found gone is told
// once it has ended, and a file changed meanwhile shows the disk's texts.
void MainFormTest::rowsCheckedBehindTheWindow()
{
    FormFixture f;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    const QString b = f.Write(QStringLiteral("d/b.doc"));
    f.Write(QStringLiteral("polochnik.ini"), QFile::encodeName(a) + "\r\n" + QFile::encodeName(b) + "\r\n");
    {
        // A run that ends properly leaves the state the next one starts from. Without it the
        // second Make would look at the files while loading, b.doc would never appear as a row,
        // and there would be no check in progress to test.
        auto form = f.Make();
        form->FormDestroy();
    }
    // The disk changes between the two runs, one file removed and the other given a description,
    // so the rows shown at first are out of date in two ways and the check has both to put right.
    QVERIFY(QFile::remove(b));
    f.Write(QStringLiteral("d/a.doc.txt"), "\xCC\xE5\xF2\xEA\xE0\r\n\xED\xEE\xE2\xEE\xE5"); // "Метка", "новое"
    auto form = f.Make();
    // Nothing has waited on the event loop since Make, so the old rows are still shown, b.doc
    // among them although its file is gone, and the count stands at 0 of 2.
    QVERIFY(form->catalogue().Checking());
    QCOMPARE(Names(*form), (QStringList{"a.doc", "b.doc"}));
    auto* line = form->findChild<QLabel*>(QStringLiteral("stCheck"));
    QVERIFY(line);
    QCOMPARE(line->text(), QStringLiteral("Проверка: 0 из 2"));
    QVERIFY(!line->isHidden());
    // One flag per row, in row order: a.doc is selected, a row the check has still to look at.
    form->filesView()->SetSelectedFlags({1, 0});
    {
        NoModalDialog none; // a command that does not wait opens its dialog: closed, and the test fails
        form->bOptionsClick();
        form->bArchClick();
        QCOMPARE(none.shown, QStringList());
    }
    const QString waits = QStringLiteral("Список ещё сверяется с диском (Проверка: 0 из 2). Свойства и отправку в архив "
                                         "можно будет выполнить, когда проверка закончится.");
    QCOMPARE(f.errors, (QStringList{waits, waits}));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Waiting here runs the event loop, which lets the check finish. The progress line must then
    // be hidden, b.doc's row gone, and a.doc's label and description read afresh.
    QTRY_VERIFY(!form->catalogue().Checking());
    QVERIFY(line->isHidden());
    QCOMPARE(Names(*form), QStringList{"a.doc"});
    QCOMPARE(form->filesModel()->index(0, 3).data().toString(), QStringLiteral("новое"));
    QCOMPARE(form->filesModel()->index(0, 4).data().toString(), QStringLiteral("Метка"));
    QTRY_COMPARE(f.goneTold, QStringList{QStringLiteral("Файлов больше нет на диске: 1 — их строки убраны из списка:\n") + b});
    // Still the two refusals from before: the gone file was told through goneTold, not as an
    // error.
    QCOMPARE(f.errors.size(), 2);
}

// The check behind the window holds up only commands on the rows it has still to look at: a row
// added since is properties-ready at once.
void MainFormTest::commandOnARowNotUnderCheckDoesNotWait()
{
    FormFixture f;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    f.Write(QStringLiteral("polochnik.ini"), QFile::encodeName(a) + "\r\n");
    {
        auto form = f.Make();
        form->FormDestroy();
    }
    auto form = f.Make();
    QVERIFY(form->catalogue().Checking());
    // AddFile looks at the file as it is now, so this row needs no further check even though the
    // check begun at start goes on.
    form->catalogue().AddFile(*shell::PathFromQString(f.Write(QStringLiteral("d/new.doc"))));
    QCOMPARE(Names(*form), (QStringList{"a.doc", "new.doc"}));
    QVERIFY(form->catalogue().Checking());
    form->filesView()->SetSelectedFlags({0, 1});
    {
        NoModalDialog opened;
        form->bOptionsClick();
        QCOMPARE(opened.shown, QStringList{"fOptions"});
    }
    QCOMPARE(f.errors, QStringList());
    // Both rows selected: a single row still under check is enough to hold up the command for the
    // whole selection, and no dialog opens even for new.doc.
    form->filesView()->SetSelectedFlags({1, 1});
    {
        NoModalDialog opened;
        form->bOptionsClick();
        QCOMPARE(opened.shown, QStringList());
    }
    QCOMPARE(f.errors.size(), 1); // the checked row still waits
}

// A row whose disk is away stays, greyed and marked; what needs its file refuses it, naming the
// folder; striking it out works. When the disk comes back its rows become ordinary again, and a
// file no longer on it is told gone.
void MainFormTest::awayRowsRefuseWhatNeedsTheirFiles()
{
    FormFixture f;
    const QString a = f.Write(QStringLiteral("d/a.doc"));
    QByteArray catalog;
    // The usb folder is never created, and a path whose folder is missing counts as being on an
    // absent disk. The three rows therefore stay, while a file missing from an existing folder
    // would lose its row.
    for (const char* away : {"usb/b.jpg", "usb/c.jpg", "usb/d.jpg"})
        catalog += QFile::encodeName(f.Path(QString::fromLatin1(away))) + "\r\n";
    f.Write(QStringLiteral("polochnik.ini"), catalog + QFile::encodeName(a) + "\r\n");
    auto form = f.Make();
    QCOMPARE(Names(*form), (QStringList{"b.jpg", "c.jpg", "d.jpg", "a.doc"}));
    const FilesModel& m = *form->filesModel();
    QCOMPARE(m.index(0, 2).data().toString(), f.Path(QStringLiteral("usb/")) + QStringLiteral(" — нет диска"));
    QVERIFY(m.index(0, 0).data(SelectableRowsModel::kUnreachableRole).toBool());
    QVERIFY(!m.index(3, 0).data(SelectableRowsModel::kUnreachableRole).toBool());
    const struct {
        const char* name;
        std::function<void()> command;
        QString what;
    } cases[] = {
        {"properties", [&] { form->bOptionsClick(); }, QStringLiteral("изменить свойства")},
        {"send", [&] { form->bArchClick(); }, QStringLiteral("отправить в архив")},
        {"open", [&] { form->OpenSelectedFiles(); }, QStringLiteral("открыть")},
        {"show in its folder", [&] { form->ShowSelectedInFolder(); }, QStringLiteral("показать в папке")},
    };
    // Two absent rows and one ordinary row. Each command must refuse the selection as a whole
    // instead of working on a.doc alone, and its message must name the shared folder once, not
    // once for each row.
    form->filesView()->SetSelectedFlags({1, 1, 0, 1});
    for (const auto& c : cases) {
        f.errors.clear();
        NoModalDialog none; // a command that does not refuse opens its dialog: closed, and the test fails
        c.command();
        QVERIFY2(none.shown.isEmpty(), c.name);
        QVERIFY2(f.errors == QStringList{QStringLiteral("Нельзя %1: папка недоступна (диск не подключён):\n").arg(c.what) +
                                         f.Path(QStringLiteral("usb/"))},
                 c.name);
    }
    // Selects d.jpg. Striking out removes a row and needs no file, so it works with the disk away;
    // it also keeps d.jpg out of the gone-files message expected below.
    form->filesView()->SetSelectedFlags({0, 0, 1, 0});
    form->bDelClick();
    QCOMPARE(Names(*form), (QStringList{"b.jpg", "c.jpg", "a.doc"}));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTest::qWait(20);
    QCOMPARE(f.goneTold, QStringList());
    // Creating usb with b.jpg alone brings the disk back without c.jpg, which now counts as gone,
    // its folder being there. The two-megabyte content shows that the size is read anew: 2 *
    // 1048576 bytes give 2,00.
    f.Write(QStringLiteral("usb/b.jpg"), QByteArray(2 * 1048576, 'x'));
    // Called directly, since the test mounts no real disk; the rows are looked at again after
    // this, so the message is waited for.
    form->catalogue().MountsChanged();
    QTRY_COMPARE(f.goneTold, QStringList{QStringLiteral("Файлов больше нет на диске: 1 — их строки убраны из списка:\n") +
                                         f.Path(QStringLiteral("usb/c.jpg"))});
    QCOMPARE(Names(*form), (QStringList{"b.jpg", "a.doc"}));
    QVERIFY(!m.Unreachable(0));
    QCOMPARE(m.index(0, 1).data().toString(), QStringLiteral("2,00 Мб"));
    QCOMPARE(m.index(0, 2).data().toString(), f.Path(QStringLiteral("usb/")));
}

void MainFormTest::closingWritesBothFiles()
{
    FormFixture f;
    const QByteArray a = QFile::encodeName(f.Write(QStringLiteral("a.doc")));
    const QByteArray b = QFile::encodeName(f.Write(QStringLiteral("b.doc")));
    // Mixed line ends, a repeated path and no end on the last line. The file written back must
    // have CR LF after each path, with the order and the repeat unchanged.
    f.Write(QStringLiteral("polochnik.ini"), b + "\n" + a + "\r" + b);
    const QByteArray archive = "a.doc\r\n1,00" + kMb + "\r\n\"x y\",z\r\n\r\nb.doc\r\n2,50" + kMb + "\r\nd\r\nl\r\n";
    f.Write(QStringLiteral("polochnik.arc"), archive + "stray");
    QStringList temporaries; // the writer's own temporary names, through its test hook
    {
        auto form = f.Make();
        // The hook is global and captures a local list by reference. It is set just around the
        // first FormDestroy, so files written at start are not counted, and cleared right after,
        // since later writes would otherwise call into a list that no longer exists.
        catalog::SetFileIoHook([&](catalog::FileIoStep step, const std::string& path) {
            if (step == catalog::FileIoStep::Temporary) temporaries << QFile::decodeName(QByteArray::fromStdString(path));
        });
        form->FormDestroy();
        catalog::SetFileIoHook(nullptr);
        // Runs once: a row added after it reaches no file.
        form->catalogue().AddFile(*shell::PathFromQString(f.Write(QStringLiteral("late.doc"))));
        form->FormDestroy();
    }
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), b + "\r\n" + a + "\r\n" + b + "\r\n");
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")), archive);
    // Each file went through a temporary of its own beside it, and none is left.
    QCOMPARE(temporaries.size(), 3);
    // First the journal beside the program's state file, saying which files the end is about to
    // write (the state file itself was written at the start, this list being short); then the two,
    // the archive file first (a kill between them then loses no entry).
    QVERIFY2(temporaries[0].startsWith(f.Path(QStringLiteral(".polochnik.journal.~"))), qPrintable(temporaries[0]));
    QVERIFY2(temporaries[1].startsWith(f.Path(QStringLiteral(".polochnik.arc.~"))), qPrintable(temporaries[1]));
    QVERIFY2(temporaries[2].startsWith(f.Path(QStringLiteral(".polochnik.ini.~"))), qPrintable(temporaries[2]));
    // exists follows links and is false for a link that leads nowhere, so isSymLink is asked as
    // well to be sure the name is truly unused.
    for (const QString& temporary : temporaries) QVERIFY(!QFileInfo(temporary).exists() && !QFileInfo(temporary).isSymLink());
}

void MainFormTest::emptyListsWriteNothing()
{
    FormFixture f;
    // Each file has content that yields no rows: one path of a gone file, and two lines where an
    // entry takes four. Writing the empty lists back would wipe both, so they must stay byte for
    // byte as they were.
    f.Write(QStringLiteral("polochnik.ini"), f.Path(QStringLiteral("gone.doc")).toUtf8() + "\r\n");
    f.Write(QStringLiteral("polochnik.arc"), "one\r\ntwo\r\n");
    {
        auto form = f.Make();
        QCOMPARE(form->filesModel()->size(), size_t(0));
        QCOMPARE(form->archiveModel()->size(), size_t(0));
        form->FormDestroy();
    }
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), f.Path(QStringLiteral("gone.doc")).toUtf8() + "\r\n");
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")), QByteArray("one\r\ntwo\r\n"));
    // The same rule for a folder without lists: a run that ends empty must not create the files
    // either.
    FormFixture none;
    {
        auto form = none.Make();
        form->FormDestroy();
    }
    QVERIFY(!QFile::exists(none.Path(QStringLiteral("polochnik.ini"))));
    QVERIFY(!QFile::exists(none.Path(QStringLiteral("polochnik.arc"))));
}

void MainFormTest::linesOnAMissingDiskAreKept()
{
    FormFixture f;
    const QByteArray here = QFile::encodeName(f.Write(QStringLiteral("here/a.doc")));
    const QByteArray gone = QFile::encodeName(f.Path(QStringLiteral("here/gone.doc")));
    const QByteArray away = QFile::encodeName(f.Path(QStringLiteral("usb/photos/b.jpg")));
    const QByteArray awayText = QFile::encodeName(f.Path(QStringLiteral("usb/notes.txt")));
    // Four lines, two of them kept. b.jpg stays because its folder is missing; gone.doc goes
    // because its folder exists without it; notes.txt goes although its folder is missing too,
    // since a .txt file is never given a row.
    f.Write(QStringLiteral("polochnik.ini"), away + "\r\n" + here + "\r\n" + gone + "\r\n" + awayText + "\r\n");
    {
        auto form = f.Make();
        QCOMPARE(Names(*form), (QStringList{"b.jpg", "a.doc"}));
        form->FormDestroy();
    }
    // The rows in their order, the one whose folder was not there among them; a file gone from
    // a folder that is there is dropped, and so is what could never be an entry.
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), away + "\r\n" + here + "\r\n");
}

void MainFormTest::unreadableCatalogFileShowsError()
{
    FormFixture f;
    // A directory under the file's name cannot be read as a file even by root, whom permission
    // bits would not stop.
    QDir().mkpath(f.Path(QStringLiteral("polochnik.ini")));
    f.Write(QStringLiteral("polochnik.arc"), "a\r\nb\r\nc\r\nd\r\n");
    auto form = f.Make();
    ShowStartMessages(*form);
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors[0].startsWith(QStringLiteral("Cannot open file \"") + f.Path(QStringLiteral("polochnik.ini")) +
                                    QStringLiteral("\". ")),
             qPrintable(f.errors[0]));
    // Exactly one full stop at the end, whatever the reason text ends with;
    // failedDropStillDropsRepeatsAndCounts shows the other side, where "Out of memory" gains its
    // stop.
    QVERIFY(f.errors[0].endsWith(QLatin1Char('.')));
    QVERIFY(!f.errors[0].endsWith(QStringLiteral("..")));
    QCOMPARE(form->archiveModel()->size(), size_t(1)); // the archive still loads
    // A catalog file that could not be read is not replaced at the end: this run's rows go
    // beside it, and the user is told where.
    QString dummy = f.Write(QStringLiteral("x.doc"));
    // An empty list writes nothing, so a row is needed here for the end of the run to have
    // something to save.
    form->catalogue().AddFile(*shell::PathFromQString(dummy));
    form->FormDestroy();
    QCOMPARE(f.errors.size(), 2);
    QCOMPARE(f.errors[1], QStringLiteral("Файл \"%1\" не удалось прочитать при запуске, и он оставлен как есть. "
                                         "Список этого сеанса записан в \"%1.saved\".")
                              .arg(f.Path(QStringLiteral("polochnik.ini"))));
    QVERIFY(QFileInfo(f.Path(QStringLiteral("polochnik.ini"))).isDir());
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini.saved")), QFile::encodeName(dummy) + "\r\n");
}

// Each run with a catalog file it could not read keeps its list under a name of its own: an
// earlier run's list, or anything else at the next name (a link that leads nowhere), stays as
// it is, and the message names the file written.
void MainFormTest::savedListsNeverReplaceEachOther()
{
    FormFixture f;
    QDir().mkpath(f.Path(QStringLiteral("polochnik.ini")));
    const QString ini = f.Path(QStringLiteral("polochnik.ini"));
    // The link leads nowhere, so a plain existence check would take .saved.3 for a free name, and
    // writing through it would create the file "nowhere". The checks after the loop make sure that
    // the link is unchanged and its target still absent.
    QVERIFY(QFile::link(f.Path(QStringLiteral("nowhere")), ini + QStringLiteral(".saved.3")));
    QStringList saved;
    for (int run = 1; run <= 3; ++run) {
        f.errors.clear();
        const QString file = f.Write(QStringLiteral("run%1.doc").arg(run));
        auto form = f.Make();
        ShowStartMessages(*form);
        form->catalogue().AddFile(*shell::PathFromQString(file));
        form->FormDestroy();
        // Run 1 takes .saved and run 2 takes .saved.2. Run 3 finds .saved.3 held by the link and
        // has to go on to .saved.4.
        const QString name = ini + (run == 1 ? QStringLiteral(".saved") : run == 2 ? QStringLiteral(".saved.2")
                                                                                   : QStringLiteral(".saved.4"));
        QCOMPARE(f.errors.size(), 2);
        QCOMPARE(f.errors[1], QStringLiteral("Файл \"%1\" не удалось прочитать при запуске, и он оставлен как есть. "
                                             "Список этого сеанса записан в \"%2\".")
                                  .arg(ini, name));
        saved << name;
        // After each run the earlier lists are read again as well: list number n must hold the one
        // path of run n, so a list overwritten or added to by a later run fails here.
        for (int earlier = 0; earlier < saved.size(); ++earlier) {
            QFile list(saved[earlier]);
            QVERIFY(list.open(QIODevice::ReadOnly));
            QCOMPARE(list.readAll(), QFile::encodeName(f.Path(QStringLiteral("run%1.doc").arg(earlier + 1))) + "\r\n");
        }
    }
    QCOMPARE(QFileInfo(ini + QStringLiteral(".saved.3")).symLinkTarget(), f.Path(QStringLiteral("nowhere")));
    QVERIFY(!QFileInfo::exists(f.Path(QStringLiteral("nowhere"))));
}

// An archive file that is there but that this user may not read (only write) is never replaced
// by the run's list: the list goes beside it, and the user is told. As root, the window runs as
// nobody for the time (root reads every file).
void MainFormTest::unreadableArchiveFileIsNotReplaced()
{
    FormFixture f;
    const QByteArray archive = "a\r\nb\r\nc\r\nd\r\n";
    const QString arc = f.Write(QStringLiteral("polochnik.arc"), archive);
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    // The folder must belong to nobody so that the window can create the .saved file in it, and
    // the archive file must too, so that its owner bits are the ones that apply.
    if (root) {
        QVERIFY(::chown(QFile::encodeName(f.dir.path()).constData(), kNobody, kNobody) == 0);
        QVERIFY(::chown(QFile::encodeName(arc).constData(), kNobody, kNobody) == 0);
    }
    // Mode 0200 lets the owner write but not read. This is the case where an attempt to write
    // would succeed and lose the old list, so the failed read has to be remembered until the end
    // of the run.
    QVERIFY(::chmod(QFile::encodeName(arc).constData(), 0200) == 0);
    // Changes the effective ids for a scope. The group goes first, as a process that has given up
    // root may no longer change it, and on the way back the user goes first for the same reason.
    // The real ids stay root's, which is what makes the return possible. For an ordinary user it
    // does nothing, and on is false.
    struct As {
        bool on;
        explicit As(bool nobody) : on(nobody && ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0) {}
        ~As()
        {
            // Ends the whole test program: tests run after this one under the wrong user would
            // fail for reasons of their own.
            if (on && (::seteuid(0) != 0 || ::setegid(0) != 0)) qFatal("cannot become root again");
        }
    };
    {
        As nobody(root);
        QCOMPARE(nobody.on, root);
        // Declared after nobody, so it is destroyed before it: the form lives its whole life under
        // the changed user.
        auto form = f.Make();
        ShowStartMessages(*form);
        QCOMPARE(f.errors.size(), 1);
        QVERIFY2(f.errors[0].startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(arc)), qPrintable(f.errors[0]));
        QCOMPARE(form->archiveModel()->size(), size_t(0));
        // Gives this run a list to save, as an empty archive would write nothing. The empty third
        // field has to appear as an empty line in the saved file.
        form->archiveModel()->Append({catalog::ArchiveEntry{"new.doc", "1,00", "", "l"}});
        form->FormDestroy();
    }
    QCOMPARE(f.errors.size(), 2);
    QCOMPARE(f.errors[1], QStringLiteral("Файл \"%1\" не удалось прочитать при запуске, и он оставлен как есть. "
                                         "Список этого сеанса записан в \"%1.saved\".")
                              .arg(arc));
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")), archive);
    // The owner bits are still write without read, so the file was left in place and not exchanged
    // for a new one with ordinary permissions.
    QCOMPARE(QFileInfo(arc).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner), QFileDevice::WriteOwner);
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc.saved")), QByteArray("new.doc\r\n1,00\r\n\r\nl\r\n"));
}

void MainFormTest::dropKeepsFirstRowOfEachName()
{
    FormFixture f;
    f.Write(QStringLiteral("one/readme.doc"));
    f.Write(QStringLiteral("one/a.doc"));
    f.Write(QStringLiteral("two/readme.doc"));
    f.Write(QStringLiteral("two/Readme.doc"));
    auto form = f.Make();
    Drop(*form, {f.Path(QStringLiteral("one")), f.Path(QStringLiteral("two"))});
    // The folders are taken in the order dropped, so readme.doc from "one" comes first and the one
    // from "two" is the repeat that goes. Readme.doc stays because names are compared with their
    // case.
    QTRY_COMPARE(Names(*form), (QStringList{"a.doc", "readme.doc", "Readme.doc"}));
    QCOMPARE(shell::FromCp1251(form->filesModel()->row(1).folder), f.Path(QStringLiteral("one/")));
    QVERIFY(QFile::exists(f.Path(QStringLiteral("two/readme.doc")))); // rows only, never files
    QCOMPARE(Totals(*form), QStringLiteral("Всего: 0,00 Мб"));
}

void MainFormTest::dropTakesFilesAndFoldersInOrder()
{
    FormFixture f;
    const QString single = f.Write(QStringLiteral("z.doc"));
    f.Write(QStringLiteral("dir/b.doc"));
    f.Write(QStringLiteral("dir/sub/c.doc"));
    f.Write(QStringLiteral("dir/A.doc"));
    f.Write(QStringLiteral("dir/.hidden/x.doc"));
    f.Write(QStringLiteral("dir/.profile"));
    auto form = f.Make();
    // Rows of the previous run with names that repeat: the duplicate pass keeps the earlier ones.
    Drop(*form, {single, f.Path(QStringLiteral("dir/"))});
    // Within a folder its own files come before those of its subfolders, so c.doc is last. A
    // hidden file is taken, while a hidden folder is not entered, so x.doc is absent. The folder
    // was dropped with a slash at its end, and the row's folder must still end in just one.
    QTRY_COMPARE(Names(*form), (QStringList{"z.doc", ".profile", "A.doc", "b.doc", "c.doc"}));
    QCOMPARE(shell::FromCp1251(form->filesModel()->row(1).folder), f.Path(QStringLiteral("dir/")));
}

void MainFormTest::dropPassesOverWhatIsNoFile()
{
    FormFixture f;
    const QString ok = f.Write(QStringLiteral("ok.doc"));
    const QString text = f.Write(QStringLiteral("notes.Txt"));
    const QString fifo = f.Path(QStringLiteral("pipe"));
    // Two FIFOs, one without an extension and one named like a document, so they must be
    // recognised by their type and not by name.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    f.Write(QStringLiteral("ok.doc.txt"), "label");
    QCOMPARE(::mkfifo(QFile::encodeName(f.Path(QStringLiteral("pipe.doc"))).constData(), 0600), 0);
    // The catalog file holds one path to a line, so a name with a line break in it would be read
    // back as two paths.
    const QString broken = f.Write(QStringLiteral("line\nbreak.doc"));
    // A description file that is a FIFO is passed over, never opened (that would hang).
    const QString piped = f.Write(QStringLiteral("piped.doc"));
    QCOMPARE(::mkfifo(QFile::encodeName(piped + ".txt").constData(), 0600), 0);
    auto form = f.Make();
    Drop(*form, {f.Path(QStringLiteral("missing.doc")), text, fifo, broken, f.Path(QStringLiteral("pipe.doc")), ok,
                 piped});
    QTRY_COMPARE(Names(*form), (QStringList{"ok.doc", "piped.doc"}));
    QCOMPARE(form->filesModel()->row(0).label, std::string("label"));
    // The row is added all the same, just without a label, since its description file is not a
    // regular file.
    QCOMPARE(form->filesModel()->row(1).label, std::string());
}

void MainFormTest::duplicatePassKeepsOrderAndSelection()
{
    // Rows of one name from two folders, interleaved: many scattered rows to remove at once.
    FormFixture f;
    QByteArray catalog;
    // The rows alternate, with a/f(i) at row 2i and b/f(i) at row 2i + 1. Loading keeps the
    // repeats, which is why 160 rows are expected before the drop.
    for (int i = 0; i < 80; ++i)
        for (const char* folder : {"a", "b"})
            catalog += f.Write(QStringLiteral("%1/f%2.doc").arg(QLatin1String(folder)).arg(i)).toUtf8() + "\n";
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    auto form = f.Make();
    QCOMPARE(form->filesModel()->size(), size_t(160));
    std::vector<char> selected(160, 0);
    selected[2] = selected[3] = selected[158] = 1; // a/f1 and the repeats b/f1, a/f79
    form->filesView()->SetSelectedFlags(selected);
    // The dropped file already has a row, so it adds one more repeat and sets off the duplicate
    // pass, which leaves the 80 rows of folder a. The direct call finishes before it returns, so
    // no waiting is needed.
    form->catalogue().WMDropFiles({f.Path(QStringLiteral("a/f0.doc"))});
    QCOMPARE(form->filesModel()->size(), size_t(80));
    for (int i = 0; i < 80; ++i) {
        QCOMPARE(shell::FromCp1251(form->filesModel()->row(i).name), QStringLiteral("f%1.doc").arg(i));
        QCOMPARE(shell::FromCp1251(form->filesModel()->row(i).folder), f.Path(QStringLiteral("a/")));
    }
    // Row 2 has become row 1 and row 158 has become row 79. The selected repeat at row 3 was
    // removed, and its selection must not pass to the row that moved into its place.
    std::vector<char> expected(80, 0);
    expected[1] = expected[79] = 1;
    QCOMPARE(form->filesView()->SelectedFlags(), expected);
}

namespace {
// A folder big enough that walking it lets other events in before it ends.
void MakeBigFolder(FormFixture& f, int count)
{
    // Numbers are padded to five digits so that name order and number order agree: f00002 comes
    // before f00010. Tests rely on this when they look up the first and last rows by position.
    QDir().mkpath(f.Path(QStringLiteral("big")));
    for (int i = 0; i < count; ++i) {
        QFile file(f.Path(QStringLiteral("big/f%1.doc").arg(i, 5, 10, QLatin1Char('0'))));
        file.open(QIODevice::WriteOnly);
    }
}
} // namespace

void MainFormTest::commandsWaitForAnAddingPass()
{
    FormFixture f;
    MakeBigFolder(f, 20000);
    const QString keep = f.Write(QStringLiteral("keep.doc"));
    const QString late = f.Write(QStringLiteral("late/zz.doc"));
    f.Write(QStringLiteral("polochnik.ini"), keep.toUtf8() + "\n");
    auto form = f.Make();
    // With keep.doc selected, a strike-out that was not refused would remove it, and the row count
    // below would show it.
    form->filesView()->selectAll();
    f.folderToPick = f.Path(QStringLiteral("big"));
    bool sawPass = false;
    // The timer is set before the click because the click does not return until the walk is over.
    // The walk lets events in as it goes, so this runs in the middle of it; sawPass proves that it
    // did.
    QTimer::singleShot(0, form.get(), [&] {
        sawPass = form->Busy();
        form->bDelClick();          // refused: rows are being added
        form->lvFilesColumnClick(0); // refused too
        Drop(*form, {late});        // waits for the pass
    });
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("bAddFolder")), Qt::LeftButton);
    QVERIFY2(sawPass, "the walk ended before any event came in");
    // One row from the catalog file, 20000 from the folder and one from the drop that waited.
    // keep.doc still at row 0 shows that neither refused command took effect: a sort by name would
    // put f00000.doc ahead of it.
    QTRY_COMPARE(form->filesModel()->size(), size_t(20002));
    QCOMPARE(form->filesModel()->row(0).name, std::string("keep.doc"));
    QCOMPARE(form->filesModel()->row(1).name, std::string("f00000.doc"));
    QCOMPARE(form->filesModel()->row(20000).name, std::string("f19999.doc"));
    QCOMPARE(form->filesModel()->row(20001).name, std::string("zz.doc"));
}

void MainFormTest::closingDuringAPassEndsItFirst()
{
    FormFixture f;
    MakeBigFolder(f, 20000);
    auto form = f.Make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    f.folderToPick = f.Path(QStringLiteral("big"));
    bool sawPass = false;
    QTimer::singleShot(0, form.get(), [&] {
        sawPass = form->Busy();
        // Asks to close while rows are still being added further down the call stack. The pass
        // must stop and unwind first, after which the window goes, hence the wait for it to be
        // hidden.
        form->close();
    });
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("bAddFolder")), Qt::LeftButton);
    QVERIFY2(sawPass, "the walk ended before any event came in");
    QTRY_VERIFY(!form->isVisible());
    const std::size_t rows = form->filesModel()->size();
    QVERIFY(rows > 0 && rows < 20000); // stopped early, rows so far kept
    form->FormDestroy();
    // Each row is written as one line ending in CR LF, so the number of line feeds is the number
    // of rows: none were lost between stopping the pass and saving.
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")).count('\n'), qsizetype(rows));
}

void MainFormTest::progressWindowCountsAndCancels()
{
    FormFixture f;
    f.progressDelayMs = 0; // at once, rather than after a second
    MakeBigFolder(f, 20000);
    auto form = f.Make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    f.folderToPick = f.Path(QStringLiteral("big"));
    QString label;
    QTimer::singleShot(0, form.get(), [&] {
        // Looked up from inside the pass, as the dialog exists just that long. If it is missing,
        // label stays empty and the check after the click fails.
        auto* progress = form->findChild<QProgressDialog*>(QStringLiteral("AddProgress"));
        if (!progress) return;
        label = progress->labelText();
        auto* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Отмена"));
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("bAddFolder")), Qt::LeftButton);
    QVERIFY2(label.startsWith(QStringLiteral("Добавлено файлов: ")), qPrintable(label));
    // Clicking the button returned once the cancelled pass was over, so the count is final here
    // and the progress dialog must already be gone.
    const std::size_t rows = form->filesModel()->size();
    QVERIFY2(rows > 0 && rows < 20000, qPrintable(QString::number(rows))); // cancelled: the rows added so far stay
    QVERIFY(!form->findChild<QProgressDialog*>(QStringLiteral("AddProgress")));
    QVERIFY(form->isVisible());
}

void MainFormTest::loadingCannotBeCancelled()
{
    FormFixture f;
    f.progressDelayMs = 0;
    MakeBigFolder(f, 20000);
    QByteArray catalog;
    // The paths follow the naming of MakeBigFolder, so each line has its file and all 20000 rows
    // are expected.
    for (int i = 0; i < 20000; ++i)
        catalog += QFile::encodeName(f.Path(QStringLiteral("big/f%1.doc").arg(i, 5, 10, QLatin1Char('0')))) + "\n";
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    // Whatever the user does to the progress window, a catalogue loaded in part would be saved
    // in part: loading goes on to the end.
    bool sawProgress = false, hadCancel = false;
    // Loading happens inside Make, before the test has a form to search or to own the timer. The
    // timer therefore stands alone and looks for the dialog among the top-level widgets.
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<QProgressDialog*>(w)) {
                sawProgress = true;
                hadCancel = hadCancel || progress->findChild<QPushButton*>();
                // Tries both ways of dismissing the dialog, the call and the Escape key, at each
                // tick while it is up.
                progress->cancel();
                QTest::keyClick(progress, Qt::Key_Escape);
            }
    });
    poke.start(1);
    auto form = f.Make();
    poke.stop();
    QVERIFY2(sawProgress, "loading ended before the progress window showed");
    QVERIFY(!hadCancel);
    QCOMPARE(form->filesModel()->size(), size_t(20000));
    QCOMPARE(form->filesModel()->row(19999).name, std::string("f19999.doc"));
}

void MainFormTest::failedDropStillDropsRepeatsAndCounts()
{
    FormFixture f;
    const QString a = f.Write(QStringLiteral("a.doc"), QByteArray(1048576, 'x'));
    const QString again = f.Write(QStringLiteral("again/a.doc"));
    const QString b = f.Write(QStringLiteral("b.doc"));
    f.Write(QStringLiteral("polochnik.ini"), (a + "\n").toUtf8());
    auto form = f.Make();
    // Emptied so that the text checked later can only come from a totals pass made after the
    // failure.
    form->findChild<QLabel*>(QStringLiteral("stAll"))->clear();
    int seen = 0;
    // Called before each dropped item. The first call lets again/a.doc in, and the second throws
    // before b.doc is added, so the drop fails with one new row in the list, a repeat of a.doc.
    auto failing = [&](const std::string&) {
        if (++seen == 2) throw catalog::Error("Out of memory");
    };
    form->catalogue().SetBeforeDropItemForTest(failing);
    form->catalogue().WMDropFiles({again, b});
    QCOMPARE(Names(*form), (QStringList{"a.doc"})); // the repeat went, b was never reached
    // The total counts a.doc alone, 1048576 bytes or 1,00. The duplicate and totals passes must
    // run even though the drop ended in an exception.
    QCOMPARE(Totals(*form), QStringLiteral("Всего: 1,00 Мб"));
    // The row of another file that the duplicate pass removed is told, then the failure.
    QCOMPARE(f.errors, (QStringList{QStringLiteral("Эти строки убраны из списка, потому что файл с тем же именем уже "
                                                   "есть в списке (1); сами файлы не тронуты:\n%1 (остаётся %2)")
                                        .arg(again, a),
                                    QStringLiteral("Out of memory.")}));
}

void MainFormTest::dropOnSearchFieldAddsFiles()
{
    FormFixture f;
    const QString a = f.Write(QStringLiteral("a.doc"));
    auto form = f.Make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* edit = form->findChild<QLineEdit*>(QStringLiteral("edQuickSearch"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a)});
    data.setText(a); // file managers offer the paths as text too
    // The events go straight to the field, since the test has no real drag to make. A line edit
    // would by itself accept the text and insert the path; the field has to pass the files on
    // instead and stay empty.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &drop);
    QTRY_COMPARE(Names(*form), (QStringList{"a.doc"}));
    QCOMPARE(edit->text(), QString());
}

void MainFormTest::totalsLineAfterClick()
{
    FormFixture f;
    // The rows count as 1,00, 0,13 and 0,00 megabytes: 131072 bytes are 0.125, rounded up, and 100
    // bytes round to nothing. The total is 1,13.
    const QString a = f.Write(QStringLiteral("a.doc"), QByteArray(1048576, 'x'));
    const QString b = f.Write(QStringLiteral("b.doc"), QByteArray(131072, 'x'));
    const QString c = f.Write(QStringLiteral("c.doc"), QByteArray(100, 'x'));
    f.Write(QStringLiteral("polochnik.ini"), (a + "\n" + b + "\n" + c + "\n").toUtf8());
    auto form = f.Make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(Totals(*form), QStringLiteral("Всего: 1,13 Мб"));
    ClickRow(*form, 1);
    QCOMPARE(Totals(*form), QStringLiteral("Выделено: 0,13 Мб, Всего: 1,13 Мб"));
    // The control key adds row 0 to the selected row 1, so the selected figure becomes 0,13 + 1,00
    // = 1,13.
    ClickRow(*form, 0, Qt::ControlModifier);
    QCOMPARE(Totals(*form), QStringLiteral("Выделено: 1,13 Мб, Всего: 1,13 Мб"));
    // A selected row of zero megabytes alone gives no selection part.
    ClickRow(*form, 2);
    QCOMPARE(Totals(*form), QStringLiteral("Всего: 1,13 Мб"));
    // A click in the Archive list recomputes the Files totals too.
    form->filesView()->SetSelectedFlags({1, 1, 0});
    QCOMPARE(Totals(*form), QStringLiteral("Всего: 1,13 Мб")); // not yet recomputed
    form->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setCurrentIndex(2);
    auto* arch = form->findChild<ListView*>(QStringLiteral("lvArch"));
    QVERIFY(arch->isVisible());
    // The Archive list has no rows, so the click selects nothing there; the click itself is what
    // brings the Files totals up to date with the selection set above.
    QTest::mouseClick(arch->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(Totals(*form), QStringLiteral("Выделено: 1,13 Мб, Всего: 1,13 Мб"));
}

void MainFormTest::totalsSumRoundedFigures()
{
    FormFixture f;
    f.separator = '.';
    QByteArray lines;
    // 4194 bytes are just under 0.004 megabytes and show as 0.00. Three such files come to 12582
    // bytes, about 0.012, which would show as 0.01 if the bytes were added first. The total must
    // be the sum of the figures shown in the rows, hence 0.00.
    for (int i = 0; i < 3; ++i) lines += f.Write(QStringLiteral("f%1").arg(i), QByteArray(4194, 'x')).toUtf8() + "\n";
    f.Write(QStringLiteral("polochnik.ini"), lines);
    auto form = f.Make();
    QCOMPARE(form->filesModel()->size(), size_t(3));
    QCOMPARE(shell::FromCp1251(form->filesModel()->row(0).sizeText), QStringLiteral("0.00 Мб"));
    QCOMPARE(Totals(*form), QStringLiteral("Всего: 0.00 Мб"));
}

void MainFormTest::addFilesButtonAddsEveryPick()
{
    FormFixture f;
    const QString a = f.Write(QStringLiteral("a.doc"));
    auto form = f.Make();
    f.filesToPick = {a, a, f.Path(QStringLiteral("b.txt"))};
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("bAddFiles")), Qt::LeftButton);
    QCOMPARE(Names(*form), (QStringList{"a.doc", "a.doc"})); // no duplicate pass for the button
    QCOMPARE(Totals(*form), QString());                      // nor a totals pass
    // An empty pick is what a cancelled dialog gives, and it must leave the list unchanged.
    f.filesToPick.clear();
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("bAddFiles")), Qt::LeftButton);
    QCOMPARE(form->filesModel()->size(), size_t(2));
}

void MainFormTest::addFolderButtonWalksTree()
{
    FormFixture f;
    f.Write(QStringLiteral("root/x/one.doc"));
    f.Write(QStringLiteral("root/two.doc"));
    f.Write(QStringLiteral("root/two.doc.txt"), "L");
    auto form = f.Make();
    // A null string is the answer of a cancelled folder dialog; no walk may start from it.
    f.folderToPick = QString();
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("bAddFolder")), Qt::LeftButton);
    QCOMPARE(form->filesModel()->size(), size_t(0));
    f.folderToPick = f.Path(QStringLiteral("root"));
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("bAddFolder")), Qt::LeftButton);
    // two.doc lies in the chosen folder and one.doc in its subfolder, so two.doc comes first.
    // two.doc.txt is a description file and gets no row of its own.
    QCOMPARE(Names(*form), (QStringList{"two.doc", "one.doc"}));
    QCOMPARE(shell::FromCp1251(form->filesModel()->row(1).folder), f.Path(QStringLiteral("root/x/")));
    f.folderToPick = QString();
    QVERIFY(!form->SelectDir(QStringLiteral("-")));
    // The root folder is the one path that is nothing but a slash: stripping the slash at its end
    // would leave an empty path.
    f.folderToPick = QStringLiteral("/");
    const auto chosen = form->SelectDir(QStringLiteral("-"));
    QVERIFY(chosen);
    QCOMPARE(chosen->text, std::string("/"));
    QCOMPARE(chosen->native, std::string("/"));
}

// "Ҩ" in UTF-8 is the bytes of "ТЁ" in Windows-1251. A FIFO and a broken link named "ТЁ…"
// beside files "Ҩ…" are what they are, never second rows of those files.
void MainFormTest::walkTakesNamesAsTheyAre()
{
    FormFixture f;
    f.Write(QStringLiteral("root/Ҩ.doc"));
    f.Write(QStringLiteral("root/Ҩ"));
    // A walk that looked names up again by their Windows-1251 bytes would go wrong here: D2 A8 for
    // this name is also the UTF-8 name of the regular file, so the FIFO would pass for a file and
    // give it a second row.
    QCOMPARE(::mkfifo(QFile::encodeName(f.Path(QStringLiteral("root/ТЁ.doc"))).constData(), 0600), 0);
    const QString link = f.Path(QStringLiteral("root/ТЁ"));
    QCOMPARE(::symlink("nowhere", QFile::encodeName(link).constData()), 0);
    auto form = f.Make();
    f.folderToPick = f.Path(QStringLiteral("root"));
    QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("bAddFolder")), Qt::LeftButton);
    QCOMPARE(Names(*form), (QStringList{"Ҩ", "Ҩ.doc"}));
    // The broken link is told as such; the FIFO is passed over quietly, as always.
    QCOMPARE(f.errors.size(), 1);
    QVERIFY2(f.errors[0].contains(link) && !f.errors[0].contains(QStringLiteral("ТЁ.doc")), qPrintable(f.errors[0]));
}

// Rows dragged out of the window and let go over it again add nothing, neither on the window
// nor on the search field; the same files from a file manager are added as always. A selected
// row whose file is gone is left out of the drag and named.
void MainFormTest::rowsDraggedOutAreNotTakenBack()
{
    FormFixture f;
    const QString a = f.Write(QStringLiteral("a.doc"));
    const QString b = f.Write(QStringLiteral("b.doc"));
    f.Write(QStringLiteral("polochnik.ini"), (a + "\n").toUtf8());
    auto form = f.Make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(Names(*form), (QStringList{"a.doc"}));
    // FilesData marks the data as the window's own. The files and events are otherwise like those
    // in dropOnSearchFieldAddsFiles, so the mark alone accounts for the refusal.
    const std::unique_ptr<QMimeData> own(drag_out::FilesData({a, b}));
    auto* edit = form->findChild<QLineEdit*>(QStringLiteral("edQuickSearch"));
    for (QWidget* target : {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(edit)}) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, own.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QVERIFY(!enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, own.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QVERIFY(!drop.isAccepted());
    }
    // Dropped files are added later, from the event loop. Letting pending events run first makes
    // the unchanged list a real result and not just one read too early.
    QCoreApplication::processEvents();
    QCOMPARE(Names(*form), (QStringList{"a.doc"}));
    QCOMPARE(edit->text(), QString());
    Drop(*form, {b});
    QTRY_COMPARE(Names(*form), (QStringList{"a.doc", "b.doc"}));

    ListView* view = form->filesView();
    int drags = 0;
    // Takes the place of the real drag, which would need the pointer and a target window. The data
    // must hold a.doc alone although two rows are selected, because b.doc has been removed from
    // the disk by then.
    view->runDragForTest = [&](std::unique_ptr<QMimeData> data, Qt::DropActions) {
        ++drags;
        QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(a)});
    };
    QVERIFY(QFile::remove(b));
    view->SetSelectedFlags({1, 1});
    const QPoint at = view->visualRect(view->model()->index(0, 0)).center();
    // Builds each mouse event with its viewport and screen positions. A move names no button of
    // its own but lists the left one as held; without that it would not count as dragging.
    auto send = [&](QEvent::Type type, QPoint to, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, to, view->viewport()->mapToGlobal(to), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &event);
    };
    // Drops the messages from the earlier steps, so the comparison at the end sees those of this
    // drag alone.
    f.errors.clear();
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    // The press starts the look whether the files are there; the drag takes its answer once given.
    QTRY_VERIFY(view->DragCheckDone());
    // Moves past the system's drag distance. A shorter move would still count as part of a click,
    // and no drag would start.
    send(QEvent::MouseMove, at + QPoint(0, QApplication::startDragDistance() + 5), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(drags, 1);
    QCOMPARE(f.errors, QStringList{QStringLiteral("Этих файлов нет на диске, они не перетащены:\n") + b});
}

// Supplies main with a QApplication, which the widgets need. The .moc file is included after the
// class because a Q_OBJECT class defined in a .cpp file has its generated code compiled in the
// same unit.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
