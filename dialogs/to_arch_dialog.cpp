#include "dialogs/to_arch_dialog.h"

#include "app/anchors.h"
#include "dialogs/glyphs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace {

constexpr int kL = Anchors::Left, kT = Anchors::Top, kR = Anchors::Right, kB = Anchors::Bottom;

QPushButton* GlyphButton(QWidget* parent, const char* name, const QString& text, const QIcon& glyph)
{
    auto* b = new QPushButton(glyph, text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIconSize(QSize(7, 7));
    // Neither is the window's default button: Enter presses nothing.
    b->setAutoDefault(false);
    b->setDefault(false);
    QFont bold = b->font();
    bold.setBold(true);
    b->setFont(bold);
    return b;
}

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
    rbMove_->setChecked(true);

    cbToArch_ = new QCheckBox(QStringLiteral("Сместить описания на вкладку \"Архив\""), this);
    cbToArch_->setObjectName(QStringLiteral("cbToArch"));
    a->Place(cbToArch_, {16, 128, 324, 17}, kL | kT | kR);
    cbToArch_->setChecked(true);

    auto* bCancel = GlyphButton(this, "bCancel", QStringLiteral("Отмена"), CrossGlyph());
    a->Place(bCancel, {155, 158, 83, 25}, kR | kB);
    auto* bOk = GlyphButton(this, "bOk", QStringLiteral("Ok"), CheckGlyph());
    a->Place(bOk, {251, 158, 83, 25}, kR | kB);
    connect(bOk, &QPushButton::clicked, this, [this] { done(kOk); });
    connect(bCancel, &QPushButton::clicked, this, [this] { done(kCancel); });

    setTabOrder(bCancel, bOk);
    setTabOrder(bOk, rbNone_);
    setTabOrder(rbNone_, rbCopy_);
    setTabOrder(rbCopy_, rbMove_);
    setTabOrder(rbMove_, cbToArch_);
}

TfToArch::FilesOp TfToArch::Operation() const
{
    if (rbCopy_->isChecked()) return FilesOp::Copy;
    if (rbMove_->isChecked()) return FilesOp::Move;
    return FilesOp::None;
}

bool TfToArch::ToArchive() const { return cbToArch_->isChecked(); }

void TfToArch::reject() { done(kCancel); }

void TfToArch::showEvent(QShowEvent* event)
{
    // Centred on the desktop at every showing, whatever the main window's place.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QRect frame = frameGeometry();
        move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
    }
    QDialog::showEvent(event);
}

void TfToArch::keyPressEvent(QKeyEvent* event)
{
    // No button is the window's cancel button: Esc closes nothing.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
