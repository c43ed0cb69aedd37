#include "app/main_form.h"
#include "app/tray_icon.h"
#include "shell/instance_lock.h"
#include "shell/native_path.h"
#include "shell/quit_signals.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>

#include <memory>

namespace {

char RegionalDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    if (point.size() == 1)
        if (const auto byte = shell::ToCp1251(point)) return (*byte)[0];
    return ',';
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything else, so a logout or Ctrl+C during start-up still ends the program normally.
    shell::QuitSignals::Install();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("polochnik"));

    TMainForm* form = nullptr;
    bool quitEarly = false;
    shell::QuitSignals quitSignals;
    auto requestQuit = [&] {
        if (form) form->RequestQuit();
        else quitEarly = true; // the window is still loading: quit once it has
    };
    QObject::connect(&quitSignals, &shell::QuitSignals::quitRequested, requestQuit);

    // A second copy from the same program file, or one whose catalog or archive file is the
    // first one's by a link, says so and ends without touching the files.
    const QString program = QCoreApplication::applicationFilePath();
    const shell::InstanceLock lock(QFile::encodeName(program).toStdString(),
                                   {QFile::encodeName(program + QStringLiteral(".ini")).toStdString(),
                                    QFile::encodeName(program + QStringLiteral(".arc")).toStdString()});
    if (!lock.Held()) {
        const QString text =
            lock.Busy() < 0 ? QStringLiteral("Полочник уже запущен из этой папки.")
                            : QStringLiteral("Полочник уже запущен с тем же файлом %1 «%2».")
                                  .arg(lock.Busy() == 0 ? QStringLiteral("каталога") : QStringLiteral("архива"),
                                       QFile::decodeName(QByteArray::fromStdString(lock.BusyPath())));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Полочник"),
                        text + QStringLiteral(" Вторая копия не открывается, чтобы не затереть списки первой."),
                        QMessageBox::Ok);
        QObject::connect(&quitSignals, &shell::QuitSignals::quitRequested, &box, &QMessageBox::reject);
        box.exec();
        return 0;
    }
    // The end of the desktop session ends the program the normal way, saving the catalogue.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [&](QSessionManager&) { requestQuit(); });

    TMainForm::Options options;
    options.programPath = QCoreApplication::applicationFilePath();
    options.decimalSeparator = RegionalDecimalSeparator();
    form = new TMainForm(options);
    QApplication::setWindowIcon(form->windowIcon());
    if (quitEarly) form->RequestQuit();

    std::unique_ptr<TTrayIcon> tray;
    if (!form->QuitRequested()) {
        // Last step of start-up; a program quit while still loading never shows it.
        tray = std::make_unique<TTrayIcon>(form);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // Centred at the first showing; the design's frame is 8 x 27 around the client area.
            const QRect area = screen->availableGeometry();
            const int x = area.x() + (area.width() - (form->width() + 8)) / 2;
            const int y = area.y() + (area.height() - (form->height() + 27)) / 2;
            form->move(std::max(x, 0), std::max(y, 0));
        }
        form->show();
        QApplication::exec();
    }
    // Every way out (the close button, a signal, the end of the session) comes here.
    form->FormDestroy();
    tray.reset();
    delete form;
    return 0;
}
