#pragma once
#include "catalog/state_file.h"

#include <QRect>
#include <QSize>

class QWidget;

// Where the main window was when the user left it, and where it shows at the next start.
namespace window_place {

// The window's place and size when not maximized (its client area), and whether it is
// maximized.
catalog::WindowPlace Of(const QWidget& window);

// Puts the window where it was left, bounded by the screen's free area (frame: the decorations
// around the client area); with nothing known, at its design size centred on the area. Never
// smaller than its smallest size where the area holds that. Gives whether it is to show
// maximized.
bool Restore(QWidget& window, const catalog::WindowPlace& place, QRect area, QSize frame);

} // namespace window_place
