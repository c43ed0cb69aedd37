#pragma once
#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace shell {

// Tells when a file system is mounted or unmounted (a disk plugged in or taken away, a share
// coming or going): the kernel marks the process's mount table as changed, which is watched
// without polling. Changes close together are told once, a moment after the last of them.
class MountWatch : public QObject {
    Q_OBJECT
public:
    explicit MountWatch(QObject* parent = nullptr, int settleMs = 1000);
    ~MountWatch() override;
    // The mount table could be watched (it cannot where /proc is not mounted).
    bool Watching() const { return notifier_ != nullptr; }

signals:
    void mountsChanged();

private:
    void Changed();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
};

} // namespace shell
