#include "desktop/tray_icon.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QWindowStateChangeEvent>
#include <QWidget>

namespace {

// Qt shows the icon through a StatusNotifierItem host whenever one is registered on the session
// bus (and off X11 there is no other kind).
bool StatusNotifierHost()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) return true;
    if (platform != QLatin1String("xcb")) return false;
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

} // namespace

TTrayIcon::TTrayIcon(QWidget* window, Desktop desktop, QObject* parent)
    : QObject(parent), window_(window), trayAvailable_(std::move(desktop.trayAvailable))
{
    setObjectName(QStringLiteral("TrayIcon"));
    if (!trayAvailable_) trayAvailable_ = &QSystemTrayIcon::isSystemTrayAvailable;
    activatesOnClick_ = desktop.activatesOnClick ? *desktop.activatesOnClick : StatusNotifierHost();
    icon_ = new QSystemTrayIcon(window->windowIcon(), this);
    icon_->setObjectName(QStringLiteral("TrayIconItem"));
    icon_->setToolTip(QStringLiteral("Полочник, бета"));
    connect(icon_, &QSystemTrayIcon::activated, this, &TTrayIcon::WMMyNotify);
    window->installEventFilter(this);
    icon_->show();
}

TTrayIcon::~TTrayIcon()
{
    icon_->hide();
    if (window_) window_->removeEventFilter(this);
}

bool TTrayIcon::IconReachable() const { return icon_->isVisible() && trayAvailable_(); }

void TTrayIcon::OnMinimize()
{
    // The window may have come back between the minimize and now.
    if (!window_ || !window_->isVisible() || !window_->isMinimized()) return;
    // Without a notification area a hidden window could never be shown again: it stays
    // minimized on the taskbar instead.
    if (!IconReachable()) return;
    // A modal window (a dialog, the progress of a pass) blocks the icon's clicks until it closes,
    // and it is minimized along with its parent: hidden now, the program could not be reached.
    if (QApplication::activeModalWidget()) return;
    window_->hide();
}

void TTrayIcon::OnRestore()
{
    if (!window_) return;
    // The window comes back as it was before it was minimized, maximized or not; a window the
    // window manager has restored already keeps the state it was given.
    if (!window_->isVisible() || window_->isMinimized()) {
        if (wasMaximized_) window_->showMaximized();
        else window_->showNormal();
    }
    window_->raise();
    window_->activateWindow();
}

void TTrayIcon::WMMyNotify(QSystemTrayIcon::ActivationReason reason)
{
    // A host that never reports a double click would otherwise leave a hidden window unreachable.
    const bool restore =
        reason == QSystemTrayIcon::DoubleClick || (activatesOnClick_ && reason == QSystemTrayIcon::Trigger);
    if (restore && window_ && !window_->isVisible()) OnRestore();
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        const bool was = old & Qt::WindowMinimized;
        const bool is = window_->windowState() & Qt::WindowMinimized;
        // Minimizing may keep the maximized mark beside the minimized one, or drop it.
        if (!was && is) wasMaximized_ = (old | window_->windowState()) & Qt::WindowMaximized;
        // Both run after the change is complete: showMinimized() shows the window only after
        // it has announced the new state, and would undo a hide made here.
        if (!was && is)
            QMetaObject::invokeMethod(this, &TTrayIcon::OnMinimize, Qt::QueuedConnection);
        else if (was && !is && window_->isVisible()) // restored by the window manager
            QMetaObject::invokeMethod(this, &TTrayIcon::OnRestore, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}
