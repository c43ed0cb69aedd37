// The catalogue without any window: a temporary folder stands for the program's folder, and
// what the catalogue tells the user is collected.
#include "catalogue/catalogue_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>
#include <string>

using namespace catalogue_fixture;

class CatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void loadsLinesInUtf8();
    void goneFilesAreNamed_data();
    void goneFilesAreNamed();
    void loadsRowsInFileOrder();
    void saveWritesRowsInOrderAwayOnesIncluded();
    void saveTouchesOnlyListsThatHeldRows_data();
    void saveTouchesOnlyListsThatHeldRows();
    void saveRunsOnce();
    void unreadableCatalogFileIsLeftAsItIs();
    void dropWalksFoldersAndAddsFiles();
    void dropRemovesRepeatedNames();
    void dropTellsWhatItPassedOverOnce();
    void queuedDropWaitsForTheLoopAPassAndMayAddNow();
    void pickedFilesAndFolderAreAddedAsTheyAre();
    void sortsByName_data();
    void sortsByName();
    void strikeOutRemovesFlaggedRows();
    void totalsLine_data();
    void totalsLine();
    void labelsAndStatistics();
};

// A catalog line in UTF-8 that holds a character beyond Windows-1251 names its file by its UTF-8
// reading; a marked line is read as UTF-8 alone. Both are looked up by the bytes they name.
void CatalogueTest::loadsLinesInUtf8()
{
    Folder f;
    const QByteArray plain = QFile::encodeName(f.Write(QStringLiteral("日本 май.doc")));
    const QByteArray marked = QFile::encodeName(f.Write(QStringLiteral("ещё.doc")));
    f.Write(QStringLiteral("polochnik.ini"), plain + "\r\n\xEF\xBB\xBF" + marked + "\r\n");
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    QCOMPARE(Names(*c), (QStringList{QStringLiteral("日本 май.doc"), QStringLiteral("ещё.doc")}));
    QCOMPARE(f.told, QStringList());
}

// Lines whose files are gone from folders that are there lose their rows, and the message names
// them, the first ten; a disk not mounted, a line that can be no entry and a file that is there
// are not among them.
void CatalogueTest::goneFilesAreNamed_data()
{
    QTest::addColumn<int>("gone");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("ten") << 10;
    QTest::newRow("twelve") << 12;
}

void CatalogueTest::goneFilesAreNamed()
{
    QFETCH(int, gone);
    Folder f;
    QByteArray catalog = QFile::encodeName(f.Write(QStringLiteral("d/here.doc"))) + "\r\n";
    catalog += f.Native(QStringLiteral("usb/away.doc")) + "\r\n" + "relative.doc\r\n" +
               f.Native(QStringLiteral("d/notes.txt")) + "\r\n";
    QStringList named;
    for (int i = 0; i < gone; ++i) {
        const QString path = f.Path(QStringLiteral("d/gone %1 ещё.doc").arg(i));
        // In either form a line may take: Windows-1251, or marked UTF-8.
        catalog += i % 2 ? "\xEF\xBB\xBF" + path.toUtf8() : QByteArray::fromStdString(*shell::ToCp1251(path));
        catalog += "\r\n";
        if (i < Catalogue::kGoneNamed) named << path;
    }
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    // The file on a disk that is not there stays, marked; the others are no rows.
    QCOMPARE(Names(*c), (QStringList{QStringLiteral("here.doc"), QStringLiteral("away.doc")}));
    QVERIFY(c->files().Unreachable(1));
    QString expected;
    if (gone > 0) {
        expected = QStringLiteral("Файлов больше нет на диске: %1 — их строки убраны из списка:\n").arg(gone) +
                   named.join(QLatin1Char('\n'));
        if (gone > Catalogue::kGoneNamed) expected += QStringLiteral("\n…и ещё %1").arg(gone - Catalogue::kGoneNamed);
    }
    QCOMPARE(c->GoneFilesMessage(), expected);
    QCOMPARE(f.told, QStringList());
}

void CatalogueTest::loadsRowsInFileOrder()
{
    Folder f;
    const QByteArray b = QFile::encodeName(f.Write(QStringLiteral("d/b.doc"), QByteArray(131072, 'x')));
    // Windows-1251: the label "Метка", then the description's lines.
    f.Write(QStringLiteral("d/b.doc.txt"), "\xCC\xE5\xF2\xEA\xE0\r\none two\r\nthree");
    const QByteArray a = QFile::encodeName(f.Write(QStringLiteral("d/a.doc"), QByteArray(1048576, 'x')));
    const QByteArray gone = f.Native(QStringLiteral("d/gone.doc"));
    const QByteArray away = f.Native(QStringLiteral("usb/b.jpg"));
    f.Write(QStringLiteral("polochnik.ini"), b + "\r\n" + gone + "\r\n" + away + "\r\n" + a + "\r\n");
    f.Write(QStringLiteral("polochnik.arc"),
            "x.doc\r\n1,00" + kMb + "\r\n\"x y\"\r\n\r\ny.doc\r\n2,50" + kMb + "\r\nd\r\nl\r\nstray\r\n");
    auto c = f.Make();
    QSignalSpy totals(c.get(), &Catalogue::totalsChanged);
    c->Load();
    c->ReportPassedOver();
    QCOMPARE(Names(*c), (QStringList{"b.doc", "b.jpg", "a.doc"}));
    const FilesModel& m = c->files();
    // The file whose disk is away: nothing known of it but its path, which says why.
    QVERIFY(!m.Unreachable(0) && m.Unreachable(1) && !m.Unreachable(2));
    QCOMPARE(Cell(m, 1, 1), QStringLiteral("0,00 Мб"));
    QCOMPARE(Cell(m, 1, 2), f.Path(QStringLiteral("usb/")) + QStringLiteral(" — нет диска"));
    QCOMPARE(m.data(m.index(1, 0), SelectableRowsModel::kUnreachableRole).toBool(), true);
    QCOMPARE(m.data(m.index(0, 0), SelectableRowsModel::kUnreachableRole).toBool(), false);
    QCOMPARE(Cell(m, 0, 1), QStringLiteral("0,13 Мб"));
    QCOMPARE(Cell(m, 0, 2), f.Path(QStringLiteral("d/")));
    QCOMPARE(Cell(m, 0, 3), QStringLiteral("\"one two\",three"));
    QCOMPARE(Cell(m, 0, 4), QStringLiteral("Метка"));
    QCOMPARE(Cell(m, 2, 1), QStringLiteral("1,00 Мб"));
    QCOMPARE(Cell(m, 2, 3), QString());
    QCOMPARE(Cell(m, 2, 4), QString());
    QCOMPARE(ArchiveNames(*c), (QStringList{"x.doc", "y.doc"}));
    QCOMPARE(Cell(c->archive(), 0, 2), QStringLiteral("\"x y\""));
    QCOMPARE(Cell(c->archive(), 1, 3), QStringLiteral("l"));
    QVERIFY(!totals.isEmpty());
    QCOMPARE(totals.last().at(0).toString(), QStringLiteral("Всего: 1,13 Мб"));
    QCOMPARE(f.told, QStringList());
}

void CatalogueTest::saveWritesRowsInOrderAwayOnesIncluded()
{
    Folder f;
    const QString photo = f.Write(QStringLiteral("Фото.jpg"));
    const QByteArray photo1251 = QByteArray::fromStdString(*shell::ToCp1251(photo));
    const QByteArray here = QFile::encodeName(f.Write(QStringLiteral("here/a.doc")));
    const QByteArray gone = f.Native(QStringLiteral("here/gone.doc"));
    const QByteArray away = f.Native(QStringLiteral("usb/photos/b.jpg"));
    // Lines end as they may: the file is read with any line ends and written with CR LF.
    f.Write(QStringLiteral("polochnik.ini"), away + "\n" + here + "\r" + gone + "\r\n" + photo1251 + "\n");
    const QByteArray archive = "x.doc\r\n1,00" + kMb + "\r\n\"x y\",z\r\n\r\ny.doc\r\n2,50" + kMb + "\r\nd\r\nl\r\n";
    f.Write(QStringLiteral("polochnik.arc"), archive + "stray");
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    QCOMPARE(Names(*c), (QStringList{"b.jpg", "a.doc", "Фото.jpg"}));
    const QString late = f.Write(QStringLiteral("late.doc"));
    Add(*c, late);
    c->Save();
    // The rows in Windows-1251, in their order: the one whose folder was not there among them.
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")),
             away + "\r\n" + here + "\r\n" + photo1251 + "\r\n" + QFile::encodeName(late) + "\r\n");
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")), archive);
    QCOMPARE(f.told, QStringList());
}

// A list that never held a row leaves its file as it was (or absent); one emptied by the user
// is written empty, so its old rows do not come back.
void CatalogueTest::saveTouchesOnlyListsThatHeldRows_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<bool>("strikeAll");
    QTest::addColumn<QByteArray>("after");  // null: no file

    QTest::newRow("no catalog file") << "polochnik.ini" << QByteArray() << false << QByteArray();
    QTest::newRow("no archive file") << "polochnik.arc" << QByteArray() << false << QByteArray();
    QTest::newRow("catalog file of gone files") << "polochnik.ini" << QByteArray("@/gone.doc\r\n") << false
                                                << QByteArray("@/gone.doc\r\n");
    QTest::newRow("archive file without a whole entry") << "polochnik.arc" << QByteArray("one\r\ntwo\r\n") << false
                                                        << QByteArray("one\r\ntwo\r\n");
    QTest::newRow("catalog emptied") << "polochnik.ini" << QByteArray("@/a.doc\r\n@/b.doc\r\n") << true
                                     << QByteArray("");
    QTest::newRow("archive emptied") << "polochnik.arc" << QByteArray("a\r\nb\r\nc\r\nd\r\n") << true
                                     << QByteArray("");
}

void CatalogueTest::saveTouchesOnlyListsThatHeldRows()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, before);
    QFETCH(bool, strikeAll);
    QFETCH(QByteArray, after);
    Folder f;
    f.Write(QStringLiteral("a.doc"));
    f.Write(QStringLiteral("b.doc"));
    const QByteArray root = QFile::encodeName(f.dir.path());
    if (!before.isNull()) f.Write(file, QByteArray(before).replace('@', root));
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    if (strikeAll) {
        QVERIFY(c->files().size() + c->archive().size() > 0);
        c->StrikeOutFiles(std::vector<char>(c->files().size(), 1));
        c->StrikeOutArchive(std::vector<char>(c->archive().size(), 1));
    }
    QCOMPARE(c->files().size() + c->archive().size(), std::size_t(0));
    c->Save();
    QCOMPARE(QFileInfo::exists(f.Path(file)), !after.isNull());
    QCOMPARE(f.Read(file), QByteArray(after).replace('@', root));
    QCOMPARE(f.told, QStringList());
}

void CatalogueTest::saveRunsOnce()
{
    Folder f;
    const QString a = f.Write(QStringLiteral("a.doc"));
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    Add(*c, a);
    c->Save();
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini")), QFile::encodeName(a) + "\r\n");
    QVERIFY(QFile::remove(f.Path(QStringLiteral("polochnik.ini"))));
    Add(*c, f.Write(QStringLiteral("late.doc")));
    c->Save();
    QVERIFY(!QFileInfo::exists(f.Path(QStringLiteral("polochnik.ini"))));
}

// A folder where the catalog file should be cannot be read even by root: the folder stays,
// and the session's list goes beside it.
void CatalogueTest::unreadableCatalogFileIsLeftAsItIs()
{
    Folder f;
    const QString ini = f.Path(QStringLiteral("polochnik.ini"));
    QVERIFY(QDir().mkpath(ini));
    f.Write(QStringLiteral("polochnik.arc"), "a\r\nb\r\nc\r\nd\r\n");
    auto c = f.Make();
    c->Load();
    f.told += c->TakeStartMessages(); // told over the window once it shows
    c->ReportPassedOver();
    QCOMPARE(f.told.size(), 1);
    QVERIFY2(f.told[0].startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(ini)), qPrintable(f.told[0]));
    QCOMPARE(c->archive().size(), std::size_t(1)); // the archive still loads
    const QString x = f.Write(QStringLiteral("x.doc"));
    Add(*c, x);
    c->Save();
    QCOMPARE(f.told.size(), 2);
    QCOMPARE(f.told[1], QStringLiteral("Файл \"%1\" не удалось прочитать при запуске, и он оставлен как есть. "
                                       "Список этого сеанса записан в \"%1.saved\".")
                            .arg(ini));
    QVERIFY(QFileInfo(ini).isDir());
    QCOMPARE(f.Read(QStringLiteral("polochnik.ini.saved")), QFile::encodeName(x) + "\r\n");
    QCOMPARE(f.Read(QStringLiteral("polochnik.arc")), QByteArray("a\r\nb\r\nc\r\nd\r\n"));
}

void CatalogueTest::dropWalksFoldersAndAddsFiles()
{
    Folder f;
    const QString z = f.Write(QStringLiteral("z.doc"), QByteArray(1048576, 'x'));
    f.Write(QStringLiteral("root/x/one.doc"));
    f.Write(QStringLiteral("root/two.doc"));
    f.Write(QStringLiteral("root/two.doc.txt"), "L\r\nabout two");
    f.Write(QStringLiteral("root/notes.TXT"));
    f.Write(QStringLiteral("root/x/more.txt"));
    const QString lone = f.Write(QStringLiteral("lone.doc"));
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    QSignalSpy totals(c.get(), &Catalogue::totalsChanged);
    c->WMDropFiles({z, f.Path(QStringLiteral("root")), lone});
    QCOMPARE(Names(*c), (QStringList{"z.doc", "two.doc", "one.doc", "lone.doc"}));
    QCOMPARE(Cell(c->files(), 2, 2), f.Path(QStringLiteral("root/x/")));
    QCOMPARE(Cell(c->files(), 1, 3), QStringLiteral("\"about two\""));
    QCOMPARE(Cell(c->files(), 1, 4), QStringLiteral("L"));
    QCOMPARE(totals.size(), 1);
    QCOMPARE(totals[0].at(0).toString(), QStringLiteral("Всего: 1,00 Мб"));
    QCOMPARE(f.told, QStringList());
}

void CatalogueTest::dropRemovesRepeatedNames()
{
    Folder f;
    f.Write(QStringLiteral("one/a.doc"));
    const QString kept = f.Write(QStringLiteral("one/readme.doc"));
    const QString other = f.Write(QStringLiteral("two/readme.doc"));
    f.Write(QStringLiteral("two/Readme.doc")); // another name: letter case counts
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    // one/a.doc twice is the same file met again: removed without a word.
    c->WMDropFiles({f.Path(QStringLiteral("one")), f.Path(QStringLiteral("two")), f.Path(QStringLiteral("one/a.doc"))});
    QCOMPARE(Names(*c), (QStringList{"a.doc", "readme.doc", "Readme.doc"}));
    QCOMPARE(Cell(c->files(), 1, 2), f.Path(QStringLiteral("one/")));
    QVERIFY(QFileInfo::exists(other)); // rows only, never files
    QCOMPARE(f.told, QStringList{QStringLiteral("Эти строки убраны из списка, потому что файл с тем же именем уже есть "
                                                "в списке (1); сами файлы не тронуты:\n%1 (остаётся %2)")
                                     .arg(other, kept)});
}

// What a drop passed over, in the folders it walked and among the items themselves, is told in
// one message.
void CatalogueTest::dropTellsWhatItPassedOverOnce()
{
    Folder f;
    f.Write(QStringLiteral("bad/ok.doc"));
    const QString broken = f.Write(QStringLiteral("bad/line\nbreak.doc"));
    const QString link = f.Path(QStringLiteral("bad/link.doc"));
    QCOMPARE(::symlink("nowhere", QFile::encodeName(link).constData()), 0);
    const QString odd = f.Write(QStringLiteral("odd\nname.doc"));
    const QString fine = f.Write(QStringLiteral("fine.doc"));
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    c->WMDropFiles({f.Path(QStringLiteral("bad")), odd, fine});
    QCOMPARE(Names(*c), (QStringList{"ok.doc", "fine.doc"}));
    auto shown = [](QString path) { return path.replace(QLatin1Char('\n'), QChar(0x21B5)); };
    QCOMPARE(f.told, QStringList{QStringLiteral("Эти файлы не добавлены в список (3):\n"
                                                "%1 — в имени есть перевод строки\n"
                                                "%2 — файл не удалось прочитать\n"
                                                "%3 — в имени есть перевод строки")
                                     .arg(shown(broken), link, shown(odd))});
    // Told and forgotten: the next drop says nothing of it.
    c->WMDropFiles({fine});
    QCOMPARE(f.told.size(), 1);
}

void CatalogueTest::queuedDropWaitsForTheLoopAPassAndMayAddNow()
{
    Folder f;
    bool allow = false;
    f.mayAddNow = [&] { return allow; };
    const QString a = f.Write(QStringLiteral("a.doc"));
    const QString b = f.Write(QStringLiteral("b.doc"));
    const QString d = f.Write(QStringLiteral("d.doc"));
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    // Not while a dialog is open.
    c->QueueDrop({a});
    QCOMPARE(c->files().size(), std::size_t(0));
    QTest::qWait(500);
    QCOMPARE(c->files().size(), std::size_t(0));
    allow = true;
    QTRY_COMPARE(Names(*c), (QStringList{"a.doc"}));
    // Not within the event that queued it.
    c->QueueDrop({b});
    QCOMPARE(c->files().size(), std::size_t(1));
    QTRY_COMPARE(Names(*c), (QStringList{"a.doc", "b.doc"}));
    // One queued during a pass comes after it.
    bool queued = false;
    c->SetBeforeDropItemForTest([&](const std::string&) {
        if (!std::exchange(queued, true)) c->QueueDrop({d});
    });
    c->WMDropFiles({f.Path(QStringLiteral("none.doc"))});
    QVERIFY(queued);
    QCOMPARE(c->files().size(), std::size_t(2));
    QTRY_COMPARE(Names(*c), (QStringList{"a.doc", "b.doc", "d.doc"}));
}

// The pickers' files and folder: every pick becomes a row, with no duplicate pass and no totals;
// what was passed over is told once.
void CatalogueTest::pickedFilesAndFolderAreAddedAsTheyAre()
{
    Folder f;
    const QString a = f.Write(QStringLiteral("a.doc"));
    const QString odd = f.Write(QStringLiteral("odd\nname.doc"));
    f.Write(QStringLiteral("root/x/one.doc"));
    f.Write(QStringLiteral("root/two.doc"));
    f.Write(QStringLiteral("root/a.doc"));
    f.Write(QStringLiteral("root/two.doc.txt"));
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    QSignalSpy totals(c.get(), &Catalogue::totalsChanged);
    c->AddPicked({a, a, f.Path(QStringLiteral("b.txt")), odd});
    c->ReportPassedOver();
    QCOMPARE(Names(*c), (QStringList{"a.doc", "a.doc"}));
    QCOMPARE(f.told, QStringList{QStringLiteral("Эти файлы не добавлены в список (1):\n%1 — в имени есть перевод строки")
                                     .arg(QString(odd).replace(QLatin1Char('\n'), QChar(0x21B5)))});
    c->AddFolder(shell::FormsOfText(*shell::PathFromQString(f.Path(QStringLiteral("root/")))));
    c->ReportPassedOver();
    QCOMPARE(Names(*c), (QStringList{"a.doc", "a.doc", "a.doc", "two.doc", "one.doc"}));
    QCOMPARE(f.told.size(), 1);
    QCOMPARE(totals.size(), 0);
}

void CatalogueTest::sortsByName_data()
{
    QTest::addColumn<bool>("archive");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QStringList>("names");
    // Windows-1251 byte order: capitals before small letters, Cyrillic after Latin.
    const QStringList up{"B.doc", "a.doc", "c.doc", "Я.doc"};
    const QStringList down{"Я.doc", "c.doc", "a.doc", "B.doc"};
    QTest::newRow("files ascending") << false << 1 << up;
    QTest::newRow("files descending") << false << -1 << down;
    QTest::newRow("archive ascending") << true << 1 << up;
    QTest::newRow("archive descending") << true << -1 << down;
}

void CatalogueTest::sortsByName()
{
    QFETCH(bool, archive);
    QFETCH(int, tag);
    QFETCH(QStringList, names);
    Folder f;
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    for (const char* utf8 : {"c.doc", "Я.doc", "a.doc", "B.doc"}) {
        const QString name = QString::fromUtf8(utf8);
        if (archive) c->archive().Append({catalog::ArchiveEntry{*shell::ToCp1251(name), "0,00", "", ""}});
        else Add(*c, f.Write(name));
    }
    if (archive) c->SortArchive(tag);
    else c->SortFiles(tag);
    QCOMPARE(archive ? ArchiveNames(*c) : Names(*c), names);
}

void CatalogueTest::strikeOutRemovesFlaggedRows()
{
    Folder f;
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    for (const char* name : {"a.doc", "b.doc", "c.doc", "d.doc"}) Add(*c, f.Write(QLatin1String(name)));
    c->files().SetSelectedFlags({1, 0, 1, 0});
    // The selection's own flags, as the window passes them: they change while rows go.
    c->StrikeOutFiles(c->files().SelectedFlags());
    QCOMPARE(Names(*c), (QStringList{"b.doc", "d.doc"}));
    QCOMPARE(c->files().SelectedCount(), std::size_t(0));
    QVERIFY(QFileInfo::exists(f.Path(QStringLiteral("a.doc")))); // rows only, never files
}

void CatalogueTest::totalsLine_data()
{
    QTest::addColumn<char>("separator");
    QTest::addColumn<std::vector<char>>("selected");
    QTest::addColumn<QString>("text");
    QTest::newRow("none selected") << ',' << std::vector<char>{} << QStringLiteral("Всего: 1,13 Мб");
    QTest::newRow("one selected") << ',' << std::vector<char>{0, 1, 0} << QStringLiteral("Выделено: 0,13 Мб, Всего: 1,13 Мб");
    QTest::newRow("selected of no size") << ',' << std::vector<char>{0, 0, 1} << QStringLiteral("Всего: 1,13 Мб");
    QTest::newRow("point") << '.' << std::vector<char>{1, 1, 1} << QStringLiteral("Выделено: 1.13 Мб, Всего: 1.13 Мб");
}

void CatalogueTest::totalsLine()
{
    QFETCH(char, separator);
    QFETCH(std::vector<char>, selected);
    QFETCH(QString, text);
    Folder f;
    f.separator = separator;
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    Add(*c, f.Write(QStringLiteral("a.doc"), QByteArray(1048576, 'x')));
    Add(*c, f.Write(QStringLiteral("b.doc"), QByteArray(131072, 'x')));
    Add(*c, f.Write(QStringLiteral("c.doc"), QByteArray(100, 'x')));
    c->files().SetSelectedFlags(selected);
    QSignalSpy totals(c.get(), &Catalogue::totalsChanged);
    c->CountSize();
    QCOMPARE(totals.size(), 1);
    QCOMPARE(totals[0].at(0).toString(), text);
}

void CatalogueTest::labelsAndStatistics()
{
    Folder f;
    auto c = f.Make();
    c->Load();
    c->ReportPassedOver();
    QCOMPARE(c->LabelTexts(), QStringList());
    struct File {
        const char* name;
        int bytes;
        const char* label; // Windows-1251
    };
    // "Фото", none, "фото" (the same label), "Дом"
    for (const File& file : {File{"a.doc", 1048576, "\xD4\xEE\xF2\xEE"}, File{"b.doc", 131072, nullptr},
                             File{"c.doc", 524288, "\xF4\xEE\xF2\xEE"}, File{"d.doc", 10485760, "\xC4\xEE\xEC"}}) {
        const QString path = f.Write(QLatin1String(file.name), QByteArray(file.bytes, 'x'));
        if (file.label) f.Write(QLatin1String(file.name) + QStringLiteral(".txt"), QByteArray(file.label) + "\r\n");
        Add(*c, path);
    }
    QCOMPARE(c->LabelTexts(), (QStringList{"Фото", "Дом"}));
    c->CountStatistics();
    const LabelsModel& m = c->labels();
    QCOMPARE(m.rowCount(), 3);
    QCOMPARE(Cell(m, 0, 0), QStringLiteral("Фото"));
    QCOMPARE(Cell(m, 0, 1), QStringLiteral("1,50 Мб"));
    QCOMPARE(Cell(m, 1, 0), QString());
    QCOMPARE(Cell(m, 1, 1), QStringLiteral("0,13 Мб"));
    QCOMPARE(Cell(m, 2, 0), QStringLiteral("Дом"));
    QCOMPARE(Cell(m, 2, 1), QStringLiteral("10,00 Мб"));
    // Counted afresh, not added to the last count.
    c->StrikeOutFiles({0, 0, 0, 1});
    c->CountStatistics();
    QCOMPARE(m.rowCount(), 2);
}

QTEST_GUILESS_MAIN(CatalogueTest)
#include "catalogue_test.moc"
