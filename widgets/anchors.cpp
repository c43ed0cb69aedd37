#include "widgets/anchors.h"

#include <QEvent>
#include <QWidget>

Anchors::Anchors(QWidget* parent, QSize designSize) : QObject(parent), parent_(parent), design_(designSize)
{
    parent->installEventFilter(this);
}

void Anchors::Place(QWidget* child, QRect designRect, int edges)
{
    items_.push_back({child, designRect, edges});
    Apply(items_.back());
}

void Anchors::Apply(const Item& item) const
{
    const int dw = parent_->width() - design_.width();
    const int dh = parent_->height() - design_.height();
    QRect r = item.rect;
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
