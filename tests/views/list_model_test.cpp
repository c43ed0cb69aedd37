// The Files list's own contract: rows, what each row shows, search, label lists, and the
// Selected flags as the view changes them and as the rows are sorted, struck out and added.
#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "catalog/codec.h"
#include "catalog/line_file.h"
#include "catalog/store_files.h"
#include "shell/native_path.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include "catalog/on_every_core.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>

namespace {

FoundFile File(const char* name, const char* folder = "/d/", std::uint64_t bytes = 0, const char* label = "",
               const char* description = "")
{
    return {name, folder, bytes, label, description};
}

std::vector<char> Flags(std::initializer_list<int> list)
{
    std::vector<char> out;
    for (int v : list) out.push_back(static_cast<char>(v));
    return out;
}

// Empty files of these names (UTF-8) in the folder; the folder as the lists write it.
std::string FolderWithFiles(const QTemporaryDir& dir, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(file.fileName()));
    }
    return *shell::PathFromQString(dir.path() + QLatin1Char('/'));
}

// A shown list of n rows named r0, r1, ...
struct ShownList {
    FilesModel model{','};
    ListView view;
    explicit ShownList(int n)
    {
        std::vector<FoundFile> rows;
        for (int i = 0; i < n; ++i) rows.push_back(File(("r" + std::to_string(i)).c_str()));
        model.Append(std::move(rows));
        view.SetRowsModel(&model);
        view.resize(400, 400);
        view.show();
    }
    QPoint RowCentre(int row) const { return view.visualRect(model.index(row, 0)).center(); }
    void Click(int row, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, mods, RowCentre(row));
    }
};

} // namespace

class ListModelTest : public QObject {
    Q_OBJECT
private slots:
    void rowsShowTheirTexts();
    void searchFoldsLetterCaseOfTheCodePage_data();
    void searchFoldsLetterCaseOfTheCodePage();
    void searchMatchesWholeCharacters_data();
    void searchMatchesWholeCharacters();
    void catalogFileLinesReadBackAsTheirPaths();
    void searchFieldsAreChosen();
    void searchOfManyRowsCoversEveryRow();
    void editingARowKeepsSearchAndLabelsInStep();
    void labelListsJoinLetterCaseVariants();
    void viewClicksSetTheFlags();
    void keysAndSelectAllSetTheFlags();
    void ctrlShiftClickShrinkingARangeKeepsEarlierRows();
    void flagsFollowSortStrikeOutAndAppend();
    void longListsAreRebuiltWhole();
    void sortInStretchesKeepsTheOrderOfOneStableSort();
    void selectedRowsArePaintedSelected();
    void cutOffCellsShowTheirWholeText();
    void selectedRowsDragOutAsTheirFiles();
    void pressAndMoveOnASelectedRowDragsTheSelection();
    void aDragNeverWaitsForTheLookAtItsFiles();
};

void ListModelTest::rowsShowTheirTexts()
{
    FilesModel m(',');
    m.Append({File("a.doc", "/x/", 131072, "\xCC\xE5\xF2\xEA\xE0", "\"one two\",three"), File("b.doc", "/y/", 0)});
    QCOMPARE(m.rowCount(), 2);
    QCOMPARE(m.index(0, 0).data().toString(), QStringLiteral("a.doc"));
    QCOMPARE(m.index(0, 1).data().toString(), QStringLiteral("0,13 Мб"));
    QCOMPARE(m.index(0, 2).data().toString(), QStringLiteral("/x/"));
    QCOMPARE(m.index(0, 3).data().toString(), QStringLiteral("\"one two\",three"));
    QCOMPARE(m.index(0, 4).data().toString(), QStringLiteral("Метка"));
    const catalog::CatalogEntry e = m.Entry(1);
    QCOMPARE(e.name, std::string("b.doc"));
    QCOMPARE(e.folder, std::string("/y/"));
    QCOMPARE(e.sizeText, std::string("0,00 \xCC\xE1"));
    QCOMPARE(m.CatalogFileBytes(), std::string("/x/a.doc\r\n/y/b.doc\r\n"));
    QCOMPARE(m.SelectedFlags(), Flags({0, 0}));
}

void ListModelTest::searchFoldsLetterCaseOfTheCodePage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("found");
    QTest::newRow("latin") << "Report.DOC" << "report.doc" << true;
    QTest::newRow("cyrillic") << "ОТЧЁТ за Май" << "отчёт ЗА май" << true;
    QTest::newRow("yo is not ye") << "ЁЛКА" << "елка" << false;
    QTest::newRow("other capitals") << "ЎЅЈ" << "ўѕј" << true;
    QTest::newRow("signs") << "№5 «x»" << "№5 «X»" << true;
    QTest::newRow("middle") << "aaab" << "AAB" << true;
    QTest::newRow("longer than name") << "ab" << "abc" << false;
    QTest::newRow("empty query") << "ab" << "" << false;
    // Names beyond the code page: letter case folded for every alphabet.
    QTest::newRow("accented latin") << "Beyoncé.mp3" << "BEYONCÉ" << true;
    QTest::newRow("greek") << "Ελληνικά" << "ΕΛΛΗΝΙΚΆ" << true;
    QTest::newRow("armenian") << "Հայերեն" << "ՀԱՅԵՐԵՆ" << true;
    QTest::newRow("page query after an escape") << "日本 Song.ogg" << "SONG" << true;
    QTest::newRow("escaped bytes are no page letters") << "Beyoncé" << "Г©" << false;
    QTest::newRow("escape folding into the page at the end") << "kelvin\u212A" << "KELVINK" << true;
    QTest::newRow("query beyond the page, name within") << "plain e" << "é" << false;
}

void ListModelTest::searchFoldsLetterCaseOfTheCodePage()
{
    QFETCH(QString, name);
    QFETCH(QString, query);
    QFETCH(bool, found);
    FilesModel m(',');
    m.Append({FoundFile{*shell::ToText(name), "/d/", 0, "", ""}});
    QCOMPARE(m.Search(*shell::ToText(query), true, false, false), Flags({found}));
}

// A match begins and ends on whole characters: the UTF-8 bytes inside a name's escapes are no
// characters of the code page, though each is the byte of one ("日" is 00 E6 97 A5, E6 being "ж").
void ListModelTest::searchMatchesWholeCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("found");
    // CJK, no letter case: its lead bytes E0-EF are the page's small letters а-п.
    QTest::newRow("cjk: ж is no byte of 日") << "日本.jpg" << "ж" << false;
    QTest::newRow("cjk: 本's bytes") << "日本.jpg" << "жњ¬" << false;
    QTest::newRow("cjk: the character") << "日本.jpg" << "本.JPG" << true;
    QTest::newRow("cjk: ж beside it") << "日ж本.jpg" << "Ж" << true;
    // Latin beyond the page: "é" is C3 A9, A9 being "©".
    QTest::newRow("latin: © is no byte of é") << "Beyoncé.mp3" << "©" << false;
    QTest::newRow("latin: © beside é") << "Beyoncé©.mp3" << "©" << true;
    QTest::newRow("latin: the character") << "Beyoncé.mp3" << "NCÉ." << true;
    QTest::newRow("latin: ó is C3 B3, і is B3") << "Łódź.doc" << "і" << false;
    QTest::newRow("latin: ŁÓDŹ") << "Łódź.doc" << "ŁÓDŹ" << true;
    // Greek: "γ" is CE B3, B3 being "і".
    QTest::newRow("greek: і is no byte of γ") << "γάλα.doc" << "і" << false;
    QTest::newRow("greek: ΓΆΛΑ") << "γάλα.doc" << "ΓΆΛΑ" << true;
    QTest::newRow("greek: one letter") << "Ελληνικά" << "λ" << true;
    // Cyrillic beyond the page: "ә" is D3 99, 99 being "™"; the page's own letters still match.
    QTest::newRow("cyrillic: ™ is no byte of ә") << "Қазақша ә" << "™" << false;
    QTest::newRow("cyrillic: Ә") << "Қазақша ә" << "Ә" << true;
    QTest::newRow("cyrillic: page letters after an escape") << "Қазақша ә" << "АЗАҚ" << true;
    QTest::newRow("cyrillic: © is no byte of ҩ") << "Ҩ.doc" << "©" << false;
    // Armenian: "յ" is D5 B5, B5 being "µ".
    QTest::newRow("armenian: µ is no byte of յ") << "Հայերեն" << "µ" << false;
    QTest::newRow("armenian: ԵՐԵ") << "Հայերեն" << "ԵՐԵ" << true;
    // Beyond the Basic Multilingual Plane: "🎵" is F0 9F 8E B5; 9F and B5 are "џ" and "µ".
    QTest::newRow("emoji: џ") << "песня 🎵.ogg" << "џ" << false;
    QTest::newRow("emoji: µ") << "песня 🎵.ogg" << "µ" << false;
    QTest::newRow("emoji: the character") << "песня 🎵.ogg" << "Я 🎵" << true;
    // A query beyond the page begins with an escape: it is found only as a whole character.
    QTest::newRow("escaped query") << "日本.jpg" << "日本" << true;
    QTest::newRow("escaped query, other character") << "日本.jpg" << "旦" << false;
}

void ListModelTest::searchMatchesWholeCharacters()
{
    QFETCH(QString, name);
    QFETCH(QString, query);
    QFETCH(bool, found);
    FilesModel m(',');
    const std::string text = *shell::ToText(name);
    m.Append({FoundFile{text, "/d/", 0, "", ""}, FoundFile{"x.doc", "/f/" + text + "/", 0, "", ""}});
    // The same rule for names and for folders.
    QCOMPARE(m.Search(*shell::ToText(query), true, true, false), Flags({found, found}));
}

// The catalog file's lines, made from the rows' folders and names by a shortcut that looks at
// each folder once, are the lines StoredLine gives for the full paths, and read back as them.
void ListModelTest::catalogFileLinesReadBackAsTheirPaths()
{
    const std::string wide = *shell::ToText(QStringLiteral("日本"));
    const std::vector<std::string> folders = {
        "/home/u/",                            // ASCII
        "/\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB/", // Документы: not UTF-8
        "/\xD0\x9F/",                          // "Рџ": UTF-8 for "П", in the page
        "/\xD2\xA8/",                          // "ТЁ": UTF-8 for "Ҩ", beyond it
        "/" + wide + "/",                      // beyond the page
    };
    const std::vector<std::string> names = {
        "a.doc", "\xCF\xF0\xE8\xE2\xE5\xF2.doc", "\xD0\x9F", "\xD2\xA8.doc", *shell::ToText(QStringLiteral("Ҩ.doc")), "\xA8",
    };
    FilesModel m(',');
    std::vector<FoundFile> rows;
    std::vector<std::string> expected;
    for (const std::string& folder : folders)
        for (const std::string& name : names) {
            rows.push_back(FoundFile{name, folder, 0, "", ""});
            expected.push_back(catalog::StoredLine(folder + name));
        }
    m.Append(std::move(rows));
    const std::vector<std::string> lines = catalog::SplitLines(m.CatalogFileBytes());
    QCOMPARE(lines, expected);
    std::size_t marked = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string path = folders[i / names.size()] + names[i % names.size()];
        QCOMPARE(catalog::CatalogLineReadings(lines[i]).front(), path);
        if (lines[i].starts_with(catalog::kUtf8Mark)) ++marked;
    }
    // "Ҩ.doc" in every folder (5); every other name in "日本" (5); "ТЁ.doc" where its folder is
    // UTF-8 too (ASCII, "Рџ", "ТЁ": 3); the other names that are UTF-8 in "ТЁ" ("a.doc", "Рџ": 2).
    QCOMPARE(marked, std::size_t{15});
}

void ListModelTest::searchFieldsAreChosen()
{
    FilesModel m(',');
    m.Append({File("x.doc", "/Alpha/"), File("alpha.doc", "/b/"), File("y.doc", "/c/", 0, "", "ALPHA"),
              File("z.doc", "/ALPHA/")});
    QCOMPARE(m.Search("alpha", true, false, false), Flags({0, 1, 0, 0}));
    QCOMPARE(m.Search("alpha", false, true, false), Flags({1, 0, 0, 1}));
    QCOMPARE(m.Search("alpha", false, false, true), Flags({0, 0, 1, 0}));
    QCOMPARE(m.Search("alpha", true, true, true), Flags({1, 1, 1, 1}));
    QCOMPARE(m.Search("alpha", false, false, false), Flags({0, 0, 0, 0}));
}

void ListModelTest::searchOfManyRowsCoversEveryRow()
{
    // Enough rows for the search to be shared out among threads: each stretch must be searched,
    // the first and the last included.
    const int n = 100003;
    FilesModel m(',');
    std::vector<FoundFile> rows;
    std::vector<char> expected(n, 0);
    for (int i = 0; i < n; ++i) {
        const bool hit = i % 997 == 0 || i == n - 1 || i == n / 2;
        rows.push_back(File((std::string(hit ? "Match" : "other") + std::to_string(i)).c_str()));
        expected[static_cast<std::size_t>(i)] = hit;
    }
    m.Append(std::move(rows));
    QCOMPARE(m.Search("match", true, false, false), expected);
}

void ListModelTest::editingARowKeepsSearchAndLabelsInStep()
{
    FilesModel m(',');
    m.Append({File("old.doc", "/d/", 0, "one", "first"), File("b.doc", "/d/", 0, "two")});
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.SetRowTexts(0, "new.doc", "three", "second");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m.index(0, 0).data().toString(), QStringLiteral("new.doc"));
    QCOMPARE(m.index(0, 3).data().toString(), QStringLiteral("second"));
    QCOMPARE(m.index(0, 4).data().toString(), QStringLiteral("three"));
    QCOMPARE(m.Search("old", true, false, true), Flags({0, 0}));
    QCOMPARE(m.Search("new", true, false, false), Flags({1, 0}));
    QCOMPARE(m.Search("second", false, false, true), Flags({1, 0}));
    QCOMPARE(m.WithLabel("three"), Flags({1, 0}));
    QCOMPARE(m.WithLabel("one"), Flags({0, 0}));
    QCOMPARE(m.CollectLabels(), (std::vector<std::string>{"three", "two"}));
    QCOMPARE(m.Entry(0).folder, std::string("/d/"));
}

void ListModelTest::labelListsJoinLetterCaseVariants()
{
    const std::string photo = "\xD4\xEE\xF2\xEE", PHOTO = "\xD4\xCE\xD2\xCE"; // Фото, ФОТО
    FilesModel m(',');
    m.Append({FoundFile{"a", "/d/", 1048576, "", ""}, FoundFile{"b", "/d/", 131072, PHOTO, ""},
              FoundFile{"c", "/d/", 1048576, photo, ""}, FoundFile{"d", "/d/", 131072, "x", ""},
              FoundFile{"e", "/d/", 0, PHOTO, ""}});
    QCOMPARE(m.CollectLabels(), (std::vector<std::string>{PHOTO, "x"}));
    QCOMPARE(m.WithLabel(photo), Flags({0, 0, 1, 0, 0})); // exact, letter case significant
    const catalog::LabelSums sums = m.SumByLabel();
    QCOMPARE(sums.sums.size(), size_t(3));
    QCOMPARE(sums.sums[0].label, std::string());
    QCOMPARE(sums.sums[0].hundredths, std::int64_t(100));
    QCOMPARE(sums.sums[1].label, PHOTO);
    QCOMPARE(sums.sums[1].hundredths, std::int64_t(113));
    QCOMPARE(sums.sums[2].hundredths, std::int64_t(13));
    std::int64_t all = 0, selected = 0;
    m.SetSelectedFlags(Flags({0, 1, 0, 1, 1}));
    m.Totals(all, selected);
    QCOMPARE(all, std::int64_t(226));
    QCOMPARE(selected, std::int64_t(26));
}

void ListModelTest::viewClicksSetTheFlags()
{
    ShownList l(6);
    QVERIFY(QTest::qWaitForWindowExposed(&l.view));
    l.Click(1);
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 1, 0, 0, 0, 0}));
    l.Click(3, Qt::ControlModifier);
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 1, 0, 1, 0, 0}));
    l.Click(1, Qt::ControlModifier); // turns round
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 0, 0, 1, 0, 0}));
    // Shift extends from the last clicked row, and a second Shift-click replaces that stretch
    // without losing what was selected before it.
    l.Click(0, Qt::ControlModifier);
    l.Click(2, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(l.model.SelectedFlags(), Flags({1, 1, 1, 1, 0, 0}));
    l.Click(5);
    l.Click(3, Qt::ShiftModifier);
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 0, 0, 1, 1, 1}));
    l.Click(4, Qt::ShiftModifier);
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 0, 0, 0, 1, 1}));
    // A plain click replaces everything; a click below the rows clears.
    l.Click(2);
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 0, 1, 0, 0, 0}));
    QTest::mouseClick(l.view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, l.view.viewport()->height() - 3));
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 0, 0, 0, 0, 0}));
}

void ListModelTest::ctrlShiftClickShrinkingARangeKeepsEarlierRows()
{
    ShownList l(6);
    QVERIFY(QTest::qWaitForWindowExposed(&l.view));
    l.Click(3, Qt::ControlModifier);
    l.Click(1, Qt::ControlModifier);
    l.Click(4, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 1, 1, 1, 1, 0}));
    // The stretch shrinks back to 1..2; row 3 was selected before the stretch began and stays.
    l.Click(2, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 1, 1, 1, 0, 0}));
}

void ListModelTest::keysAndSelectAllSetTheFlags()
{
    ShownList l(4);
    QVERIFY(QTest::qWaitForWindowExposed(&l.view));
    l.view.setFocus();
    l.Click(1);
    QTest::keyClick(&l.view, Qt::Key_Down);
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 0, 1, 0}));
    QTest::keyClick(&l.view, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 0, 1, 1}));
    QTest::keyClick(&l.view, Qt::Key_Up, Qt::ShiftModifier);
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 0, 1, 0}));
    QTest::keyClick(&l.view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(l.model.SelectedFlags(), Flags({1, 1, 1, 1}));
    l.view.clearSelection();
    QCOMPARE(l.model.SelectedFlags(), Flags({0, 0, 0, 0}));
}

void ListModelTest::flagsFollowSortStrikeOutAndAppend()
{
    FilesModel m(',');
    std::vector<FoundFile> rows;
    for (int i = 0; i < 100; ++i) rows.push_back(File(("r" + std::to_string(i)).c_str()));
    m.Append(std::move(rows));
    std::vector<char> flags(100, 0);
    for (int i = 1; i < 100; i += 3) flags[i] = 1; // not the same read backwards
    m.SetSelectedFlags(flags);
    // Reversed order: each flag moves with its row.
    std::vector<std::size_t> order(100);
    for (std::size_t k = 0; k < 100; ++k) order[k] = 99 - k;
    auto sorted = m.InOrder(order);
    m.Adopt(std::move(sorted.rows), sorted.newRow);
    for (std::size_t k = 0; k < 100; ++k) QCOMPARE(m.IsSelected(k), (99 - k) % 3 == 1);
    // Striking out many scattered rows (one layout change) and few (row removals).
    for (const int step : {2, 40}) {
        std::vector<std::string> before;
        std::vector<char> selectedBefore;
        for (std::size_t r = 0; r < m.size(); ++r) before.push_back(m.Name(r)), selectedBefore.push_back(m.IsSelected(r));
        std::vector<char> gone(m.size(), 0);
        for (std::size_t r = 1; r < m.size(); r += step) gone[r] = 1;
        m.RemoveFlagged(gone);
        std::size_t k = 0;
        for (std::size_t r = 0; r < before.size(); ++r) {
            if (gone[r]) continue;
            QCOMPARE(m.Name(k), before[r]);
            QCOMPARE(m.IsSelected(k), selectedBefore[r] != 0);
            ++k;
        }
        QCOMPARE(m.size(), k);
        QCOMPARE(m.SelectedFlags().size(), k);
    }
    const std::size_t selectedCount = m.SelectedCount();
    m.Append({File("new")});
    QCOMPARE(m.SelectedFlags().size(), m.size());
    QVERIFY(!m.IsSelected(m.size() - 1));
    QCOMPARE(m.SelectedCount(), selectedCount);
}

void ListModelTest::longListsAreRebuiltWhole()
{
    // Enough rows for the copies to be shared out among threads: every stretch lands in its place,
    // and descriptions too long for a string's own bytes are copied whole.
    const std::size_t n = 50001;
    FilesModel m(',');
    std::vector<FoundFile> rows;
    for (std::size_t i = 0; i < n; ++i)
        rows.push_back(File(("r" + std::to_string(i)).c_str(), "/d/", 0, "",
                            ("a description long enough for the heap " + std::to_string(i)).c_str()));
    m.Append(std::move(rows));
    std::vector<std::size_t> reversed(n);
    for (std::size_t k = 0; k < n; ++k) reversed[k] = n - 1 - k;
    auto sorted = m.InOrder(reversed);
    QCOMPARE(sorted.rows.size(), n);
    for (std::size_t k : {std::size_t{0}, n / 2 - 1, n / 2, n / 2 + 1, n - 1}) {
        QCOMPARE(sorted.rows[k].name, m.Name(n - 1 - k));
        QCOMPARE(sorted.rows[k].description, m.Description(n - 1 - k));
        QCOMPARE(sorted.newRow[n - 1 - k], static_cast<int>(k));
    }
    std::vector<char> gone(n, 0);
    for (std::size_t r = 0; r < n; r += 3) gone[r] = 1;
    auto kept = m.Without(gone);
    std::size_t k = 0;
    for (std::size_t r = 0; r < n; ++r) {
        if (gone[r]) {
            QCOMPARE(kept.newRow[r], -1);
            continue;
        }
        QCOMPARE(kept.newRow[r], static_cast<int>(k));
        QCOMPARE(kept.rows[k].name, m.Name(r));
        QCOMPARE(kept.rows[k].description, m.Description(r));
        ++k;
    }
    QCOMPARE(kept.rows.size(), k);
}

void ListModelTest::sortInStretchesKeepsTheOrderOfOneStableSort()
{
    // Many equal keys: a stretch merged in the wrong order, or a stretch left unsorted, shows.
    std::mt19937 random(7);
    std::vector<std::pair<int, int>> items(10007);
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = {static_cast<int>(random() % 50), static_cast<int>(i)};
    const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(), byKey);
    for (std::size_t stretches : {1, 2, 3, 5, 8}) {
        auto sorted = items;
        StableSortInStretches(sorted.begin(), sorted.end(), byKey, stretches);
        QVERIFY2(sorted == expected, qPrintable(QString::number(stretches)));
    }
}

void ListModelTest::selectedRowsArePaintedSelected()
{
    ShownList l(3);
    QVERIFY(QTest::qWaitForWindowExposed(&l.view));
    l.model.SetSelectedFlags(Flags({0, 1, 0}));
    const QImage shot = l.view.viewport()->grab().toImage();
    const QColor highlight = l.view.palette().color(QPalette::Active, QPalette::Highlight);
    const QPoint left(3, l.RowCentre(1).y());
    QCOMPARE(shot.pixelColor(left), highlight);
    QVERIFY(shot.pixelColor(QPoint(3, l.RowCentre(0).y())) != highlight);
}


// A cell too narrow for its text shows the whole text as its tooltip; a cell that shows all of
// its text has none. Both the Files and the Archive list.
void ListModelTest::cutOffCellsShowTheirWholeText()
{
    const std::string longName = "a rather long name of a file that no narrow column shows whole.doc";
    FilesModel files(',');
    files.Append({File("a.doc"), File(longName.c_str())});
    ArchiveModel archive;
    archive.Append({{"b.doc", "0,01 \xCC\xE1", "", ""}, {longName, "0,01 \xCC\xE1", "", ""}});
    const QString whole = QString::fromStdString(longName);
    for (SelectableRowsModel* model : {static_cast<SelectableRowsModel*>(&files), static_cast<SelectableRowsModel*>(&archive)}) {
        ListView view;
        view.SetRowsModel(model);
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QModelIndex cut = model->index(1, 0);
        const QModelIndex fits = model->index(0, 0);
        QCOMPARE(view.CellToolTip(cut), whole);
        QCOMPARE(view.CellToolTip(fits), QString());
        // The tooltip the view really shows when the pointer rests on a cell.
        const QPoint fitsAt = view.visualRect(fits).center();
        QHelpEvent none(QEvent::ToolTip, fitsAt, view.viewport()->mapToGlobal(fitsAt));
        QCoreApplication::sendEvent(view.viewport(), &none);
        QVERIFY(!QToolTip::isVisible());
        const QPoint at = view.visualRect(cut).center();
        QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view.viewport(), &help);
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), whole);
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        // A column wide enough shows the whole text, and then no tooltip.
        view.horizontalHeader()->resizeSection(0, view.fontMetrics().horizontalAdvance(whole) + 40);
        QCOMPARE(view.CellToolTip(cut), QString());
    }
}

// A drag of the selected rows carries their files as URIs and as text, a path a line; a row
// whose file is not there is left out and named once the look at the selection has its
// answer, unless the rows are too many to look at.
void ListModelTest::selectedRowsDragOutAsTheirFiles()
{
    QTemporaryDir dir;
    const std::string folder = FolderWithFiles(dir, {"a.doc", "b c.doc", "Отчёт.doc"});
    FilesModel model(',');
    model.Append({FoundFile{"a.doc", folder, 0, "", ""}, FoundFile{"b c.doc", folder, 0, "", ""},
                  FoundFile{*shell::ToText(QStringLiteral("Отчёт.doc")), folder, 0, "", ""},
                  FoundFile{"gone.doc", folder, 0, "", ""}});
    ListView view;
    view.SetRowsModel(&model);
    QCOMPARE(view.SelectedRowsDragData().get(), nullptr); // nothing selected, nothing dragged
    view.SetSelectedFlags(Flags({0, 1, 1, 1}));
    view.StartDragCheck();
    QTRY_VERIFY(view.DragCheckDone());
    QStringList missing;
    const std::unique_ptr<QMimeData> data = view.SelectedRowsDragData(&missing);
    QVERIFY(data);
    const QString b = dir.filePath(QStringLiteral("b c.doc")), report = dir.filePath(QStringLiteral("Отчёт.doc"));
    QCOMPARE(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(b), QUrl::fromLocalFile(report)}));
    QVERIFY(data->urls()[1].toString(QUrl::FullyEncoded).endsWith(QStringLiteral("/%D0%9E%D1%82%D1%87%D1%91%D1%82.doc")));
    QCOMPARE(data->text(), b + QLatin1Char('\n') + report);
    QCOMPARE(missing, QStringList{dir.filePath(QStringLiteral("gone.doc"))});
    // Copying and linking only: moving a file out would leave its row pointing at nothing.
    QCOMPARE(ListView::kDragOutActions, Qt::DropActions(Qt::CopyAction | Qt::LinkAction));
    // Only the missing row selected: no drag at all, and it is named.
    view.SetSelectedFlags(Flags({0, 0, 0, 1}));
    view.StartDragCheck();
    QTRY_VERIFY(view.DragCheckDone());
    missing.clear();
    QCOMPARE(view.SelectedRowsDragData(&missing).get(), nullptr);
    QCOMPARE(missing.size(), 1);
    // Too many rows to look at on the window's thread: all go, unchecked.
    FilesModel many(',');
    std::vector<FoundFile> rows;
    for (std::size_t i = 0; i <= ListView::kDragCheckLimit; ++i) rows.push_back(File(("r" + std::to_string(i)).c_str(), "/nowhere/"));
    many.Append(std::move(rows));
    ListView manyView;
    manyView.SetRowsModel(&many);
    manyView.SetSelectedFlags(std::vector<char>(many.size(), 1));
    auto looked = std::make_shared<std::atomic<int>>(0);
    manyView.fileThereForTest = [looked](const QString&) { return ++*looked, false; };
    manyView.StartDragCheck();
    QTest::qWait(200); // time enough for a look that should not have started
    QVERIFY(!manyView.DragCheckDone());
    QCOMPARE(looked->load(), 0);
    missing.clear();
    const std::unique_ptr<QMimeData> all = manyView.SelectedRowsDragData(&missing);
    QVERIFY(all);
    QCOMPARE(all->urls().size(), static_cast<qsizetype>(ListView::kDragCheckLimit + 1));
    QVERIFY(missing.isEmpty());
    // The Archive list names no files on the disk: nothing is dragged out of it.
    ArchiveModel archive;
    archive.Append({{"a.doc", "0,01 \xCC\xE1", "", ""}});
    ListView archiveView;
    archiveView.SetRowsModel(&archive);
    archiveView.SetSelectedFlags(Flags({1}));
    QCOMPARE(archiveView.SelectedRowsDragData().get(), nullptr);
}

// A press on a selected row followed by a move drags every selected row and keeps the
// selection; a press and release without a move is the plain click it always was.
void ListModelTest::pressAndMoveOnASelectedRowDragsTheSelection()
{
    QTemporaryDir dir;
    const std::string folder = FolderWithFiles(dir, {"r0", "r1", "r2"});
    std::vector<FoundFile> found;
    for (const char* name : {"r0", "r1", "r2"}) found.push_back(FoundFile{name, folder, 0, "", ""});
    FilesModel model(',');
    model.Append(std::move(found));
    ListView view;
    view.SetRowsModel(&model);
    view.resize(400, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QList<QUrl> dragged;
    Qt::DropActions offered;
    int drags = 0;
    view.runDragForTest = [&](std::unique_ptr<QMimeData> data, Qt::DropActions actions) {
        ++drags;
        dragged = data->urls();
        offered = actions;
    };
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &event);
    };
    view.SetSelectedFlags(Flags({1, 1, 0}));
    const QPoint row1 = view.visualRect(model.index(1, 0)).center();
    send(QEvent::MouseButtonPress, row1, Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(model.SelectedFlags(), Flags({1, 1, 0})); // the press alone keeps the selection
    send(QEvent::MouseMove, row1 + QPoint(0, QApplication::startDragDistance() + 5), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(drags, 1);
    QCOMPARE(dragged, (QList<QUrl>{QUrl::fromLocalFile(dir.filePath("r0")), QUrl::fromLocalFile(dir.filePath("r1"))}));
    QCOMPARE(offered, ListView::kDragOutActions);
    send(QEvent::MouseButtonRelease, row1, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(model.SelectedFlags(), Flags({1, 1, 0}));
    // A click on a selected row selects that row alone.
    send(QEvent::MouseButtonPress, row1, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, row1, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(model.SelectedFlags(), Flags({0, 1, 0}));
    QCOMPARE(drags, 1);
    // A press and move on a row not selected is a drag selection, as before.
    const QPoint row2 = view.visualRect(model.index(2, 0)).center();
    send(QEvent::MouseButtonPress, view.visualRect(model.index(0, 0)).center(), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, row2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, row2, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(model.SelectedFlags(), Flags({1, 1, 1}));
    QCOMPARE(drags, 1);
}

// The look whether the selected files are there runs beside the window's thread from the press
// on: a drag never waits for it. Unanswered, the drag takes the rows the list knows to be
// reachable; answered, it leaves out the files gone too; an answer about another selection is
// never used.
void ListModelTest::aDragNeverWaitsForTheLookAtItsFiles()
{
    QTemporaryDir dir;
    const std::string folder = FolderWithFiles(dir, {"a.doc", "b.doc", "c.doc"});
    FoundFile away = File("away.doc", "/media/usb/");
    away.unreachable = true;
    FilesModel model(',');
    model.Append({FoundFile{"a.doc", folder, 0, "", ""}, FoundFile{"gone.doc", folder, 0, "", ""}, away,
                  FoundFile{"b.doc", folder, 0, "", ""}, FoundFile{"c.doc", folder, 0, "", ""}});
    const QString a = dir.filePath(QStringLiteral("a.doc")), b = dir.filePath(QStringLiteral("b.doc")),
                  c = dir.filePath(QStringLiteral("c.doc")), gone = dir.filePath(QStringLiteral("gone.doc"));
    ListView view;
    view.SetRowsModel(&model);
    view.resize(400, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // A disk that does not answer: every look waits until the test lets it go on. Shared with the
    // look's thread, which may outlive this test if a check fails.
    struct Disk {
        std::mutex gate;
        std::atomic<int> asked{0};
    };
    auto disk = std::make_shared<Disk>();
    std::unique_lock<std::mutex> shut(disk->gate);
    view.fileThereForTest = [disk](const QString& path) {
        ++disk->asked;
        std::lock_guard<std::mutex> pass(disk->gate);
        return QFileInfo::exists(path);
    };
    const std::atomic<int>& asked = disk->asked;
    QList<QList<QUrl>> drags;
    view.runDragForTest = [&](std::unique_ptr<QMimeData> data, Qt::DropActions) { drags << data->urls(); };
    QSignalSpy named(&view, &ListView::rowsNotDragged);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &event);
    };
    const QPoint at = view.visualRect(model.index(0, 0)).center();
    const QPoint further = at + QPoint(0, QApplication::startDragDistance() + 5);
    auto dragFromRow0 = [&](bool waitForTheLook) {
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        if (waitForTheLook) QTRY_VERIFY(view.DragCheckDone());
        send(QEvent::MouseMove, further, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, further, Qt::LeftButton, Qt::NoButton);
    };
    const QString awayPath = QStringLiteral("/media/usb/away.doc");

    view.SetSelectedFlags(Flags({1, 1, 1, 1, 0}));
    dragFromRow0(false);
    QTRY_VERIFY(asked > 0); // the look is under way, and stuck
    QVERIFY(!view.DragCheckDone());
    QCOMPARE(drags.size(), 1);
    QCOMPARE(drags[0], (QList<QUrl>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(gone), QUrl::fromLocalFile(b)}));
    QCOMPARE(named.size(), 1);
    QCOMPARE(named[0][0].toStringList(), QStringList{awayPath});
    // Pressed again while the look is stuck: the same look goes on, no second one waits.
    dragFromRow0(false);
    QCOMPARE(drags.size(), 2);
    QCOMPARE(asked.load(), 1);

    // The disk answers: a drag after the answer leaves out the file gone, named with the row away.
    shut.unlock();
    QTRY_VERIFY(view.DragCheckDone());
    QCOMPARE(asked.load(), 3); // one look at each of the three files
    named.clear();
    dragFromRow0(true);
    QCOMPARE(drags.size(), 3);
    QCOMPARE(drags[2], (QList<QUrl>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
    QCOMPARE(named.size(), 1);
    QCOMPARE(named[0][0].toStringList(), (QStringList{awayPath, gone}));

    // The answer was about that selection: another as long goes as the list knows it, not with
    // the answer's flags laid over its rows (b in the gone file's place would be left out).
    view.SetSelectedFlags(Flags({0, 1, 0, 1, 1}));
    QStringList missing;
    const std::unique_ptr<QMimeData> other = view.SelectedRowsDragData(&missing);
    QVERIFY(other);
    QCOMPARE(other->urls(), (QList<QUrl>{QUrl::fromLocalFile(gone), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)}));
    QVERIFY(missing.isEmpty());
}

QTEST_MAIN(ListModelTest)
#include "list_model_test.moc"
