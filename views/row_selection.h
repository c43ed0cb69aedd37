#pragma once
#include <QItemSelectionModel>

#include <vector>

class SelectableRowsModel;

// The view's selection model for a list whose Selected state lives in its model as a flag per
// row. Every selection a view makes (click, Ctrl, Shift, drag, keys, select all) is carried
// into the flags, and Qt's own range store stays empty.
class RowSelection : public QItemSelectionModel {
    Q_OBJECT
public:
    explicit RowSelection(SelectableRowsModel* model, QObject* parent = nullptr);

    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;
    void clear() override;
    void reset() override;

private:
    void Forget();

    SelectableRowsModel* rows_;
    // The rows of the last selection made with the Current flag and their flags before it: a
    // Shift-click or a drag replaces that selection, not what was selected before it.
    struct Saved {
        int first, last;
        std::vector<char> before;
    };
    std::vector<Saved> current_;
};
