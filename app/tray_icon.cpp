#include "app/tray_icon.h"

#include <QApplication>
#include <QWindowStateChangeEvent>
#include <QWidget>

TTrayIcon::TTrayIcon(QWidget* window, TrayAvailable trayAvailable, QObject* parent)
    : QObject(parent), window_(window), trayAvailable_(std::move(trayAvailable))
{
    setObjectName(QStringLiteral("TrayIcon"));
    if (!trayAvailable_) trayAvailable_ = &QSystemTrayIcon::isSystemTrayAvailable;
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
    // A window the window manager has restored already keeps the state it was given (maximized).
    if (!window_->isVisible() || window_->isMinimized()) window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void TTrayIcon::WMMyNotify(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick && window_ && !window_->isVisible()) OnRestore();
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        const bool was = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
        const bool is = window_->windowState() & Qt::WindowMinimized;
        // Both run after the change is complete: showMinimized() shows the window only after
        // it has announced the new state, and would undo a hide made here.
        if (!was && is)
            QMetaObject::invokeMethod(this, &TTrayIcon::OnMinimize, Qt::QueuedConnection);
        else if (was && !is && window_->isVisible()) // restored by the window manager
            QMetaObject::invokeMethod(this, &TTrayIcon::OnRestore, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}
