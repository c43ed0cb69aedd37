#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

// How a pass shows itself to the user once it has lasted a while: the windows give one
// (a progress window); without one a pass runs unseen, as in tests of the catalogue alone.
class PassProgress {
public:
    virtual ~PassProgress() = default;
    // The pass has lasted long enough to be shown; a pass that cannot be cancelled offers no
    // way to stop it.
    virtual void Show(bool cancellable) = 0;
    // With a maximum above 0 the bar shows value of maximum; otherwise it only moves.
    virtual void Update(qint64 value, qint64 maximum, const QString& text) = 0;
    // The user asked it to stop (seen once the event loop has turned).
    virtual bool Canceled() const = 0;
    // The pass has ended.
    virtual void Close() = 0;
};

// A long pass over the catalogue (adding rows, sorting, copying or moving files). While one
// runs the event loop keeps turning, the user may cancel it where stopping loses nothing, and a
// close of the window or a quit from outside waits for it to end.
class LongPass : public QObject {
    Q_OBJECT
public:
    // What the window does once the outermost pass has ended.
    enum class After { Nothing, Close, Quit };

    LongPass(QObject* parent, int progressDelayMs);
    ~LongPass() override;

    // Marks a pass for its lifetime. Passes nest; the outermost one sets whether it can be
    // cancelled and what its progress says.
    class Scope {
    public:
        Scope(LongPass& pass, bool cancellable, std::function<QString()> progressText);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LongPass& pass_;
    };

    bool Running() const { return depth_ > 0; }
    // The pass was asked to stop (Cancel, a close, a quit); it stops at its next step. Work
    // running beside the window's thread may ask too.
    bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
    // The user cancelled: a pass that may be cancelled stops at its next step, at once also
    // for work beside the window's thread.
    void Cancel();

    // Lets the event loop turn, at most every 40 ms; shows the progress after the delay.
    // With a maximum above 0 the progress shows value of maximum.
    void Pump(qint64 value = 0, qint64 maximum = 0);

    // A close or a quit while a pass runs: a pass that may be cancelled stops, and the window
    // is told what to do when the pass has ended. A quit outranks a close.
    void EndWith(After after);

    // Runs before each pump, e.g. to show the rows found so far.
    std::function<void()> beforePump;
    // Where the pass is shown; not owned, may be left empty.
    PassProgress* progress = nullptr;

signals:
    // The outermost pass has begun.
    void began();
    // The outermost pass has ended.
    void ended(LongPass::After after);

private:
    void Began(bool cancellable, std::function<QString()> progressText);
    void Finished();

    int progressDelayMs_;
    int depth_ = 0;
    bool cancellable_ = true;
    bool shown_ = false;
    std::atomic<bool> stop_{false};
    After after_ = After::Nothing;
    std::function<QString()> progressText_;
    QElapsedTimer passClock_, pumpClock_;
};
