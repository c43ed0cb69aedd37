#pragma once
// Answers a modal dialog from inside its own event loop.
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

// Runs the steps as soon as the dialog's next modal loop shows it. A dialog the steps leave
// open is cancelled afterwards, so a failing step never leaves the test waiting.
class Answer : public QObject {
public:
    Answer(QDialog* dialog, std::function<void()> steps) : dialog_(dialog), steps_(std::move(steps))
    {
        connect(&poll_, &QTimer::timeout, this, [this] {
            if (!dialog_->isVisible() || QApplication::activeModalWidget() != dialog_) return;
            poll_.stop();
            ran = true;
            steps_();
            if (dialog_->isVisible()) {
                leftOpen = true;
                dialog_->reject();
            }
        });
        poll_.start(0);
    }
    bool ran = false;
    bool leftOpen = false;

private:
    QDialog* dialog_;
    std::function<void()> steps_;
    QTimer poll_;
};
