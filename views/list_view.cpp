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

} // namespace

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

std::unique_ptr<QMimeData> ListView::SelectedRowsDragData(QStringList* missing) const
{
    if (!rows_) return nullptr;
    QStringList files = rows_->SelectedFiles();
    if (files.size() <= static_cast<qsizetype>(kDragCheckLimit)) {
        QStringList there;
        for (QString& file : files) {
            // Rows of a disk that is not mounted, or of files gone since, are not dragged.
            if (QFileInfo::exists(file)) there << std::move(file);
            else if (missing) *missing << file;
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
