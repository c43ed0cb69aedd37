#pragma once
#include <QTableView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

class SelectableRowsModel;

// A report-style list: grid, whole rows selected, several rows selectable, no editing, uniform
// row heights, and columns sharing the inner width equally (the first takes the odd pixel).
class ListView : public QTableView {
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr);
    ~ListView() override;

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

    // A drag of rows out of the window offers copying and linking only: moving a file out of
    // the catalogue would leave its row pointing at nothing.
    static constexpr Qt::DropActions kDragOutActions = Qt::CopyAction | Qt::LinkAction;
    // Above this many rows no look is taken whether each file is there: it could not end in the
    // moment between a press and a drag, and would only keep the disk busy.
    static constexpr std::size_t kDragCheckLimit = 1000;
    // Starts looking, beside the window's thread, whether the selected rows' files are there, for
    // a drag that may follow; a press on a selected row calls it. The window's thread never waits
    // for the answer: a disk that does not answer (a share gone away) would freeze it.
    void StartDragCheck();
    // Whether the look last started has its answer.
    bool DragCheckDone() const;
    // What a drag of the selected rows out of the window carries, or nothing when no selected
    // row names a file that may be there; the files passed over go to missing. Rows whose disk
    // is known to be away are never dragged; the others are left out as not there only when a
    // look at this very selection has its answer, else they go as the list knows them.
    std::unique_ptr<QMimeData> SelectedRowsDragData(QStringList* missing = nullptr) const;
    // Runs the drag instead of Qt's drag loop, for tests.
    std::function<void(std::unique_ptr<QMimeData> data, Qt::DropActions actions)> runDragForTest;
    // Tells the look whether a file is there, in place of the file system, for tests. It is
    // called beside the window's thread.
    std::function<bool(const QString& nativePath)> fileThereForTest;

signals:
    // Selected rows whose files were not there, left out of a drag.
    void rowsNotDragged(const QStringList& nativePaths);

    // A mouse click anywhere in the list's rows area.
    void listClicked();
    // A left double click anywhere in the rows area, on a row or below the last one.
    void listDoubleClicked();
    // Enter without modifiers (the keypad's too): what a double click does.
    void enterPressed();
    // Backspace or Delete, whatever modifiers are held; the list still handles the key itself.
    void deletePressed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    void DragSelectedRowsOut();
    // The selected rows' files a drag may take, in row order; those of rows whose disk is known
    // to be away go to away.
    QStringList DraggableFiles(QStringList* away) const;

    struct DragCheck;
    std::shared_ptr<DragCheck> dragCheck_;

    SelectableRowsModel* rows_ = nullptr;
    // A plain left press on a selected row of files: held back, since it may begin a drag of
    // all the selected rows; a release without a drag makes it the click it was.
    struct HeldPress {
        QPointF position, globalPosition;
    };
    std::optional<HeldPress> held_;
};
