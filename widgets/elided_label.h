#pragma once
#include <QLabel>

// A one-line label whose text, when wider than the label, is shown with its middle left out,
// so that both of its ends stay readable; the whole text stays its text, its tooltip and what
// screen readers read.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // Shows a text afresh (QLabel::setText is not virtual).
    void SetWholeText(const QString& text);
    // What the label shows at its present width.
    QString ShownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
