#include "desktop/hand_over.h"
#include "catalogue/handed_paths.h"
#include "views/main_form.h"
#include "views/window_place.h"
#include "desktop/tray_icon.h"
#include "shell/instance_lock.h"
#include "shell/native_path.h"
#include "shell/quit_signals.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>
#include <QTranslator>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

char RegionalDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    if (point.size() == 1)
        if (const auto byte = shell::ToCp1251(point)) return (*byte)[0];
    return ',';
}

// Qt's own texts (the buttons of message boxes, the file dialogs, the text fields' context
// menus) in Russian like the rest of the program, whatever the locale. Where Debian's Qt
// translations are not installed they stay English.
void LoadQtTranslation(QApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

// The files and folders named on the command line, made absolute against the working folder,
// for a copy that may run elsewhere.
QStringList CommandLinePaths(int argc, char** argv)
{
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) arguments << QByteArray(argv[i]);
    return handed::FromArguments(arguments, QFile::encodeName(QDir::currentPath()), [](const QByteArray& argument) {
        std::fprintf(stderr, "Полочник: нет такого файла или папки: %s\n", argument.constData());
    });
}

// The token a launcher gives a program so that its window may take the focus; read before Qt
// takes it out of the environment.
QString ActivationToken()
{
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : wayland;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything else, so a logout or Ctrl+C during start-up still ends the program normally.
    shell::QuitSignals::Install();
    const QString activationToken = ActivationToken();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("polochnik"));
    // Matches the window to its desktop entry: its icon and name in task bars and on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral(POLOCHNIK_APP_ID));
    LoadQtTranslation(app);
    const QStringList commandLinePaths = CommandLinePaths(argc, argv); // Qt has taken its own options out

    TMainForm* form = nullptr;
    bool quitEarly = false;
    shell::QuitSignals quitSignals;
    auto requestQuit = [&] {
        if (form) form->RequestQuit();
        else quitEarly = true; // the window is still loading: quit once it has
    };
    QObject::connect(&quitSignals, &shell::QuitSignals::quitRequested, requestQuit);

    // A second copy from the same program file (the same path: a hard link elsewhere is a program
    // file of its own) hands its paths to the first over the session bus and ends; without a bus,
    // or when the first is closing, it says so and ends. A copy from another program file whose
    // catalog or archive file is the first one's by a link says so and ends. Either way it never
    // touches the files, and it names the folder the first runs from where that can be told.
    const QString program = QCoreApplication::applicationFilePath();
    const QString busName = InstanceHandOver::ServiceName(program);
    const shell::InstanceLock lock(QFile::encodeName(program).toStdString(),
                                   {QFile::encodeName(program + QStringLiteral(".ini")).toStdString(),
                                    QFile::encodeName(program + QStringLiteral(".arc")).toStdString()});
    if (!lock.Held()) {
        InstanceHandOver::Handed outcome = InstanceHandOver::Handed::Failed;
        if (lock.Busy() < 0) outcome = InstanceHandOver::HandTo(busName, commandLinePaths, activationToken);
        if (outcome == InstanceHandOver::Handed::Taken) return 0;
        const QString holder = QFile::decodeName(QByteArray::fromStdString(lock.HolderProgram()));
        const QString where = holder.isEmpty() ? QString()
                                               : QStringLiteral(" из папки «%1»").arg(QFileInfo(holder).path());
        QString text;
        if (outcome == InstanceHandOver::Handed::Ending) {
            text = QStringLiteral("Полочник, запущенный%1, закрывается и уже ничего не принимает.")
                       .arg(where.isEmpty() ? QStringLiteral(" из этой папки") : where);
            if (!commandLinePaths.isEmpty()) {
                text += QStringLiteral(" Не добавлены:");
                for (const QString& item : commandLinePaths)
                    text += QLatin1Char('\n') + (item.startsWith(QLatin1String("file:"))
                                                     ? QFile::decodeName(handed::NativeOfUrl(item.toUtf8()))
                                                     : item);
            }
        }
        else if (lock.Busy() < 0)
            text = (where.isEmpty() ? QStringLiteral("Полочник уже запущен с этим файлом программы «%1».")
                                          .arg(QFileInfo(program).canonicalFilePath())
                                    : QStringLiteral("Полочник уже запущен%1.").arg(where)) +
                   QStringLiteral(" Вторая копия не открывается, чтобы не затереть списки первой.");
        else
            text = QStringLiteral("Полочник уже запущен%1 с тем же файлом %2 «%3». "
                                  "Вторая копия не открывается, чтобы не затереть списки первой.")
                       .arg(where, lock.Busy() == 0 ? QStringLiteral("каталога") : QStringLiteral("архива"),
                            QFile::decodeName(QByteArray::fromStdString(lock.BusyPath())));
        // Said on the error output too, for a start from a terminal or a script.
        std::fprintf(stderr, "Полочник: %s\n", text.toLocal8Bit().constData());
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Полочник"), text, QMessageBox::Ok);
        QObject::connect(&quitSignals, &shell::QuitSignals::quitRequested, &box, &QMessageBox::reject);
        box.exec();
        // A start whose files were not taken has failed; one that only found a copy running has not.
        return outcome == InstanceHandOver::Handed::Ending ? 1 : 0;
    }
    // The end of the desktop session ends the program the normal way, saving the catalogue.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [&](QSessionManager&) { requestQuit(); });

    // Paths handed over while the catalogue still loads wait for the window.
    std::unique_ptr<TTrayIcon> tray;
    QStringList handedEarly;
    InstanceHandOver handOver(busName, [&](const QStringList& paths, const QString& token) {
        // Ending (a quit, or a close waiting for a pass): paths taken now would never be added,
        // so the second start is told and says so.
        if (quitEarly || (form && form->Ending())) return false;
        if (!tray) {
            handedEarly += paths;
            return true;
        }
        form->QueueDrop(paths);
        // Wayland lets a window take the focus with the token its second start was given.
        if (!token.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
            qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
        tray->OnRestore(); // from the tray too, as its double click does
        return true;
    });
    handOver.Serve();

    TMainForm::Options options;
    options.programPath = QCoreApplication::applicationFilePath();
    options.decimalSeparator = RegionalDecimalSeparator();
    form = new TMainForm(options);
    QApplication::setWindowIcon(form->windowIcon());
    if (quitEarly) form->RequestQuit();

    if (!form->QuitRequested()) {
        // Last step of start-up; a program quit while still loading never shows it.
        tray = std::make_unique<TTrayIcon>(form);
        // Where the user left it, on the screen it was on where that is still there; at the first
        // start centred at its design size. Either way no larger than the screen's free area;
        // the design's frame is 8 x 27 around the client area.
        const catalog::WindowPlace& left = form->catalogue().LastState().window;
        const QScreen* screen = left.known ? QGuiApplication::screenAt(QRect(left.x, left.y, left.width, left.height).center())
                                           : nullptr;
        if (!screen) screen = QGuiApplication::primaryScreen();
        bool maximized = false;
        if (screen) maximized = window_place::Restore(*form, left, screen->availableGeometry(), QSize(8, 27));
        if (maximized) form->showMaximized();
        else form->show();
        // What the command line and early second starts named is added once the window shows.
        form->QueueDrop(commandLinePaths + handedEarly);
        QApplication::exec();
    }
    handOver.StopServing();
    // Every way out (the close button, a signal, the end of the session) comes here.
    form->FormDestroy();
    tray.reset();
    delete form;
    return 0;
}
