/*
 * Asks for one label in a small modal dialog. Run fills the box, waits in exec() and then reads
 * label_, which bOkClick stores just before it accepts. A text that cannot be converted is
 * reported through showError and leaves the dialog open for another try. Cancel rejects without
 * touching label_.
 */
#include "dialogs/label_dialog.h"

#include "widgets/anchors.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/glyphs.h"
#include "dialogs/typed_text.h"
#include "widgets/caption_fit.h"
#include "widgets/window_fit.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace {

constexpr int kL = Anchors::Left, kT = Anchors::Top, kR = Anchors::Right, kB = Anchors::Bottom;
// The rectangles given to Place are written for this size: bOk_ ends at 154 + 83 = 237 across and
// 44 + 25 = 69 down, 8 pixels short of both edges.
constexpr QSize kDesignSize(245, 77);

} // namespace

TfLabel::TfLabel(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fLabel"));
    setWindowTitle(QStringLiteral("Общая метка"));
    resize(kDesignSize);
    auto* a = new Anchors(this, kDesignSize);

    // Made in tab order, so the first shown has the focus first.
    bOk_ = dialog_controls::MakeButton(this, "bOk", QStringLiteral("Ok"), glyphs::CheckMark);
    a->Place(bOk_, {154, 44, 83, 25}, kR | kB);
    cbLabel_ = dialog_controls::MakeLabelBox(this);
    a->Place(cbLabel_, {8, 8, 233, 21}, kL | kT);
    bCancel_ = dialog_controls::MakeButton(this, "bCancel", QStringLiteral("Отмена"), glyphs::Cross);
    a->Place(bCancel_, {58, 44, 83, 25}, kR | kB);
    QWidget::setTabOrder(bOk_, cbLabel_);
    QWidget::setTabOrder(cbLabel_, bCancel_);
    caption_fit::FitWindow(this, kDesignSize); // grows with a larger desktop font

    showError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Полочник"), text, QMessageBox::Ok, this);
        box.exec();
    };
    connect(bOk_, &QPushButton::clicked, this, &TfLabel::bOkClick);
    connect(bCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TfLabel::Fill(const std::vector<std::string>& labels) { dialog_controls::FillLabelBox(cbLabel_, labels); }

std::optional<std::string> TfLabel::Run(const std::vector<std::string>& labels)
{
    Fill(labels);
    // label_ may still hold the answer of an earlier run, so it counts only after Accepted.
    if (exec() != QDialog::Accepted) return std::nullopt;
    return label_;
}

void TfLabel::bOkClick()
{
    const typed_text::Result label = typed_text::Label(cbLabel_->currentText());
    if (!label.text) {
        showError(label.problem);
        return;
    }
    // Must be stored before accept(), which makes exec() in Run return.
    label_ = *label.text;
    accept();
}

void TfLabel::keyPressEvent(QKeyEvent* event)
{
    // This dialog has no key handler: Esc does not close it. (Enter closes nothing either, as no
    // button is a default button.)
    if (event->key() == Qt::Key_Escape) {
        // Marks the key as handled and skips QDialog::keyPressEvent, which would reject the dialog
        // on Esc.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfLabel::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    dialog_controls::CentreOnDesktop(this);
}
