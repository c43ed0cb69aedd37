#pragma once
#include "catalogue/long_pass.h"

#include <QPointer>

class QProgressDialog;
class QWidget;

// A pass that lasts shows in a progress window over the main window, with Отмена where it may
// be cancelled; the button, Esc and closing the progress window all cancel.
class ProgressWindow : public PassProgress {
public:
    ProgressWindow(LongPass& pass, QWidget* window);
    ~ProgressWindow() override;

    void Show(bool cancellable) override;
    void Update(qint64 value, qint64 maximum, const QString& text) override;
    bool Canceled() const override;
    void Close() override;

private:
    LongPass& pass_;
    QWidget* window_;
    QPointer<QProgressDialog> dialog_;
};
