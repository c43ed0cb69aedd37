/*
 * Presents the list to screen readers as a table whose selection is read from the model's row
 * flags. Qt calls ListFactory for a view and gets a ListTable, which makes a ListHeader or
 * ListCell when one is first asked for and keeps its id under the number LogicalIndex gives.
 * Selecting goes the other way, through the view's selection model. InstallListAccessibility has
 * to run before a list's interface is first requested, because Qt keeps the one it made;
 * AnnounceListSelection is for after the flags have changed.
 */
#include "views/accessible_list.h"

#include "catalogue/list_models.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace {

// Zero for a missing view or model, here and in ColumnCount, so that range checks against it fail
// for any row or column and callers need no test of their own.
int RowCount(const QTableView* view) { return view && view->model() ? view->model()->rowCount() : 0; }
int ColumnCount(const QTableView* view) { return view && view->model() ? view->model()->columnCount() : 0; }

// False for a model without row flags. A negative row is turned away before the cast, where -1
// would become a huge index.
bool RowSelected(const QTableView* view, int row)
{
    const auto* rows = view ? qobject_cast<const SelectableRowsModel*>(view->model()) : nullptr;
    return rows && row >= 0 && rows->IsSelected(static_cast<std::size_t>(row));
}

// The number Qt's table view gives a child in its own events (focus, selection): the corner is 0,
// the column headers follow, then each row as its row header and its cells. Row -1 is the
// header row, column -1 the row headers (hidden here, still counted).
int LogicalIndex(int row, int column, int columns) { return (row + 1) * (columns + 1) + column + 1; }

// The handle belongs to the top-level window and is null until that has a native window.
QWindow* WindowOf(const QWidget* w) { return w ? w->window()->windowHandle() : nullptr; }

// A column header, a row header or the corner of the list.
class ListHeader : public QAccessibleInterface {
public:
    // Says how index_ is read: as a column number or a row number. The corner gets 0 and does not
    // use it.
    enum Kind { Corner, Column, Row };

    ListHeader(QTableView* view, Kind kind, int index) : view_(view), kind_(kind), index_(index) {}

    Kind kind() const { return kind_; }
    int index() const { return index_; }
    const QTableView* view() const { return view_; }
    // The number the list knows this header by, worked out afresh because a row header's number
    // depends on the current column count.
    int Logical() const
    {
        switch (kind_) {
        case Corner: return 0;
        case Column: return LogicalIndex(-1, index_, ColumnCount(view_));
        case Row: break;
        }
        return LogicalIndex(index_, -1, ColumnCount(view_));
    }

    // A reader may keep a header after its row or column is gone, so the index is held against the
    // current counts. There is no lower bound to check: ListTable::child passes no negative index.
    bool isValid() const override
    {
        if (!view_ || !view_->model()) return false;
        switch (kind_) {
        case Corner: return true;
        case Column: return index_ < ColumnCount(view_);
        case Row: break;
        }
        return index_ < RowCount(view_);
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return WindowOf(view_); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // The view's interface is looked up when asked and not stored; a view already destroyed gives
    // a null pointer here, and so no parent.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (kind_ == Corner || !isValid()) return {};
        const Qt::Orientation o = kind_ == Column ? Qt::Horizontal : Qt::Vertical;
        const QAbstractItemModel* m = view_->model();
        if (t == QAccessible::Name) {
            // The spoken form of a header goes first where the model has one; otherwise the name
            // is what the header displays.
            const QString spoken = m->headerData(index_, o, Qt::AccessibleTextRole).toString();
            return spoken.isEmpty() ? m->headerData(index_, o, Qt::DisplayRole).toString() : spoken;
        }
        if (t == QAccessible::Description) return m->headerData(index_, o, Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        const QHeaderView* h = Header();
        // A hidden header has no place on the screen and gets an empty rectangle. So does the
        // corner, for which Header() is null.
        if (!h || !h->isVisible() || !isValid()) return {};
        const QPoint zero = h->mapToGlobal(QPoint(0, 0));
        // The position already takes scrolling into account. With the header's origin at (500,
        // 300), height 24, and a column at 120 of width 80, the result is (620, 300, 80, 24); for
        // a row the offset goes to y instead.
        const int pos = h->sectionViewportPosition(index_), size = h->sectionSize(index_);
        return kind_ == Column ? QRect(zero.x() + pos, zero.y(), size, h->height())
                               : QRect(zero.x(), zero.y() + pos, h->width(), size);
    }
    QAccessible::Role role() const override
    {
        switch (kind_) {
        case Corner: return QAccessible::Pane;
        case Column: return QAccessible::ColumnHeader;
        case Row: break;
        }
        return QAccessible::RowHeader;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const QHeaderView* h = Header();
        // The corner has no header view behind it and therefore reports itself invisible.
        s.invisible = !h || !h->isVisible();
        s.disabled = h && !h->isEnabled();
        return s;
    }

private:
    QHeaderView* Header() const
    {
        if (!view_ || kind_ == Corner) return nullptr;
        return kind_ == Column ? view_->horizontalHeader() : view_->verticalHeader();
    }

    // Becomes null when the view is destroyed, so an interface still held by a reader turns
    // invalid and does not point at freed memory.
    QPointer<QTableView> view_;
    Kind kind_;
    int index_;
};

// One cell. It stands for a place in the list (row, column), as the list's own numbering does.
class ListCell : public QAccessibleInterface, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
public:
    ListCell(QTableView* view, int row, int column)
        : view_(view), row_(row), column_(column)
    {
        // Begins with the present state, so a cell just made is not announced as turned at the
        // next AnnounceSelection.
        announcedSelected = RowSelected(view, row);
    }

    const QTableView* view() const { return view_; }
    int row() const { return row_; }
    int column() const { return column_; }
    // The Selected state assistive technology was last told of.
    bool announcedSelected = false;

    bool isValid() const override { return view_ && row_ < RowCount(view_) && column_ < ColumnCount(view_); }
    // No QObject stands behind a cell. ListTable::child registers it by hand, and its events name
    // the view together with a child number.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return WindowOf(view_); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) return {};
        const QModelIndex i = Index();
        if (t == QAccessible::Name) {
            // The spoken text wins over the displayed one when the model offers it, in the same
            // way as for headers.
            const QString spoken = i.data(Qt::AccessibleTextRole).toString();
            return spoken.isEmpty() ? i.data(Qt::DisplayRole).toString() : spoken;
        }
        if (t == QAccessible::Description) return i.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {} // no editing in place

    QRect rect() const override
    {
        if (!isValid()) return {};
        const QRect r = view_->visualRect(Index());
        // visualRect is in viewport coordinates and readers expect screen ones. A null rectangle,
        // for a cell with no place in the view, is passed on without an offset.
        return r.isNull() ? r : r.translated(view_->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // The visible part of the list on the screen: a cell scrolled out of it counts as
        // invisible, one showing in part does not.
        const QRect shown(view_->viewport()->mapToGlobal(QPoint(0, 0)), view_->viewport()->size());
        s.invisible = !shown.intersects(rect());
        s.selected = RowSelected(view_, row_);
        // Follows the current cell alone; whether the list has the keyboard is asked in
        // focusChild.
        s.focused = view_->currentIndex() == Index();
        s.selectable = s.focusable = true;
        s.multiSelectable = view_->selectionMode() == QAbstractItemView::MultiSelection;
        s.extSelectable = view_->selectionMode() == QAbstractItemView::ExtendedSelection;
        return s;
    }
    // The casts matter: each base sits at its own address within the object, and the caller turns
    // the void pointer straight into that base.
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // Table cell
    bool isSelected() const override { return RowSelected(view_, row_); }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return HeaderAt(-1, column_); }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return HeaderAt(row_, -1); }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // Action: turning the row's selection round, as a Ctrl-click does.
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& name) override
    {
        // An unknown action name, or a cell whose row has gone, is ignored.
        if (name != toggleAction() || !isValid()) return;
        QAccessibleInterface* t = table();
        QAccessibleTableInterface* ti = t ? t->tableInterface() : nullptr;
        if (!ti) return;
        // Goes through the table so that an action and a reader's direct call take the same road.
        // Only this row changes; the rest of the selection stays.
        if (isSelected())
            ti->unselectRow(row_);
        else
            ti->selectRow(row_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Uses the view unchecked, so callers test isValid() first.
    QModelIndex Index() const { return view_->model()->index(row_, column_); }
    QList<QAccessibleInterface*> HeaderAt(int row, int column) const
    {
        QAccessibleInterface* t = table();
        // The -1 picks the header. With 3 columns, cell (2, 1) finds its column header at 0 * 4 +
        // 2 = 2 and its row header at 3 * 4 + 0 = 12. If there is none the list is empty and holds
        // no null.
        QAccessibleInterface* h = t && isValid() ? t->child(LogicalIndex(row, column, ColumnCount(view_))) : nullptr;
        return h ? QList<QAccessibleInterface*>{h} : QList<QAccessibleInterface*>{};
    }

    QPointer<QTableView> view_;
    int row_;
    int column_;
};

// The list as a table. Every answer about the selection comes from the rows' flags.
class ListTable : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListTable(QTableView* view) : QAccessibleWidget(view, QAccessible::Table) {}
    ~ListTable() override
    {
        // The children live in QAccessible's own registry, which would keep them after the list is
        // gone.
        for (QAccessible::Id id : std::as_const(children_)) QAccessible::deleteAccessibleInterface(id);
    }

    // Null once the view is destroyed, so the methods below have to allow for that.
    QTableView* view() const { return qobject_cast<QTableView*>(object()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (const QTableView* v = view()) {
            // Extended selection is also a way to select several rows, so it sets both flags.
            s.multiSelectable = v->selectionMode() == QAbstractItemView::MultiSelection ||
                                v->selectionMode() == QAbstractItemView::ExtendedSelection;
            s.extSelectable = v->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        return s;
    }

    int childCount() const override
    {
        const QTableView* v = view();
        if (!v || !v->model()) return 0;
        // The header row and the row headers are included: 2 rows of 3 columns give 3 * 4 = 12
        // children, numbered 0 to 11. The product is taken in 64 bits and cut to INT_MAX, so a
        // huge list cannot overflow into a negative count.
        const qint64 n = static_cast<qint64>(RowCount(v) + 1) * (ColumnCount(v) + 1);
        return static_cast<int>(std::min<qint64>(n, INT_MAX));
    }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount()) return nullptr;
        // The same number gives back the same interface, which keeps what was last announced for
        // the cell along with it.
        if (const auto found = children_.constFind(index); found != children_.constEnd())
            return QAccessible::accessibleInterface(found.value());
        QTableView* v = view();
        const int stride = ColumnCount(v) + 1;
        // Undoes LogicalIndex. With 3 columns, 11 gives row 11 / 4 - 1 = 1 and column 11 % 4 - 1 =
        // 2, a cell; 3 gives row -1 and column 2, a column header.
        const int row = index / stride - 1, column = index % stride - 1;
        QAccessibleInterface* made = nullptr;
        if (row < 0 && column < 0)
            made = new ListHeader(v, ListHeader::Corner, 0);
        else if (row < 0)
            made = new ListHeader(v, ListHeader::Column, column);
        else if (column < 0)
            made = new ListHeader(v, ListHeader::Row, row);
        else
            made = new ListCell(v, row, column);
        // Registering hands the object over to QAccessible. From here only the id is kept, and the
        // object has to be removed through it.
        children_.insert(index, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const QTableView* v = view();
        // The interface may be of a foreign class, belong to another list or stand for a place
        // that is gone; in those cases the answer is -1.
        if (const auto* cell = dynamic_cast<const ListCell*>(child))
            return cell->view() == v && cell->isValid() ? LogicalIndex(cell->row(), cell->column(), ColumnCount(v)) : -1;
        if (const auto* header = dynamic_cast<const ListHeader*>(child))
            return header->view() == v && header->isValid() ? header->Logical() : -1;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QTableView* v = view();
        if (!v) return nullptr;
        const QPoint p = v->viewport()->mapFromGlobal(QPoint(x, y));
        // Only cells are found by position: a point over the headers lies outside the viewport and
        // gives null.
        if (!v->viewport()->rect().contains(p)) return nullptr;
        const QModelIndex i = v->indexAt(p);
        return i.isValid() ? cellAt(i.row(), i.column()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const QTableView* v = view();
        if (!v || !v->hasFocus()) return nullptr;
        const QModelIndex current = v->currentIndex();
        return current.isValid() ? cellAt(current.row(), current.column()) : nullptr;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Table
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        const QTableView* v = view();
        // Checked before numbering, since a column too far right would name something else: with 3
        // columns, (0, 3) comes to 8, the header of row 1.
        if (row < 0 || column < 0 || row >= RowCount(v) || column >= ColumnCount(v)) return nullptr;
        return child(LogicalIndex(row, column, ColumnCount(v)));
    }
    int selectedCellCount() const override
    {
        const qint64 n = static_cast<qint64>(selectedRowCount()) * ColumnCount(view());
        return static_cast<int>(std::min<qint64>(n, INT_MAX));
    }
    // Every cell of every selected row: as many interfaces as cells, so only for a reader that asks.
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        const int columns = ColumnCount(view());
        for (int row : selectedRows())
            for (int c = 0; c < columns; ++c) cells.append(cellAt(row, c));
        return cells;
    }
    QString columnDescription(int column) const override
    {
        const QTableView* v = view();
        return v && v->model() ? v->model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int row) const override
    {
        const QTableView* v = view();
        return v && v->model() ? v->model()->headerData(row, Qt::Vertical).toString() : QString();
    }
    // Whole rows are selected: a column counts as selected only when every row is.
    int selectedColumnCount() const override { return AllRowsSelected() ? ColumnCount(view()) : 0; }
    int selectedRowCount() const override
    {
        const QTableView* v = view();
        const auto* rows = v ? qobject_cast<const SelectableRowsModel*>(v->model()) : nullptr;
        return rows ? static_cast<int>(rows->SelectedCount()) : 0;
    }
    int columnCount() const override { return ColumnCount(view()); }
    int rowCount() const override { return RowCount(view()); }
    QList<int> selectedColumns() const override
    {
        QList<int> columns;
        if (AllRowsSelected())
            for (int c = 0; c < ColumnCount(view()); ++c) columns.append(c);
        return columns;
    }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        const QTableView* v = view();
        const auto* model = v ? qobject_cast<const SelectableRowsModel*>(v->model()) : nullptr;
        if (!model) return rows;
        // The rows come in ascending order: flags {1, 0, 1} give 0 and 2.
        const std::vector<char>& flags = model->SelectedFlags();
        for (std::size_t r = 0; r < flags.size(); ++r)
            if (flags[r]) rows.append(static_cast<int>(r));
        return rows;
    }
    bool isColumnSelected(int column) const override
    {
        return column >= 0 && column < ColumnCount(view()) && AllRowsSelected();
    }
    bool isRowSelected(int row) const override { return RowSelected(view(), row); }
    // Selecting through the view's selection model carries the change into the flags as a click would.
    bool selectRow(int row) override { return ChangeRow(row, QItemSelectionModel::Select); }
    bool unselectRow(int row) override { return ChangeRow(row, QItemSelectionModel::Deselect); }
    bool selectColumn(int) override { return false; }   // the lists select whole rows
    bool unselectColumn(int) override { return false; }

    // Cells stand for places: after rows came or went, the ones at and below the change (and
    // after any other change, all of them) are given up, so an interface a reader holds never
    // quietly turns into another file's.
    void modelChange(QAccessibleTableModelChangeEvent* event) override
    {
        const auto type = event->modelChangeType();
        // New data in the same places leaves the cells standing for what they stood for, so
        // nothing is given up.
        if (children_.isEmpty() || type == QAccessibleTableModelChangeEvent::DataChanged) return;
        const bool rowsOnly = type == QAccessibleTableModelChangeEvent::RowsInserted ||
                              type == QAccessibleTableModelChangeEvent::RowsRemoved;
        // A change that names no first row is taken from row 0, which drops the children of all
        // rows.
        const int first = std::max(event->firstRow(), 0);
        for (auto it = children_.begin(); it != children_.end();) {
            QAccessibleInterface* iface = QAccessible::accessibleInterface(it.value());
            int row = -1; // the header row and the corner
            if (const auto* cell = dynamic_cast<const ListCell*>(iface))
                row = cell->row();
            else if (const auto* header = dynamic_cast<const ListHeader*>(iface); header && header->kind() == ListHeader::Row)
                row = header->index();
            // Rows inserted at 5 leave rows 0 to 4 and the column headers, whose numbers do not
            // move. A change of columns alters the stride and with it nearly every number, so then
            // even these go.
            if (iface && rowsOnly && row < first) {
                ++it;
                continue;
            }
            // The registry may no longer know the id; then only the entry here is dropped.
            if (iface) QAccessible::deleteAccessibleInterface(it.value());
            it = children_.erase(it);
        }
    }

    // One event for the list, and one for each cell a reader holds whose state turned: the cost
    // follows what the reader asked about, never the number of rows.
    void AnnounceSelection()
    {
        QTableView* v = view();
        if (!v) return;
        // Gathered first and sent afterwards: a reader may answer an event by asking for more
        // children, and child() would then insert into the hash while it is being walked.
        std::vector<std::pair<int, bool>> turned;
        for (auto it = children_.cbegin(); it != children_.cend(); ++it) {
            auto* cell = dynamic_cast<ListCell*>(QAccessible::accessibleInterface(it.value()));
            if (!cell || !cell->isValid()) continue;
            const bool selected = RowSelected(v, cell->row());
            if (selected == cell->announcedSelected) continue;
            // Noted before the event goes out, so a further call does not repeat it. A row turned
            // on and off again between two calls sends nothing.
            cell->announcedSelected = selected;
            turned.emplace_back(it.key(), selected);
        }
        for (const auto& [index, selected] : turned) {
            QAccessibleEvent event(v, selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
            event.setChild(index);
            QAccessible::updateAccessibility(&event);
        }
        // Sent even when no held cell turned, so a reader that has asked for no cells still learns
        // of the change.
        QAccessibleEvent within(v, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&within);
    }

private:
    bool AllRowsSelected() const
    {
        const int rows = rowCount();
        // The test for rows keeps an empty list from counting as fully selected, where 0 would
        // equal 0.
        return rows > 0 && selectedRowCount() == rows;
    }
    bool ChangeRow(int row, QItemSelectionModel::SelectionFlag change)
    {
        QTableView* v = view();
        if (!v || !v->selectionModel() || row < 0 || row >= RowCount(v)) return false;
        // Column 0 stands for the row, and the Rows flag widens the change to all its columns.
        // There is no Clear flag, so other rows keep their state.
        v->selectionModel()->select(v->model()->index(row, 0), change | QItemSelectionModel::Rows);
        return true;
    }

    // From a child's number to its id in QAccessible, holding only those a reader has asked for.
    // Mutable because child(), which fills it, is const.
    mutable QHash<int, QAccessible::Id> children_;
};

// Null means "not mine" and lets Qt go on to its other factories, so plain table views keep the
// standard interface.
QAccessibleInterface* ListFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("ListView"))
        if (auto* view = qobject_cast<QTableView*>(object)) return new ListTable(view);
    return nullptr;
}

} // namespace

void InstallListAccessibility()
{
    // A static local is initialised once, so calling this repeatedly installs the factory a single
    // time.
    static const bool installed = [] {
        QAccessible::installFactory(ListFactory);
        return true;
    }();
    (void)installed;
}

void AnnounceListSelection(QTableView* view)
{
    // With no assistive technology running there is nobody to tell, and asking for the interface
    // would only create it for nothing.
    if (!view || !QAccessible::isActive()) return;
    // The cast gives null for a view that has some other interface, and then nothing is announced.
    if (auto* table = dynamic_cast<ListTable*>(QAccessible::queryAccessibleInterface(view))) table->AnnounceSelection();
}
