/*
 * Computes each child's geometry from its design rectangle, the current scale and the parent's
 * present size. Place, SetScale and the parent's resize events all end in Apply, which starts from
 * the design every time, so rounding does not build up over many resizes.
 */
#include "widgets/anchors.h"

#include "widgets/caption_fit.h"

#include <QEvent>
#include <QGroupBox>
#include <QWidget>

#include <cmath>

Anchors::Anchors(QWidget* parent, QSize designSize) : QObject(parent), parent_(parent), design_(designSize)
{
    parent->installEventFilter(this);
}

void Anchors::Place(QWidget* child, QRect designRect, int edges)
{
    items_.push_back({child, designRect, edges});
    Apply(items_.back());
}

void Anchors::SetScale(QSizeF scale)
{
    scale_ = scale;
    for (const Item& item : items_) Apply(item);
}

// With a scale of 1.25, a control at x 10, width 20 spans 13 to 37, and its neighbour at 30 starts
// at 38, so they still touch.
QRect Anchors::Scaled(QRect r) const
{
    if (scale_ == QSizeF(1, 1)) return r;
    // Edges are scaled, not sizes, so that neighbours keep their gaps.
    auto x = [this](int v) { return int(std::lround(v * scale_.width())); };
    auto y = [this](int v) { return int(std::lround(v * scale_.height())); };
    return QRect(QPoint(x(r.left()), y(r.top())), QPoint(x(r.left() + r.width()) - 1, y(r.top() + r.height()) - 1));
}

// Measured on the unscaled rectangles, so the result is the whole factor for SetScale, not a step
// on top of the current one.
QSizeF Anchors::Growth() const
{
    QSizeF growth(1, 1);
    int top = -1;
    for (const Item& item : items_) {
        growth = growth.expandedTo(caption_fit::Growth(item.widget, item.rect.size()));
        if (top < 0 || item.rect.top() < top) top = item.rect.top();
    }
    if (auto* group = qobject_cast<const QGroupBox*>(parent_); group && top > 0) {
        const int title = group->fontMetrics().height() + 2;
        if (title > top) growth.setHeight(std::max(growth.height(), double(title) / top));
    }
    return growth;
}

// With a design width of 400 and a parent of 500, dw is 100: at scale 1, a control at 10, width
// 80, becomes 180 wide if anchored left and right, or moves to 110 if anchored right without left.
void Anchors::Apply(const Item& item) const
{
    const QRect design = Scaled(QRect(QPoint(), design_));
    const int dw = parent_->width() - design.width();
    const int dh = parent_->height() - design.height();
    QRect r = Scaled(item.rect);
    if ((item.edges & Left) && (item.edges & Right)) r.setWidth(r.width() + dw);
    else if (item.edges & Right) r.moveLeft(r.left() + dw);
    if ((item.edges & Top) && (item.edges & Bottom)) r.setHeight(r.height() + dh);
    else if (item.edges & Bottom) r.moveTop(r.top() + dh);
    r.setWidth(std::max(r.width(), 0));
    r.setHeight(std::max(r.height(), 0));
    item.widget->setGeometry(r);
}

bool Anchors::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent_ && event->type() == QEvent::Resize)
        for (const Item& item : items_) Apply(item);
    return QObject::eventFilter(watched, event);
}
