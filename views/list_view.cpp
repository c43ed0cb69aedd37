#include "views/list_view.h"

#include "views/accessible_list.h"
#include "views/drag_out.h"
#include "catalogue/list_models.h"
#include "views/row_selection.h"

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <atomic>
#include <system_error>
#include <thread>

namespace {

// Paints a row as selected when its model says so, and gives a cell whose text is cut off the
// whole text as its tooltip.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The cell's whole text when the cell shows only part of it; otherwise nothing.
    QString WholeTextIfCut(const QStyleOptionViewItem& cell, const QModelIndex& index) const
    {
        QStyleOptionViewItem option = cell;
        initStyleOption(&option, index);
        if (option.text.isEmpty()) return {};
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &option, option.widget);
        // The style leaves a margin on each side of the text within that room.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
        return option.fontMetrics.horizontalAdvance(option.text) > room.width() - 2 * margin ? option.text : QString();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString whole = WholeTextIfCut(option, index);
        if (whole.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(event->globalPos(), whole, view->viewport(), view->visualRect(index));
        return true;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(SelectableRowsModel::kSelectedRole).toBool()) option->state |= QStyle::State_Selected;
        // A file whose disk is not plugged in is greyed, as what cannot be used now.
        if (index.data(SelectableRowsModel::kUnreachableRole).toBool())
            for (auto role : {QPalette::Text, QPalette::HighlightedText})
                option->palette.setBrush(role, option->palette.brush(QPalette::Disabled, QPalette::Text));
    }
};

const std::vector<char> kNoFlags;

// Looks still running. A disk that does not answer keeps a look waiting for good: past this many,
// no more are started and drags go with what the list knows.
constexpr int kMostLooks = 4;
std::atomic<int> runningLooks{0};

} // namespace

// A look whether each of a selection's files is there, made on a thread of its own, which is
// left to end by itself when nobody wants its answer any more.
struct ListView::DragCheck {
    QStringList files;        // what it looks at, in row order
    std::vector<char> there;  // one flag a file, written before done
    std::atomic<bool> done{false};
    std::atomic<bool> dropped{false}; // nobody wants the answer: stop at the next file
};

ListView::ListView(QWidget* parent) : QTableView(parent)
{
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab leaves the list for the next control rather than walking its cells.
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new RowDelegate(this));
    SetSelectionShownWithoutFocus(true);
    InstallListAccessibility();
}

ListView::~ListView()
{
    if (dragCheck_) dragCheck_->dropped = true;
}

void ListView::SetRowsModel(SelectableRowsModel* model)
{
    rows_ = model;
    setModel(model);
    QItemSelectionModel* previous = selectionModel();
    setSelectionModel(new RowSelection(model, this));
    delete previous;
    connect(model, &SelectableRowsModel::selectionFlagsChanged, viewport(), qOverload<>(&QWidget::update));
    // Screen readers learn of the change from the flags, as the view paints it.
    connect(model, &SelectableRowsModel::selectionFlagsChanged, this, [this] { AnnounceListSelection(this); });
}

void ListView::SetSelectionShownWithoutFocus(bool shown)
{
    QPalette p = palette();
    if (shown) {
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    } else {
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Base));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::Text));
    }
    setPalette(p);
}

void ListView::ShareColumnWidths()
{
    if (!model()) return;
    const int n = model()->columnCount();
    if (n <= 0) return;
    const int inner = viewport()->width();
    const int each = inner / n;
    for (int c = 0; c < n; ++c) horizontalHeader()->resizeSection(c, each + (c == 0 ? inner % n : 0));
}

void ListView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    ShareColumnWidths();
}

void ListView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        emit enterPressed();
        return;
    }
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) emit deletePressed();
    QTableView::keyPressEvent(event);
}

bool ListView::viewportEvent(QEvent* event)
{
    const bool handled = QTableView::viewportEvent(event);
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        emit listClicked();
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        emit listDoubleClicked();
    return handled;
}

QItemSelectionModel::SelectionFlags ListView::selectionCommand(const QModelIndex& index, const QEvent* event) const
{
    QItemSelectionModel::SelectionFlags command = QTableView::selectionCommand(index, event);
    // A Ctrl-click turns the row round; Qt decides which way by its own range store, which these
    // lists leave empty, so it is decided here from the row's flag.
    if (rows_ && index.isValid() && event && event->type() == QEvent::MouseButtonPress &&
        command.testFlag(QItemSelectionModel::Toggle)) {
        command &= ~QItemSelectionModel::SelectionFlags(QItemSelectionModel::Toggle);
        command |= rows_->IsSelected(static_cast<std::size_t>(index.row())) ? QItemSelectionModel::Deselect
                                                                             : QItemSelectionModel::Select;
    }
    return command;
}

QString ListView::CellToolTip(const QModelIndex& index) const
{
    auto* delegate = dynamic_cast<const RowDelegate*>(itemDelegate());
    if (!delegate || !index.isValid()) return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return delegate->WholeTextIfCut(option, index);
}

const std::vector<char>& ListView::SelectedFlags() const
{
    return rows_ ? rows_->SelectedFlags() : kNoFlags;
}

void ListView::clearSelection()
{
    if (rows_) rows_->SetSelectedFlags({});
}

void ListView::SetSelectedFlags(std::vector<char> flags)
{
    if (rows_) rows_->SetSelectedFlags(std::move(flags));
}

QStringList ListView::DraggableFiles(QStringList* away) const
{
    if (!rows_) return {};
    QStringList files = rows_->SelectedFiles();
    const std::vector<char>& flags = rows_->SelectedFlags();
    // The files come in the order of the selected rows.
    QStringList reachable;
    qsizetype i = 0;
    for (std::size_t row = 0; row < flags.size() && i < files.size(); ++row) {
        if (!flags[row]) continue;
        QString& file = files[i++];
        if (rows_->data(rows_->index(static_cast<int>(row), 0), SelectableRowsModel::kUnreachableRole).toBool()) {
            if (away) *away << std::move(file);
        } else {
            reachable << std::move(file);
        }
    }
    return reachable;
}

void ListView::StartDragCheck()
{
    // Too many rows are not even listed: a press on a million selected rows stays instant.
    QStringList files;
    if (rows_ && rows_->SelectedCount() <= kDragCheckLimit) files = DraggableFiles(nullptr);
    if (dragCheck_ && !dragCheck_->done && dragCheck_->files == files) return; // already being looked at
    if (dragCheck_) dragCheck_->dropped = true;
    dragCheck_.reset();
    if (files.isEmpty()) return;
    if (runningLooks.fetch_add(1) >= kMostLooks) {
        --runningLooks;
        return;
    }
    auto check = std::make_shared<DragCheck>();
    check->files = std::move(files);
    try {
        std::thread([check, thereForTest = fileThereForTest] {
            const QStringList& files = check->files; // only read here, as on the window's thread
            std::vector<char> there(static_cast<std::size_t>(files.size()), 1);
            for (qsizetype i = 0; i < files.size() && !check->dropped; ++i)
                there[static_cast<std::size_t>(i)] = thereForTest ? thereForTest(files[i]) : QFileInfo::exists(files[i]);
            check->there = std::move(there);
            check->done = true;
            --runningLooks;
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the drag goes with what the list knows.
        --runningLooks;
        return;
    }
    dragCheck_ = std::move(check);
}

bool ListView::DragCheckDone() const
{
    return dragCheck_ && dragCheck_->done;
}

std::unique_ptr<QMimeData> ListView::SelectedRowsDragData(QStringList* missing) const
{
    QStringList away;
    QStringList files = DraggableFiles(&away);
    if (missing) *missing << away;
    // The look's answer holds for the selection it was made for, never another.
    if (dragCheck_ && dragCheck_->done && dragCheck_->files == files) {
        QStringList there;
        for (qsizetype i = 0; i < files.size(); ++i) {
            // Files gone since they were catalogued are not dragged.
            if (dragCheck_->there[static_cast<std::size_t>(i)]) there << std::move(files[i]);
            else if (missing) *missing << files[i];
        }
        files = std::move(there);
    }
    if (files.isEmpty()) return nullptr;
    return std::unique_ptr<QMimeData>(drag_out::FilesData(files));
}

void ListView::DragSelectedRowsOut()
{
    QStringList missing;
    std::unique_ptr<QMimeData> data = SelectedRowsDragData(&missing);
    if (data) {
        if (runDragForTest) {
            runDragForTest(std::move(data), kDragOutActions);
        } else {
            auto* drag = new QDrag(this);
            drag->setMimeData(data.release());
            drag->exec(kDragOutActions, Qt::CopyAction);
        }
    }
    if (!missing.isEmpty()) emit rowsNotDragged(missing);
}

void ListView::mousePressEvent(QMouseEvent* event)
{
    held_.reset();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (rows_ && rows_->NamesFiles() && event->button() == Qt::LeftButton &&
        !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) && index.isValid() &&
        rows_->IsSelected(static_cast<std::size_t>(index.row()))) {
        held_ = HeldPress{event->position(), event->globalPosition()};
        StartDragCheck();
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void ListView::mouseMoveEvent(QMouseEvent* event)
{
    if (held_) {
        if ((event->buttons() & Qt::LeftButton) &&
            (event->position() - held_->position).manhattanLength() >= QApplication::startDragDistance()) {
            held_.reset();
            DragSelectedRowsOut();
        }
        return;
    }
    QTableView::mouseMoveEvent(event);
}

void ListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (held_) {
        // No drag came of the press: it is the plain click it would have been.
        QMouseEvent press(QEvent::MouseButtonPress, held_->position, held_->globalPosition, Qt::LeftButton,
                          Qt::LeftButton, event->modifiers());
        held_.reset();
        QTableView::mousePressEvent(&press);
    }
    QTableView::mouseReleaseEvent(event);
}
