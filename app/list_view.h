#pragma once
#include <QTableView>

#include <vector>

class SelectableRowsModel;

// A report-style list: grid, whole rows selected, several rows selectable, no editing, uniform
// row heights, and columns sharing the inner width equally (the first takes the odd pixel).
class ListView : public QTableView {
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr);

    // The sort direction handed to the next sort: -1 at start, negated after each sort.
    int tag = -1;

    // Shows a list whose rows keep their own Selected flags.
    void SetRowsModel(SelectableRowsModel* model);

    // One flag a row: whether the row is selected.
    const std::vector<char>& SelectedFlags() const;
    // Replaces the whole selection.
    void SetSelectedFlags(std::vector<char> flags);
    // Qt's own clearSelection only clears its range store, which these lists leave empty.
    void clearSelection();

    // Keeps the selection highlighted when the list has no focus, or hides it then.
    void SetSelectionShownWithoutFocus(bool shown);

    void ShareColumnWidths();

    // The tooltip of a cell: its whole text when the cell is too narrow to show it all.
    QString CellToolTip(const QModelIndex& index) const;

signals:
    // A mouse click anywhere in the list's rows area.
    void listClicked();
    // A left double click anywhere in the rows area, on a row or below the last one.
    void listDoubleClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    SelectableRowsModel* rows_ = nullptr;
};
