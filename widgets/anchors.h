#pragma once
#include <QObject>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <vector>

class QWidget;

// Places child widgets at their design rectangles and keeps them there as the parent resizes,
// each keeping its distance to the edges it is anchored to (a control anchored left and right
// grows with the parent; one anchored bottom only moves with the bottom edge).
class Anchors : public QObject {
    Q_OBJECT
public:
    enum Edge { Left = 1, Top = 2, Right = 4, Bottom = 8 };

    // designSize: the parent's inner size for which the rectangles are given.
    Anchors(QWidget* parent, QSize designSize);

    void Place(QWidget* child, QRect designRect, int edges);

    // Grows the design by these factors, x and y apart: every rectangle and the parent's design
    // size. (1, 1), the start, keeps the design exactly.
    void SetScale(QSizeF scale);
    QSizeF Scale() const { return scale_; }
    // How much the design must grow for every placed control's text to fit at its font, and
    // for a group box's title to leave its contents clear; at least 1 each way.
    QSizeF Growth() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item {
        QWidget* widget;
        QRect rect;
        int edges;
    };
    void Apply(const Item& item) const;
    QRect Scaled(QRect r) const;

    QWidget* parent_;
    QSize design_;
    QSizeF scale_{1, 1};
    std::vector<Item> items_;
};
