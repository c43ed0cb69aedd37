// The tray icon on the real main window: minimizing goes to the tray only where the icon can
// bring the window back, and the icon's own signal is what brings it back.
#include "desktop/tray_icon.h"
#include "support/form_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWindow>

Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

namespace {

enum class MinimizeBy { WindowApi, Platform };

// Minimizes the way the window's own button or the window manager would: the window's API, or
// a state change reported by the platform.
void Minimize(QWidget& window, MinimizeBy by)
{
    if (by == MinimizeBy::WindowApi) window.showMinimized();
    else window.windowHandle()->setWindowStates(window.windowHandle()->windowStates() | Qt::WindowMinimized);
}

void Click(TTrayIcon& tray, QSystemTrayIcon::ActivationReason reason) { emit tray.icon()->activated(reason); }

// Delivers a state change the platform has reported, then runs what the tray icon queued for
// after it.
void Settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

struct Shown {
    FormFixture fixture;
    std::unique_ptr<TMainForm> form = fixture.Make();
    bool trayAvailable = true;
    std::unique_ptr<TTrayIcon> tray;

    // The platform's own answers, or a notification area the test switches on and off and a host
    // that reports double clicks (or, asked for, one that reports single clicks only).
    explicit Shown(bool realDesktop = false, bool activatesOnClick = false)
    {
        TTrayIcon::Desktop desktop;
        if (!realDesktop) {
            desktop.trayAvailable = [this] { return trayAvailable; };
            desktop.activatesOnClick = activatesOnClick;
        }
        tray = std::make_unique<TTrayIcon>(form.get(), desktop);
        form->show();
        form->activateWindow();
    }
};

} // namespace

class TrayIconTest : public QObject {
    Q_OBJECT
private slots:
    void iconCarriesProgramIconAndTip();
    void minimizeHidesAndDoubleClickRestores_data();
    void minimizeHidesAndDoubleClickRestores();
    void otherMouseActionsDoNothing_data();
    void otherMouseActionsDoNothing();
    void platformDefaultsWithoutTrayOrHost();
    void doubleClickOnVisibleWindowDoesNothing_data();
    void doubleClickOnVisibleWindowDoesNothing();
    void withoutTrayStaysMinimized_data();
    void withoutTrayStaysMinimized();
    void windowManagerRestoreRaisesAndActivates_data();
    void windowManagerRestoreRaisesAndActivates();
    void iconGoesWithTheTrayObject();
};

void TrayIconTest::iconCarriesProgramIconAndTip()
{
    Shown s;
    QSystemTrayIcon* icon = s.tray->icon();
    QVERIFY(icon);
    QVERIFY(icon->isVisible());
    QCOMPARE(icon->toolTip(), QStringLiteral("Полочник, бета"));
    QVERIFY(!icon->icon().isNull());
    QCOMPARE(icon->icon().availableSizes(), s.form->windowIcon().availableSizes());
    QCOMPARE(icon->icon().pixmap(16).toImage(), s.form->windowIcon().pixmap(16).toImage());
}

void TrayIconTest::minimizeHidesAndDoubleClickRestores_data()
{
    QTest::addColumn<MinimizeBy>("by");
    QTest::addColumn<bool>("maximizedFirst");
    QTest::newRow("window button") << MinimizeBy::WindowApi << false;
    QTest::newRow("window manager") << MinimizeBy::Platform << false;
    QTest::newRow("maximized, window button") << MinimizeBy::WindowApi << true;
    QTest::newRow("maximized, window manager") << MinimizeBy::Platform << true;
}

void TrayIconTest::minimizeHidesAndDoubleClickRestores()
{
    QFETCH(MinimizeBy, by);
    QFETCH(bool, maximizedFirst);
    Shown s;
    QWidget other;
    other.show();
    if (maximizedFirst) s.form->showMaximized();
    // The window comes back as it was, round after round: maximized stays maximized.
    const Qt::WindowStates expected = maximizedFirst ? Qt::WindowMaximized : Qt::WindowNoState;
    for (int round = 0; round < 3; ++round) {
        Minimize(*s.form, by);
        Settle();
        QVERIFY(!s.form->isVisible());
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());

        Click(*s.tray, QSystemTrayIcon::DoubleClick);
        QVERIFY(s.form->isVisible());
        QCOMPARE(s.form->windowState() & ~Qt::WindowActive, expected);
        QTRY_VERIFY(s.form->isActiveWindow());
    }
}

void TrayIconTest::otherMouseActionsDoNothing_data()
{
    QTest::addColumn<bool>("activatesOnClick");
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("restores");
    QTest::newRow("single click") << false << QSystemTrayIcon::Trigger << false;
    QTest::newRow("right click") << false << QSystemTrayIcon::Context << false;
    QTest::newRow("middle click") << false << QSystemTrayIcon::MiddleClick << false;
    QTest::newRow("unknown") << false << QSystemTrayIcon::Unknown << false;
    // A StatusNotifierItem host reports a left click as its one activation, never a double click.
    QTest::newRow("click-only host: left click") << true << QSystemTrayIcon::Trigger << true;
    QTest::newRow("click-only host: double click") << true << QSystemTrayIcon::DoubleClick << true;
    QTest::newRow("click-only host: right click") << true << QSystemTrayIcon::Context << false;
    QTest::newRow("click-only host: middle click") << true << QSystemTrayIcon::MiddleClick << false;
}

void TrayIconTest::otherMouseActionsDoNothing()
{
    QFETCH(bool, activatesOnClick);
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, restores);
    Shown s(false, activatesOnClick);
    s.form->showMinimized();
    Settle();
    QVERIFY(!s.form->isVisible());
    Click(*s.tray, reason);
    Settle();
    QCOMPARE(s.form->isVisible(), restores);
    if (restores) {
        QVERIFY(!s.form->isMinimized());
        return;
    }
    Click(*s.tray, QSystemTrayIcon::DoubleClick); // the way back still works
    QVERIFY(s.form->isVisible());
}

void TrayIconTest::doubleClickOnVisibleWindowDoesNothing_data()
{
    QTest::addColumn<bool>("activatesOnClick");
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::newRow("double click") << false << QSystemTrayIcon::DoubleClick;
    QTest::newRow("click-only host: left click") << true << QSystemTrayIcon::Trigger;
}

void TrayIconTest::doubleClickOnVisibleWindowDoesNothing()
{
    QFETCH(bool, activatesOnClick);
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    Shown s(false, activatesOnClick);
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    Click(*s.tray, reason);
    Settle();
    QVERIFY(s.form->isVisible());
    QVERIFY(other.isActiveWindow());
    QCOMPARE(QApplication::activeWindow(), &other);
}

void TrayIconTest::platformDefaultsWithoutTrayOrHost()
{
    // The offscreen platform has no notification area and no StatusNotifierItem host: a single
    // click restores nothing there.
    Shown s(true);
    s.form->hide();
    Click(*s.tray, QSystemTrayIcon::Trigger);
    Settle();
    QVERIFY(!s.form->isVisible());
    Click(*s.tray, QSystemTrayIcon::DoubleClick);
    QVERIFY(s.form->isVisible());
}

void TrayIconTest::withoutTrayStaysMinimized_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("no notification area") << QStringLiteral("no tray");
    // The offscreen platform has no notification area: the real check must say so.
    QTest::newRow("platform's own check") << QStringLiteral("platform");
    QTest::newRow("icon not shown") << QStringLiteral("icon hidden");
    QTest::newRow("modal window open") << QStringLiteral("modal");
}

void TrayIconTest::withoutTrayStaysMinimized()
{
    QFETCH(QString, why);
    Shown s(why == QStringLiteral("platform"));
    if (why == QStringLiteral("no tray")) s.trayAvailable = false;
    if (why == QStringLiteral("icon hidden")) s.tray->icon()->hide();
    QDialog modal;
    if (why == QStringLiteral("modal")) {
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
    }
    for (int round = 0; round < 2; ++round) {
        s.form->showMinimized();
        Settle();
        QVERIFY(s.form->isVisible());
        QVERIFY(s.form->isMinimized());
        Click(*s.tray, QSystemTrayIcon::DoubleClick);
        Settle();
        QVERIFY(s.form->isMinimized()); // the icon does nothing to a window it did not hide
        s.form->showNormal();
        Settle();
    }
}

void TrayIconTest::windowManagerRestoreRaisesAndActivates_data()
{
    QTest::addColumn<Qt::WindowState>("restoredTo");
    QTest::newRow("normal") << Qt::WindowNoState;
    QTest::newRow("maximized") << Qt::WindowMaximized;
}

void TrayIconTest::windowManagerRestoreRaisesAndActivates()
{
    QFETCH(Qt::WindowState, restoredTo);
    Shown s;
    s.trayAvailable = false; // minimized windows stay where the window manager can restore them
    QWidget other;
    other.show();
    if (restoredTo == Qt::WindowMaximized) s.form->showMaximized();
    Minimize(*s.form, MinimizeBy::Platform);
    Settle();
    QVERIFY(s.form->isMinimized());
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());

    s.form->windowHandle()->setWindowStates(restoredTo);
    Settle();
    QTRY_VERIFY(s.form->isActiveWindow());
    QVERIFY(s.form->isVisible());
    QCOMPARE(s.form->windowState() & ~Qt::WindowActive, Qt::WindowStates(restoredTo));
}

void TrayIconTest::iconGoesWithTheTrayObject()
{
    Shown s;
    QPointer<QSystemTrayIcon> icon = s.tray->icon();
    s.tray.reset();
    QVERIFY(icon.isNull());
    // The window is no longer watched: minimizing leaves it alone.
    s.form->showMinimized();
    Settle();
    QVERIFY(s.form->isVisible());
}

QTEST_MAIN(TrayIconTest)
#include "tray_icon_test.moc"
