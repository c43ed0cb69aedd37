#pragma once
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>

class QWidget;

// The program's icon in the notification area, for the whole run. While the desktop has a
// notification area, minimizing the window takes it and its taskbar entry away, and a left
// double click on the icon brings it back.
class TTrayIcon : public QObject {
    Q_OBJECT
public:
    // What the desktop offers; tests stand in for it, unset parts are asked of the desktop.
    struct Desktop {
        // Whether there is a notification area right now.
        std::function<bool()> trayAvailable;
        // Whether the icon is shown by a StatusNotifierItem host (KDE Plasma, the AppIndicator
        // panels): such a host reports a left click as one activation and never a double click.
        std::optional<bool> activatesOnClick;
    };

    // Adds the icon (the window's icon, the program's tip) and starts watching the window.
    explicit TTrayIcon(QWidget* window, Desktop desktop = {}, QObject* parent = nullptr);
    // Removes the icon.
    ~TTrayIcon() override;

    QSystemTrayIcon* icon() const { return icon_; }

public slots:
    // The window has been minimized: hides it, taskbar entry and all, when the icon can bring it
    // back (a notification area, no modal window); otherwise it stays minimized on the taskbar.
    void OnMinimize();
    // Shows the window as it was before it was minimized (maximized or not), on top and active.
    void OnRestore();
    // A mouse action on the icon: only a left double click while the window is hidden restores it
    // (a left click, where the host knows no double click).
    void WMMyNotify(QSystemTrayIcon::ActivationReason reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when a hidden window could be brought back through the icon.
    bool IconReachable() const;

    QPointer<QWidget> window_;
    QSystemTrayIcon* icon_ = nullptr;
    std::function<bool()> trayAvailable_;
    bool activatesOnClick_ = false;
    // The window was maximized when it was last minimized.
    bool wasMaximized_ = false;
};
