#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QUrl;
class QWidget;

// Opens catalogued files with the desktop's default application and shows them selected in the
// file manager. Files no longer on the disk are passed over and named in one message; a program
// is started only when the user says so, as file managers ask.
class FileOpener : public QObject {
    Q_OBJECT
public:
    explicit FileOpener(QWidget* window);

    // Above this many files the user is asked first.
    static constexpr int kAskAbove = 10;

    // Each file with its default application.
    void Open(const QStringList& paths);
    // The file manager with the files selected; where no file manager answers, their folders.
    void ShowInFolder(const QStringList& paths);

    // The desktop's URL handler (QDesktopServices::openUrl); tests record the calls instead.
    std::function<bool(const QUrl& url)> openUrl;
    // The file manager's ShowItems call on the session bus with file URIs; `done` learns whether
    // a file manager took it. Tests record the call and answer it.
    std::function<void(const QStringList& uris, std::function<void(bool taken)> done)> showItems;
    // A yes-or-no question to the user; tests answer it.
    std::function<bool(const QString& question)> ask;
    // The error box.
    std::function<void(const QString& text)> showError;
    // Asked before a program (an executable file, a desktop entry) is handed to the desktop,
    // which would start it: true only when the user chose to start it. Tests answer it.
    std::function<bool(const QString& path)> confirmRun;

    // A file the desktop's opener would start rather than show: a desktop entry, or an
    // executable file of a kind that runs (a program, a script). Never waits on what is no
    // regular file.
    static bool IsProgram(const QString& path);

private:
    // The paths whose files are on the disk; the others are named in one message. Nothing when
    // the user declined a long list.
    QStringList Present(const QStringList& paths, const QString& question);

    QWidget* window_;
};
