/*
 * Keeps the program answering during long work by handling events from inside it. A Scope brackets
 * the work, and Pump, called along the way, shows progress and lets events through. A cancel only
 * sets stop_; nothing here interrupts the work itself.
 */
#include "catalogue/long_pass.h"

#include <QCoreApplication>

LongPass::LongPass(QObject* parent, int progressDelayMs) : QObject(parent), progressDelayMs_(progressDelayMs) {}

LongPass::~LongPass()
{
    if (shown_ && progress) progress->Close();
}

LongPass::Scope::Scope(LongPass& pass, bool cancellable, std::function<QString()> progressText) : pass_(pass)
{
    pass_.Began(cancellable, std::move(progressText));
}

LongPass::Scope::~Scope() { pass_.Finished(); }

void LongPass::Began(bool cancellable, std::function<QString()> progressText)
{
    // A nested pass joins the outermost one: its own cancellable and progressText are ignored.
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
    if (shown_ && progress) progress->Close();
    shown_ = false;
    // Reset before the signal, so a pass started by a slot does not inherit this wish.
    const After after = after_;
    after_ = After::Nothing;
    emit ended(after);
}

void LongPass::Cancel()
{
    if (cancellable_) stop_ = true;
}

void LongPass::EndWith(After after)
{
    // Quit replaces an earlier wish; otherwise the first one stands, even if the pass cannot be
    // cancelled.
    if (after == After::Quit || after_ == After::Nothing) after_ = after;
    Cancel();
}

void LongPass::Pump(qint64 value, qint64 maximum)
{
    if (pumpClock_.elapsed() < 40) return;
    pumpClock_.restart();
    if (beforePump) beforePump();
    if (!shown_ && progress && passClock_.elapsed() >= progressDelayMs_) {
        shown_ = true;
        progress->Show(cancellable_);
    }
    if (shown_ && progress) progress->Update(value, maximum, progressText_ ? progressText_() : QString());
    QCoreApplication::processEvents();
    // Asked after processEvents, which is where a click on cancel gets delivered.
    if (shown_ && progress && progress->Canceled()) Cancel();
}
