// Start-up and the passes over the Files list on a large catalogue.
//   bench_files_list [FILES]   (default 100000), run with QT_QPA_PLATFORM=offscreen
// Makes FILES files (a third with description files) in a temporary folder, writes a catalog
// file naming them, and measures:
//   - the floor: looking every file up and reading its description file, nothing else;
//   - start-up: building the main window, which loads the catalog file;
//   - the duplicate pass, the totals pass, and a drop of the whole folder (walk + duplicates).
#include "app/list_models.h"
#include "app/list_view.h"
#include "app/main_form.h"
#include "catalog/description.h"
#include "shell/file_system.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

double Ms(QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    std::printf("files: %d\n", count);
    QByteArray catalog;
    std::vector<std::string> paths;
    for (int folder = 0; folder * 1000 < count; ++folder) {
        const QString sub = data + QStringLiteral("/folder%1/").arg(folder);
        QDir().mkpath(sub);
        for (int i = folder * 1000; i < std::min(count, folder * 1000 + 1000); ++i) {
            const QString path = sub + QStringLiteral("file%1.doc").arg(i);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(i % 4096, 'x'));
            if (i % 3 == 0) {
                QFile d(path + QStringLiteral(".txt"));
                d.open(QIODevice::WriteOnly);
                d.write("label" + QByteArray::number(i % 50) + "\r\nline one\r\nline two\r\n");
            }
            catalog += QFile::encodeName(path) + "\r\n";
            paths.push_back(QFile::encodeName(path).toStdString());
        }
    }
    QFile ini(dir.filePath(QStringLiteral("polochnik.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(catalog);
    ini.close();

    QElapsedTimer t;
    t.start();
    std::size_t found = 0;
    for (const std::string& p : paths) {
        if (shell::RegularFileSize(p)) ++found;
        catalog::ReadDescriptionFile(p + ".txt");
    }
    std::printf("floor (stat + description files): %.0f ms for %zu files\n", Ms(t), found);

    TMainForm::Options options;
    options.programPath = dir.filePath(QStringLiteral("polochnik"));
    options.showError = [](const QString& text) { std::printf("error: %s\n", qPrintable(text)); };
    t.restart();
    auto* form = new TMainForm(options);
    std::printf("start-up with the catalog file: %.0f ms, %zu rows\n", Ms(t), form->filesModel()->size());

    form->show();
    QCoreApplication::processEvents();
    form->filesView()->selectAll();
    t.restart();
    form->CountSize();
    std::printf("totals pass, all rows selected: %.1f ms\n", Ms(t));

    t.restart();
    form->CheckDupes();
    std::printf("duplicate pass, no duplicates: %.1f ms\n", Ms(t));

    // Quick search: a typed query matching every other row or so, scattered selection.
    auto* edit = form->findChild<QLineEdit*>(QStringLiteral("edQuickSearch"));
    for (const char* query : {"file1", "5.doc", "x", "file"}) {
        t.restart();
        edit->setText(QString::fromLatin1(query));
        QCoreApplication::processEvents(); // the repaint the user waits for
        const double ms = Ms(t);
        const std::vector<char> flags = form->filesView()->SelectedFlags();
        std::printf("quick search \"%s\" (pass, selection, totals): %.1f ms, %zu rows selected\n", query, ms,
                    static_cast<std::size_t>(std::count(flags.begin(), flags.end(), 1)));
    }
    // The worst case for a selection held as ranges: every other row.
    std::vector<char> alternate(form->filesModel()->size(), 0);
    for (std::size_t r = 0; r < alternate.size(); r += 2) alternate[r] = 1;
    t.restart();
    form->filesView()->SetSelectedFlags(alternate);
    form->CountSize();
    QCoreApplication::processEvents();
    std::printf("select every other row, then totals: %.1f ms\n", Ms(t));
    t.restart();
    edit->setText(QStringLiteral("fil"));
    QCoreApplication::processEvents();
    std::printf("quick search replacing that selection: %.1f ms\n", Ms(t));

    edit->setText(QStringLiteral("5.doc"));
    t.restart();
    form->lvFilesColumnClick(0);
    QCoreApplication::processEvents();
    std::printf("sort by name, scattered selection kept: %.1f ms\n", Ms(t));
    t.restart();
    form->lvFilesColumnClick(0);
    QCoreApplication::processEvents();
    std::printf("sort again, the other way: %.1f ms\n", Ms(t));
    t.restart();
    form->pcMainChange();
    std::printf("statistics rebuild: %.1f ms, %d labels\n", Ms(t), form->labelsModel()->rowCount());
    t.restart();
    form->ReFreshLabels();
    std::printf("label list refill: %.1f ms\n", Ms(t));

    t.restart();
    form->WMDropFiles({data});
    std::printf("drop of the whole folder again (walk, then %zu rows left by the duplicate pass): %.0f ms\n",
                form->filesModel()->size(), Ms(t));
    delete form;
    return 0;
}
