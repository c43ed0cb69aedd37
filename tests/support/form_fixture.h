#pragma once
// A main window built against a temporary folder of its own, with the error box and the two
// pickers answered by the test.
#include "views/main_form.h"
#include "shell/native_path.h"

#include <QDir>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <string>

struct FormFixture {
    QTemporaryDir dir;
    QStringList errors;
    // What the window said of files gone at start, and whether the test ticks "do not tell again".
    QStringList goneTold;
    bool goneNeverAgain = false;
    QStringList filesToPick;
    QString folderToPick;
    int folderPicks = 0; // how often the folder picker was shown
    char separator = ',';
    int progressDelayMs = 1000;

    QString Path(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }
    QString ProgramPath() const { return Path(QStringLiteral("polochnik")); }

    // Writes bytes to a file below the folder, making its folders.
    QString Write(const QString& relative, const QByteArray& bytes = QByteArray("data")) const
    {
        const QString path = Path(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    QByteArray Read(const QString& relative) const
    {
        QFile f(Path(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::unique_ptr<TMainForm> Make()
    {
        TMainForm::Options o;
        o.programPath = ProgramPath();
        o.decimalSeparator = separator;
        o.progressDelayMs = progressDelayMs;
        o.showError = [this](const QString& text) { errors << text; };
        o.tellGoneFiles = [this](const QString& text) {
            goneTold << text;
            return !goneNeverAgain;
        };
        o.pickFiles = [this](QWidget*) { return filesToPick; };
        o.pickFolder = [this](QWidget*) {
            ++folderPicks;
            return folderToPick;
        };
        return std::make_unique<TMainForm>(o);
    }
};

// While it lives, a modal dialog that opens is closed at once and named in shown: a test of a
// command that must refuse fails at once where the command opens its dialog instead, never
// hanging on it.
struct NoModalDialog {
    QStringList shown;
    QTimer timer;
    NoModalDialog()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w) return;
            shown << w->objectName();
            if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
            else w->close();
        });
        timer.start();
    }
};

// Shows the window, and with it what loading had to say (told over the window, once it is there).
inline void ShowStartMessages(TMainForm& form)
{
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) qWarning("the window was not shown");
    QCoreApplication::processEvents();
}

// The names of the Files rows, in their order.
inline QStringList Names(const TMainForm& form)
{
    QStringList names;
    for (const auto& e : form.filesModel()->rows()) names << shell::FromCp1251(e.name);
    return names;
}

// Drops the paths on the window as a file manager does.
inline void Drop(TMainForm& form, const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    QMimeData data;
    data.setUrls(urls);
    // A drop goes to the widget that accepted the drag's entry, as from a file manager.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    QVERIFY(drop.isAccepted());
}
