/*
 * Sets up a table as a plain list of whole rows and converts its selection to and from one flag
 * per row. Column widths are recomputed on each resize to fill the viewport, which is why the
 * horizontal scroll bar is off and the header sections are fixed.
 */
#include "app/list_view.h"

#include <QHeaderView>
#include <QMouseEvent>

ListView::ListView(QWidget* parent) : QTableView(parent)
{
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetSelectionShownWithoutFocus(true);
}

// Only the Inactive colours are written and only the Active ones read, so the two states can be
// switched back and forth without losing the original highlight. Hiding paints selected rows in
// the ordinary base and text colours; the selection itself remains.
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
    // The first column takes the whole remainder: 503 pixels over 5 columns give 103 and four
    // times 100.
    for (int c = 0; c < n; ++c) horizontalHeader()->resizeSection(c, each + (c == 0 ? inner % n : 0));
}

void ListView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    ShareColumnWidths();
}

bool ListView::viewportEvent(QEvent* event)
{
    // The base class handles the event first, so listeners to listClicked see the list after the
    // release has taken effect.
    const bool handled = QTableView::viewportEvent(event);
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        emit listClicked();
    return handled;
}

std::vector<char> ListView::SelectedFlags() const
{
    // Sized by the model's rows, so callers can index it by row even when nothing is selected;
    // without a model it is empty.
    std::vector<char> flags(model() ? static_cast<std::size_t>(model()->rowCount()) : 0, 0);
    if (!selectionModel()) return flags;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            if (r >= 0 && static_cast<std::size_t>(r) < flags.size()) flags[static_cast<std::size_t>(r)] = 1;
    return flags;
}

void ListView::SetSelectedFlags(const std::vector<char>& flags)
{
    if (!model() || !selectionModel()) return;
    const int columns = model()->columnCount();
    QItemSelection selection;
    // Rows without a flag end up unselected, and flags beyond the last row are ignored.
    const int rows = std::min<int>(model()->rowCount(), static_cast<int>(flags.size()));
    for (int r = 0; r < rows;) {
        if (!flags[static_cast<std::size_t>(r)]) {
            ++r;
            continue;
        }
        int end = r;
        while (end + 1 < rows && flags[static_cast<std::size_t>(end + 1)]) ++end;
        // One range per run of flagged rows keeps the selection small: flags 1 1 0 1 give rows 0
        // to 1 and row 3, across all columns.
        selection.append(QItemSelectionRange(model()->index(r, 0), model()->index(end, columns - 1)));
        r = end + 1;
    }
    // Clearing first lets the selection model skip comparing the old ranges with the new ones,
    // which costs the product of their counts on a scattered selection.
    selectionModel()->clearSelection();
    selectionModel()->select(selection, QItemSelectionModel::Select);
}
