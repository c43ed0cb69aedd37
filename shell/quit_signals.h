#pragma once
#include <QObject>

class QSocketNotifier;

namespace shell {

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) end the program through its
// normal way out, so the catalogue is saved. Install() runs first thing in main, before any
// window exists; signals that come before the notifier is made wait in a pipe. SIGXFSZ is
// ignored, so a write past a file-size limit fails as a full disk would.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    static bool Install();

    explicit QuitSignals(QObject* parent = nullptr);

signals:
    void quitRequested();

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace shell
