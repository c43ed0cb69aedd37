/*
 * Shows a file's properties for editing, or an archived entry's for viewing, in one reusable
 * window. Run goes through Fill, exec() and bOkClick, which checks the label and the memo and
 * leaves them in edited_ for Run to return. ShowArchived hides the editing controls and sets
 * archiveView_, which turns Ok into a plain close. Renaming is separate: it goes out through
 * onRename while the dialog stays open. Esc is caught by eventFilter in the controls and by
 * keyPressEvent in the window itself.
 */
#include "dialogs/options_dialog.h"

#include "widgets/anchors.h"
#include "catalog/codec.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/glyphs.h"
#include "dialogs/typed_text.h"
#include "widgets/caption_fit.h"
#include "widgets/window_fit.h"
#include "widgets/elided_label.h"
#include "shell/native_path.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

constexpr int kL = Anchors::Left, kT = Anchors::Top, kR = Anchors::Right, kB = Anchors::Bottom;
constexpr QSize kDesignSize(436, 270);

// Label must be constructible from a parent and offer QLabel's frame, alignment and font setters.
// The concrete type is returned, so that Fill can call SetWholeText on the path label.
template <class Label = QLabel>
Label* MakeStaticText(QWidget* parent, const char* name)
{
    auto* label = new Label(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

} // namespace

TfOptions::TfOptions(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fOptions"));
    setWindowTitle(QStringLiteral("Свойства"));
    setSizeGripEnabled(false);
    resize(kDesignSize);
    auto* a = new Anchors(this, kDesignSize);

    stSize_ = MakeStaticText(this, "stSize");
    a->Place(stSize_, {8, 8, 89, 17}, kL | kT);
    stFile_ = new QLineEdit(this);
    stFile_->setObjectName(QStringLiteral("stFile"));
    stFile_->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid palette(dark); }"));
    // The line is 17 pixels high: Qt's own pixel of margin above and below the text would cut
    // the tails of у and р off at the desktop's usual font.
    stFile_->setTextMargins(0, -1, 0, -1);
    a->Place(stFile_, {104, 8, 288, 17}, kL | kT | kR);
    bRename_ = dialog_controls::MakeButton(this, "bRename", QString(), glyphs::CheckMark);
    a->Place(bRename_, {400, 4, 24, 21}, kR | kB);
    stPath_ = MakeStaticText<ElidedLabel>(this, "stPath");
    a->Place(stPath_, {8, 32, 415, 17}, kL | kT | kR);
    cbLabel_ = dialog_controls::MakeLabelBox(this);
    a->Place(cbLabel_, {8, 56, 233, 21}, kL | kT);
    mMemo_ = new QPlainTextEdit(this);
    mMemo_->setObjectName(QStringLiteral("mMemo"));
    mMemo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mMemo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mMemo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control instead of typing a tab character into the description.
    mMemo_->setTabChangesFocus(true);
    a->Place(mMemo_, {8, 80, 414, 149}, kL | kT | kR | kB);
    bCancel_ = dialog_controls::MakeButton(this, "bCancel", QStringLiteral("Отмена"), glyphs::Cross);
    a->Place(bCancel_, {243, 236, 83, 25}, kR | kB);
    bOk_ = dialog_controls::MakeButton(this, "bOk", QStringLiteral("Ok"), glyphs::CheckMark);
    a->Place(bOk_, {339, 236, 83, 25}, kR | kB);

    // Named for screen readers by their roles: none of them has a caption. The two value labels
    // are read by the value they show; their role is only their description.
    stSize_->setAccessibleDescription(QStringLiteral("Размер"));
    stFile_->setAccessibleName(QStringLiteral("Имя файла"));
    bRename_->setAccessibleName(QStringLiteral("Переименовать"));
    bRename_->setToolTip(QStringLiteral("Переименовать"));
    stPath_->setAccessibleDescription(QStringLiteral("Путь"));
    mMemo_->setAccessibleName(QStringLiteral("Описание"));

    // Each call puts its second control right after its first, so the calls must follow the chain
    // from start to end: name, memo, Ok, Cancel, label, rename.
    QWidget::setTabOrder(stFile_, mMemo_);
    QWidget::setTabOrder(mMemo_, bOk_);
    QWidget::setTabOrder(bOk_, bCancel_);
    QWidget::setTabOrder(bCancel_, cbLabel_);
    QWidget::setTabOrder(cbLabel_, bRename_);
    caption_fit::FitWindow(this, kDesignSize); // grows with a larger desktop font

    // Esc belongs to mMemo and to the window; in the other controls it does nothing.
    for (QWidget* w : {static_cast<QWidget*>(mMemo_), static_cast<QWidget*>(stFile_), static_cast<QWidget*>(cbLabel_),
                       static_cast<QWidget*>(cbLabel_->lineEdit()), static_cast<QWidget*>(bRename_),
                       static_cast<QWidget*>(bOk_), static_cast<QWidget*>(bCancel_)})
        w->installEventFilter(this);

    showError = [this](const QString& text) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Полочник"), text, QMessageBox::Ok, this);
        box.exec();
    };
    connect(bRename_, &QPushButton::clicked, this, &TfOptions::bRenameClick);
    connect(bOk_, &QPushButton::clicked, this, &TfOptions::bOkClick);
    connect(bCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TfOptions::Fill(const Shown& shown)
{
    dialog_controls::FillLabelBox(cbLabel_, shown.labels);
    for (std::size_t i = 0; i < shown.labels.size(); ++i)
        if (catalog::EqualsIgnoringCase(shown.labels[i], shown.label)) {
            // Picking an item also puts its text into the edit field. The first match wins: with
            // the choices "Film" and "FILM", the label "film" shows as "Film". With no match the
            // field stays empty, as FillLabelBox left it.
            cbLabel_->setCurrentIndex(static_cast<int>(i));
            break;
        }
    stFile_->setText(shell::FromCp1251(shown.name));
    stPath_->SetWholeText(shell::FromCp1251(shown.folder));
    stSize_->setText(shell::FromCp1251(shown.sizeText));
    // Each line is followed by a break, the last one too. The lines "a" and "b" thus leave an
    // empty third line in the memo, and typed_text::Memo reads them back as "a", CR LF, "b", CR
    // LF.
    typed_text::SetMemoLines(mMemo_, shown.lines);
}

std::optional<TfOptions::Edited> TfOptions::Run(const Shown& shown)
{
    Fill(shown);
    // edited_ outlives an opening, so after a rejected one it may hold an earlier answer and is
    // not returned.
    if (exec() != QDialog::Accepted) return std::nullopt;
    return edited_;
}

void TfOptions::ShowArchived(const Shown& shown)
{
    // bOk_ stays visible as the button that closes the view. cbLabel_ is not filled here and keeps
    // its old content until the next Fill.
    for (QWidget* w : {static_cast<QWidget*>(cbLabel_), static_cast<QWidget*>(bRename_), static_cast<QWidget*>(bCancel_)})
        w->hide();
    stFile_->setText(shell::FromCp1251(shown.name));
    stPath_->SetWholeText(shell::FromCp1251(shown.folder));
    stSize_->setText(shell::FromCp1251(shown.sizeText));
    typed_text::SetMemoLines(mMemo_, shown.lines);
    // Set just while exec() runs: bOkClick reads it to tell the two uses of the window apart.
    archiveView_ = true;
    exec();
    archiveView_ = false;
    // The window is already hidden once exec() has returned, so show() only lifts the hiding from
    // the controls and they appear with the next opening. Without it, Run would open with no label
    // box, rename button or Cancel.
    for (QWidget* w : {static_cast<QWidget*>(bCancel_), static_cast<QWidget*>(cbLabel_), static_cast<QWidget*>(bRename_)})
        w->show();
}

void TfOptions::bOkClick()
{
    if (archiveView_) {
        accept(); // the archive view stores nothing, so there is nothing to check
        return;
    }
    // Both texts are checked before edited_ is written, and a failure leaves the dialog open with
    // everything as typed. The name in stFile_ is not read here: a changed name goes out only
    // through bRenameClick.
    const typed_text::Result label = typed_text::Label(cbLabel_->currentText());
    if (!label.text) {
        showError(label.problem);
        return;
    }
    const typed_text::Result text = typed_text::Memo(mMemo_);
    if (!text.text) {
        showError(text.problem);
        return;
    }
    // The memo's text was taken before the label line is inserted below, so edited_.text holds the
    // description alone.
    edited_ = {*label.text, *text.text};
    // The memo then holds the whole description file, label line first, until the next opening.
    typed_text::InsertMemoLine(mMemo_, edited_.label);
    accept();
}

void TfOptions::bRenameClick()
{
    const typed_text::Result name = typed_text::FileName(stFile_->text());
    if (!name.text) {
        showError(name.problem);
        return;
    }
    // The name is handed over already converted; with no handler set, the click has no effect.
    if (onRename) onRename(*name.text);
}

void TfOptions::FormKeyPress(QChar key)
{
    // click() works on a hidden button as long as it is enabled, so Esc closes the archive view
    // too, where bCancel_ is hidden.
    if (key == QChar(27)) bCancel_->click();
}

bool TfOptions::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (watched == mMemo_) FormKeyPress(QChar(27));
        // Esc is swallowed for all the watched controls. If it were passed on, a control that
        // ignores it would let it travel up to the dialog's keyPressEvent, which cancels.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfOptions::keyPressEvent(QKeyEvent* event)
{
    // Esc reaches the window itself only when no control has the focus; QDialog would reject.
    if (event->key() == Qt::Key_Escape) {
        FormKeyPress(QChar(27));
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfOptions::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    dialog_controls::CentreOnDesktop(this);
}
