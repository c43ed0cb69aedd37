/*
 * Turns a Qt view's selection commands into changes of the model's row flags. The main select
 * takes back or drops what current_ remembers, saves the flags under each new range before
 * changing them, and ends with one notification through the model.
 */
#include "views/row_selection.h"

#include "catalogue/list_models.h"

RowSelection::RowSelection(SelectableRowsModel* model, QObject* parent)
    : QItemSelectionModel(model, parent), rows_(model)
{
    // After any of these signals a saved row number may mean another row, and undoing by it would
    // change the wrong flags.
    connect(model, &QAbstractItemModel::modelReset, this, &RowSelection::Forget);
    connect(model, &QAbstractItemModel::layoutChanged, this, &RowSelection::Forget);
    connect(model, &QAbstractItemModel::rowsInserted, this, &RowSelection::Forget);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &RowSelection::Forget);
}

void RowSelection::Forget() { current_.clear(); }

void RowSelection::select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command)
{
    select(QItemSelection(index, index), command);
}

// After a click on row 2, a Shift-click on row 5 and then one on row 3, rows 2 to 5 first get
// their saved flags back, then 2 and 3 are saved and selected. Saved ranges are undone last first,
// so a row covered twice ends with its earliest flag.
void RowSelection::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command)
{
    if (command == NoUpdate) return;
    const std::vector<char>& flags = rows_->SelectedFlags();
    const int rowCount = static_cast<int>(flags.size());
    if (command & Clear) {
        rows_->ClearSelection();
        current_.clear();
    } else if (command & Current) {
        // Undo the previous current selection before the new one takes its place.
        for (auto it = current_.rbegin(); it != current_.rend(); ++it)
            for (int r = it->first; r <= it->last && r < rowCount; ++r)
                rows_->SetSelected(static_cast<std::size_t>(r), it->before[static_cast<std::size_t>(r - it->first)]);
        current_.clear();
    } else {
        current_.clear(); // what was current is now simply selected
    }
    if (command & (Select | Deselect | Toggle)) {
        const auto change = command & Toggle   ? SelectableRowsModel::Change::Toggle
                            : command & Select ? SelectableRowsModel::Change::Select
                                               : SelectableRowsModel::Change::Deselect;
        for (const QItemSelectionRange& range : selection) {
            if (!range.isValid()) continue;
            // Ranges are cut to the rows that have flags; with an empty list last is -1 and
            // nothing is done.
            const int first = std::max(range.top(), 0), last = std::min(range.bottom(), rowCount - 1);
            if (first > last) continue;
            current_.push_back({first, last, std::vector<char>(flags.begin() + first, flags.begin() + last + 1)});
            rows_->ChangeSelected(first, last, change);
        }
    }
    rows_->NotifySelectionChanged();
}

void RowSelection::clear()
{
    rows_->ClearSelection();
    current_.clear();
    rows_->NotifySelectionChanged();
    clearCurrentIndex();
}

void RowSelection::reset()
{
    current_.clear();
    QItemSelectionModel::reset();
}
