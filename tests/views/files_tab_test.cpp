#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "views/main_form.h"
#include "support/form_fixture.h"
#include "catalog/codec.h"
#include "shell/native_path.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileSpec {
    QString path;        // below the test folder
    QString label;
    QStringList lines;   // description lines
    int bytes = 0;
};

// Makes the files with their description files (Windows-1251, CR LF) and a catalog file naming
// them in this order; the window then loads them as at start-up.
std::unique_ptr<TMainForm> MakeCatalogue(FormFixture& f, const QList<FileSpec>& files)
{
    QByteArray catalog;
    for (const FileSpec& wanted : files) {
        const QString path = f.Write(wanted.path, QByteArray(wanted.bytes, 'x'));
        if (!wanted.label.isEmpty() || !wanted.lines.isEmpty()) {
            QByteArray text = QByteArray::fromStdString(*shell::ToCp1251(wanted.label)) + "\r\n";
            for (const QString& line : wanted.lines) text += QByteArray::fromStdString(*shell::ToCp1251(line)) + "\r\n";
            f.Write(wanted.path + QStringLiteral(".txt"), text);
        }
        catalog += QByteArray::fromStdString(*shell::ToCp1251(path)) + "\r\n";
    }
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    return f.Make();
}

QStringList SelectedNames(const TMainForm& form)
{
    QStringList names;
    const std::vector<char> flags = form.filesView()->SelectedFlags();
    for (std::size_t r = 0; r < flags.size(); ++r)
        if (flags[r]) names << shell::FromCp1251(form.filesModel()->row(r).name);
    return names;
}

QStringList ComboItems(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
}

template <class T>
T* Child(const TMainForm& form, const char* name)
{
    return form.findChild<T*>(QString::fromLatin1(name));
}

void Pick(TMainForm& form, const QString& label)
{
    auto* box = Child<QComboBox>(form, "cbLabel");
    const int index = box->findText(label, Qt::MatchExactly | Qt::MatchCaseSensitive);
    QVERIFY(index >= 0);
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// A real click on a column header of a shown list.
void ClickHeader(QTableView* view, int section)
{
    QHeaderView* header = view->horizontalHeader();
    QVERIFY(header->isVisible());
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

QList<FileSpec> SearchFiles()
{
    return {
        {QStringLiteral("Отчёт/Report.DOC"), QStringLiteral("Работа"), {QStringLiteral("годовой отчёт")}, 1048576},
        {QStringLiteral("photos/ЁЛКА.jpg"), QString(), {QStringLiteral("праздник"), QStringLiteral("ёлка")}, 131072},
        {QStringLiteral("photos/елка.png"), QStringLiteral("работа"), {}, 0},
        {QStringLiteral("music/song.mp3"), QString(), {QStringLiteral("a b"), QStringLiteral("Отчёт")}, 0},
    };
}

} // namespace

class FilesTabTest : public QObject {
    Q_OBJECT
private slots:
    void quickSearch_data();
    void quickSearch();
    void quickSearchSelectsAndCountsAsTyped();
    void labelListAndQuickSelect();
    void labelListRefreshMoments();
    void sortingByName();
    void sortOrderIsWrittenAtExit();
    void shiftClickAfterSortExtendsFromTheRowsNewPlaces();
    void keysStrikeOut_data();
    void keysStrikeOut();
    void archiveListIgnoresKeys();
    void statistics();
    void statisticsOfEmptyList();
    void namesBeyondTheCodePage();
    void windows1251ReadingWins();
};

void FilesTabTest::quickSearch_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("name");
    QTest::addColumn<bool>("path");
    QTest::addColumn<bool>("description");
    QTest::addColumn<QStringList>("selected");
    const QStringList none;
    QTest::newRow("latin small") << "report" << true << false << false << QStringList{"Report.DOC"};
    QTest::newRow("latin capitals") << "REPORT" << true << false << false << QStringList{"Report.DOC"};
    QTest::newRow("cyrillic yo is not ye") << "ёлка" << true << false << false << QStringList{"ЁЛКА.jpg"};
    QTest::newRow("cyrillic capitals") << "ЕЛКА" << true << false << false << QStringList{"елка.png"};
    QTest::newRow("folder only, path off") << "photos" << true << false << false << none;
    QTest::newRow("folder only, path on") << "PHOTOS" << true << true << false
                                          << QStringList{"ЁЛКА.jpg", "елка.png"};
    QTest::newRow("folder and description") << "отчёт" << false << true << true
                                            << QStringList{"Report.DOC", "song.mp3"};
    QTest::newRow("comma text with quotes") << "\"a b\",о" << false << false << true << QStringList{"song.mp3"};
    QTest::newRow("description off") << "праздник" << true << true << false << none;
    QTest::newRow("all boxes off") << "report" << false << false << false << none;
    QTest::newRow("empty query") << "" << true << true << true << none;
    QTest::newRow("not in the code page") << "✓" << true << true << true << none;
}

void FilesTabTest::quickSearch()
{
    QFETCH(QString, query);
    QFETCH(bool, name);
    QFETCH(bool, path);
    QFETCH(bool, description);
    QFETCH(QStringList, selected);
    FormFixture f;
    auto form = MakeCatalogue(f, SearchFiles());
    form->filesView()->selectAll(); // every pass replaces the whole selection
    Child<QCheckBox>(*form, "cbQSFileName")->setChecked(name);
    Child<QCheckBox>(*form, "cbQSPath")->setChecked(path);
    Child<QCheckBox>(*form, "cbQSDesc")->setChecked(description);
    Child<QLineEdit>(*form, "edQuickSearch")->setText(query);
    if (query.isEmpty()) form->edQuickSearchChange();
    QCOMPARE(SelectedNames(*form), selected);
}

void FilesTabTest::quickSearchSelectsAndCountsAsTyped()
{
    FormFixture f;
    auto form = MakeCatalogue(f, SearchFiles());
    auto* edit = Child<QLineEdit>(*form, "edQuickSearch");
    auto* totals = Child<QLabel>(*form, "stAll");
    edit->setFocus();
    for (const QChar c : QStringLiteral("ёл")) {
        // Key by key, as typed; QTest's own typing knows only Latin keys.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &press);
    }
    QCOMPARE(SelectedNames(*form), QStringList{"ЁЛКА.jpg"});
    QCOMPARE(totals->text(), QStringLiteral("Выделено: 0,13 Мб, Всего: 1,13 Мб"));
    // Toggling a box reruns the pass with the query as it stands.
    QTest::mouseClick(Child<QCheckBox>(*form, "cbQSDesc"), Qt::LeftButton, {}, QPoint(5, 8));
    QCOMPARE(SelectedNames(*form), QStringList{"ЁЛКА.jpg"});
    edit->setText(QStringLiteral("ёлка"));
    QTest::mouseClick(Child<QCheckBox>(*form, "cbQSFileName"), Qt::LeftButton, {}, QPoint(5, 8));
    QCOMPARE(SelectedNames(*form), QStringList{"ЁЛКА.jpg"}); // still found in its description
    edit->clear();
    QCOMPARE(SelectedNames(*form), QStringList());
    QCOMPARE(totals->text(), QStringLiteral("Всего: 1,13 Мб"));
}

void FilesTabTest::labelListAndQuickSelect()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {
        {QStringLiteral("a.doc"), QStringLiteral("Фото"), {}, 1048576},
        {QStringLiteral("b.doc"), QString(), {}, 0},
        {QStringLiteral("c.doc"), QStringLiteral("фото"), {}, 0},
        {QStringLiteral("d.doc"), QStringLiteral("Видео"), {}, 0},
        {QStringLiteral("e.doc"), QStringLiteral("Фото"), {}, 131072},
    });
    auto* box = Child<QComboBox>(*form, "cbLabel");
    QCOMPARE(ComboItems(box), (QStringList{"Фото", "Видео"}));
    QCOMPARE(box->currentIndex(), -1);
    Pick(*form, QStringLiteral("Фото"));
    QCOMPARE(SelectedNames(*form), (QStringList{"a.doc", "e.doc"})); // exact spelling only
    QCOMPARE(Child<QLabel>(*form, "stAll")->text(), QStringLiteral("Выделено: 1,13 Мб, Всего: 1,13 Мб"));
    Pick(*form, QStringLiteral("Видео"));
    QCOMPARE(SelectedNames(*form), QStringList{"d.doc"});
}

void FilesTabTest::labelListRefreshMoments()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {
        {QStringLiteral("a.doc"), QStringLiteral("first"), {}, 0},
        {QStringLiteral("b.doc"), QStringLiteral("only"), {}, 0},
    });
    auto* box = Child<QComboBox>(*form, "cbLabel");
    QCOMPARE(ComboItems(box), (QStringList{"first", "only"}));
    // Striking out the only row with a label takes the label out of the list.
    Child<QLineEdit>(*form, "edQuickSearch")->setText(QStringLiteral("b.doc"));
    const QString totalsBefore = Child<QLabel>(*form, "stAll")->text();
    QTest::mouseClick(Child<QPushButton>(*form, "bDel"), Qt::LeftButton);
    QCOMPARE(Names(*form), QStringList{"a.doc"});
    QCOMPARE(ComboItems(box), QStringList{"first"});
    QCOMPARE(Child<QLabel>(*form, "stAll")->text(), totalsBefore); // striking out leaves the totals
    // A dropped file's label waits for the next refill; the file button refills even on cancel.
    const QString dropped = f.Write(QStringLiteral("new/c.doc"));
    f.Write(QStringLiteral("new/c.doc.txt"), "later\r\n");
    form->catalogue().WMDropFiles({dropped});
    QCOMPARE(ComboItems(box), QStringList{"first"});
    f.filesToPick = {};
    QTest::mouseClick(Child<QPushButton>(*form, "bAddFiles"), Qt::LeftButton);
    QCOMPARE(ComboItems(box), (QStringList{"first", "later"}));
    // Striking out every row empties the list and the label list.
    form->filesView()->selectAll();
    QTest::mouseClick(Child<QPushButton>(*form, "bDel"), Qt::LeftButton);
    QCOMPARE(form->filesModel()->size(), size_t(0));
    QCOMPARE(box->count(), 0);
}

void FilesTabTest::sortingByName()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {
        {QStringLiteral("b.doc"), {}, {}, 0},
        {QStringLiteral("Ёж.doc"), {}, {}, 0},
        {QStringLiteral("Арбуз.doc"), {}, {}, 0},
        {QStringLiteral("apple.doc"), {}, {}, 0},
        {QStringLiteral("Apple.doc"), {}, {}, 0},
        {QStringLiteral("арбуз.doc"), {}, {}, 0},
    });
    f.Write(QStringLiteral("polochnik.arc"), "b\r\n0,00 \xCC\xE1\r\n\r\n\r\na\r\n0,00 \xCC\xE1\r\n\r\n\r\n");
    form = f.Make();
    const QStringList ascending = {"Apple.doc", "apple.doc", "b.doc", "Ёж.doc", "Арбуз.doc", "арбуз.doc"};
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    form->filesView()->selectRow(2); // the selection follows its row
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    ClickHeader(form->filesView(), 1); // any column sorts by name; the first click descends
    QCOMPARE(Names(*form), descending);
    QCOMPARE(SelectedNames(*form), QStringList{"Арбуз.doc"});
    ClickHeader(form->filesView(), 4);
    QCOMPARE(Names(*form), ascending);
    // The Archive list keeps its own direction.
    auto* arch = Child<ListView>(*form, "lvArch");
    Child<QTabWidget>(*form, "pcMain")->setCurrentIndex(2);
    ClickHeader(arch, 0);
    QCOMPARE(form->archiveModel()->row(0).name, std::string("b"));
    ClickHeader(arch, 3);
    QCOMPARE(form->archiveModel()->row(0).name, std::string("a"));
    Child<QTabWidget>(*form, "pcMain")->setCurrentIndex(0);
    ClickHeader(form->filesView(), 0);
    QCOMPARE(Names(*form), descending);
}

void FilesTabTest::shiftClickAfterSortExtendsFromTheRowsNewPlaces()
{
    FormFixture f;
    QList<FileSpec> files;
    for (const char* name : {"a.doc", "b.doc", "c.doc", "d.doc", "e.doc", "f.doc"})
        files.append(FileSpec{QString::fromLatin1(name), {}, {}, 0});
    auto form = MakeCatalogue(f, files);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    ListView* view = form->filesView();
    auto click = [&](int row, Qt::KeyboardModifiers mods) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, view->visualRect(view->model()->index(row, 0)).center());
    };
    click(2, Qt::NoModifier);      // c
    click(3, Qt::ControlModifier); // d
    ClickHeader(view, 0);          // f e d c b a: d now at 2, c at 3
    QCOMPARE(Names(*form), (QStringList{"f.doc", "e.doc", "d.doc", "c.doc", "b.doc", "a.doc"}));
    QCOMPARE(SelectedNames(*form), (QStringList{"d.doc", "c.doc"}));
    // The stretch runs from d, where it now stands, to f; c stays selected.
    click(0, Qt::ShiftModifier);
    QCOMPARE(SelectedNames(*form), (QStringList{"f.doc", "e.doc", "d.doc", "c.doc"}));
}

void FilesTabTest::sortOrderIsWrittenAtExit()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {{QStringLiteral("a.doc"), {}, {}, 0}, {QStringLiteral("c.doc"), {}, {}, 0},
                                  {QStringLiteral("b.doc"), {}, {}, 0}});
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    ClickHeader(form->filesView(), 0);
    form->FormDestroy();
    const QByteArray dir = QFile::encodeName(f.dir.path());
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")),
             dir + "/c.doc\r\n" + dir + "/b.doc\r\n" + dir + "/a.doc\r\n");
}

void FilesTabTest::keysStrikeOut_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier);
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << int(Qt::NoModifier);
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << int(Qt::ControlModifier);
}

void FilesTabTest::keysStrikeOut()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    FormFixture f;
    auto form = MakeCatalogue(f, {{QStringLiteral("a.doc"), QStringLiteral("x"), {}, 1048576},
                                  {QStringLiteral("b.doc"), {}, {}, 0},
                                  {QStringLiteral("c.doc"), {}, {}, 0}});
    auto* totals = Child<QLabel>(*form, "stAll");
    const QString before = totals->text();
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->filesView()->setFocus();
    QTRY_VERIFY(form->filesView()->hasFocus());
    form->filesView()->SetSelectedFlags({1, 0, 0}); // not by click: modifiers held before would extend it
    QTest::keyClick(form->filesView(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(Names(*form), (QStringList{"b.doc", "c.doc"}));
    QCOMPARE(totals->text(), before);
    QCOMPARE(Child<QComboBox>(*form, "cbLabel")->count(), 0);
    // With nothing selected nothing goes.
    form->filesView()->clearSelection();
    QTest::keyClick(form->filesView(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(form->filesModel()->size(), size_t(2));
    QVERIFY(QFile::exists(f.Path(QStringLiteral("a.doc")))); // rows only, never files
}

void FilesTabTest::archiveListIgnoresKeys()
{
    FormFixture f;
    f.Write(QStringLiteral("polochnik.arc"), "a\r\n0,00 \xCC\xE1\r\n\r\n\r\n");
    auto form = MakeCatalogue(f, {{QStringLiteral("a.doc"), {}, {}, 0}, {QStringLiteral("b.doc"), {}, {}, 0}});
    form->filesView()->selectAll();
    auto* arch = Child<ListView>(*form, "lvArch");
    arch->selectAll();
    QTest::keyClick(arch, Qt::Key_Delete);
    QTest::keyClick(arch, Qt::Key_Backspace);
    QCOMPARE(form->archiveModel()->size(), size_t(1));
    QCOMPARE(form->filesModel()->size(), size_t(2)); // keys in the Archive list strike out nothing
}

void FilesTabTest::statistics()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {
        {QStringLiteral("a.doc"), QStringLiteral("Фото"), {}, 1048576},
        {QStringLiteral("b.doc"), QString(), {}, 131072},
        {QStringLiteral("c.doc"), QStringLiteral("ФОТО"), {}, 131072},
        {QStringLiteral("d.doc"), QStringLiteral("Видео"), {}, 5243},
        {QStringLiteral("e.doc"), QString(), {}, 131072},
    });
    form->filesView()->selectRow(0);
    Child<QTabWidget>(*form, "pcMain")->setCurrentIndex(1);
    const QAbstractItemModel* stats = form->labelsModel();
    QCOMPARE(stats->rowCount(), 3);
    const QStringList expected[] = {{"Фото", "1,13 Мб"}, {"", "0,26 Мб"}, {"Видео", "0,01 Мб"}};
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(stats->index(r, 0).data().toString(), expected[r][0]);
        QCOMPARE(stats->index(r, 1).data().toString(), expected[r][1]);
    }
    QCOMPARE(SelectedNames(*form), QStringList{"a.doc"}); // the Files list is not touched
    // Sorting the Files list and switching pages again follows the new order of appearance.
    Child<QTabWidget>(*form, "pcMain")->setCurrentIndex(0);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    ClickHeader(form->filesView(), 0);
    Child<QTabWidget>(*form, "pcMain")->setCurrentIndex(1);
    QCOMPARE(stats->index(0, 0).data().toString(), QString());
    QCOMPARE(stats->index(1, 0).data().toString(), QStringLiteral("Видео"));
    QCOMPARE(stats->index(2, 0).data().toString(), QStringLiteral("ФОТО"));
}

void FilesTabTest::statisticsOfEmptyList()
{
    FormFixture f;
    auto form = MakeCatalogue(f, {{QStringLiteral("a.doc"), QStringLiteral("x"), {}, 0}});
    auto* tabs = Child<QTabWidget>(*form, "pcMain");
    tabs->setCurrentIndex(1);
    QCOMPARE(form->labelsModel()->rowCount(), 1);
    form->filesView()->selectAll();
    form->bDelClick();
    tabs->setCurrentIndex(2);
    QCOMPARE(form->labelsModel()->rowCount(), 0);
}

// Names and folders in several scripts are added by a walk, stored line by line (UTF-8 only for
// the lines the code page cannot hold), read back, searched in capitals and sorted; bytes that are
// not valid in the file system's encoding stay passed over.
void FilesTabTest::namesBeyondTheCodePage()
{
    FormFixture f;
    const QStringList names = {QStringLiteral("Beyoncé.mp3"), QStringLiteral("日本.jpg"), QStringLiteral("песня 🎵.ogg"),
                               QStringLiteral("Ελληνικά.doc"), QStringLiteral("Հայերեն.doc"), QStringLiteral("Қазақша.doc"),
                               QStringLiteral("Ёлка.doc"), QStringLiteral("plain.doc")};
    for (const QString& name : names) f.Write(QStringLiteral("root/") + name, "1234");
    f.Write(QStringLiteral("root/Beyoncé.mp3.txt"), "\xCC\xF3\xE7\xFB\xEA\xE0\r\nlive\r\n"); // Музыка, Windows-1251
    f.Write(QStringLiteral("root/日本/東京.png"), "12");
    // Bytes that are no UTF-8 cannot become an entry, in a name or in a folder.
    for (const char* bad : {"/root/bad\xFF.doc", "/root/\xC3(/inner.doc"}) {
        const QByteArray path = QFile::encodeName(f.dir.path()) + bad;
        ::mkdir(path.left(path.lastIndexOf('/')).constData(), 0700);
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    f.folderToPick = f.Path(QStringLiteral("root"));
    auto form = f.Make();
    QTest::mouseClick(Child<QPushButton>(*form, "bAddFolder"), Qt::LeftButton);
    QStringList expected = names;
    expected << QStringLiteral("東京.png");
    QTRY_COMPARE(Names(*form).size(), expected.size());
    QStringList sortedNames = Names(*form), sortedExpected = expected;
    sortedNames.sort();
    sortedExpected.sort();
    QCOMPARE(sortedNames, sortedExpected);
    // The two names that are no UTF-8, and only they, are named once at the end of the pass.
    QCOMPARE(f.errors.size(), 1);
    QVERIFY(f.errors[0].startsWith(QStringLiteral("Эти файлы не добавлены в список (2):\n")));
    QCOMPARE(f.errors[0].count(QStringLiteral(" — имя не читается в кодировке файловой системы")), 2);
    f.errors.clear();
    const int beyonce = static_cast<int>(Names(*form).indexOf(QStringLiteral("Beyoncé.mp3")));
    QCOMPARE(form->filesModel()->index(beyonce, 0).data().toString(), QStringLiteral("Beyoncé.mp3"));
    QCOMPARE(form->filesModel()->index(beyonce, 3).data().toString(), QStringLiteral("live"));
    QCOMPARE(form->filesModel()->index(beyonce, 4).data().toString(), QStringLiteral("Музыка"));

    // Search folds letter case for every alphabet; Ё and Е stay different.
    auto* query = Child<QLineEdit>(*form, "edQuickSearch");
    const QList<QPair<QString, QStringList>> searches = {
        {QStringLiteral("BEYONCÉ"), {QStringLiteral("Beyoncé.mp3")}},
        {QStringLiteral("ΕΛΛΗΝ"), {QStringLiteral("Ελληνικά.doc")}},
        {QStringLiteral("ՀԱՅ"), {QStringLiteral("Հայերեն.doc")}},
        {QStringLiteral("ҚАЗАҚ"), {QStringLiteral("Қазақша.doc")}},
        {QStringLiteral("🎵"), {QStringLiteral("песня 🎵.ogg")}},
        {QStringLiteral("ПЕСНЯ"), {QStringLiteral("песня 🎵.ogg")}},
        {QStringLiteral("ЁЛКА"), {QStringLiteral("Ёлка.doc")}},
        {QStringLiteral("ЕЛКА"), {}},
    };
    for (const auto& [typed, found] : searches) {
        query->setText(typed);
        QStringList selected = SelectedNames(*form);
        QCOMPARE(selected, found);
    }
    Child<QCheckBox>(*form, "cbQSFileName")->setChecked(false);
    Child<QCheckBox>(*form, "cbQSPath")->click();
    query->setText(QStringLiteral("/日本/"));
    QCOMPARE(SelectedNames(*form), QStringList{QStringLiteral("東京.png")});

    // Ascending: the page's characters by their bytes, then every other one by its code point.
    form->lvFilesColumnClick(0);
    form->lvFilesColumnClick(0);
    QCOMPARE(Names(*form), (QStringList{"Beyoncé.mp3", "plain.doc", "Ёлка.doc", "песня 🎵.ogg", "Ελληνικά.doc",
                                        "Қазақша.doc", "Հայերեն.doc", "日本.jpg", "東京.png"}));

    // Only the lines the code page cannot hold are UTF-8, marked.
    form->FormDestroy();
    const QByteArray root = QFile::encodeName(f.Path(QStringLiteral("root/")));
    QByteArray catalog;
    for (const QString& name : Names(*form)) {
        const QByteArray utf8 = root + name.toUtf8();
        const auto cp = shell::ToCp1251(QFile::decodeName(utf8));
        catalog += (cp ? QByteArray::fromStdString(*cp) : "\xEF\xBB\xBF" + utf8) + "\r\n";
    }
    catalog.replace(root + "\xE6\x9D\xB1\xE4\xBA\xAC.png", root + "\xE6\x97\xA5\xE6\x9C\xAC/\xE6\x9D\xB1\xE4\xBA\xAC.png");
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), catalog);
    QVERIFY(catalog.contains(root + "\xA8\xEB\xEA\xE0.doc\r\n"));          // Ёлка.doc stays Windows-1251
    QVERIFY(catalog.contains("\xEF\xBB\xBF" + root + "Beyonc\xC3\xA9.mp3\r\n")); // Beyoncé.mp3 is UTF-8

    // Read back at the next start: the same rows in the same order.
    const QStringList before = Names(*form);
    form = f.Make();
    QCOMPARE(Names(*form), before);
    QCOMPARE(shell::FromCp1251(form->filesModel()->Folder(static_cast<std::size_t>(before.size() - 1))),
             f.Path(QStringLiteral("root/日本/")));
    QCOMPARE(f.errors, QStringList());
    // QTemporaryDir cannot remove what no QString names.
    ::unlink((QFile::encodeName(f.dir.path()) + "/root/bad\xFF.doc").constData());
    ::unlink((QFile::encodeName(f.dir.path()) + "/root/\xC3(/inner.doc").constData());
    ::rmdir((QFile::encodeName(f.dir.path()) + "/root/\xC3(").constData());
}

// An unmarked Windows-1251 line (as earlier versions wrote it) that is also valid UTF-8 for a
// character beyond the page ("ТЁ" is D2 A8, UTF-8 for "Ҩ"): where both readings name a file, the
// Windows-1251 one wins; where only the UTF-8 one does, it is taken. Written back, both lines are
// marked and in UTF-8, and read back as the same rows whatever files appear or go meanwhile.
void FilesTabTest::windows1251ReadingWins()
{
    FormFixture f;
    const QString both = f.Write(QStringLiteral("both/ТЁ"));
    f.Write(QStringLiteral("both/Ҩ"));
    f.Write(QStringLiteral("utf8/Ҩ"));
    const QByteArray dir = QFile::encodeName(f.dir.path());
    f.Write(QStringLiteral("polochnik.ini"), dir + "/both/\xD2\xA8\r\n" + dir + "/utf8/\xD2\xA8\r\n");
    auto form = f.Make();
    QCOMPARE(Names(*form), (QStringList{QStringLiteral("ТЁ"), QStringLiteral("Ҩ")}));
    QCOMPARE(shell::ToNative(form->filesModel()->FullPath(0)), QFile::encodeName(both).toStdString());
    form->FormDestroy();
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")),
             "\xEF\xBB\xBF" + dir + "/both/\xD0\xA2\xD0\x81\r\n\xEF\xBB\xBF" + dir + "/utf8/\xD2\xA8\r\n");
    // "utf8/ТЁ" appearing no longer takes the second row; "both/ТЁ" gone, its row is not "both/Ҩ".
    f.Write(QStringLiteral("utf8/ТЁ"));
    QVERIFY(QFile::remove(both));
    form = f.Make();
    // Shown at once as the last run left them, then checked against the disk.
    QTRY_VERIFY(!form->catalogue().Checking());
    QCOMPARE(Names(*form), QStringList{QStringLiteral("Ҩ")});
    QCOMPARE(shell::FromCp1251(form->filesModel()->row(0).folder), f.Path(QStringLiteral("utf8/")));
}

QTEST_MAIN(FilesTabTest)
#include "files_tab_test.moc"
