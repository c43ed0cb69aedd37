#include "widgets/elided_label.h"

#include <QPainter>
#include <QStyle>

void ElidedLabel::SetWholeText(const QString& text)
{
    setText(text);
    setToolTip(text);
    setAccessibleName(text);
}

QString ElidedLabel::ShownText() const
{
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, room < 0 ? 0 : room);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Any width will do: a narrower label shows less of the middle.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    // Worked out at every paint, so a resize elides afresh. A plain QLabel centres a text wider
    // than itself and cuts both of its ends off.
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(), ShownText(),
                          foregroundRole());
}
