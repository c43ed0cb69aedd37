#pragma once
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>

class QWidget;

// The program's icon in the notification area, for the whole run. While the desktop has a
// notification area, minimizing the window takes it and its taskbar entry away, and a left
// double click on the icon brings it back.
class TTrayIcon : public QObject {
    Q_OBJECT
public:
    // Whether the desktop offers a notification area right now; tests stand in for the platform.
    using TrayAvailable = std::function<bool()>;

    // Adds the icon (the window's icon, the program's tip) and starts watching the window.
    explicit TTrayIcon(QWidget* window, TrayAvailable trayAvailable = {}, QObject* parent = nullptr);
    // Removes the icon.
    ~TTrayIcon() override;

    QSystemTrayIcon* icon() const { return icon_; }

public slots:
    // The window has been minimized: hides it, taskbar entry and all, when the icon can bring it
    // back (a notification area, no modal window); otherwise it stays minimized on the taskbar.
    void OnMinimize();
    // Shows the window in its normal state, on top and active.
    void OnRestore();
    // A mouse action on the icon: only a left double click while the window is hidden restores it.
    void WMMyNotify(QSystemTrayIcon::ActivationReason reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when a hidden window could be brought back through the icon.
    bool IconReachable() const;

    QPointer<QWidget> window_;
    QSystemTrayIcon* icon_ = nullptr;
    TrayAvailable trayAvailable_;
};
