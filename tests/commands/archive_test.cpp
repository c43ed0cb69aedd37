/*
 * Exercises the main window's archive command from the button press to the files on disk. A test
 * builds a temporary folder with files, their description files and a catalog, makes the window
 * from it, selects rows and calls SendToArchive, which presses the button and answers the modal
 * dialog from a queued timer. It then compares the error messages, both lists and the folders, and
 * in some tests the files saved at the end and the trash. Tests that must act in the middle of a
 * send install a callback that runs on the sending thread, and use a semaphore to hold that thread
 * until the window's thread has done its part. The trash folder is shared by the whole run, so
 * tests that look into it empty it first.
 */
#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "catalogue/long_pass.h"
#include "views/main_form.h"
#include "dialogs/to_arch_dialog.h"
#include "support/form_fixture.h"
#include "catalog/codec.h"
#include "shell/native_path.h"
#include "shell/transfer_temp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

// The desktop's trash of this test run (set in main, before GIO first looks for it).
QString g_dataHome;

using Op = TfToArch::FilesOp;

// Describes one file for MakeCatalogue. The order of the specs becomes the order of the rows, so
// the row numbers given to Select are positions in that list.
struct FileSpec {
    QString path; // below the test folder
    QString label;
    QStringList lines; // description lines; with neither, no description file
    // The default is small enough for the size to show as 0,00 Мб in the Archive list; tests that
    // need a visible size or a send lasting several steps set their own.
    int bytes = 4;
};

// Makes the files with their description files and a catalog file naming them in this order;
// the window then loads them as at start-up.
std::unique_ptr<TMainForm> MakeCatalogue(FormFixture& f, const QList<FileSpec>& files)
{
    QByteArray catalog;
    for (const FileSpec& wanted : files) {
        // The content is the last character of the path repeated, so "a/one.doc" with the default
        // size holds "cccc". Tests rely on this when they compare a sent file with QByteArray(n,
        // 'c').
        const QString path = f.Write(wanted.path, QByteArray(wanted.bytes, wanted.path.back().toLatin1()));
        if (!wanted.label.isEmpty() || !wanted.lines.isEmpty()) {
            // The first line is the label even when it is empty: no label and the line "two" give
            // an empty line followed by "two". The conversion result is dereferenced unchecked, so
            // text and paths must fit the code page; namesBeyondTheCodePage builds its catalog by
            // hand for that reason.
            QByteArray text = QByteArray::fromStdString(*shell::ToCp1251(wanted.label)) + "\r\n";
            for (const QString& line : wanted.lines) text += QByteArray::fromStdString(*shell::ToCp1251(line)) + "\r\n";
            f.Write(wanted.path + QStringLiteral(".txt"), text);
        }
        // The catalog takes the path that Write returned, not the short one of the spec, since the
        // window looks the files up by what this line says.
        catalog += QByteArray::fromStdString(*shell::ToCp1251(path)) + "\r\n";
    }
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    return f.Make();
}

// Finds a descendant by object name at any depth, so a radio button inside the group box is found
// from the dialog, and the dialog's controls from the form. The result is null when the name or
// the type does not match.
template <class T>
T* Child(const QObject& parent, const char* name)
{
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// The dialog is a child of the form and is there before its first use, so finding it does not mean
// it is open; callers that care check isVisible().
TfToArch* Dialog(const TMainForm& form) { return Child<TfToArch>(form, "fToArch"); }

// Replaces the whole selection with the given rows: with six rows, {1, 4} becomes the flags 0 1 0
// 0 1 0. Row numbers start at 0 and must be below the model's size, because the index is not
// checked.
void Select(TMainForm& form, std::initializer_list<int> rows)
{
    std::vector<char> flags(form.filesModel()->size(), 0);
    for (int r : rows) flags[static_cast<std::size_t>(r)] = 1;
    form.filesView()->SetSelectedFlags(flags);
}

// Gives the folder of each row in list order. The model keeps them with a closing slash, so
// expected values go through Folder() or are written with the slash.
QStringList Folders(const TMainForm& form)
{
    QStringList folders;
    for (std::size_t r = 0; r < form.filesModel()->size(); ++r)
        folders << shell::FromCp1251(form.filesModel()->Folder(r));
    return folders;
}

// Takes the flags from the view and the names from the model, so it also shows whether the
// selection stayed with the right files after other rows left the list.
QStringList SelectedNames(const TMainForm& form)
{
    QStringList names;
    const std::vector<char> flags = form.filesView()->SelectedFlags();
    for (std::size_t r = 0; r < flags.size(); ++r)
        if (flags[r]) names << shell::FromCp1251(form.filesModel()->Name(r));
    return names;
}

// Joins the fields of a row as name, size, description and label, for example "5.doc|0,05
// Мб|опис5,ещё|метка5". One comparison then covers both the content and the order of the whole
// list, and an empty field shows as two bars side by side.
QStringList ArchiveRows(const TMainForm& form)
{
    QStringList rows;
    for (const catalog::ArchiveEntry& e : form.archiveModel()->rows())
        rows << shell::FromCp1251(e.name + "|" + e.sizeText + "|" + e.description + "|" + e.label);
    return rows;
}

// Adds the closing slash the model shows and leaves a path that already has one as it is, so the
// result can be compared with Folders().
QString Folder(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

// Clicks "В архив..." and answers the dialog, if it opens, with these choices; false when it
// did not open.
bool SendToArchive(TMainForm& form, Op op, bool toArchive, bool ok = true)
{
    // Stays false unless the timer finds the dialog open, which is how a caller tells "nothing was
    // selected" from "the dialog was answered".
    bool shown = false;
    // Must be queued before the click: the click opens a modal dialog and does not return until it
    // is answered, so the answer has to come from the dialog's own event loop. The lambda refers
    // to local variables and therefore has to run before this function returns; the processEvents
    // below sees to that when no dialog opened.
    QTimer::singleShot(0, &form, [&] {
        TfToArch* d = Dialog(form);
        if (!d || !d->isVisible()) return;
        shown = true;
        const char* radio = op == Op::None ? "rbNone" : op == Op::Copy ? "rbCopy" : "rbMove";
        Child<QRadioButton>(*d, radio)->click();
        auto* box = Child<QCheckBox>(*d, "cbToArch");
        // The dialog remembers the last choice and a click toggles the box, so it is clicked only
        // when its state differs from the wanted one.
        if (box->isChecked() != toArchive) box->click();
        Child<QPushButton>(*d, ok ? "bOk" : "bCancel")->click();
    });
    // The send runs inside this click, progress window included, so callers can look at the lists
    // and the files as soon as the function returns.
    Child<QPushButton>(form, "bArch")->click();
    QCoreApplication::processEvents(); // the answer, when no dialog took it
    return shown;
}

// The desktop's trash keeps files under Trash/files in the data folder and picks another name when
// one is taken. A test that expects a given name must empty the trash beforehand.
QString TrashFile(const QString& name) { return g_dataHome + QStringLiteral("/Trash/files/") + name; }

// A folder on another file system than the test folder's, or nothing when there is none.
std::unique_ptr<QTemporaryDir> OtherFileSystem(const FormFixture& f)
{
    // Two paths are on different file systems when their device numbers differ. A failed stat of
    // either path counts as "no other file system", so the caller skips instead of failing.
    struct stat a {}, b {};
    if (::stat("/dev/shm", &b) != 0 || ::stat(QFile::encodeName(f.dir.path()).constData(), &a) != 0 ||
        a.st_dev == b.st_dev)
        return nullptr;
    // The caller owns the folder, and it is deleted with its contents when the pointer goes; it
    // has to live until the last check of the files in it.
    auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/polochnik-XXXXXX"));
    return dir->isValid() ? std::move(dir) : nullptr;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot ending in _data
// first, to fill the table its test is repeated for. A new test must be declared here to run. The
// tests do not build on each other, as each makes its own fixture.
class ArchiveTest : public QObject {
    Q_OBJECT
private slots:
    void dialogLooksAsDesigned();
    void nothingWithoutSelectionOrOk_data();
    void nothingWithoutSelectionOrOk();
    void cancelledFolderPickerSendsNothing();
    void copyAndMove_data();
    void copyAndMove();
    void twoFoldersIntoOneDestination();
    void manyFilesOfOneFolderTakeTheirDescriptions();
    void archiveTakesRowsLastFirst();
    void noneWithoutArchiveChangesNothing();
    void longListMovesItsRowsBesideTheWindow();
    void choicesAreKeptBetweenUses();
    void replacedFileGoesToTheTrash();
    void moveAcrossFileSystems();
    void filesThatCannotBeSentKeepTheirRows();
    void cancelInTheMiddleKeepsRowsOfUnfinishedFiles();
    void ownFolderCountsAsArrived();
    void sendSeenByTheUser();
    void destinationGoneKeepsEveryRow();
    void leftoverThatCannotBeRemovedIsNamed();
    void sendNeverHoldsTheWindowAndRefusesTheProgramsOwnFiles();
    void manyFilesThatDidNotArriveAreCountedPastTheFirstThirty();
    void closingDuringASendStopsItThenCloses();
    void addingPassesOverCopiesOnTheirWay();
    void archiveStrikeOut();
    void namesBeyondTheCodePage();
};

// Pins down the look of the dialog, how it behaves when resized, and which ways of closing it
// count as acceptance. It works on the dialog directly, without the archive button.
void ArchiveTest::dialogLooksAsDesigned()
{
    FormFixture f;
    auto form = f.Make();
    TfToArch* d = Dialog(*form);
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("Отправка в архив..."));
    QCOMPARE(d->size(), QSize(348, 194));
    struct Control {
        const char* name;
        QString text;
        QRect rect;
    };
    // Rectangles are relative to the parent widget: the radio buttons count from the corner of the
    // group box, the check box and the push buttons from the dialog's.
    const QList<Control> controls = {
        {"gbFilesOps", QStringLiteral(" Операции с файлами "), {8, 8, 332, 105}},
        {"rbNone", QStringLiteral("Не трогать сами файлы"), {16, 24, 300, 17}},
        {"rbCopy", QStringLiteral("Копировать файлы в указанный каталог"), {16, 48, 300, 17}},
        {"rbMove", QStringLiteral("Переместить файлы в указанный каталог"), {16, 72, 300, 17}},
        {"cbToArch", QStringLiteral("Сместить описания на вкладку \"Архив\""), {16, 128, 324, 17}},
        {"bCancel", QStringLiteral("Отмена"), {155, 158, 83, 25}},
        {"bOk", QStringLiteral("Ok"), {251, 158, 83, 25}},
    };
    for (const Control& c : controls) {
        QWidget* w = Child<QWidget>(*d, c.name);
        QVERIFY2(w, c.name);
        QCOMPARE(w->geometry(), c.rect);
        if (auto* g = qobject_cast<QGroupBox*>(w)) QCOMPARE(g->title(), c.text);
        if (auto* b = qobject_cast<QAbstractButton*>(w)) QCOMPARE(b->text(), c.text);
        // The title of the group box has a blank at both ends for its looks; the name given to
        // screen readers must come without them.
        QCOMPARE(w->accessibleName(), c.text.trimmed());
    }
    QCOMPARE(Child<QRadioButton>(*d, "rbNone")->parentWidget(), Child<QWidget>(*d, "gbFilesOps"));
    // The state before any use: move the files and send the rows to the archive.
    // choicesAreKeptBetweenUses covers what replaces it later.
    QVERIFY(Child<QRadioButton>(*d, "rbMove")->isChecked());
    QVERIFY(!Child<QRadioButton>(*d, "rbNone")->isChecked());
    QVERIFY(!Child<QRadioButton>(*d, "rbCopy")->isChecked());
    QVERIFY(Child<QCheckBox>(*d, "cbToArch")->isChecked());
    // Bold is only the look of Ok. It is neither the default button nor able to become one on
    // focus, so Enter in another control does not press it.
    QVERIFY(Child<QPushButton>(*d, "bOk")->font().bold());
    QVERIFY(!Child<QPushButton>(*d, "bOk")->isDefault() && !Child<QPushButton>(*d, "bOk")->autoDefault());
    QCOMPARE(Child<QWidget>(*d, "bCancel")->nextInFocusChain(), Child<QWidget>(*d, "bOk"));

    // Wider and taller: the group box and the check box grow, the buttons keep to the corner.
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    // The dialog grows by 100 by 50. The widths grow by 100 (group box 332 to 432, radio button
    // 300 to 400, check box 324 to 424), while Ok keeps its size and moves from 251, 158 to 351,
    // 208.
    d->resize(448, 244);
    QCOMPARE(Child<QWidget>(*d, "gbFilesOps")->geometry(), QRect(8, 8, 432, 105));
    QCOMPARE(Child<QWidget>(*d, "rbMove")->geometry(), QRect(16, 72, 400, 17));
    QCOMPARE(Child<QWidget>(*d, "cbToArch")->geometry(), QRect(16, 128, 424, 17));
    QCOMPARE(Child<QWidget>(*d, "bOk")->geometry(), QRect(351, 208, 83, 25));
    d->hide();

    // Ok accepts; Cancel and the title bar do not; Esc closes nothing (no cancel button).
    QTimer::singleShot(0, d, [d] { Child<QPushButton>(*d, "bOk")->click(); });
    // exec() blocks until the dialog is closed, so each answer is queued on a timer before the
    // call.
    QCOMPARE(d->exec(), int(QDialog::Accepted));
    QTimer::singleShot(0, d, [d] { Child<QPushButton>(*d, "bCancel")->click(); });
    QCOMPARE(d->exec(), int(QDialog::Rejected));
    // Escape must leave the dialog open, so the lambda has to close it afterwards or exec() would
    // not return. Closing by the title bar then has to count as a rejection.
    QTimer::singleShot(0, d, [d] {
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(d->isVisible());
        d->close();
    });
    QCOMPARE(d->exec(), int(QDialog::Rejected));
}

// Two ways of sending nothing: no row to send, and a dialog that opens but is cancelled.
void ArchiveTest::nothingWithoutSelectionOrOk_data()
{
    QTest::addColumn<bool>("select");
    QTest::addColumn<bool>("ok");
    QTest::newRow("no row selected") << false << true;
    QTest::newRow("dialog cancelled") << true << false;
}

void ArchiveTest::nothingWithoutSelectionOrOk()
{
    QFETCH(bool, select);
    QFETCH(bool, ok);
    FormFixture f;
    auto form = MakeCatalogue(f, {{QStringLiteral("a/one.doc"), QStringLiteral("L"), {QStringLiteral("d")}}});
    // A destination is made ready although it must not be asked for; if the command got as far as
    // the picker, it would find a folder and really move the file.
    f.folderToPick = f.Path(QStringLiteral("dst"));
    QDir().mkpath(f.folderToPick);
    if (select) Select(*form, {0});
    // The column doubles as the expected result, because the dialog opens exactly when a row is
    // selected. Cancelling it still counts as opened.
    QCOMPARE(SendToArchive(*form, Op::Move, true, ok), select);
    QCOMPARE(f.folderPicks, 0);
    QCOMPARE(Names(*form), QStringList{QStringLiteral("one.doc")});
    QVERIFY(form->archiveModel()->rows().empty());
    QVERIFY(QFile::exists(f.Path(QStringLiteral("a/one.doc"))));
    QVERIFY(f.errors.isEmpty());
}

// The dialog is accepted but the folder picker that follows it is not. The picker is asked once,
// and cancelling it calls off the whole command, including the transfer of rows that was ticked.
void ArchiveTest::cancelledFolderPickerSendsNothing()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {{QStringLiteral("a/one.doc"), QStringLiteral("L"), {QStringLiteral("d")}}});
    Select(*form, {0});
    f.folderToPick.clear(); // the picker cancelled
    QVERIFY(SendToArchive(*form, Op::Move, true));
    QCOMPARE(f.folderPicks, 1);
    QCOMPARE(Names(*form), QStringList{QStringLiteral("one.doc")});
    QCOMPARE(Folders(*form), QStringList{Folder(f.Path(QStringLiteral("a")))});
    QVERIFY(form->archiveModel()->rows().empty());
    QVERIFY(QFile::exists(f.Path(QStringLiteral("a/one.doc"))));
    // The description file has to stay as well: nothing may be moved before the destination is
    // known.
    QVERIFY(QFile::exists(f.Path(QStringLiteral("a/one.doc.txt"))));
    QVERIFY(f.errors.isEmpty());
}

// Every combination of copy or move with and without a description file.
void ArchiveTest::copyAndMove_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("description");
    QTest::newRow("copy alone") << false << false;
    QTest::newRow("copy with description") << false << true;
    QTest::newRow("move alone") << true << false;
    QTest::newRow("move with description") << true << true;
}

void ArchiveTest::copyAndMove()
{
    QFETCH(bool, move);
    QFETCH(bool, description);
    FormFixture f;
    const QStringList noLines;
    // The first file is not selected and has a description of its own, so it shows that neighbours
    // in the same folder are left alone. The second has Cyrillic letters in its name, as the
    // destination folder does.
    auto form = MakeCatalogue(f, {
                                     {QStringLiteral("a/keep.doc"), QStringLiteral("K"), {QStringLiteral("k")}},
                                     {QStringLiteral("a/Сказка.doc"), description ? QStringLiteral("Метка") : QString(),
                                      description ? QStringList{QStringLiteral("строка")} : noLines, 1000},
                                 });
    f.folderToPick = f.Path(QStringLiteral("архив"));
    QDir().mkpath(f.folderToPick);
    // Read before the send, since after a move the source is no longer there to ask.
    const QDateTime modified = QFileInfo(f.Path(QStringLiteral("a/Сказка.doc"))).lastModified();
    Select(*form, {1});
    QVERIFY(SendToArchive(*form, move ? Op::Move : Op::Copy, false));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QCOMPARE(f.Read(QStringLiteral("архив/Сказка.doc")), QByteArray(1000, 'c'));
    QCOMPARE(QFileInfo(f.Path(QStringLiteral("архив/Сказка.doc"))).lastModified(), modified);
    // The description file arrives when there was one, and none is made up for a file without it.
    QCOMPARE(QFile::exists(f.Path(QStringLiteral("архив/Сказка.doc.txt"))), description);
    QCOMPARE(QFile::exists(f.Path(QStringLiteral("a/Сказка.doc"))), !move);
    // At the old place it remains only after a copy, and only if it existed at all.
    QCOMPARE(QFile::exists(f.Path(QStringLiteral("a/Сказка.doc.txt"))), description && !move);
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("архив/keep.doc"))));
    // The rows stay, still selected; a moved one shows where its file is now.
    QCOMPARE(Names(*form), (QStringList{QStringLiteral("keep.doc"), QStringLiteral("Сказка.doc")}));
    QCOMPARE(Folders(*form)[1], Folder(move ? f.folderToPick : f.Path(QStringLiteral("a"))));
    QCOMPARE(Folders(*form)[0], Folder(f.Path(QStringLiteral("a"))));
    QCOMPARE(SelectedNames(*form), QStringList{QStringLiteral("Сказка.doc")});
    QVERIFY(form->archiveModel()->rows().empty());
}

// Files of two folders go to one destination in a single send. One has a description file with a
// label alone and the other with lines alone, and either kind must travel; the unselected third
// file keeps its folder.
void ArchiveTest::twoFoldersIntoOneDestination()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {
                                     {QStringLiteral("x/one.doc"), QStringLiteral("1"), {}},
                                     {QStringLiteral("y/two.doc"), QString(), {QStringLiteral("two")}},
                                     {QStringLiteral("y/three.doc"), QString(), {}},
                                 });
    f.folderToPick = f.Path(QStringLiteral("dst"));
    QDir().mkpath(f.folderToPick);
    Select(*form, {0, 1});
    QVERIFY(SendToArchive(*form, Op::Move, false));
    QVERIFY(f.errors.isEmpty());
    for (const char* name : {"one.doc", "one.doc.txt", "two.doc", "two.doc.txt"})
        QVERIFY2(QFile::exists(f.Path(QStringLiteral("dst/") + QLatin1String(name))), name);
    // Hidden files are counted too, because a temporary copy has a name that starts with a dot.
    // Two files with two description files make 4; anything left behind would raise the number.
    QCOMPARE(QDir(f.folderToPick).entryList(QDir::Files | QDir::Hidden).size(), 4);
    QCOMPARE(Folders(*form), (QStringList{Folder(f.folderToPick), Folder(f.folderToPick), Folder(f.Path(QStringLiteral("y")))}));
}

void ArchiveTest::manyFilesOfOneFolderTakeTheirDescriptions()
{
    // Enough files of one folder for the send to read the folder's names rather than look for
    // each description: every description goes along all the same, names beyond ASCII too; a
    // link at a description's name is followed, a folder there is no description.
    FormFixture f;
    QList<FileSpec> specs;
    QStringList described, plain;
    // Two such folders, whose files have descriptions in turn: a name looked for in the other
    // folder's names would be missed.
    for (int i = 0; i < 60; ++i) {
        const QString name = (i % 2 ? QStringLiteral("Сказка %1.doc") : QStringLiteral("tale %1.doc")).arg(i);
        // The first folder gives descriptions to 0, 3, ... 39, which is 14 of its 40 files. The
        // second turns the rule round and skips 42, 45, ... 57, which leaves 14 of its 20. That
        // makes 28 described files and 32 plain ones.
        const bool withDescription = i < 40 ? i % 3 == 0 : i % 3 != 0;
        specs.append({(i < 40 ? QStringLiteral("many/") : QStringLiteral("more/")) + name,
                      withDescription ? QStringLiteral("L") : QString(),
                      withDescription ? QStringList{QStringLiteral("d")} : QStringList()});
        (withDescription ? described : plain) << name;
    }
    f.Write(QStringLiteral("elsewhere.txt"), "Метка\r\n");
    // The folder is made here because the link below needs it before MakeCatalogue writes any
    // file.
    QVERIFY(QDir().mkpath(f.Path(QStringLiteral("many"))));
    QVERIFY(QFile::link(f.Path(QStringLiteral("elsewhere.txt")), f.Path(QStringLiteral("many/Сказка 1.doc.txt"))));
    // File 1 got no description from the loop, so MakeCatalogue does not write through the link.
    // The link now serves as its description, which moves the name to the other list: 29
    // described, 31 plain.
    plain.removeOne(QStringLiteral("Сказка 1.doc"));
    described << QStringLiteral("Сказка 1.doc");
    // File 2 has no description either, so nothing else wants this name. It stays in the plain
    // list, as a folder must not be taken for a description file.
    QVERIFY(QDir().mkpath(f.Path(QStringLiteral("many/tale 2.doc.txt"))));
    auto form = MakeCatalogue(f, specs);
    f.folderToPick = f.Path(QStringLiteral("dst"));
    QDir().mkpath(f.folderToPick);
    std::vector<char> all(form->filesModel()->size(), 1);
    form->filesView()->SetSelectedFlags(all);
    QVERIFY(SendToArchive(*form, Op::Move, false));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    for (const QString& name : described) {
        // isFile() follows links, so the content of the linked description is compared separately
        // below.
        QVERIFY2(QFileInfo(f.Path(QStringLiteral("dst/") + name + QStringLiteral(".txt"))).isFile(), qPrintable(name));
        for (const char* from : {"many/", "more/"})
            QVERIFY2(!QFileInfo::exists(f.Path(QLatin1String(from) + name + QStringLiteral(".txt"))), qPrintable(name));
    }
    for (const QString& name : plain)
        QVERIFY2(!QFileInfo::exists(f.Path(QStringLiteral("dst/") + name + QStringLiteral(".txt"))), qPrintable(name));
    QCOMPARE(f.Read(QStringLiteral("dst/Сказка 1.doc.txt")), QByteArray("Метка\r\n"));
    // Moving the description takes away the link at the old place, not the file it points to.
    QVERIFY(QFileInfo(f.Path(QStringLiteral("elsewhere.txt"))).isFile());
    QVERIFY(QFileInfo(f.Path(QStringLiteral("many/tale 2.doc.txt"))).isDir());
    // 60 files and 29 description files, so 89 in all.
    QCOMPARE(QDir(f.folderToPick).entryList(QDir::Files).size(), 60 + described.size());
}

void ArchiveTest::archiveTakesRowsLastFirst()
{
    FormFixture f;
    // An archive row is stored as four lines: name, size, description, label. This one is already
    // there, so the test also shows that new rows go after the old ones.
    f.Write(QStringLiteral("polochnik.arc"), "old\r\n0,00 \xCC\xE1\r\n\r\n\r\n");
    QList<FileSpec> specs;
    // Sizes differ so that each row is recognisable: 5.doc has 50000 bytes, about 0,048 Мб and
    // shown as 0,05, and 2.doc has 20000, shown as 0,02.
    for (int i = 1; i <= 6; ++i)
        specs << FileSpec{QStringLiteral("f/%1.doc").arg(i), QStringLiteral("метка%1").arg(i),
                          {QStringLiteral("опис%1").arg(i), QStringLiteral("ещё")}, i * 10000};
    auto form = MakeCatalogue(f, specs);
    // Both are read before the send, because moving rows to the archive is expected to change
    // neither the totals nor the list of labels.
    const QString totals = Child<QLabel>(*form, "stAll")->text();
    const int labels = Child<QComboBox>(*form, "cbLabel")->count();
    // Rows count from 0, so these are 2.doc and 5.doc. They arrive in the opposite order, 5.doc
    // first.
    Select(*form, {1, 4});
    QVERIFY(SendToArchive(*form, Op::None, true));
    // Without a file operation there is no destination, so the picker must not appear.
    QCOMPARE(f.folderPicks, 0);
    QCOMPARE(ArchiveRows(*form), (QStringList{
                                     QStringLiteral("old|0,00 Мб||"),
                                     QStringLiteral("5.doc|0,05 Мб|опис5,ещё|метка5"),
                                     QStringLiteral("2.doc|0,02 Мб|опис2,ещё|метка2"),
                                 }));
    QCOMPARE(Names(*form), (QStringList{QStringLiteral("1.doc"), QStringLiteral("3.doc"), QStringLiteral("4.doc"),
                                        QStringLiteral("6.doc")}));
    QVERIFY(SelectedNames(*form).isEmpty());
    QCOMPARE(Child<QLabel>(*form, "stAll")->text(), totals);
    QCOMPARE(Child<QComboBox>(*form, "cbLabel")->count(), labels);
    QVERIFY(QFile::exists(f.Path(QStringLiteral("f/5.doc"))) && QFile::exists(f.Path(QStringLiteral("f/5.doc.txt"))));
}

// A list long enough to have its rows rebuilt beside the window: the same rows arrive, last first,
// and the rest stay in order.
void ArchiveTest::longListMovesItsRowsBesideTheWindow()
{
    FormFixture f;
    auto form = f.Make();
    constexpr int kRows = 100002;
    // The rows are put straight into the model and name a folder that is not there. That does no
    // harm because the send uses Op::None, and it spares the test making this many files.
    std::vector<FoundFile> batch;
    for (int i = 0; i < kRows; ++i)
        batch.push_back({"f" + std::to_string(i) + ".doc", "/nowhere/", 0, "L" + std::to_string(i % 3), ""});
    form->filesModel()->Append(std::move(batch));
    std::vector<char> flags(kRows, 0);
    // Selects the even rows, 50001 of 100002. Taking every other row leaves gaps all over the list
    // instead of one block to cut out.
    for (int i = 0; i < kRows; i += 2) flags[static_cast<std::size_t>(i)] = 1;
    form->filesModel()->SetSelectedFlags(flags);
    QVERIFY(SendToArchive(*form, Op::None, true));
    const auto& archived = form->archiveModel()->rows();
    QCOMPARE(archived.size(), std::size_t{kRows / 2});
    // The last selected row is 100000 and arrives first. Its label is L1, since 100000 divided by
    // 3 leaves 1.
    QCOMPARE(QString::fromStdString(archived.front().name), QStringLiteral("f100000.doc"));
    QCOMPARE(QString::fromStdString(archived.front().label), QStringLiteral("L1"));
    QCOMPARE(QString::fromStdString(archived.back().name), QStringLiteral("f0.doc"));
    QCOMPARE(form->filesModel()->size(), std::size_t{kRows / 2});
    QCOMPARE(QString::fromStdString(form->filesModel()->Name(0)), QStringLiteral("f1.doc"));
    // The odd rows remain in order, from f1.doc to f100001.doc, which is again 50001 rows.
    QCOMPARE(QString::fromStdString(form->filesModel()->Name(kRows / 2 - 1)), QStringLiteral("f100001.doc"));
    QVERIFY(SelectedNames(*form).isEmpty());
    QVERIFY(!form->Busy());
}

// The dialog is accepted with neither a file operation nor the transfer of rows. The command then
// has nothing to do: no folder is asked for, and the row stays where it is and stays selected.
void ArchiveTest::noneWithoutArchiveChangesNothing()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {{QStringLiteral("a/one.doc"), QStringLiteral("L"), {}}});
    Select(*form, {0});
    QVERIFY(SendToArchive(*form, Op::None, false));
    QCOMPARE(f.folderPicks, 0);
    QCOMPARE(Names(*form), QStringList{QStringLiteral("one.doc")});
    QCOMPARE(SelectedNames(*form), QStringList{QStringLiteral("one.doc")});
    QVERIFY(form->archiveModel()->rows().empty());
}

void ArchiveTest::choicesAreKeptBetweenUses()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {{QStringLiteral("a/one.doc"), QString(), {}}});
    Select(*form, {0});
    // The first use is cancelled on purpose: the choices made in the dialog have to survive even
    // then.
    QVERIFY(SendToArchive(*form, Op::Copy, false, false));
    TfToArch* d = Dialog(*form);
    QRadioButton *none = nullptr, *copy = nullptr, *move = nullptr;
    // Starts with the value the test does not expect, and the pointers start as null, so the
    // checks after the click fail if the lambda never ran.
    bool toArch = true;
    // SendToArchive would set the choices itself, so the dialog is answered by hand here and its
    // controls are read before anything is clicked. The dialog is cancelled at the end so that the
    // click on the button can return.
    QTimer::singleShot(0, form.get(), [&] {
        none = Child<QRadioButton>(*d, "rbNone");
        copy = Child<QRadioButton>(*d, "rbCopy");
        move = Child<QRadioButton>(*d, "rbMove");
        QVERIFY(d->isVisible());
        QVERIFY(copy->isChecked() && !none->isChecked() && !move->isChecked());
        toArch = Child<QCheckBox>(*d, "cbToArch")->isChecked();
        Child<QPushButton>(*d, "bCancel")->click();
    });
    Child<QPushButton>(*form, "bArch")->click();
    QVERIFY(copy);
    QVERIFY(!toArch);
    QCOMPARE(Names(*form), QStringList{QStringLiteral("one.doc")});
}

// The destination already holds a file of the same name with its own description file. Both must
// be replaced by the new ones and both old ones found in the trash, with no error shown.
void ArchiveTest::replacedFileGoesToTheTrash()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {{QStringLiteral("a/same.doc"), QStringLiteral("new"), {}}});
    f.folderToPick = f.Path(QStringLiteral("dst"));
    f.Write(QStringLiteral("dst/same.doc"), "old file");
    f.Write(QStringLiteral("dst/same.doc.txt"), "old label\r\n");
    // Starts with an empty trash, so the old files are kept under their own names and not under a
    // changed one because of an earlier test.
    QDir(g_dataHome + QStringLiteral("/Trash")).removeRecursively();
    Select(*form, {0});
    QVERIFY(SendToArchive(*form, Op::Copy, true));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QCOMPARE(f.Read(QStringLiteral("dst/same.doc")), QByteArray(4, 'c'));
    QCOMPARE(f.Read(QStringLiteral("dst/same.doc.txt")), QByteArray("new\r\n"));
    // A missing file gives empty bytes, so the comparison below reports it as a difference.
    auto trashed = [](const QString& name) {
        QFile file(TrashFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QCOMPARE(trashed(QStringLiteral("same.doc")), QByteArray("old file"));
    QCOMPARE(trashed(QStringLiteral("same.doc.txt")), QByteArray("old label\r\n"));
    QVERIFY(Names(*form).isEmpty());
    QCOMPARE(ArchiveRows(*form), QStringList{QStringLiteral("same.doc|0,00 Мб||new")});
}

// A rename cannot cross file systems, so this move has to copy the content and then delete the
// source. The test checks what a rename would give for nothing: the same content, the same
// modification time and no source left.
void ArchiveTest::moveAcrossFileSystems()
{
    FormFixture f;
    const auto other = OtherFileSystem(f);
    if (!other) QSKIP("no /dev/shm on a file system other than the test folder's here");
    const QString dst = other->path();
    auto form = MakeCatalogue(f, {{QStringLiteral("a/far.doc"), QStringLiteral("L"), {QStringLiteral("d")}, 300000}});
    const QDateTime modified = QFileInfo(f.Path(QStringLiteral("a/far.doc"))).lastModified();
    f.folderToPick = dst;
    Select(*form, {0});
    QVERIFY(SendToArchive(*form, Op::Move, false));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    QFile moved(dst + QStringLiteral("/far.doc"));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray(300000, 'c'));
    QCOMPARE(QFileInfo(moved).lastModified(), modified);
    QVERIFY(QFile::exists(dst + QStringLiteral("/far.doc.txt")));
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("a/far.doc"))));
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("a/far.doc.txt"))));
    // The file and its description, and no temporary copy, hidden or not.
    QCOMPARE(QDir(dst).entryList(QDir::Files | QDir::Hidden).size(), 2);
    QCOMPARE(Folders(*form), QStringList{Folder(dst)});
}

// One send with a file that works and two that do not. The failures are gathered in one message,
// and the rows of the failed files stay where they were, still selected, so that the user can try
// again.
void ArchiveTest::filesThatCannotBeSentKeepTheirRows()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {
                                     {QStringLiteral("a/good.doc"), QStringLiteral("G"), {}},
                                     {QStringLiteral("a/gone.doc"), QStringLiteral("X"), {QStringLiteral("x")}},
                                     {QStringLiteral("a/dir.doc"), QString(), {}},
                                     {QStringLiteral("a/other.doc"), QString(), {}},
                                 });
    // Failures that hold for root: a file that vanished, a folder where the file was.
    QFile::remove(f.Path(QStringLiteral("a/gone.doc")));
    QFile::remove(f.Path(QStringLiteral("a/dir.doc")));
    // The inner folder makes dir.doc a folder with contents, so the later check can tell that it
    // was not touched.
    QDir().mkpath(f.Path(QStringLiteral("a/dir.doc/inner")));
    f.folderToPick = f.Path(QStringLiteral("dst"));
    QDir().mkpath(f.folderToPick);
    Select(*form, {0, 1, 2});
    QVERIFY(SendToArchive(*form, Op::Move, true));
    QCOMPARE(f.errors.size(), 1);
    const QString message = f.errors.first();
    const QString a = f.Path(QStringLiteral("a/"));
    // The lines follow the order of the send, from the last row to the first: dir.doc, then
    // gone.doc. The description of gone.doc still exists, but is not sent without its file and
    // gets a line of its own.
    QCOMPARE(message, QStringLiteral("Эти файлы не перемещены в папку «%1/»:\n"
                                     "%2dir.doc — на месте файла папка\n"
                                     "%2gone.doc — файл не найден\n"
                                     "%2gone.doc.txt — отправляется только вместе с «gone.doc».")
                          .arg(f.folderToPick, a));
    QCOMPARE(ArchiveRows(*form), QStringList{QStringLiteral("good.doc|0,00 Мб||G")});
    QCOMPARE(Names(*form), (QStringList{QStringLiteral("gone.doc"), QStringLiteral("dir.doc"), QStringLiteral("other.doc")}));
    QCOMPARE(Folders(*form), (QStringList{a, a, a}));
    QCOMPARE(SelectedNames(*form), (QStringList{QStringLiteral("gone.doc"), QStringLiteral("dir.doc")}));
    QVERIFY(QFile::exists(f.Path(QStringLiteral("a/gone.doc.txt"))));
    QVERIFY(QFileInfo(f.Path(QStringLiteral("a/dir.doc/inner"))).isDir());
    // Folders are listed as well, so dir.doc arriving as a folder would be noticed too.
    QCOMPARE(QDir(f.folderToPick).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("good.doc"), QStringLiteral("good.doc.txt")}));
}

void ArchiveTest::cancelInTheMiddleKeepsRowsOfUnfinishedFiles()
{
    FormFixture f;
    // Without a delay the progress window can appear at the first look at the events, and the test
    // needs it there in order to click its button.
    f.progressDelayMs = 0;
    const int mb = 1 << 20;
    auto form = MakeCatalogue(f, {
                                     {QStringLiteral("a/1.doc"), QStringLiteral("one"), {}, 4 * mb},
                                     {QStringLiteral("a/2.doc"), QStringLiteral("two"), {}, 4 * mb},
                                     {QStringLiteral("a/3.doc"), QStringLiteral("three"), {}, 4 * mb},
                                 });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    f.folderToPick = f.Path(QStringLiteral("dst"));
    QDir().mkpath(f.folderToPick);
    // Rows go from the last: 3.doc, then 2.doc, whose copy is cancelled half way.
    const std::string second = *shell::ToCp1251(f.Path(QStringLiteral("a/2.doc")));
    // These are set from the callback or from the window's thread while the send runs, and are
    // read only after SendToArchive has returned.
    bool cancelled = false, stopAtOnce = false;
    QString label;
    // The byte count runs over the whole send. 3.doc goes first and accounts for the first 4 MiB,
    // so a larger count together with the path of 2.doc means that 2.doc is under way.
    form->SetSendingFileForTest([&](const std::string& path, std::uint64_t done) {
        // Past the start of the second file: half way on most file systems, at its end where the
        // file system copies by sharing blocks and reports only that.
        if (cancelled || path != second || done <= std::uint64_t(4 * mb)) return;
        // Set before the wait, so that later calls return at once and the click happens only once.
        cancelled = true;
        // Past the window's pause between two looks at its events, so the next look comes now
        // and shows the progress window, where Cancel is clicked.
        ::usleep(60000);
        // The file is sent beside the window's thread: it waits here until the window has
        // answered the click.
        QSemaphore clicked;
        // The form as context makes the lambda run on the window's thread, although it is queued
        // from the sending one. Widgets may be touched only there.
        QTimer::singleShot(0, form.get(), [&] {
            // Null if the progress window has not come up. The lambda then clicks nothing but
            // still releases the semaphore, so the test fails at its checks instead of hanging.
            auto* progress = form->findChild<QProgressDialog*>();
            if (progress) {
                label = progress->labelText();
                // What the user clicks in the list meanwhile changes nothing of the command.
                form->filesView()->clearSelection();
                QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
                // At once: the send beside the window stops at its next step, not a pump later.
                stopAtOnce = form->catalogue().pass().StopRequested();
            }
            clicked.release();
        });
        // Holds the send in the middle of 2.doc. Without it the copy could be finished before the
        // click is handled, and there would be nothing left to cancel.
        clicked.acquire();
    });
    Select(*form, {0, 1, 2});
    QVERIFY(SendToArchive(*form, Op::Copy, true));
    QVERIFY(cancelled);
    QVERIFY(stopAtOnce);
    QCOMPARE(label, QStringLiteral("Копирование: ") + f.Path(QStringLiteral("a/2.doc")));
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n'))); // a cancel is no error
    // 3.doc was complete before the cancel, so its row goes to the archive as usual; a cancel does
    // not undo what has arrived.
    QCOMPARE(ArchiveRows(*form), QStringList{QStringLiteral("3.doc|4,00 Мб||three")});
    QCOMPARE(Names(*form), (QStringList{QStringLiteral("1.doc"), QStringLiteral("2.doc")}));
    // Both are still selected although the list's selection was cleared during the send.
    QCOMPARE(SelectedNames(*form), (QStringList{QStringLiteral("1.doc"), QStringLiteral("2.doc")}));
    // The part of 2.doc already copied is gone as well, under its own name and under any temporary
    // one.
    QCOMPARE(QDir(f.folderToPick).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("3.doc"), QStringLiteral("3.doc.txt")}));
    // The progress window must be destroyed and not just hidden, or the next search for one would
    // find the old one.
    QVERIFY(!form->findChild<QProgressDialog*>());
}

// The destination is the folder the file is already in. Nothing needs to be transferred, yet the
// file counts as sent and its row goes to the archive. Treating it as an ordinary replacement or
// deleting the source afterwards would cost the user the only copy, hence the checks of both
// contents.
void ArchiveTest::ownFolderCountsAsArrived()
{
    for (const Op op : {Op::Copy, Op::Move}) {
        FormFixture f;
        auto form = MakeCatalogue(f, {{QStringLiteral("a/here.doc"), QStringLiteral("L"), {QStringLiteral("d")}, 500}});
        f.folderToPick = f.Path(QStringLiteral("a"));
        Select(*form, {0});
        QVERIFY(SendToArchive(*form, op, true));
        QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
        QCOMPARE(f.Read(QStringLiteral("a/here.doc")), QByteArray(500, 'c'));
        QCOMPARE(f.Read(QStringLiteral("a/here.doc.txt")), QByteArray("L\r\nd\r\n"));
        QCOMPARE(QDir(f.folderToPick).entryList(QDir::Files | QDir::Hidden).size(), 2);
        QVERIFY(Names(*form).isEmpty());
        QCOMPARE(ArchiveRows(*form), QStringList{QStringLiteral("here.doc|0,00 Мб|d|L")});
    }
}

void ArchiveTest::sendSeenByTheUser()
{
    // Two files of one name, a file replacing one that has a description file, and a link, moved
    // through the window; then every file, the trash and the files written at exit are looked at.
    FormFixture f;
    // Description files and the catalog are stored in the code page, so the texts written and the
    // texts expected go through the same conversion.
    auto cp = [](const QString& text) { return QByteArray::fromStdString(*shell::ToCp1251(text)); };
    f.Write(QStringLiteral("x/same.doc"), QByteArray(100, 'x'));
    f.Write(QStringLiteral("x/same.doc.txt"), cp(QStringLiteral("X\r\nот x\r\n")));
    f.Write(QStringLiteral("y/same.doc"), QByteArray(200, 'y'));
    f.Write(QStringLiteral("y/same.doc.txt"), cp(QStringLiteral("Y\r\nот y\r\n")));
    f.Write(QStringLiteral("z/keep.doc"), QByteArray(300, 'z'));
    const QString real = f.Write(QStringLiteral("kept/real.doc"), QByteArray(400, 'r'));
    QDir().mkpath(f.Path(QStringLiteral("a")));
    QVERIFY(QFile::link(real, f.Path(QStringLiteral("a/alias.doc"))));
    // The destination has a keep.doc with a description, while the keep.doc that comes in has
    // none. The old description must leave with its file, or it would describe the new one.
    f.Write(QStringLiteral("dst/keep.doc"), "old keep");
    f.Write(QStringLiteral("dst/keep.doc.txt"), "old label\r\n");
    QByteArray catalog;
    for (const char* path : {"x/same.doc", "y/same.doc", "z/keep.doc", "a/alias.doc"})
        catalog += cp(f.Path(QLatin1String(path))) + "\r\n";
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    // Emptied so that the trash can be compared as a complete list further down.
    QDir(g_dataHome + QStringLiteral("/Trash")).removeRecursively();
    auto form = f.Make();
    f.folderToPick = f.Path(QStringLiteral("dst"));
    Select(*form, {0, 1, 2, 3});
    QVERIFY(SendToArchive(*form, Op::Move, true));

    // Rows go from the last: the alias, keep.doc, y's same.doc; x's same.doc would replace the
    // file this send brought, so it stays where it is and says why.
    const QString x = f.Path(QStringLiteral("x/"));
    // The failed file names the reason, and its description file stays with it. The files that
    // were sent do not appear in the message.
    QCOMPARE(f.errors, QStringList{QStringLiteral("Эти файлы не перемещены в папку «%1/»:\n"
                                                  "%2same.doc — в эту папку уже отправлен другой файл с таким именем\n"
                                                  "%2same.doc.txt — отправляется только вместе с «same.doc».")
                                       .arg(f.folderToPick, x)});
    QCOMPARE(Names(*form), QStringList{QStringLiteral("same.doc")});
    QCOMPARE(Folders(*form), QStringList{x});
    QCOMPARE(SelectedNames(*form), QStringList{QStringLiteral("same.doc")});
    // Description lines are shown as a comma-separated text, in which a line containing a blank is
    // put in quotes; the plain "d" in other tests has none.
    QCOMPARE(ArchiveRows(*form), (QStringList{QStringLiteral("alias.doc|0,00 Мб||"), QStringLiteral("keep.doc|0,00 Мб||"),
                                              QStringLiteral("same.doc|0,00 Мб|\"от y\"|Y")}));

    // There is no keep.doc.txt here: the old one was taken away and the new file brought none. The
    // System filter adds entries such as broken links, which the other filters pass over.
    QCOMPARE(QDir(f.folderToPick).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             (QStringList{QStringLiteral("alias.doc"), QStringLiteral("keep.doc"), QStringLiteral("same.doc"),
                          QStringLiteral("same.doc.txt")}));
    QCOMPARE(f.Read(QStringLiteral("dst/same.doc")), QByteArray(200, 'y'));
    QCOMPARE(f.Read(QStringLiteral("dst/same.doc.txt")), cp(QStringLiteral("Y\r\nот y\r\n")));
    QCOMPARE(f.Read(QStringLiteral("dst/keep.doc")), QByteArray(300, 'z'));
    // The link arrives as an ordinary file with the content of its target. The move removes the
    // link from folder a, and the target itself remains.
    QVERIFY(!QFileInfo(f.Path(QStringLiteral("dst/alias.doc"))).isSymLink());
    QCOMPARE(f.Read(QStringLiteral("dst/alias.doc")), QByteArray(400, 'r'));
    QCOMPARE(f.Read(QStringLiteral("x/same.doc")), QByteArray(100, 'x'));
    QCOMPARE(f.Read(QStringLiteral("x/same.doc.txt")), cp(QStringLiteral("X\r\nот x\r\n")));
    QCOMPARE(f.Read(QStringLiteral("kept/real.doc")), QByteArray(400, 'r'));
    // exists() follows a link and is false for a broken one, so isSymLink() is asked too;
    // otherwise a link left behind could go unnoticed.
    for (const char* gone : {"y/same.doc", "y/same.doc.txt", "z/keep.doc", "a/alias.doc"})
        QVERIFY2(!QFileInfo(f.Path(QLatin1String(gone))).exists() && !QFileInfo(f.Path(QLatin1String(gone))).isSymLink(), gone);
    // The file replaced went to the trash with its description file; nothing else did.
    QDir trash(g_dataHome + QStringLiteral("/Trash/files"));
    QCOMPARE(trash.entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("keep.doc"), QStringLiteral("keep.doc.txt")}));
    QFile oldKeep(trash.filePath(QStringLiteral("keep.doc"))), oldLabel(trash.filePath(QStringLiteral("keep.doc.txt")));
    QVERIFY(oldKeep.open(QIODevice::ReadOnly) && oldLabel.open(QIODevice::ReadOnly));
    QCOMPARE(oldKeep.readAll(), QByteArray("old keep"));
    QCOMPARE(oldLabel.readAll(), QByteArray("old label\r\n"));

    form->FormDestroy(); // the end of the run: both files written
    // The catalog keeps the full path of the one row that did not leave the list.
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), cp(x + QStringLiteral("same.doc\r\n")));
    // Four lines for each row in the order of the list, with empty lines standing for an empty
    // description and an empty label.
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")),
             cp(QStringLiteral("alias.doc\r\n0,00 Мб\r\n\r\n\r\nkeep.doc\r\n0,00 Мб\r\n\r\n\r\n"
                               "same.doc\r\n0,00 Мб\r\n\"от y\"\r\nY\r\n")));
}

// The destination folder is renamed in the middle of a move. No row may change, since the paths
// the user was promised no longer exist, and no source may be deleted, since its copy is now out
// of reach.
void ArchiveTest::destinationGoneKeepsEveryRow()
{
    FormFixture f;
    const int mb = 1 << 20;
    auto form = MakeCatalogue(f, {
                                     {QStringLiteral("a/1.doc"), QStringLiteral("one"), {}},
                                     {QStringLiteral("a/2.doc"), QString(), {}, 2 * mb},
                                     {QStringLiteral("a/3.doc"), QString(), {}},
                                 });
    // Kept for the comparison at the end: the catalog saved after the failed send must be the
    // same, byte for byte.
    const QByteArray catalog = f.Read(QStringLiteral("polochnik.ini"));
    f.folderToPick = f.Path(QStringLiteral("dst"));
    QDir().mkpath(f.folderToPick);
    const std::string second = *shell::ToCp1251(f.Path(QStringLiteral("a/2.doc")));
    bool renamed = false;
    // Acts at the first report for 2.doc, when 3.doc has already arrived. The flag takes the
    // result of the rename, so a rename that failed is tried again at the next report.
    form->SetSendingFileForTest([&](const std::string& path, std::uint64_t) {
        if (renamed || path != second) return;
        renamed = QDir().rename(f.Path(QStringLiteral("dst")), f.Path(QStringLiteral("elsewhere")));
    });
    Select(*form, {0, 1, 2});
    QVERIFY(SendToArchive(*form, Op::Move, true));
    QVERIFY(renamed);
    const QString a = f.Path(QStringLiteral("a/"));
    const QString gone = QStringLiteral("папка назначения пропала (её переименовали или удалили)");
    // The message has three parts: what had arrived before, what was not sent, from 2.doc down to
    // 1.doc with its description, and what arrived but also stayed at its old place. 3.doc is in
    // the first and the last, which shows that its source had not yet been deleted when the folder
    // vanished.
    QCOMPARE(f.errors, QStringList{QStringLiteral("Папка назначения «%1/» пропала во время отправки (её переименовали "
                                                  "или удалили). Строки списков остались как были.\n\n"
                                                  "До этого в неё попали:\n%2/3.doc\n\n"
                                                  "Эти файлы не перемещены в папку «%1/»:\n"
                                                  "%2/2.doc — %3\n%2/1.doc — %3\n%2/1.doc.txt — %3\n\n"
                                                  "Эти файлы перемещены в папку «%1/», но не удалены на старом месте:\n"
                                                  "%2/3.doc — папка назначения пропала, поэтому он остался и на старом месте.")
                                       .arg(f.folderToPick, f.Path(QStringLiteral("a")), gone)});
    // The row that stays where it was still names its file.
    QCOMPARE(f.Read(QStringLiteral("a/3.doc")), f.Read(QStringLiteral("elsewhere/3.doc")));
    QCOMPARE(Names(*form), (QStringList{QStringLiteral("1.doc"), QStringLiteral("2.doc"), QStringLiteral("3.doc")}));
    QCOMPARE(Folders(*form), (QStringList{a, a, a}));
    QCOMPARE(SelectedNames(*form), (QStringList{QStringLiteral("1.doc"), QStringLiteral("2.doc"), QStringLiteral("3.doc")}));
    QVERIFY(form->archiveModel()->rows().empty());
    QCOMPARE(f.Read(QStringLiteral("a/2.doc")).size(), 2 * mb);
    QCOMPARE(f.Read(QStringLiteral("a/1.doc.txt")), QByteArray("one\r\n"));
    // The renamed folder has 3.doc alone, so the unfinished copy of 2.doc was cleaned up even
    // though its folder had changed its name.
    QCOMPARE(QDir(f.Path(QStringLiteral("elsewhere"))).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("3.doc")});
    form->FormDestroy();
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), catalog);
    // The archive list stayed empty, and no archive file is made for it.
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("polochnik.arc"))));
}

void ArchiveTest::leftoverThatCannotBeRemovedIsNamed()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {{QStringLiteral("a/one.doc"), QStringLiteral("L"), {}}});
    f.folderToPick = f.Path(QStringLiteral("dst"));
    // What a killed send left, and cannot be removed: a mount point (a failure that holds for root).
    const QString stale = f.Write(QStringLiteral("dst/.polochnik-0123abcd.part.txt"), "");
    // This file is mounted over the leftover below. From then on the leftover's path shows this
    // file and its attributes, so the mark has to be set here and not on the leftover itself.
    const QString elsewhere = f.Write(QStringLiteral("elsewhere"), "x");
    // Marked as a send marks its copies: a file of such a name without the mark is the user's.
    QCOMPARE(::setxattr(QFile::encodeName(elsewhere).constData(), shell::kTransferMark, "1", 1, 0), 0);
    const QByteArray staleNative = QFile::encodeName(stale);
    // A file that serves as a mount point can be neither renamed nor deleted, not even by root.
    // That gives a failure that does not depend on permissions.
    if (::mount(QFile::encodeName(elsewhere).constData(), staleNative.constData(), nullptr, MS_BIND, nullptr) != 0)
        QSKIP("cannot bind-mount a file here (needs root with CAP_SYS_ADMIN)");
    Select(*form, {0});
    // The result is kept and checked after the unmount: a failing check leaves the test function
    // at once, and the mount would then stay behind.
    const bool shown = SendToArchive(*form, Op::Copy, true);
    ::umount2(staleNative.constData(), MNT_DETACH);
    QVERIFY(shown);
    QCOMPARE(f.errors, QStringList{QStringLiteral("Остатки прерванной отправки в папке «%1/» остались на месте:\n"
                                                  "%2 — его нельзя убрать в корзину (файл занят)")
                                       .arg(f.folderToPick, stale)});
    // The leftover is only reported. The send itself goes through, with the file in place and its
    // row in the archive.
    QCOMPARE(ArchiveRows(*form), QStringList{QStringLiteral("one.doc|0,00 Мб||L")});
    QCOMPARE(f.Read(QStringLiteral("dst/one.doc")), f.Read(QStringLiteral("a/one.doc")));
}

// Checks two things in one send: the window stays responsive and a locked file does not hold the
// send up, while a file belonging to the program is refused by its name and keeps its row.
void ArchiveTest::sendNeverHoldsTheWindowAndRefusesTheProgramsOwnFiles()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {
                                     {QStringLiteral("a/mail.box"), QStringLiteral("L"), {}},
                                     {QStringLiteral("polochnik.ini.saved"), QString(), {}},
                                 });
    f.folderToPick = f.Path(QStringLiteral("dst"));
    QDir().mkpath(f.folderToPick);
    // A mail program holds its box locked for as long as it runs.
    const int held = ::open(QFile::encodeName(f.Path(QStringLiteral("a/mail.box"))).constData(), O_RDONLY);
    QVERIFY(held >= 0);
    // The lock belongs to this open descriptor, so another open of the same file, even in this
    // process, would have to wait for it.
    QCOMPARE(::flock(held, LOCK_EX), 0);
    // The send waits in its first step for the window to answer a timer: a send on the window's
    // own thread would wait for ever.
    bool answered = false, asked = false;
    form->SetSendingFileForTest([&](const std::string&, std::uint64_t) {
        if (asked) return;
        asked = true;
        QSemaphore fired;
        QTimer::singleShot(0, form.get(), [&] { fired.release(); });
        // Waits 10 seconds at most. If the window's thread does not answer, the result is false
        // and the test fails instead of hanging.
        answered = fired.tryAcquire(1, 10000);
    });
    // A send that waited for the lock would end only once the mail program let go of it.
    bool letGo = false;
    // A way out after 20 seconds for a send that waits for the lock: it can then finish, and letGo
    // shows that it had waited. The form is the timer's context, so the timer is dropped with the
    // form when the test ends earlier.
    QTimer::singleShot(20000, form.get(), [&] {
        ::flock(held, LOCK_UN);
        letGo = true;
    });
    Select(*form, {0, 1});
    QVERIFY(SendToArchive(*form, Op::Move, true));
    QVERIFY(!letGo);
    ::close(held);
    QVERIFY(asked);
    QVERIFY(answered);
    QCOMPARE(f.errors, QStringList{QStringLiteral("Эти файлы не перемещены в папку «%1/»:\n"
                                                  "%2 — это файл самой программы, его нельзя отправить.")
                                       .arg(f.folderToPick, f.Path(QStringLiteral("polochnik.ini.saved")))});
    QCOMPARE(Names(*form), QStringList{QStringLiteral("polochnik.ini.saved")});
    QCOMPARE(ArchiveRows(*form), QStringList{QStringLiteral("mail.box|0,00 Мб||L")});
    // The locked file arrived with its description, and nothing of the refused file was brought
    // along.
    QCOMPARE(QDir(f.folderToPick).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("mail.box"), QStringLiteral("mail.box.txt")}));
    QVERIFY(!QFile::exists(f.Path(QStringLiteral("a/mail.box"))));
}

void ArchiveTest::manyFilesThatDidNotArriveAreCountedPastTheFirstThirty()
{
    FormFixture f;
    QList<FileSpec> files;
    // The numbers are padded to two digits, 00 to 31. None of the files has a description, so
    // there is exactly one failure for each of the 32.
    for (int i = 0; i < 32; ++i) files.push_back({QStringLiteral("disk/%1.doc").arg(i, 2, 10, QLatin1Char('0')), QString(), {}});
    auto form = MakeCatalogue(f, files);
    f.folderToPick = f.Path(QStringLiteral("dst"));
    QDir().mkpath(f.folderToPick);
    // The disk is unplugged after the start.
    QVERIFY(QDir(f.Path(QStringLiteral("disk"))).removeRecursively());
    form->filesView()->SetSelectedFlags(std::vector<char>(32, 1));
    QVERIFY(SendToArchive(*form, Op::Copy, true));
    QCOMPARE(f.errors.size(), 1);
    const QStringList lines = f.errors[0].split(QLatin1Char('\n'));
    // One heading, 30 files and the closing line, so 32 lines. The closing line counts the
    // remaining 32 - 30 = 2.
    QCOMPARE(lines.size(), 1 + 30 + 1);
    // The send starts at the last row, so the first file named is 31.doc.
    QCOMPARE(lines[1], f.Path(QStringLiteral("disk/31.doc")) + QStringLiteral(" — файл не найден"));
    QCOMPARE(lines.back(), QStringLiteral("… и ещё 2."));
    QCOMPARE(form->filesModel()->size(), std::size_t(32));
}

// Closing the window during a move is put off: the send is stopped, what has arrived is kept, and
// the window then closes by itself and can be saved as usual.
void ArchiveTest::closingDuringASendStopsItThenCloses()
{
    FormFixture f;
    const int mb = 1 << 20;
    auto form = MakeCatalogue(f, {
                                     {QStringLiteral("a/1.doc"), QString(), {}, 4 * mb},
                                     {QStringLiteral("a/2.doc"), QString(), {}, 4 * mb},
                                     {QStringLiteral("a/3.doc"), QString(), {}, 4 * mb},
                                 });
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    f.folderToPick = f.Path(QStringLiteral("dst"));
    QDir().mkpath(f.folderToPick);
    const std::string second = *shell::ToCp1251(f.Path(QStringLiteral("a/2.doc")));
    bool asked = false, closed = false;
    form->SetSendingFileForTest([&](const std::string& path, std::uint64_t) {
        if (asked || path != second) return;
        asked = true;
        // The user closes the window while the second file is on its way; the send waits
        // until the window has taken the close.
        QSemaphore taken;
        // Queued to the window's thread as in the cancel test. close() returns false when the
        // window declines, and that answer is what the test wants to see.
        QTimer::singleShot(0, form.get(), [&] {
            closed = form->close();
            taken.release();
        });
        // Holds the send at 2.doc until the window has taken the request, so the stop is sure to
        // come before the second file is finished.
        taken.acquire();
    });
    Select(*form, {0, 1, 2});
    QVERIFY(SendToArchive(*form, Op::Move, true));
    QVERIFY(asked);
    QVERIFY(!closed); // not at once: the file in hand comes first
    // The window closes a little later from its event loop, so the check is repeated until it
    // holds or the time runs out.
    QTRY_VERIFY(!form->isVisible());
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
    // The first file arrived and its row went to the Archive list; the others stayed.
    QCOMPARE(ArchiveRows(*form), QStringList{QStringLiteral("3.doc|4,00 Мб||")});
    QCOMPARE(Names(*form), (QStringList{QStringLiteral("1.doc"), QStringLiteral("2.doc")}));
    QCOMPARE(QDir(f.folderToPick).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("3.doc")});
    // The source of the interrupted file is still there at its full size; a move must not touch it
    // before its copy is complete.
    QCOMPARE(f.Read(QStringLiteral("a/2.doc")).size(), 4 * mb);
    form->FormDestroy(); // then saved as usual
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")),
             QByteArray::fromStdString(*shell::ToCp1251(f.Path(QStringLiteral("a/1.doc")) + QStringLiteral("\r\n") +
                                                        f.Path(QStringLiteral("a/2.doc")) + QStringLiteral("\r\n"))));
}

// Adds a folder that holds a temporary copy of a send in progress next to an ordinary file. The
// ordinary file alone may become a row.
void ArchiveTest::addingPassesOverCopiesOnTheirWay()
{
    FormFixture f;
    auto form = f.Make();
    f.Write(QStringLiteral("dst/ok.doc"), "ok");
    // A copy on its way into the folder, under the name a send really gives it.
    shell::TransferTemp onItsWay;
    // The folder is passed with its closing slash, and 0 means the file was created.
    QCOMPARE(onItsWay.Create(QFile::encodeName(f.Path(QStringLiteral("dst/"))).toStdString()), 0);
    // Makes sure the temporary file really is in the folder; without it the test would pass with
    // nothing to leave out.
    QVERIFY(QFile::exists(QFile::decodeName(QByteArray::fromStdString(onItsWay.path()))));
    f.folderToPick = f.Path(QStringLiteral("dst"));
    QTest::mouseClick(Child<QPushButton>(*form, "bAddFolder"), Qt::LeftButton);
    // Adding goes on after the click has returned, so the test waits for the window to be free
    // before it looks at the list.
    QTRY_VERIFY(!form->Busy());
    QCOMPARE(Names(*form), QStringList{QStringLiteral("ok.doc")});
    QVERIFY(f.errors.isEmpty());
}

void ArchiveTest::archiveStrikeOut()
{
    FormFixture f;
    // Four rows of four lines each, with empty descriptions and labels.
    f.Write(QStringLiteral("polochnik.arc"), "a\r\n1\r\n\r\n\r\nb\r\n2\r\n\r\n\r\nc\r\n3\r\n\r\n\r\nd\r\n4\r\n\r\n\r\n");
    f.Write(QStringLiteral("kept.doc"), "k");
    auto form = f.Make();
    auto* del = Child<QPushButton>(*form, "bArchDel");
    del->click();
    // With no row selected the button changes nothing.
    QCOMPARE(form->archiveModel()->size(), std::size_t(4));
    // Selects a, c and d, so rows are taken from both ends and from around the one that stays.
    // Removing them one at a time from the front without allowing for the shift would strike out
    // the wrong ones.
    form->archiveModel()->SetSelectedFlags({1, 0, 1, 1});
    del->click();
    // The size is shown as it was read from the file, without being formatted again.
    QCOMPARE(ArchiveRows(*form), QStringList{QStringLiteral("b|2||")});
    QVERIFY(QFile::exists(f.Path(QStringLiteral("kept.doc"))));
    QVERIFY(f.errors.isEmpty());
}

// Files named in several scripts travel with their description files into a folder whose name
// is beyond Windows-1251 too, and the Archive list keeps them: in the archive file the name line
// alone is UTF-8, and it reads back as it was.
void ArchiveTest::namesBeyondTheCodePage()
{
    FormFixture f;
    const QStringList names = {QStringLiteral("Beyoncé.mp3"), QStringLiteral("日本.jpg"), QStringLiteral("Ελληνικά.doc")};
    QByteArray catalog;
    for (const QString& name : names) {
        const QString path = f.Write(QStringLiteral("src/") + name, "data");
        f.Write(QStringLiteral("src/") + name + QStringLiteral(".txt"), "\xEC\xE5\xF2\xEA\xE0\r\n\xEE\xEF\xE8\xF1\xE0\xED\xE8\xE5\r\n");
        // Built by hand because MakeCatalogue needs paths that fit the code page. StoredLine gives
        // the line the form in which the program saves such a path.
        catalog += QByteArray::fromStdString(catalog::StoredLine(*shell::ToText(path))) + "\r\n";
    }
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    auto form = f.Make();
    QCOMPARE(Names(*form), names);
    // The first and the third file are sent. The second stays, so that the catalog saved at the
    // end also has a name beyond the code page.
    Select(*form, {0, 2});
    f.folderToPick = f.Path(QStringLiteral("архив ✓"));
    QDir().mkpath(f.folderToPick);
    QVERIFY(SendToArchive(*form, Op::Move, true));
    QCOMPARE(f.errors, QStringList());
    for (const QString& name : {names[0], names[2]}) {
        QCOMPARE(f.Read(QStringLiteral("архив ✓/") + name), QByteArray("data"));
        QCOMPARE(f.Read(QStringLiteral("архив ✓/") + name + QStringLiteral(".txt")),
                 QByteArray("\xEC\xE5\xF2\xEA\xE0\r\n\xEE\xEF\xE8\xF1\xE0\xED\xE8\xE5\r\n"));
        QVERIFY(!QFile::exists(f.Path(QStringLiteral("src/") + name)));
    }
    // The last row comes first again. The label is the first line of the description file but the
    // last field here.
    const QStringList rows = {QStringLiteral("Ελληνικά.doc|0,00 Мб|описание|метка"),
                              QStringLiteral("Beyoncé.mp3|0,00 Мб|описание|метка")};
    QCOMPARE(ArchiveRows(*form), rows);
    QCOMPARE(Names(*form), QStringList{names[1]});

    form->FormDestroy();
    // What follows the name of both rows: size, description, label. It stays in the code page,
    // with the two lines of the description file in the opposite order.
    const QByteArray rest = "0,00 \xCC\xE1\r\n\xEE\xEF\xE8\xF1\xE0\xED\xE8\xE5\r\n\xEC\xE5\xF2\xEA\xE0\r\n";
    // Names beyond the page go out marked, in UTF-8.
    const QByteArray mark = "\xEF\xBB\xBF";
    // The mark stands before each name line and not once at the start of the file, so lines in
    // either encoding can follow one another.
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")), mark + QStringLiteral("Ελληνικά.doc").toUtf8() + "\r\n" + rest +
                                                         mark + QStringLiteral("Beyoncé.mp3").toUtf8() + "\r\n" + rest);
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), mark + QFile::encodeName(f.Path(QStringLiteral("src/日本.jpg"))) + "\r\n");
    // A second window on the same folder loads what the first one saved, which completes the round
    // trip for both lists.
    form = f.Make();
    QCOMPARE(ArchiveRows(*form), rows);
    QCOMPARE(Names(*form), QStringList{names[1]});
}

// Sets up the environment before the application object exists, then runs the tests. The temporary
// folder is declared first, so it is deleted last, after the tests and the application are gone.
// The exit code is the number of failed tests as returned by qExec.
int main(int argc, char** argv)
{
    // The trash of this run is its own, never the user's: GIO reads the place once.
    QTemporaryDir dataHome;
    g_dataHome = dataHome.path();
    ::setenv("XDG_DATA_HOME", QFile::encodeName(g_dataHome).constData(), 1);
    QApplication app(argc, argv);
    ArchiveTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "archive_test.moc"
