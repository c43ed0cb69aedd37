#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>

class QProgressDialog;
class QWidget;

// A long pass of the main window (adding rows, copying or moving files). While one runs the
// window keeps answering, a progress window shows once the pass has lasted a while, the user
// may cancel it where stopping loses nothing, and a close of the window or a quit from outside
// waits for it to end.
class LongPass : public QObject {
    Q_OBJECT
public:
    // What the window does once the outermost pass has ended.
    enum class After { Nothing, Close, Quit };

    LongPass(QWidget* window, int progressDelayMs);
    ~LongPass() override;

    // Marks a pass for its lifetime. Passes nest; the outermost one sets whether it can be
    // cancelled and what its progress window says.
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

    // Lets the window answer, at most every 40 ms; shows the progress window after the delay.
    // With a maximum above 0 the window shows a bar at value of maximum.
    void Pump(qint64 value = 0, qint64 maximum = 0);

    // A close or a quit while a pass runs: a pass that may be cancelled stops, and the window
    // is told what to do when the pass has ended. A quit outranks a close.
    void EndWith(After after);

    // Runs before each pump, e.g. to show the rows found so far.
    std::function<void()> beforePump;

signals:
    // The outermost pass has begun.
    void began();
    // The outermost pass has ended.
    void ended(LongPass::After after);

private:
    void Began(bool cancellable, std::function<QString()> progressText);
    void Finished();

    QWidget* window_;
    int progressDelayMs_;
    int depth_ = 0;
    bool cancellable_ = true;
    std::atomic<bool> stop_{false};
    After after_ = After::Nothing;
    std::function<QString()> progressText_;
    QElapsedTimer passClock_, pumpClock_;
    QPointer<QProgressDialog> progress_;
};
