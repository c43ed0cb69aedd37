#pragma once

class QTableView;

// What assistive technology (AT-SPI) sees of a ListView (views/list_view.h, a QTableView): a table whose rows, cells and selection
// are answered from the model, the Selected state from the rows' own flags. Qt's own table
// interface asks the view's QItemSelectionModel, whose range store these lists leave empty.
//
// Children are numbered as QTableView numbers them in its own accessibility events: the corner
// first, then the column headers, then per row its row header and its cells.

// Makes every ListView answer through this interface; safe to call more than once.
void InstallListAccessibility();

// Tells assistive technology that the list's selection changed: one event for the list, plus one
// for each cell it has already asked about whose Selected state turned. Costs nothing while no
// assistive technology listens, and never a pass over all rows.
void AnnounceListSelection(QTableView* view);
