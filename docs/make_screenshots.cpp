// Draws the screenshots in docs/screenshots from the real windows on a real display (run by
// docs/make_screenshots.sh under Xvfb): the main window's four tabs at the size it opens with and
// the Files tab at its smallest size, the properties dialog, the common label dialog, the
// send-to-archive dialog and the archive view, on a small sample catalogue.
#include "views/list_view.h"
#include "views/main_form.h"
#include "shell/native_path.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// The folder the pictures go to, without a slash at its end since Save adds one. main sets it
// before the first Save.
QString out;

// Paints the widget into a picture by itself, so a window's frame is not in it. A picture that
// cannot be written is reported on stderr and the run goes on to the next one.
void Save(QWidget* w, const QString& name)
{
    // Layout and paint events still queued from a tab change or a resize are handled first, so the
    // picture shows the present state.
    QCoreApplication::processEvents();
    const QString path = out + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!w->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

// Saves the next modal dialog the action opens, then closes it as Cancel.
void SaveDialog(const QString& name, const std::function<void()>& action)
{
    // The action does not return while its modal dialog is open, so the dialog is caught from a
    // timer that fires inside the dialog's own event loop. An action that opens no modal dialog
    // just returns, and nothing is saved.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the wait: qWait runs the event loop, where another tick would enter this
        // handler again for the same dialog.
        poll.stop();
        QTest::qWait(100);
        Save(dialog, name);
        dialog->reject();
    });
    poll.start(20);
    action();
}

// A size above zero sets the file's length without writing that many bytes: "x" with 4200000 gives
// a file that counts as 4.2 million bytes. Zero leaves the bytes as given.
void WriteFile(const QString& path, const QByteArray& bytes, qint64 size = 0)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    if (size > 0) f.resize(size);
}

// The conversion's result is used without a check, so the text must have a Windows-1251 form.
QByteArray Cp(const QString& text) { return QByteArray::fromStdString(*shell::ToCp1251(text)); }

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);
    // Declared before the form, so it is destroyed after it: the sample files are there as long as
    // the window is.
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("Документы"));
    struct Sample {
        const char* name;
        qint64 size;
        const char* label;
        QStringList lines;
    };
    const Sample samples[] = {
        {"Отпуск на море.jpg", 4200000, "Фото", {QStringLiteral("Пляж, вечер"), QStringLiteral("Снято на телефон")}},
        {"Договор аренды.pdf", 350000, "Документы", {QStringLiteral("Подписан 12 мая")}},
        {"Квартальный отчёт.xlsx", 120000, "Работа", {QStringLiteral("Черновик для совещания")}},
        {"Дача летом.jpg", 3100000, "Фото", {}},
        {"Рецепты бабушки.docx", 80000, "", {}},
        {"Концерт.mp4", 52000000, "Видео", {QStringLiteral("Зал был полон")}},
    };
    QByteArray catalog;
    for (const Sample& s : samples) {
        const QString path = home + QLatin1Char('/') + QString::fromUtf8(s.name);
        WriteFile(path, "x", s.size);
        // A sample with neither label nor lines gets no description file. A label alone gives one
        // line, and lines without a label would follow an empty first line.
        if (*s.label || !s.lines.isEmpty()) {
            QByteArray text = Cp(QString::fromUtf8(s.label)) + "\r\n";
            for (const QString& line : s.lines) text += Cp(line) + "\r\n";
            WriteFile(path + QStringLiteral(".txt"), text);
        }
        catalog += Cp(path) + "\r\n";
    }
    WriteFile(dir.filePath(QStringLiteral("polochnik.ini")), catalog);
    // One archive entry is four lines: name, size text, description and label. The description's
    // own lines are quoted and joined by commas in the third.
    WriteFile(dir.filePath(QStringLiteral("polochnik.arc")),
              Cp(QStringLiteral("Старый архив.zip\r\n15,00 Мб\r\n\"Письма за 2019 год\",\"и открытки\"\r\nПочта\r\n")));

    TMainForm::Options options;
    options.programPath = dir.filePath(QStringLiteral("polochnik"));
    TMainForm form(options);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    auto* tabs = form.findChild<QTabWidget*>(QStringLiteral("pcMain"));
    form.filesView()->SetSelectedFlags({1, 0, 0, 1, 0, 0});
    form.catalogue().CountSize();
    const char* names[] = {"main-files", "main-statistics", "main-archive", "main-about"};
    for (int i = 0; i < 4; ++i) {
        tabs->setCurrentIndex(i);
        Save(&form, QString::fromLatin1(names[i]));
    }
    tabs->setCurrentIndex(0);
    // Kept so that the dialogs below open over a window of its usual size again.
    const QSize designSize = form.size();
    form.resize(form.minimumSize());
    QTest::qWait(100);
    Save(&form, QStringLiteral("main-files-smallest"));
    form.resize(designSize);
    QTest::qWait(100);

    // The same button is pressed twice: with one row selected for the properties dialog, then with
    // two for the common label dialog.
    form.filesView()->SetSelectedFlags({1, 0, 0, 0, 0, 0});
    SaveDialog(QStringLiteral("properties"), [&] { form.bOptionsClick(); });
    form.filesView()->SetSelectedFlags({1, 0, 0, 1, 0, 0});
    SaveDialog(QStringLiteral("common-label"), [&] { form.bOptionsClick(); });
    SaveDialog(QStringLiteral("to-archive"), [&] { form.bArchClick(); });
    tabs->setCurrentIndex(2);
    form.findChild<ListView*>(QStringLiteral("lvArch"))->SetSelectedFlags({1});
    SaveDialog(QStringLiteral("archive-view"), [&] { form.bArchPropClick(); });
    return 0;
}
