#include "app/long_pass.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QPushButton>

LongPass::LongPass(QWidget* window, int progressDelayMs)
    : QObject(window), window_(window), progressDelayMs_(progressDelayMs)
{
}

LongPass::~LongPass() { delete progress_; }

LongPass::Scope::Scope(LongPass& pass, bool cancellable, std::function<QString()> progressText) : pass_(pass)
{
    pass_.Began(cancellable, std::move(progressText));
}

LongPass::Scope::~Scope() { pass_.Finished(); }

void LongPass::Began(bool cancellable, std::function<QString()> progressText)
{
    if (depth_++ > 0) return;
    stop_ = false;
    cancellable_ = cancellable;
    progressText_ = std::move(progressText);
    passClock_.start();
    pumpClock_.start();
    emit began();
}

void LongPass::Finished()
{
    if (--depth_ > 0) return;
    delete progress_;
    const After after = after_;
    after_ = After::Nothing;
    emit ended(after);
}

void LongPass::EndWith(After after)
{
    if (after == After::Quit || after_ == After::Nothing) after_ = after;
    if (cancellable_) stop_ = true;
}

void LongPass::Pump(qint64 value, qint64 maximum)
{
    if (pumpClock_.elapsed() < 40) return;
    pumpClock_.restart();
    if (beforePump) beforePump();
    if (!progress_ && passClock_.elapsed() >= progressDelayMs_) {
        progress_ = new QProgressDialog(window_->isVisible() ? window_ : nullptr);
        progress_->setObjectName(QStringLiteral("AddProgress"));
        progress_->setWindowTitle(QStringLiteral("Полочник"));
        progress_->setRange(0, 0);
        progress_->setMinimumDuration(0);
        progress_->setWindowModality(Qt::ApplicationModal);
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        // Cancelling is seen through wasCanceled below: the button, Esc and closing the window
        // all set it. A pass that must not stop half way has no button, and ignores the rest.
        if (cancellable_) {
            progress_->setCancelButtonText(QStringLiteral("Отмена"));
            // At once, not at the next pump: work beside the window stops at its next step.
            connect(progress_, &QProgressDialog::canceled, this, [this] { stop_ = true; });
        } else {
            progress_->setCancelButton(nullptr);
        }
        progress_->show();
    }
    if (progress_) {
        if (maximum > 0) {
            // QProgressDialog counts in int: large byte counts are scaled to thousandths.
            progress_->setRange(0, 1000);
            progress_->setValue(static_cast<int>(value * 1000 / maximum));
        }
        if (progressText_) progress_->setLabelText(progressText_());
    }
    QCoreApplication::processEvents();
    if (progress_ && progress_->wasCanceled() && cancellable_) stop_ = true;
}
