/*
 * Merges the growth each Anchors under a window asks for into one factor per axis, then scales
 * them all and the client area by it; separately, centres a framed window on a screen area.
 */
#include "widgets/window_fit.h"

#include "widgets/anchors.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace caption_fit {

QSizeF FitWindow(QWidget* window, QSize designClient)
{
    QSizeF growth(1, 1);
    const QList<Anchors*> all = window->findChildren<Anchors*>();
    // Width and height may come from different arrangements: (1.2, 1) and (1, 1.5) give (1.2,
    // 1.5).
    for (const Anchors* a : all) growth = growth.expandedTo(a->Growth());
    if (growth == QSizeF(1, 1)) return growth;
    for (Anchors* a : all) a->SetScale(growth);
    window->resize(int(std::ceil(designClient.width() * growth.width())),
                   int(std::ceil(designClient.height() * growth.height())));
    return growth;
}

QRect FirstPlace(QSize client, QSize frame, QRect area)
{
    const QSize outer = (client + frame).boundedTo(area.size());
    // A 1200-wide client with a 16-wide frame on a 1000-wide area leaves 984.
    const QSize inner = (outer - frame).expandedTo(QSize(1, 1));
    const int x = area.x() + std::max(0, (area.width() - outer.width()) / 2);
    const int y = area.y() + std::max(0, (area.height() - outer.height()) / 2);
    return {QPoint(x, y), inner};
}

} // namespace caption_fit
