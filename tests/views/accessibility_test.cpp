// What assistive technology reads of the windows, through the same interfaces the AT-SPI bridge
// asks: the lists' selection as the rows' flags hold it, and value labels read by their value.
// The cases about events need Qt's accessibility switched on, which only the AT-SPI bus does;
// on the offscreen platform they are skipped, and the same program runs again on a display with
// the bus (see tests/CMakeLists.txt).
#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "views/main_form.h"
#include "dialogs/options_dialog.h"
#include "support/form_fixture.h"
#include "shell/native_path.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace {

// Puts to the windows the questions a screen reader would ask, through Qt's QAccessible
// interfaces, and compares the answers with what the widgets themselves hold. Cases on the main
// window write a small catalogue into a FormFixture, get the form from MakeCatalogue, change the
// selection by a widget or by the table interface, and check FlaggedRows against the reported rows
// and cells. Cases on events first pass NEED_ACCESSIBILITY_ON, fetch the interfaces a reader would
// hold, and only then create a Listening, which gathers events through the global g_heard until it
// goes out of scope.
struct FileSpec {
    QString path;  // below the test folder
    QString label;
    int bytes = 0;
};

// Makes the files (with a description file where a label is given) and a catalog file naming
// them in this order; the window loads them as at start-up.
std::unique_ptr<TMainForm> MakeCatalogue(FormFixture& f, const QList<FileSpec>& files)
{
    QByteArray catalog;
    for (const FileSpec& wanted : files) {
        // Write gives back the path of the file it made, and that path, not the relative one, goes
        // into the catalog.
        const QString path = f.Write(wanted.path, QByteArray(wanted.bytes, 'x'));
        // The label is the description file's only line, and the file's name is the whole name
        // plus .txt: a/отчёт.doc gets a/отчёт.doc.txt. Labels and paths must fit Windows-1251,
        // because the converted text is used without a check.
        if (!wanted.label.isEmpty())
            f.Write(wanted.path + QStringLiteral(".txt"), QByteArray::fromStdString(*shell::ToCp1251(wanted.label)) + "\r\n");
        catalog += QByteArray::fromStdString(*shell::ToCp1251(path)) + "\r\n";
    }
    // Must be on disk before Make, since the form reads the list as it is created.
    f.Write(QStringLiteral("polochnik.ini"), catalog);
    return f.Make();
}

// The order gives the row numbers the cases use. Rows 0 and 2 share both the .doc ending and the
// label "Работа", so searching and picking the label must select the same rows; row 1 has no
// label. The sizes differ so that the totals tell which row was counted.
const QList<FileSpec> kFiles = {
    {QStringLiteral("a/отчёт.doc"), QStringLiteral("Работа"), 20000},
    {QStringLiteral("a/photo.jpg"), QString(), 30000},
    {QStringLiteral("b/план.doc"), QStringLiteral("Работа"), 40000},
    {QStringLiteral("b/music.mp3"), QStringLiteral("Дом"), 50000},
};
// Data columns only; the accessible numbering adds one more place per row for the row header,
// hence the kColumns + 1 in the sums below.
constexpr int kColumns = 5;

// Searches the whole tree under the parent by type and object name. A name that matches nothing
// gives null, and callers use the result at once, so the names must be those the form sets.
template <class T>
T* Child(const QWidget& parent, const char* name)
{
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// Qt makes the interface at the first request and keeps it, so repeated calls for one live object
// give the same pointer, which the caller must not delete.
QAccessibleInterface* Accessible(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (!iface) qWarning("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}

// Turns the view's one-flag-per-row vector into row numbers: flags {1, 0, 1, 0} give {0, 2}. The
// rows come out ascending, which matters because they are compared as whole lists.
QList<int> FlaggedRows(const ListView* view)
{
    QList<int> rows;
    const std::vector<char>& flags = view->SelectedFlags();
    for (std::size_t r = 0; r < flags.size(); ++r)
        if (flags[r]) rows << static_cast<int>(r);
    return rows;
}

// The point is in the viewport's coordinates, so clicks made with it must be sent to
// view->viewport(), not to the view.
QPoint RowCentre(const ListView* view, int row) { return view->visualRect(view->model()->index(row, 0)).center(); }

// What a reader was told, kept while the handler is installed.
struct Heard {
    QAccessible::Event type;
    // Used only for comparing addresses, so it need not outlive the event.
    QObject* object;
    // The child's number as QAccessibleInterface::child() takes it, or -1 when the event is about
    // the object itself.
    int child;
};
// An update handler is a plain function without user data, so Record can reach the list only
// through a global. It is null whenever no Listening exists.
QList<Heard>* g_heard = nullptr;
// Copies the values out because the event need not live longer than this call. Events are not
// handed on to the handler that was there before.
void Record(QAccessibleEvent* event)
{
    if (g_heard) g_heard->append({event->type(), event->object(), event->child()});
}
// Only one may exist at a time, as they would share g_heard. The cases declare it after the form,
// so it is destroyed first and does not hear the form being taken down.
class Listening {
public:
    // The handler is in place a moment before g_heard is set; Record drops whatever arrives in
    // between.
    Listening() : previous_(QAccessible::installUpdateHandler(Record)) { g_heard = &heard; }
    ~Listening()
    {
        // Cleared before the handler is changed back, so that nothing can be appended to a list
        // that is about to be destroyed.
        g_heard = nullptr;
        QAccessible::installUpdateHandler(previous_);
    }
    QList<Heard> heard;
    // Keeps the order of arrival, on which taking the last focus event relies.
    QList<Heard> Of(QAccessible::Event type, const QObject* object) const
    {
        QList<Heard> found;
        for (const Heard& h : heard)
            if (h.type == type && h.object == object) found << h;
        return found;
    }

private:
    QAccessible::UpdateHandler previous_;
};

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void tableReadsRowsAndCells();
    void selectionIsTheFlags_data();
    void selectionIsTheFlags();
    void readerSelectsRowsIntoTheFlags();
    void everyListReadsItsOwnFlags();
    void valueLabelsReadTheirValue();
    void propertiesLabelsReadTheirValue();
    void selectionChangesAreAnnounced();
    void oneAnnouncementPerChangeNotPerRow();
    void focusEventsNameTheCurrentCell();
    void cellsGoneWithTheirRowsAreGivenUp();
    void totalsChangeIsAnnounced();
};

// Events reach a handler only while Qt's accessibility is on, which takes the AT-SPI bus: why
// it is off, or nothing.
const char* WhyAccessibilityOff()
{
    // Asked first, so that the offscreen run skips at once and does not sit out the five-second
    // wait for each case.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return "Qt's accessibility is off on the offscreen platform: no AT-SPI bus; run as accessibility_bus_test";
    // The bus answers asynchronously, so the state is polled while events are processed; a single
    // look at start-up could come too early.
    if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000))
        return "Qt's accessibility did not come on: no AT-SPI bus (at-spi-bus-launcher) in this session";
    return nullptr;
}
// A macro and not a function because QSKIP returns from the function it is written in: inside a
// helper it would leave only the helper, and the case would go on.
#define NEED_ACCESSIBILITY_ON()                                      \
    do {                                                             \
        if (const char* why = WhyAccessibilityOff()) QSKIP(why);     \
    } while (false)

// Fixes the numbering of children that the event cases depend on, and checks it in both directions
// for each of the 20 cells.
void AccessibilityTest::tableReadsRowsAndCells()
{
    FormFixture f;
    auto form = MakeCatalogue(f, kFiles);
    ListView* view = form->filesView();
    QAccessibleInterface* list = Accessible(view);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::Table);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Список файлов"));
    QVERIFY(list->state().multiSelectable);
    QAccessibleTableInterface* table = list->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(table->columnCount(), kColumns);
    QStringList columns;
    for (int c = 0; c < kColumns; ++c) columns << table->columnDescription(c);
    QCOMPARE(columns, (QStringList{"Файл", "Размер", "Путь", "Описание", "Метка"}));
    // Numbered as the table view numbers children in its own events: corner, headers, rows.
    QCOMPARE(list->childCount(), (4 + 1) * (kColumns + 1));
    QCOMPARE(list->child(0)->role(), QAccessible::Pane);
    QCOMPARE(list->child(1)->role(), QAccessible::ColumnHeader);
    QCOMPARE(list->child(1)->text(QAccessible::Name), QStringLiteral("Файл"));
    // With six places to a row, child 6 is the header of row 0 and child 12 the header of row 1.
    QCOMPARE(list->child(2 * (kColumns + 1))->role(), QAccessible::RowHeader);
    // Children run from 0 to 29 here, so the count itself is the first number without a child.
    QVERIFY(!list->child(list->childCount()));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < kColumns; ++c) {
            QAccessibleInterface* cell = table->cellAt(r, c);
            QVERIFY(cell);
            QCOMPARE(cell->role(), QAccessible::Cell);
            QCOMPARE(cell->text(QAccessible::Name), view->model()->index(r, c).data().toString());
            // One row of headers comes first and one row header precedes the cells: row 2, column
            // 4 is 3 * 6 + 4 + 1 = 23, and the last cell, row 3, column 4, is 29.
            const int index = (r + 1) * (kColumns + 1) + c + 1;
            QCOMPARE(list->indexOfChild(cell), index);
            // Compares pointers: a cell reached by its number must be the same interface as the
            // one reached by row and column.
            QCOMPARE(list->child(index), cell);
            QCOMPARE(cell->parent(), list);
            QAccessibleTableCellInterface* place = cell->tableCellInterface();
            QVERIFY(place);
            QCOMPARE(place->rowIndex(), r);
            QCOMPARE(place->columnIndex(), c);
            QCOMPARE(place->columnHeaderCells().value(0)->text(QAccessible::Name), columns[c]);
        }
    QCOMPARE(table->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("photo.jpg"));
    QCOMPARE(table->cellAt(2, 4)->text(QAccessible::Name), QStringLiteral("Работа"));
    QVERIFY(!table->cellAt(4, 0));
    QVERIFY(!table->cellAt(0, kColumns));
}

// The expected rows assume that row 3 is selected beforehand. Only the Ctrl-click keeps it for
// that reason; in the Ctrl+A and Shift-click rows it is there because the action covers it.
void AccessibilityTest::selectionIsTheFlags_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QList<int>>("selected");
    QTest::newRow("quick search") << "search" << QList<int>{0, 2};
    QTest::newRow("quick select") << "label" << QList<int>{0, 2};
    QTest::newRow("Ctrl+A") << "ctrl+a" << QList<int>{0, 1, 2, 3};
    QTest::newRow("click") << "click" << QList<int>{1};
    QTest::newRow("Ctrl-click") << "ctrl-click" << QList<int>{1, 3};
    QTest::newRow("Shift-click") << "shift-click" << QList<int>{1, 2, 3};
    QTest::newRow("nothing") << "clear" << QList<int>{};
}

// Drives the selection in the ways a user can, then checks that the flags and every form of the
// table's answer (rows, cells, columns, counts) agree.
void AccessibilityTest::selectionIsTheFlags()
{
    QFETCH(QString, how);
    QFETCH(QList<int>, selected);
    FormFixture f;
    auto form = MakeCatalogue(f, kFiles);
    form->show();
    // The clicks below need rows that are laid out in a shown window.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    ListView* view = form->filesView();
    QWidget* rows = view->viewport();
    view->SetSelectedFlags({0, 0, 0, 1}); // each way replaces or extends this as the user expects
    if (how == "search") {
        Child<QLineEdit>(*form, "edQuickSearch")->setText(QStringLiteral(".doc"));
    } else if (how == "label") {
        auto* box = Child<QComboBox>(*form, "cbLabel");
        const int index = box->findText(QStringLiteral("Работа"));
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        // Setting the index in code does not emit activated, which Qt keeps for a choice made by
        // the user, so the signal is sent by hand.
        emit box->activated(index);
    } else if (how == "ctrl+a") {
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    } else if (how == "click") {
        QTest::mouseClick(rows, Qt::LeftButton, {}, RowCentre(view, 1));
    } else if (how == "ctrl-click") {
        QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, RowCentre(view, 1));
    } else if (how == "shift-click") {
        // The plain click drops row 3 and sets the anchor at row 1; the Shift-click then extends
        // from there to row 3.
        QTest::mouseClick(rows, Qt::LeftButton, {}, RowCentre(view, 1));
        QTest::mouseClick(rows, Qt::LeftButton, Qt::ShiftModifier, RowCentre(view, 3));
    } else {
        view->clearSelection();
    }
    // Checked before the interfaces, so that a failure here points at the selection itself and not
    // at how it is read.
    QCOMPARE(FlaggedRows(view), selected); // what the window itself acts on

    QAccessibleInterface* list = Accessible(view);
    QAccessibleTableInterface* table = list->tableInterface();
    QCOMPARE(table->selectedRows(), selected);
    QCOMPARE(table->selectedRowCount(), selected.size());
    QCOMPARE(table->selectedCellCount(), selected.size() * kColumns);
    for (int r = 0; r < table->rowCount(); ++r) {
        const bool wanted = selected.contains(r);
        QCOMPARE(table->isRowSelected(r), wanted);
        for (int c = 0; c < kColumns; ++c) {
            QAccessibleInterface* cell = table->cellAt(r, c);
            QCOMPARE(bool(cell->state().selected), wanted);
            QCOMPARE(cell->tableCellInterface()->isSelected(), wanted);
        }
    }
    QList<QPair<int, int>> cells;
    for (QAccessibleInterface* cell : table->selectedCells())
        cells << qMakePair(cell->tableCellInterface()->rowIndex(), cell->tableCellInterface()->columnIndex());
    // The order is part of the check, row by row and column by column: rows {0, 2} give (0,0) to
    // (0,4), then (2,0) to (2,4).
    QList<QPair<int, int>> wantedCells;
    for (int r : selected)
        for (int c = 0; c < kColumns; ++c) wantedCells << qMakePair(r, c);
    QCOMPARE(cells, wantedCells);
    // A column counts as selected only when every row is.
    const bool all = selected.size() == table->rowCount();
    QCOMPARE(table->selectedColumnCount(), all ? kColumns : 0);
    QCOMPARE(table->isColumnSelected(0), all);
}

// The opposite direction: selecting through the table interface must end up in the flags the
// window acts on. Each selectRow adds to the selection and does not replace it.
void AccessibilityTest::readerSelectsRowsIntoTheFlags()
{
    FormFixture f;
    auto form = MakeCatalogue(f, kFiles);
    ListView* view = form->filesView();
    QAccessibleTableInterface* table = Accessible(view)->tableInterface();
    QVERIFY(table->selectRow(2));
    QVERIFY(table->selectRow(0));
    QCOMPARE(FlaggedRows(view), (QList<int>{0, 2}));
    QVERIFY(table->unselectRow(2));
    QCOMPARE(FlaggedRows(view), QList<int>{0});
    // Row 4 is one past the last, and columns cannot be selected at all, since selection goes by
    // whole rows; both must be refused with false.
    QVERIFY(!table->selectRow(4));
    QVERIFY(!table->selectColumn(0));
    // A cell's toggle action turns its row round, as a Ctrl-click does.
    QAccessibleInterface* cell = table->cellAt(3, 1);
    QAccessibleActionInterface* action = cell->actionInterface();
    QVERIFY(action);
    QCOMPARE(action->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
    action->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(FlaggedRows(view), (QList<int>{0, 3}));
    // The same action a second time takes row 3 out again and leaves row 0 alone.
    action->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(FlaggedRows(view), QList<int>{0});
}

void AccessibilityTest::everyListReadsItsOwnFlags()
{
    FormFixture f;
    // An entry takes four lines: name, size, description and label, the last two empty here. The
    // file has to exist before MakeCatalogue creates the form.
    f.Write(QStringLiteral("polochnik.arc"), "old.doc\r\n1,00 \xCC\xE1\r\n\r\n\r\nnew.doc\r\n2,00 \xCC\xE1\r\n\r\n\r\n");
    auto form = MakeCatalogue(f, kFiles);
    auto* archive = Child<ListView>(*form, "lvArch");
    auto* labels = Child<ListView>(*form, "lvLabels");
    Child<QTabWidget>(*form, "pcMain")->setCurrentIndex(1); // fills the Statistics list
    QCOMPARE(labels->model()->rowCount(), 3); // "Работа", "Дом" and the files without a label
    archive->SetSelectedFlags({0, 1});
    labels->SetSelectedFlags({1, 0, 1});
    // The three lists hold different selections at the same moment, so a list that answered from
    // another's flags would be noticed.
    form->filesView()->SetSelectedFlags({1, 0, 0, 0});
    const std::pair<ListView*, QList<int>> lists[] = {
        {archive, QList<int>{1}}, {labels, QList<int>{0, 2}}, {form->filesView(), QList<int>{0}}};
    for (const auto& [view, wanted] : lists) {
        QAccessibleInterface* list = Accessible(view);
        QVERIFY(list && list->tableInterface());
        QCOMPARE(list->tableInterface()->selectedRows(), wanted);
        QCOMPARE(bool(list->tableInterface()->cellAt(wanted[0], 0)->state().selected), true);
    }
    QCOMPARE(Accessible(archive)->text(QAccessible::Name), QStringLiteral("Список архива"));
    QCOMPARE(Accessible(archive)->tableInterface()->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("new.doc"));
}

void AccessibilityTest::valueLabelsReadTheirValue()
{
    FormFixture f;
    auto form = MakeCatalogue(f, kFiles);
    auto* totals = Child<QLabel>(*form, "stAll");
    Child<QLineEdit>(*form, "edQuickSearch")->setText(QStringLiteral("photo"));
    // Sizes are rounded per file and then added: 0,02 + 0,03 + 0,04 + 0,05 gives 0,14, while the
    // 140000 bytes taken together would round to 0,13.
    QCOMPARE(totals->text(), QStringLiteral("Выделено: 0,03 Мб, Всего: 0,14 Мб"));
    QAccessibleInterface* spoken = Accessible(totals);
    QCOMPARE(spoken->text(QAccessible::Name), totals->text());
    // The label's role is given as the description, which leaves the name free for the value.
    QCOMPARE(spoken->text(QAccessible::Description), QStringLiteral("Итоги"));
    // No label of the window is read by anything but the text it shows.
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        QCOMPARE(Accessible(label)->text(QAccessible::Name), label->text());
    }
}

void AccessibilityTest::propertiesLabelsReadTheirValue()
{
    TfOptions dialog;
    TfOptions::Shown shown;
    // The dialog is filled directly, without a main form. These strings hold Windows-1251 bytes,
    // whereas the expected ones below are Unicode.
    shown.name = "report.doc";
    shown.sizeText = "0,25 \xCC\xE1";      // "0,25 Мб"
    shown.folder = "/home/user/\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB/"; // "/home/user/Документы/"
    dialog.Fill(shown);
    // Each entry is a control's name, then the value expected as its accessible name and the role
    // expected as its description.
    const std::pair<const char*, std::pair<QString, QString>> labels[] = {
        {"stSize", {QStringLiteral("0,25 Мб"), QStringLiteral("Размер")}},
        {"stPath", {QStringLiteral("/home/user/Документы/"), QStringLiteral("Путь")}},
    };
    for (const auto& [name, wanted] : labels) {
        QAccessibleInterface* spoken = Accessible(Child<QLabel>(dialog, name));
        QVERIFY(spoken);
        QCOMPARE(spoken->text(QAccessible::Name), wanted.first);
        QCOMPARE(spoken->text(QAccessible::Description), wanted.second);
    }
    // The controls without text of their own keep their role names.
    QCOMPARE(Accessible(Child<QLineEdit>(dialog, "stFile"))->text(QAccessible::Name), QStringLiteral("Имя файла"));
    QCOMPARE(Accessible(Child<QPushButton>(dialog, "bRename"))->text(QAccessible::Name), QStringLiteral("Переименовать"));
}

void AccessibilityTest::selectionChangesAreAnnounced()
{
    NEED_ACCESSIBILITY_ON();
    FormFixture f;
    auto form = MakeCatalogue(f, kFiles);
    ListView* view = form->filesView();
    QAccessibleInterface* list = Accessible(view);
    QAccessibleTableInterface* table = list->tableInterface();
    // The reader holds the first cells of rows 1 and 2.
    const int held1 = list->indexOfChild(table->cellAt(1, 0));
    // Asking for a cell is what makes it held; the view announces single cells only for those. The
    // numbers are 13 for row 1 and 19 for row 2.
    const int held2 = list->indexOfChild(table->cellAt(2, 0));
    // Created after the interfaces are fetched, so that the set-up is not counted.
    Listening l;
    Child<QLineEdit>(*form, "edQuickSearch")->setText(QStringLiteral(".doc")); // rows 0 and 2
    QCOMPARE(l.Of(QAccessible::SelectionWithin, view).size(), 1);
    // Nothing was selected before, so nothing can be taken away.
    QCOMPARE(l.Of(QAccessible::SelectionRemove, view).size(), 0);
    const QList<Heard> added = l.Of(QAccessible::SelectionAdd, view);
    QCOMPARE(added.size(), 1); // row 0 is selected too, but no reader holds its cells
    QCOMPARE(added[0].child, held2);
    l.heard.clear();
    Child<QLineEdit>(*form, "edQuickSearch")->setText(QStringLiteral("photo")); // row 1 only
    QCOMPARE(l.Of(QAccessible::SelectionWithin, view).size(), 1);
    QCOMPARE(l.Of(QAccessible::SelectionAdd, view).size(), 1);
    QCOMPARE(l.Of(QAccessible::SelectionAdd, view)[0].child, held1);
    // Rows 0 and 2 both leave the selection, but only row 2 has a held cell to report.
    QCOMPARE(l.Of(QAccessible::SelectionRemove, view).size(), 1);
    QCOMPARE(l.Of(QAccessible::SelectionRemove, view)[0].child, held2);
    l.heard.clear();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(l.Of(QAccessible::SelectionWithin, view).size(), 1);
    QCOMPARE(l.Of(QAccessible::SelectionAdd, view).size(), 1);
    // Rows 0, 2 and 3 join and row 1 was selected already, so the one held cell that changes is
    // that of row 2.
    QCOMPARE(l.Of(QAccessible::SelectionAdd, view)[0].child, held2);
}

// Guards against a flood of events in long lists: the number announced must follow the changes and
// the held cells, not the rows.
void AccessibilityTest::oneAnnouncementPerChangeNotPerRow()
{
    NEED_ACCESSIBILITY_ON();
    FormFixture f;
    QList<FileSpec> many;
    for (int i = 0; i < 300; ++i) many << FileSpec{QStringLiteral("many/file%1.doc").arg(i), QString(), 0};
    auto form = MakeCatalogue(f, many);
    ListView* view = form->filesView();
    QCOMPARE(view->model()->rowCount(), 300);
    Accessible(view)->tableInterface()->cellAt(150, 0); // one cell held
    Listening l;
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(FlaggedRows(view).size(), 300);
    QCOMPARE(l.Of(QAccessible::SelectionWithin, view).size(), 1);
    QCOMPARE(l.Of(QAccessible::SelectionAdd, view).size() + l.Of(QAccessible::SelectionRemove, view).size(), 1);
    l.heard.clear();
    // The matches are file1, file10 to file19 and file100 to file199: 1 + 10 + 100 = 111.
    Child<QLineEdit>(*form, "edQuickSearch")->setText(QStringLiteral("file1")); // 111 rows
    QCOMPARE(FlaggedRows(view).size(), 111);
    QCOMPARE(l.Of(QAccessible::SelectionWithin, view).size(), 1);
    QCOMPARE(l.Of(QAccessible::SelectionRemove, view).size(), 0); // row 150 still matches
    QCOMPARE(l.Of(QAccessible::SelectionAdd, view).size(), 0);
}

void AccessibilityTest::focusEventsNameTheCurrentCell()
{
    NEED_ACCESSIBILITY_ON();
    FormFixture f;
    auto form = MakeCatalogue(f, kFiles);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    ListView* view = form->filesView();
    form->activateWindow();
    view->setFocus();
    // Focus is granted by the display and may never come, which says nothing about the list, so
    // the case is skipped and not failed.
    if (!QTest::qWaitFor([&] { return view->hasFocus(); }, 3000))
        QSKIP("the list did not get the keyboard focus on this display (no window manager activates it)");
    Listening l;
    view->setCurrentIndex(view->model()->index(3, 2));
    // Qt's table view numbers the focused child itself; it must name the same cell here.
    const QList<Heard> focus = l.Of(QAccessible::Focus, view);
    QVERIFY(!focus.isEmpty());
    // Turns the event's number back into a cell, as a reader would. For row 3, column 2 the number
    // is 4 * 6 + 2 + 1 = 27.
    QAccessibleInterface* cell = Accessible(view)->child(focus.last().child);
    QVERIFY(cell && cell->tableCellInterface());
    QCOMPARE(cell->tableCellInterface()->rowIndex(), 3);
    QCOMPARE(cell->tableCellInterface()->columnIndex(), 2);
    QVERIFY(cell->state().focused);
    QCOMPARE(Accessible(view)->focusChild(), cell);
}

void AccessibilityTest::cellsGoneWithTheirRowsAreGivenUp()
{
    NEED_ACCESSIBILITY_ON();
    FormFixture f;
    auto form = MakeCatalogue(f, kFiles);
    ListView* view = form->filesView();
    QAccessibleInterface* list = Accessible(view);
    QAccessibleTableInterface* table = list->tableInterface();
    // Ids are kept and not pointers, because the interfaces of removed cells are deleted; looking
    // up an id that is gone gives null and touches no freed memory.
    const QAccessible::Id first = QAccessible::uniqueId(table->cellAt(0, 0));
    const QAccessible::Id third = QAccessible::uniqueId(table->cellAt(2, 0));
    const QAccessible::Id last = QAccessible::uniqueId(table->cellAt(3, 0));
    // Row 1 is the one to be struck out, which leaves one row above the change and two below it.
    view->SetSelectedFlags({0, 1, 0, 0});
    QTest::mouseClick(Child<QPushButton>(*form, "bDel"), Qt::LeftButton);
    QCOMPARE(table->rowCount(), 3);
    // Rows above the change keep their cells; those at and below it are new interfaces.
    QCOMPARE(QAccessible::accessibleInterface(first), table->cellAt(0, 0));
    QVERIFY(!QAccessible::accessibleInterface(third));
    QVERIFY(!QAccessible::accessibleInterface(last));
    QCOMPARE(table->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("план.doc"));
    QVERIFY(!table->cellAt(3, 0));
}

void AccessibilityTest::totalsChangeIsAnnounced()
{
    NEED_ACCESSIBILITY_ON();
    FormFixture f;
    auto form = MakeCatalogue(f, kFiles);
    auto* totals = Child<QLabel>(*form, "stAll");
    // Makes the label's interface before listening starts, as if a reader had already visited the
    // label.
    Accessible(totals);
    Listening l;
    Child<QLineEdit>(*form, "edQuickSearch")->setText(QStringLiteral("music"));
    QCOMPARE(totals->text(), QStringLiteral("Выделено: 0,05 Мб, Всего: 0,14 Мб"));
    // A label named by its value tells the reader when the value changes.
    QVERIFY(!l.Of(QAccessible::NameChanged, totals).isEmpty());
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
