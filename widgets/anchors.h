#pragma once
#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

// Places child widgets at their design rectangles and keeps them there as the parent resizes,
// each keeping its distance to the edges it is anchored to (a control anchored left and right
// grows with the parent; one anchored bottom only moves with the bottom edge).
class Anchors : public QObject {
public:
    enum Edge { Left = 1, Top = 2, Right = 4, Bottom = 8 };

    // designSize: the parent's inner size for which the rectangles are given.
    Anchors(QWidget* parent, QSize designSize);

    void Place(QWidget* child, QRect designRect, int edges);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item {
        QWidget* widget;
        QRect rect;
        int edges;
    };
    void Apply(const Item& item) const;

    QWidget* parent_;
    QSize design_;
    std::vector<Item> items_;
};
