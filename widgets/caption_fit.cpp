#include "widgets/caption_fit.h"


#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>

#include <cmath>

namespace caption_fit {
namespace {

// The width a text takes, and the height of the ink from the top of a capital or a tall small
// letter to the bottom of a tail (Б, б above; у, g, j below). A font's line height adds room for
// accents and leading that the design's rows of 17 pixels never had.
QSize TextSize(const QWidget* control, const QString& text)
{
    const QFontMetrics fm = control->fontMetrics();
    return {fm.horizontalAdvance(text), fm.tightBoundingRect(QStringLiteral("Ббуgj")).height()};
}

QString Shown(QString text)
{
    // An ampersand marks the shortcut letter and is not drawn.
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
}

std::optional<Caption> ButtonCaption(const QAbstractButton* b, QSize size)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.rect = QRect(QPoint(), size);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(b)) element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(b)) element = QStyle::SE_RadioButtonContents;
    Caption c;
    c.room = b->style()->subElementRect(element, &opt, b).size();
    c.text = TextSize(b, Shown(b->text()));
    if (element == QStyle::SE_PushButtonContents && !b->icon().isNull()) {
        // The picture stands before the text, a few pixels apart.
        c.text.rwidth() += b->iconSize().width() + (b->text().isEmpty() ? 0 : 4);
        c.text.setHeight(std::max(c.text.height(), b->iconSize().height()));
    }
    return c;
}

} // namespace

std::optional<Caption> Of(const QWidget* control, QSize size)
{
    if (auto* b = qobject_cast<const QAbstractButton*>(control)) {
        if (b->text().isEmpty() && b->icon().isNull()) return std::nullopt;
        return ButtonCaption(b, size);
    }
    if (auto* label = qobject_cast<const QLabel*>(control)) {
        if (!label->pixmap().isNull()) return std::nullopt;
        const int inset = 2 * (label->frameWidth() + std::max(label->margin(), 0));
        Caption c{size - QSize(inset, inset), TextSize(label, label->text()), true};
        // A value label gets its text later: only a line's height is asked of it.
        c.widthCounts = !label->text().isEmpty() && label->frameShape() == QFrame::NoFrame;
        return c;
    }
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) {
        // The frame, Qt's one-pixel margin above and below the text, and any style sheet's border.
        const int frame = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) : 0;
        const int ownBorder = edit->styleSheet().isEmpty() ? frame : 1;
        const QMargins margins = edit->textMargins();
        return Caption{QSize(size.width(), size.height() - 2 * ownBorder - 2 - margins.top() - margins.bottom()),
                       TextSize(edit, QString()), false};
    }
    if (auto* box = qobject_cast<const QComboBox*>(control)) {
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.rect = QRect(QPoint(), size);
        opt.editable = box->isEditable();
        opt.frame = box->hasFrame();
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
        return Caption{field.size(), TextSize(box, QString()), false};
    }
    if (auto* group = qobject_cast<const QGroupBox*>(control)) {
        // The title stands on the frame's top edge, a few pixels in from either side; that its
        // height leaves the contents clear is the arrangement's business (Anchors::Growth).
        const QSize text = TextSize(group, group->title());
        return Caption{QSize(size.width() - 16, text.height()), text, true};
    }
    return std::nullopt;
}

QSizeF Growth(const QWidget* control, QSize size)
{
    const auto c = Of(control, size);
    if (!c || size.isEmpty()) return {1, 1};
    auto factor = [](int need, int room, int whole) {
        if (need <= room) return 1.0;
        // What is not room (frames, margins, the box of a check box) stays as it is.
        return double(need + (whole - room)) / whole;
    };
    return {c->widthCounts ? factor(c->text.width(), c->room.width(), size.width()) : 1.0,
            factor(c->text.height(), c->room.height(), size.height())};
}

bool Fits(const QWidget* control)
{
    const QSizeF g = Growth(control, control->size());
    return g.width() <= 1.0 && g.height() <= 1.0;
}

} // namespace caption_fit
