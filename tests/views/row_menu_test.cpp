// The rows' context menus (open, show in folder, and the buttons' own commands) and the keys
// Enter, Ctrl+F and Tab, on the real main window with the desktop's calls recorded.
#include "commands/file_opener.h"
#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "views/main_form.h"
#include "support/dialog_answer.h"
#include "dialogs/options_dialog.h"
#include "dialogs/to_arch_dialog.h"
#include "support/child_process.h"
#include "support/form_fixture.h"
#include "shell/native_path.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <sys/stat.h>
#include <QUrl>

namespace {

// Raw bytes, not a source literal in Cyrillic, so the archive text gets exactly these three bytes
// after the number ("1,00" + kMb); the first one is the space between them.
const QByteArray kMb = QByteArray(" \xCC\xE1");

// What the desktop was asked to do.
struct Desktop {
    // Filled before cannotOpen is looked at, so a refused file is counted here too: this is what
    // was attempted, not what succeeded.
    QList<QUrl> opened;
    // One entry for a call, however many files it names: two files shown together give size 1 with
    // a list of two.
    QList<QStringList> shown;
    QStringList questions;
    // Handed straight to the callback of showItems; false makes the form turn to opening the
    // folders.
    bool fileManagerAnswers = true;
    bool answerYes = true;
    QStringList cannotOpen; // local paths for which no application is found

    // The three callbacks hold a pointer to this object and read its flags at the moment of the
    // call. A test may therefore change answerYes or cannotOpen after attaching, but the Desktop
    // must neither move nor die while the form can still call it. confirmRun is left alone; the
    // tests about programs set it or let the real box come up.
    void Attach(TMainForm& form)
    {
        FileOpener& o = form.fileOpener();
        o.openUrl = [this](const QUrl& url) {
            opened << url;
            return !cannotOpen.contains(url.toLocalFile());
        };
        // The callback runs before showItems returns, so whatever the form does on a refusal has
        // happened by the time ShowSelectedInFolder comes back, and a test can compare at once.
        o.showItems = [this](const QStringList& uris, std::function<void(bool)> done) {
            shown << uris;
            done(fileManagerAnswers);
        };
        o.ask = [this](const QString& question) {
            questions << question;
            return answerYes;
        };
    }
};

// A window whose Files list holds the files, in order, with a catalog file naming them.
std::unique_ptr<TMainForm> WithFiles(FormFixture& f, const QStringList& relative)
{
    // One line for each file, its full path ending in CR LF. The result of ToCp1251 is
    // dereferenced unchecked, so the names used in these tests have to be ones Windows-1251 can
    // hold, as Latin and Cyrillic are.
    QByteArray ini;
    // The catalog file holds Windows-1251 text, as the program writes it.
    for (const QString& r : relative)
        ini += QByteArray::fromStdString(*shell::ToCp1251(f.Write(r, QByteArray(20000, 'x')))) + "\r\n";
    // Written before Make, so that the catalog is already there when the window is built.
    f.Write(QStringLiteral("polochnik.ini"), ini);
    auto form = f.Make();
    form->show();
    return form;
}

// Asks for the context menu over a row (or over the empty space below the rows) with the mouse.
QMenu* MenuAt(TMainForm& form, ListView* list, int row, const char* menuName)
{
    // For row -1 the point lies 5 pixels above the bottom edge of the viewport, which is below the
    // rows only while the list is short enough to leave a gap there.
    const QPoint at = row >= 0 ? list->visualRect(list->model()->index(row, 0)).center()
                               : QPoint(10, list->viewport()->height() - 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    // sendEvent delivers at once, without the event queue, so a menu the click brings up exists
    // when this returns.
    QCoreApplication::sendEvent(list->viewport(), &event);
    // Null when no menu came up. The search goes by object name through the whole window, so a
    // closed menu not yet deleted would be found as well; a test that asks twice waits for the
    // first one to go.
    return form.findChild<QMenu*>(QString::fromLatin1(menuName));
}

// The captions in their order, with "-" for a separator, so that one comparison covers the items,
// their order and the grouping.
QStringList Items(const QMenu* menu)
{
    QStringList items;
    for (const QAction* a : menu->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return items;
}

// Picks an item with the keyboard; the menu closes and the command runs after it.
void Choose(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text) {
            // Return triggers the active action, so the item has to be made active first.
            menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
            QVERIFY(!menu->isVisible());
            // Lets a command queued behind the closing menu run. Where the outcome may take longer
            // the callers still wait with QTRY_.
            QCoreApplication::processEvents();
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no item ") + text));
}

// Percent-encoded in full, the spelling in which showItems gets its files: a space in a name
// becomes %20.
QString Url(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

} // namespace

// Tests that need a window build their own fixture and form, so nothing carries over from one to
// the next. The fixture is declared before the form and is therefore destroyed after it; the
// form's files and the errors list outlast the window.
class RowMenuTest : public QObject {
    Q_OBJECT
private slots:
    void filesMenuOffersItsItemsOverTheRowClicked();
    void archiveMenuOffersPropertiesAndStrikeOut();
    void openGivesEachFileToTheDesktop();
    void showInFolderAsksTheFileManager();
    void withoutAFileManagerTheFoldersOpen();
    void aboveTenFilesTheUserIsAskedFirst();
    void missingFilesAreNamed();
    // Qt Test finds the table by its name, the test's own plus _data, and runs the test once for
    // each row of it. Rename the two together.
    void programsStartOnlyWhenTheUserSaysSo_data();
    void programsStartOnlyWhenTheUserSaysSo();
    void programLookNeverWaitsOnAFifo();
    void programQuestionIsAskedInRussian();
    void menuCommandsRunTheButtonsHandlers();
    void archiveMenuCommandsRunTheButtonsHandlers();
    void enterOpensWhatADoubleClickOpens();
    void ctrlFSelectsTheSearchText();
    void tabLeavesTheList();
    void renameButtonIsNamed();
};

void RowMenuTest::filesMenuOffersItsItemsOverTheRowClicked()
{
    FormFixture f;
    auto form = WithFiles(f, {"d/a.doc", "d/b.doc", "d/c.doc"});
    ListView* list = form->filesView();
    // Row 0 starts selected, so the click on row 2 has two things to prove: {1,0,0} must lose the
    // first flag and gain the last.
    list->SetSelectedFlags({1, 0, 0});
    // Over a row that is not selected: that row alone becomes the selection, and the totals follow.
    QMenu* menu = MenuAt(*form, list, 2, "pmFiles");
    QVERIFY(menu);
    QVERIFY(menu->isVisible());
    QCOMPARE(Items(menu), (QStringList{"Открыть", "Показать в папке", "-", "Свойства", "В архив...", "Вычеркнуть"}));
    QCOMPARE(list->SelectedFlags(), (std::vector<char>{0, 0, 1}));
    QVERIFY(form->findChild<QLabel*>(QStringLiteral("stAll"))->text().startsWith(QStringLiteral("Выделено: ")));
    menu->close();
    // Closing only hides the menu for now; without this wait the next MenuAt could return the old
    // one.
    QTRY_VERIFY(!form->findChild<QMenu*>(QStringLiteral("pmFiles")));
    // Over a selected row the selection stays as it is.
    list->SetSelectedFlags({1, 1, 0});
    menu = MenuAt(*form, list, 1, "pmFiles");
    QVERIFY(menu);
    QCOMPARE(list->SelectedFlags(), (std::vector<char>{1, 1, 0}));
    menu->close();
    QTRY_VERIFY(!form->findChild<QMenu*>(QStringLiteral("pmFiles")));
    // Below the rows with nothing selected: there is nothing to act on, and no menu.
    list->SetSelectedFlags({});
    QVERIFY(!MenuAt(*form, list, -1, "pmFiles"));
}

void RowMenuTest::archiveMenuOffersPropertiesAndStrikeOut()
{
    FormFixture f;
    // A record is four lines: the name, the size, and two left empty. These are two records, so
    // the list gets rows 0 and 1.
    f.Write(QStringLiteral("polochnik.arc"), "a.doc\r\n1,00" + kMb + "\r\n\r\n\r\nb.doc\r\n2,00" + kMb + "\r\n\r\n\r\n");
    auto form = f.Make();
    form->show();
    // Page 2 holds the archive list. It is brought to the front first because the mouse position
    // is taken from the row's place on the screen.
    form->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setCurrentIndex(2);
    QMenu* menu = MenuAt(*form, form->archiveView(), 1, "pmArch");
    QVERIFY(menu);
    QCOMPARE(Items(menu), (QStringList{"Свойства", "Вычеркнуть"}));
    // Nothing was selected before, so the click alone accounts for the flag on row 1.
    QCOMPARE(form->archiveView()->SelectedFlags(), (std::vector<char>{0, 1}));
    menu->close();
}

void RowMenuTest::openGivesEachFileToTheDesktop()
{
    FormFixture f;
    // The second name has a space and Cyrillic letters, so it must survive both the trip through
    // the Windows-1251 catalog and the making of the URL.
    auto form = WithFiles(f, {"d/a.doc", QStringLiteral("e/имя файла.pdf"), "d/c.doc"});
    Desktop desktop;
    desktop.Attach(*form);
    form->filesView()->SetSelectedFlags({1, 1, 0});
    // Row 0 is one of the two selected rows, so the click keeps both and the command gets two
    // files, not one.
    Choose(MenuAt(*form, form->filesView(), 0, "pmFiles"), QStringLiteral("Открыть"));
    QTRY_COMPARE(desktop.opened.size(), 2);
    QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(f.Path("d/a.doc")),
                                          QUrl::fromLocalFile(f.Path(QStringLiteral("e/имя файла.pdf")))}));
    QVERIFY(desktop.questions.isEmpty());
    QVERIFY(f.errors.isEmpty());
    // A file no application takes is named.
    desktop.opened.clear();
    desktop.cannotOpen << f.Path("d/c.doc");
    form->filesView()->SetSelectedFlags({0, 0, 1});
    // Called directly, not through the menu, so the outcome can be compared without waiting.
    form->OpenSelectedFiles();
    // The attempt is recorded although the desktop refused it; the refusal itself shows in
    // f.errors.
    QCOMPARE(desktop.opened.size(), 1);
    QCOMPARE(f.errors, QStringList{QStringLiteral("Не удалось открыть, для этих файлов не нашлось приложения:\n\"%1\"")
                                       .arg(f.Path("d/c.doc"))});
}

void RowMenuTest::showInFolderAsksTheFileManager()
{
    FormFixture f;
    auto form = WithFiles(f, {"d/a.doc", "e/b.doc", "d/c.doc"});
    Desktop desktop;
    desktop.Attach(*form);
    // Rows 0 and 2 share the folder d, and row 1 in e is left out. The click lands on selected row
    // 2, so both stay chosen.
    form->filesView()->SetSelectedFlags({1, 0, 1});
    Choose(MenuAt(*form, form->filesView(), 2, "pmFiles"), QStringLiteral("Показать в папке"));
    QTRY_COMPARE(desktop.shown.size(), 1);
    // One call carries both files in list order, so the file manager can mark them together.
    QCOMPARE(desktop.shown.front(), (QStringList{Url(f.Path("d/a.doc")), Url(f.Path("d/c.doc"))}));
    QVERIFY(desktop.opened.isEmpty()); // the file manager took it
    QVERIFY(f.errors.isEmpty());
}

void RowMenuTest::withoutAFileManagerTheFoldersOpen()
{
    FormFixture f;
    auto form = WithFiles(f, {"d/a.doc", "e/b.doc", "d/c.doc"});
    Desktop desktop;
    // The file manager refuses inside the call itself, so the fallback is complete when
    // ShowSelectedInFolder returns.
    desktop.fileManagerAnswers = false;
    desktop.Attach(*form);
    // The folders come as d, e, d; the second d must not be opened again, which leaves two URLs
    // for three files.
    form->filesView()->SetSelectedFlags({1, 1, 1});
    form->ShowSelectedInFolder();
    QCOMPARE(desktop.shown.size(), 1);
    // Each folder once, in the order of the files.
    QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(f.Path("d")), QUrl::fromLocalFile(f.Path("e"))}));
}

void RowMenuTest::aboveTenFilesTheUserIsAskedFirst()
{
    FormFixture f;
    QStringList names;
    // Names run from f00 to f10, padded to two digits: eleven files, one more than may be opened
    // without a question.
    for (int i = 0; i < 11; ++i) names << QStringLiteral("d/f%1.doc").arg(i, 2, 10, QLatin1Char('0'));
    auto form = WithFiles(f, names);
    Desktop desktop;
    desktop.Attach(*form);
    // Ten: no question.
    form->filesView()->SetSelectedFlags(std::vector<char>(10, 1));
    form->OpenSelectedFiles();
    QVERIFY(desktop.questions.isEmpty());
    QCOMPARE(desktop.opened.size(), 10);
    // Eleven, declined: nothing is opened or shown.
    desktop.opened.clear();
    desktop.answerYes = false;
    form->filesView()->SetSelectedFlags(std::vector<char>(11, 1));
    form->OpenSelectedFiles();
    form->ShowSelectedInFolder();
    // Each command asks once, in its own words. The list was still empty after the ten files, so
    // these are the only two questions so far.
    QCOMPARE(desktop.questions, (QStringList{"Выделено файлов: 11. Открыть каждый из них?",
                                             "Выделено файлов: 11. Показать каждый из них в папке?"}));
    QVERIFY(desktop.opened.isEmpty());
    QVERIFY(desktop.shown.isEmpty());
    // Eleven, agreed: each one.
    desktop.answerYes = true;
    form->OpenSelectedFiles();
    QCOMPARE(desktop.opened.size(), 11);
    form->ShowSelectedInFolder();
    // Eleven files still make a single call to the file manager, with all of them in it.
    QCOMPARE(desktop.shown.size(), 1);
    QCOMPARE(desktop.shown.front().size(), 11);
    QVERIFY(f.errors.isEmpty());
}

void RowMenuTest::missingFilesAreNamed()
{
    FormFixture f;
    auto form = WithFiles(f, {"d/a.doc", "d/b.doc", "d/c.doc"});
    Desktop desktop;
    desktop.Attach(*form);
    // Deleted after the window has read its catalog, so the row is still there while its file is
    // gone.
    QVERIFY(QFile::remove(f.Path("d/b.doc")));
    form->filesView()->SetSelectedFlags({1, 1, 0});
    form->OpenSelectedFiles();
    QCOMPARE(f.errors, QStringList{QStringLiteral("Файла \"%1\" нет на диске: он удалён, перемещён или переименован.")
                                       .arg(f.Path("d/b.doc"))});
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(f.Path("d/a.doc"))}); // the others still open
    // Two missing, shown in their folder: one message naming both, and no call without files.
    f.errors.clear();
    // b.doc is missing already; with c.doc gone too, both selected rows now lack a file.
    QVERIFY(QFile::remove(f.Path("d/c.doc")));
    form->filesView()->SetSelectedFlags({0, 1, 1});
    form->ShowSelectedInFolder();
    // Two names bring the plural wording, with each path quoted on a line of its own, where a
    // single one was named inside the sentence.
    QCOMPARE(f.errors, QStringList{QStringLiteral("Этих файлов нет на диске, они удалены, перемещены или "
                                                  "переименованы:\n\"%1\"\n\"%2\"")
                                       .arg(f.Path("d/b.doc"), f.Path("d/c.doc"))});
    QVERIFY(desktop.shown.isEmpty());
}

// The expected answer rests on content, execute bit and name together. The same script is a
// program with the bit and none without it, and "notes.log" goes either way by what is in it. A
// desktop entry counts even without the bit.
void RowMenuTest::programsStartOnlyWhenTheUserSaysSo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty: a copy of a program of the system
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("program");
    const QByteArray script = "#!/bin/sh\necho started\n";
    QTest::newRow("a script with its execute bit") << "run.sh" << script << true << true;
    QTest::newRow("a script without it") << "run.sh" << script << false << false;
    QTest::newRow("a script with no suffix") << "run" << script << true << true;
    QTest::newRow("a script named as text") << "notes.log" << script << true << true;
    QTest::newRow("text named as text") << "notes.log" << QByteArray("notes\n") << true << false;
    QTest::newRow("a program") << "tool" << QByteArray() << true << true;
    // The length is given because of the zero byte: without it QByteArray would stop there and
    // hold three bytes, not five.
    QTest::newRow("a file of no known kind") << "blob" << QByteArray("\x01\x02\x03\x00\xFF", 5) << true << true;
    QTest::newRow("a desktop entry") << "app.desktop" << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=true\n")
                                     << false << true;
    // A disk that marks every file executable (FAT, NTFS) keeps its documents documents.
    QTest::newRow("a document with the execute bit") << "report.pdf" << QByteArray("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") << true
                                                     << false;
    QTest::newRow("a document") << "report.doc" << QByteArray("text") << false << false;
}

// "Открыть" on a program asks first, naming it; only "yes" hands it to the desktop, which would
// start it. Other files open without a question.
void RowMenuTest::programsStartOnlyWhenTheUserSaysSo()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, executable);
    QFETCH(bool, program);
    FormFixture f;
    // WithFiles first writes its filler text under this name to get the row into the list; the
    // real content replaces it below.
    auto form = WithFiles(f, {QStringLiteral("d/") + name});
    const QString path = f.Path(QStringLiteral("d/") + name);
    // QFile::copy refuses to overwrite, so the filler has to go first.
    QVERIFY(QFile::remove(path));
    if (bytes.isEmpty()) QVERIFY(QFile::copy(QStringLiteral("/bin/true"), path));
    else f.Write(QStringLiteral("d/") + name, bytes);
    // Set after the content, since QFile::copy brings the source's permissions along, execute bits
    // included; the column "executable" alone must decide here.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            (executable ? QFileDevice::ExeOwner | QFileDevice::ExeOther : QFileDevice::Permissions())));
    Desktop desktop;
    desktop.Attach(*form);
    QStringList asked;
    bool run = false;
    // Takes the place of the question box. It reads run by reference, so the same callback says no
    // in the first pass and yes in the second.
    form->fileOpener().confirmRun = [&](const QString& p) {
        asked << p;
        return run;
    };
    form->filesView()->SetSelectedFlags({1});
    Choose(MenuAt(*form, form->filesView(), 0, "pmFiles"), QStringLiteral("Открыть"));
    // With "no", a script leaves asked = {path} and opened empty; a plain text leaves asked empty
    // and opened = {path}.
    QCOMPARE(asked, program ? QStringList{path} : QStringList{});
    QCOMPARE(desktop.opened, program ? QList<QUrl>{} : QList<QUrl>{QUrl::fromLocalFile(path)});
    run = true;
    asked.clear();
    desktop.opened.clear();
    form->OpenSelectedFiles();
    // A second opening asks again about a program: the earlier answer is not remembered. With
    // "yes" both kinds of file reach the desktop exactly once.
    QCOMPARE(asked, program ? QStringList{path} : QStringList{});
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    QVERIFY(f.errors.isEmpty());
}

// A FIFO that took a file's place after it was found is no program, and looking at it never waits
// for a writer (the window's thread would hang for good).
void RowMenuTest::programLookNeverWaitsOnAFifo()
{
    FormFixture f;
    const QString fifo = f.Path(QStringLiteral("run.sh"));
    // The .sh name and the mode 0755 would suit a script, so only the kind of file can make the
    // answer no.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0755), 0);
    // The look runs in a child process so that a hang cannot take the test down with it. Opening a
    // FIFO for reading normally blocks until a writer comes; here that would end in the alarm and
    // not in code 0.
    const int code = test_support::RunInChild([&] {
        ::alarm(5); // a wait ends the child by SIGALRM
        // 3 means the FIFO was taken for a program, 0 that it was not; a different code keeps the
        // wrong answer apart from a normal end.
        return FileOpener::IsProgram(fifo) ? 3 : 0;
    });
    QCOMPARE(code, 0);
}

// The question itself: the program named, buttons in Russian, and Enter or Esc never starts it.
void RowMenuTest::programQuestionIsAskedInRussian()
{
    FormFixture f;
    auto form = WithFiles(f, {QStringLiteral("d/run.sh")});
    const QString path = f.Path(QStringLiteral("d/run.sh"));
    // The first two characters are what make this a script; the filler written by WithFiles would
    // be plain text.
    f.Write(QStringLiteral("d/run.sh"), "#!/bin/sh\n");
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QList<QUrl> opened;
    // Only the opening is replaced. confirmRun stays as the form set it, so the real message box
    // appears and nothing is started for real.
    form->fileOpener().openUrl = [&](const QUrl& url) {
        opened << url;
        return true;
    };
    form->filesView()->SetSelectedFlags({1});
    struct Seen {
        QString text;
        QStringList buttons;
    };
    // Answers the box once it shows: with a key, or with the button of that caption.
    auto answer = [](Seen& seen, std::function<void(QMessageBox*)> how) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, &seen, how] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // No box yet, or one not on the screen: the next tick looks again.
            if (!box || !box->isVisible()) return;
            // Stopped before answering, so that no further tick handles the same box twice;
            // deleteLater because the timer is still in the middle of its own signal.
            poll->stop();
            poll->deleteLater();
            seen.text = box->text();
            for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
            // The order of buttons in a message box depends on the platform's style, so they are
            // compared sorted.
            seen.buttons.sort();
            // Comes last, since the answer closes the box and its texts must have been read by
            // then.
            how(box);
        });
        poll->start(0);
    };
    auto click = [](const QString& caption) {
        return [caption](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons())
                if (b->text() == caption) b->click();
        };
    };
    // Return takes the default button and Escape the escape button; both have to mean "do not
    // start".
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        Seen seen;
        answer(seen, [key](QMessageBox* box) { QTest::keyClick(box, key); });
        form->OpenSelectedFiles();
        QCOMPARE(seen.text, QStringLiteral("«%1» — программа. Запустить её?").arg(path));
        QCOMPARE(seen.buttons, (QStringList{QStringLiteral("Запустить"), QStringLiteral("Не запускать")}));
        QVERIFY(opened.isEmpty());
    }
    // Two records, because the captions are appended and a shared one would collect them twice.
    Seen no, yes;
    answer(no, click(QStringLiteral("Не запускать")));
    form->OpenSelectedFiles();
    QVERIFY(opened.isEmpty());
    answer(yes, click(QStringLiteral("Запустить")));
    form->OpenSelectedFiles();
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
}

void RowMenuTest::menuCommandsRunTheButtonsHandlers()
{
    FormFixture f;
    auto form = WithFiles(f, {"d/a.doc", "d/b.doc", "d/c.doc"});
    ListView* list = form->filesView();
    // "Свойства": the properties dialog for the one row.
    auto* options = form->findChild<TfOptions*>(QStringLiteral("fOptions"));
    QString shownName;
    {
        // Set up before the command, so that it is waiting when the dialog comes up; the name is
        // read from the dialog while it is in use. The braces end this Answer before the next
        // dialog is asked for.
        Answer answer(options, [&] { shownName = options->findChild<QLineEdit*>(QStringLiteral("stFile"))->text(); });
        // No row was selected before, so the click on row 1 decides whose properties appear:
        // b.doc.
        Choose(MenuAt(*form, list, 1, "pmFiles"), QStringLiteral("Свойства"));
        QTRY_VERIFY(answer.ran);
    }
    QCOMPARE(shownName, QStringLiteral("b.doc"));
    // "В архив...": the send-to-archive dialog.
    auto* toArch = form->findChild<TfToArch*>(QStringLiteral("fToArch"));
    {
        // Nothing to read here: that the dialog came up at all is the result.
        Answer answer(toArch, [] {});
        Choose(MenuAt(*form, list, 1, "pmFiles"), QStringLiteral("В архив..."));
        QTRY_VERIFY(answer.ran);
    }
    // "Вычеркнуть": the selected rows leave the list, the files stay.
    list->SetSelectedFlags({1, 0, 1});
    Choose(MenuAt(*form, list, 0, "pmFiles"), QStringLiteral("Вычеркнуть"));
    QTRY_COMPARE(form->filesModel()->size(), std::size_t(1));
    QCOMPARE(shell::FromCp1251(form->filesModel()->Name(0)), QStringLiteral("b.doc"));
    QVERIFY(QFile::exists(f.Path("d/a.doc")));
    QVERIFY(f.errors.isEmpty());
}

void RowMenuTest::archiveMenuCommandsRunTheButtonsHandlers()
{
    FormFixture f;
    f.Write(QStringLiteral("polochnik.arc"), "a.doc\r\n1,00" + kMb + "\r\n\r\n\r\nb.doc\r\n2,00" + kMb + "\r\n\r\n\r\n");
    auto form = f.Make();
    form->show();
    form->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setCurrentIndex(2);
    auto* options = form->findChild<TfOptions*>(QStringLiteral("fOptions"));
    QString shownName;
    {
        Answer answer(options, [&] { shownName = options->findChild<QLineEdit*>(QStringLiteral("stFile"))->text(); });
        Choose(MenuAt(*form, form->archiveView(), 1, "pmArch"), QStringLiteral("Свойства"));
        QTRY_VERIFY(answer.ran);
    }
    QCOMPARE(shownName, QStringLiteral("b.doc"));
    // The click on row 0 makes that row the whole selection, so only a.doc is struck out and b.doc
    // moves up to row 0.
    Choose(MenuAt(*form, form->archiveView(), 0, "pmArch"), QStringLiteral("Вычеркнуть"));
    QTRY_COMPARE(form->archiveModel()->size(), std::size_t(1));
    QCOMPARE(form->archiveModel()->index(0, 0).data().toString(), QStringLiteral("b.doc"));
}

void RowMenuTest::enterOpensWhatADoubleClickOpens()
{
    FormFixture f;
    f.Write(QStringLiteral("polochnik.arc"), "z.doc\r\n1,00" + kMb + "\r\n\r\n\r\n");
    auto form = WithFiles(f, {"d/a.doc", "d/b.doc"});
    auto* options = form->findChild<TfOptions*>(QStringLiteral("fOptions"));
    // The main Return key and Enter on the number pad have separate key codes in Qt, so each is
    // tried; the second carries the keypad modifier as a real press does.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Set again in each round, so the second key does not depend on what the first dialog left
        // selected.
        form->filesView()->SetSelectedFlags({0, 1});
        QString shownName;
        Answer answer(options, [&] { shownName = options->findChild<QLineEdit*>(QStringLiteral("stFile"))->text(); });
        QTest::keyClick(form->filesView(), key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QTRY_VERIFY(answer.ran);
        QCOMPARE(shownName, QStringLiteral("b.doc"));
    }
    form->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setCurrentIndex(2);
    form->archiveView()->SetSelectedFlags({1});
    QString shownName;
    Answer answer(options, [&] { shownName = options->findChild<QLineEdit*>(QStringLiteral("stFile"))->text(); });
    QTest::keyClick(form->archiveView(), Qt::Key_Return);
    QTRY_VERIFY(answer.ran);
    QCOMPARE(shownName, QStringLiteral("z.doc"));
    QCOMPARE(form->filesModel()->size(), std::size_t(2)); // nothing else happened
}

void RowMenuTest::ctrlFSelectsTheSearchText()
{
    FormFixture f;
    auto form = WithFiles(f, {"d/a.doc"});
    form->activateWindow();
    // Keyboard focus exists only in the active window; without the wait focusWidget() could still
    // be null.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    auto* search = form->findChild<QLineEdit*>(QStringLiteral("edQuickSearch"));
    search->setText(QStringLiteral("a.d"));
    auto* tabs = form->findChild<QTabWidget*>(QStringLiteral("pcMain"));
    tabs->setCurrentIndex(2); // from another tab too
    // The key is pressed in the archive list, so the shortcut has to work across the window and
    // bring page 0 back by itself.
    form->archiveView()->setFocus();
    QTest::keyClick(form->archiveView(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(tabs->currentIndex(), 0);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(search));
    QCOMPARE(search->selectedText(), QStringLiteral("a.d"));
    // Already in the field: the text is selected again.
    search->deselect();
    // The text was deselected just before, so this check cannot pass on the selection left from
    // the first press.
    QTest::keyClick(search, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(search->selectedText(), QStringLiteral("a.d"));
}

void RowMenuTest::tabLeavesTheList()
{
    FormFixture f;
    auto form = WithFiles(f, {"d/a.doc", "d/b.doc"});
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->filesView()->setFocus();
    // A table view by default uses Tab to step to the next cell. From the first of two rows it
    // would have somewhere to go inside the list, so focus reaching bDel shows that stepping is
    // off.
    form->filesView()->setCurrentIndex(form->filesModel()->index(0, 0));
    QTest::keyClick(form->filesView(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->findChild<QWidget*>(QStringLiteral("bDel")));
    form->findChild<QTabWidget*>(QStringLiteral("pcMain"))->setCurrentIndex(2);
    form->archiveView()->setFocus();
    form->archiveView()->setCurrentIndex(form->archiveModel()->index(0, 0));
    QTest::keyClick(form->archiveView(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->findChild<QWidget*>(QStringLiteral("bArchDel")));
}

void RowMenuTest::renameButtonIsNamed()
{
    TfOptions dialog;
    auto* rename = dialog.findChild<QPushButton*>(QStringLiteral("bRename"));
    QVERIFY(rename);
    QCOMPARE(rename->text(), QString()); // the glyph alone on the button
    QCOMPARE(rename->toolTip(), QStringLiteral("Переименовать"));
    // With no caption on the button, a screen reader has only this name to speak.
    QCOMPARE(rename->accessibleName(), QStringLiteral("Переименовать"));
}

// The class with Q_OBJECT is declared in a .cpp, so moc's output for it is included below; without
// that the meta-object code would be missing at link time.
QTEST_MAIN(RowMenuTest)
#include "row_menu_test.moc"
