#include "views/progress_window.h"

#include <QProgressDialog>

ProgressWindow::ProgressWindow(LongPass& pass, QWidget* window) : pass_(pass), window_(window)
{
    pass_.progress = this;
}

ProgressWindow::~ProgressWindow()
{
    if (pass_.progress == this) pass_.progress = nullptr;
    delete dialog_;
}

void ProgressWindow::Show(bool cancellable)
{
    dialog_ = new QProgressDialog(window_->isVisible() ? window_ : nullptr);
    dialog_->setObjectName(QStringLiteral("AddProgress"));
    dialog_->setWindowTitle(QStringLiteral("Полочник"));
    dialog_->setRange(0, 0);
    dialog_->setMinimumDuration(0);
    dialog_->setWindowModality(Qt::ApplicationModal);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    // A pass that must not stop half way has no button, and ignores Esc and a close.
    if (cancellable) {
        dialog_->setCancelButtonText(QStringLiteral("Отмена"));
        // At once, not at the next pump: work beside the window stops at its next step.
        QObject::connect(dialog_, &QProgressDialog::canceled, &pass_, [this] { pass_.Cancel(); });
    } else {
        dialog_->setCancelButton(nullptr);
    }
    dialog_->show();
}

void ProgressWindow::Update(qint64 value, qint64 maximum, const QString& text)
{
    if (!dialog_) return;
    if (maximum > 0) {
        // QProgressDialog counts in int: large byte counts are scaled to thousandths.
        dialog_->setRange(0, 1000);
        dialog_->setValue(static_cast<int>(value * 1000 / maximum));
    }
    if (!text.isNull()) dialog_->setLabelText(text);
}

bool ProgressWindow::Canceled() const { return dialog_ && dialog_->wasCanceled(); }

void ProgressWindow::Close() { delete dialog_; }
