#pragma once
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <optional>

class QWidget;

// Whether a control's own text is drawn whole at the desktop's font, and how much a design
// must grow for it to be. A design is drawn for one small font; with a larger font or a higher
// scale the same pixels may cut captions off.
namespace caption_fit {

// Where a control of the given size draws its text, and what its text takes at its font.
// Controls that show text typed or computed later (fields, value labels) need only its height.
struct Caption {
    QSize room;
    QSize text;
    bool widthCounts = true;
};
std::optional<Caption> Of(const QWidget* control, QSize size);

// The factors (x, y) by which a control of this size must grow for its text to fit; 1 when it fits.
QSizeF Growth(const QWidget* control, QSize size);

// Whether the control's text fits it at its present size.
bool Fits(const QWidget* control);

} // namespace caption_fit
