#include "views/window_place.h"

#include "widgets/window_fit.h"

#include <QWidget>

#include <algorithm>

namespace window_place {

catalog::WindowPlace Of(const QWidget& window)
{
    catalog::WindowPlace place;
    const QRect normal = window.isMaximized() || window.isFullScreen() ? window.normalGeometry() : window.geometry();
    if (!normal.isValid()) return place;
    place.known = true;
    place.x = normal.x();
    place.y = normal.y();
    place.width = normal.width();
    place.height = normal.height();
    place.maximized = window.isMaximized();
    return place;
}

bool Restore(QWidget& window, const catalog::WindowPlace& place, QRect area, QSize frame)
{
    const QSize size = place.known && place.width > 0 && place.height > 0
                           ? QSize(place.width, place.height).expandedTo(window.minimumSize())
                           : window.size();
    // Centred and bounded by the area: the first start's place, and the size any place keeps.
    QRect r = caption_fit::FirstPlace(size, frame, area);
    window.setMinimumSize(window.minimumSize().boundedTo(r.size()));
    if (place.known) {
        // Where it was, moved only as far as it takes to lie whole on the area (a screen that
        // has gone or shrunk since); the frame's width is split evenly, its height is the title.
        const int left = frame.width() / 2, top = frame.height() - left;
        const int outerW = r.width() + frame.width(), outerH = r.height() + frame.height();
        const int x = std::clamp(place.x - left, area.left(), std::max(area.left(), area.right() + 1 - outerW));
        const int y = std::clamp(place.y - top, area.top(), std::max(area.top(), area.bottom() + 1 - outerH));
        r.moveTopLeft(QPoint(x, y));
    }
    window.resize(r.size());
    window.move(r.topLeft());
    return place.known && place.maximized;
}

} // namespace window_place
