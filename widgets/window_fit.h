#pragma once
#include <QRect>
#include <QSize>
#include <QSizeF>

class QWidget;

// A whole window and the desktop's font: every arrangement grown alike until its captions fit
// (widgets/caption_fit.h measures each), and the window's first place on a screen.
namespace caption_fit {

// Grows every anchored arrangement of the window alike by what its most demanding text needs,
// and the window's client area with them (design size times the growth). Nothing changes when
// every text fits the design. Gives the growth.
QSizeF FitWindow(QWidget* window, QSize designClient);

// The first place of a window on a screen's free area: its size where that fits (the frame
// around the client area included), smaller where not, and centred, never above or left of the
// area.
QRect FirstPlace(QSize client, QSize frame, QRect area);

} // namespace caption_fit
