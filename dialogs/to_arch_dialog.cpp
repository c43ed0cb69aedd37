/*
 * Collects two choices about files headed for the archive and carries out neither. The caller runs
 * exec() and, on Accepted, reads Operation and ToArchive, which look straight at the controls. The
 * constructor sets the starting choices and showEvent only centres the window, so a choice changed
 * before Cancel is still there at the next opening.
 */
#include "dialogs/to_arch_dialog.h"

#include "widgets/anchors.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/glyphs.h"
#include "widgets/caption_fit.h"
#include "widgets/window_fit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

namespace {

constexpr int kL = Anchors::Left, kT = Anchors::Top, kR = Anchors::Right, kB = Anchors::Bottom;

} // namespace

TfToArch::TfToArch(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fToArch"));
    setWindowTitle(QStringLiteral("Отправка в архив..."));
    setSizeGripEnabled(true);
    const QSize design(348, 194);
    resize(design);
    auto* a = new Anchors(this, design);

    auto* gb = new QGroupBox(QStringLiteral(" Операции с файлами "), this);
    gb->setObjectName(QStringLiteral("gbFilesOps"));
    a->Place(gb, {8, 8, 332, 105}, kL | kT | kR);
    // The radio buttons are children of the group box, so their rectangles count from its corner.
    // That takes an Anchors of its own, given the size of the box and not of the window.
    auto* ga = new Anchors(gb, {332, 105});
    rbNone_ = new QRadioButton(QStringLiteral("Не трогать сами файлы"), gb);
    rbNone_->setObjectName(QStringLiteral("rbNone"));
    ga->Place(rbNone_, {16, 24, 300, 17}, kL | kT | kR);
    rbCopy_ = new QRadioButton(QStringLiteral("Копировать файлы в указанный каталог"), gb);
    rbCopy_->setObjectName(QStringLiteral("rbCopy"));
    ga->Place(rbCopy_, {16, 48, 300, 17}, kL | kT | kR);
    rbMove_ = new QRadioButton(QStringLiteral("Переместить файлы в указанный каталог"), gb);
    rbMove_->setObjectName(QStringLiteral("rbMove"));
    ga->Place(rbMove_, {16, 72, 300, 17}, kL | kT | kR);
    // Radio buttons with the same parent exclude each other, so checking this one settles the
    // starting choice for all three.
    rbMove_->setChecked(true);

    cbToArch_ = new QCheckBox(QStringLiteral("Сместить описания на вкладку \"Архив\""), this);
    cbToArch_->setObjectName(QStringLiteral("cbToArch"));
    a->Place(cbToArch_, {16, 128, 324, 17}, kL | kT | kR);
    cbToArch_->setChecked(true);

    auto* bCancel = dialog_controls::MakeButton(this, "bCancel", QStringLiteral("Отмена"), glyphs::Cross);
    a->Place(bCancel, {155, 158, 83, 25}, kR | kB);
    auto* bOk = dialog_controls::MakeButton(this, "bOk", QStringLiteral("Ok"), glyphs::CheckMark);
    a->Place(bOk, {251, 158, 83, 25}, kR | kB);
    // Wired straight to accept(): every combination of the choices is a valid answer, so nothing
    // is checked first.
    connect(bOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Screen readers name each control by its caption.
    gb->setAccessibleName(gb->title().trimmed());
    // The element type is spelled out because radio buttons and a check box have different pointer
    // types, from which no common one is deduced.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{rbNone_, rbCopy_, rbMove_, cbToArch_})
        b->setAccessibleName(b->text());

    // The chain begins with the two buttons and then goes down the window; each call relies on the
    // one before it having placed its first control.
    setTabOrder(bCancel, bOk);
    setTabOrder(bOk, rbNone_);
    setTabOrder(rbNone_, rbCopy_);
    setTabOrder(rbCopy_, rbMove_);
    setTabOrder(rbMove_, cbToArch_);
    caption_fit::FitWindow(this, design); // grows with a larger desktop font
}

TfToArch::FilesOp TfToArch::Operation() const
{
    if (rbCopy_->isChecked()) return FilesOp::Copy;
    if (rbMove_->isChecked()) return FilesOp::Move;
    // rbNone_ is not asked: whatever is neither copy nor move leaves the files alone.
    return FilesOp::None;
}

bool TfToArch::ToArchive() const { return cbToArch_->isChecked(); }

void TfToArch::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    dialog_controls::CentreOnDesktop(this);
}

void TfToArch::keyPressEvent(QKeyEvent* event)
{
    // No button is the window's cancel button: Esc closes nothing.
    if (event->key() == Qt::Key_Escape) {
        // The key ends here, since QDialog::keyPressEvent would reject the dialog.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
