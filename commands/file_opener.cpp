#include "commands/file_opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Listed(const QStringList& paths)
{
    QStringList quoted;
    for (const QString& p : paths) quoted << QLatin1Char('"') + p + QLatin1Char('"');
    return quoted.join(QLatin1Char('\n'));
}

// The freedesktop file manager interface; Nautilus, Dolphin, Nemo, Caja, Thunar and PCManFM answer it.
void CallShowItems(const QStringList& uris, std::function<void(bool)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asynchronous: starting a file manager may take seconds, and the window must answer meanwhile.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, done](QDBusPendingCallWatcher*) {
        done(!watcher->isError());
        watcher->deleteLater();
    });
}

} // namespace

FileOpener::FileOpener(QWidget* window) : QObject(window), window_(window)
{
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    showItems = CallShowItems;
    ask = [this](const QString& question) {
        return QMessageBox::question(window_, QStringLiteral("Полочник"), question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    showError = [this](const QString& text) {
        QMessageBox::critical(window_, QStringLiteral("Полочник"), text);
    };
    confirmRun = [this](const QString& path) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Полочник"),
                        QStringLiteral("«%1» — программа. Запустить её?").arg(path), QMessageBox::NoButton, window_);
        box.setObjectName(QStringLiteral("confirmRun"));
        QPushButton* run = box.addButton(QStringLiteral("Запустить"), QMessageBox::AcceptRole);
        QPushButton* keep = box.addButton(QStringLiteral("Не запускать"), QMessageBox::RejectRole);
        box.setDefaultButton(keep); // Enter never starts a program by chance
        box.setEscapeButton(keep);
        box.exec();
        return box.clickedButton() == run;
    };
}

bool FileOpener::IsProgram(const QString& path)
{
    static const QMimeDatabase mimes;
    // The first bytes, read here and never waited for: what took the file's place since it was
    // found (a FIFO) is opened without blocking and is no program.
    QByteArray head;
    bool executable = false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
        head.resize(16384); // what the MIME database looks at
        const ssize_t n = ::read(fd, head.data(), static_cast<std::size_t>(head.size()));
        head.resize(n > 0 ? n : 0);
        ::close(fd);
    } else {
        // Not readable: known by its name alone.
        const QFileInfo info(path);
        executable = info.permissions() & (QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther);
    }
    const QMimeType type = fd >= 0 ? mimes.mimeTypeForFileNameAndData(path, head)
                                   : mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (type.inherits(QStringLiteral("application/x-desktop"))) return true;
    if (!executable) return false;
    // A disk that marks every file executable (FAT, NTFS) keeps its documents documents: only
    // what can run is asked about, as file managers do: a program, a file of no known kind, and
    // a script (what the system runs by its "#!" line).
    if (type.inherits(QStringLiteral("application/x-executable")) || type.inherits(QStringLiteral("application/x-sharedlib")) ||
        type.name() == QLatin1String("application/octet-stream"))
        return true;
    return head.startsWith("#!");
}

QStringList FileOpener::Present(const QStringList& paths, const QString& question)
{
    if (paths.size() > kAskAbove && !ask(question.arg(paths.size()))) return {};
    QStringList present, missing;
    for (const QString& path : paths) (QFileInfo(path).isFile() ? present : missing) << path;
    if (missing.size() == 1)
        showError(QStringLiteral("Файла \"%1\" нет на диске: он удалён, перемещён или переименован.").arg(missing.front()));
    else if (!missing.isEmpty())
        showError(QStringLiteral("Этих файлов нет на диске, они удалены, перемещены или переименованы:\n") +
                  Listed(missing));
    return present;
}

void FileOpener::Open(const QStringList& paths)
{
    QStringList failed;
    for (const QString& path : Present(paths, QStringLiteral("Выделено файлов: %1. Открыть каждый из них?"))) {
        if (IsProgram(path) && !confirmRun(path)) continue; // the user's own answer: nothing more to say
        if (!openUrl(QUrl::fromLocalFile(path))) failed << path;
    }
    if (!failed.isEmpty())
        showError(QStringLiteral("Не удалось открыть, для этих файлов не нашлось приложения:\n") + Listed(failed));
}

void FileOpener::ShowInFolder(const QStringList& paths)
{
    const QStringList present = Present(paths, QStringLiteral("Выделено файлов: %1. Показать каждый из них в папке?"));
    if (present.isEmpty()) return;
    QStringList uris;
    for (const QString& path : present) uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    // The answer may come later; the window may be gone by then.
    QPointer<FileOpener> self(this);
    showItems(uris, [self, present](bool taken) {
        if (taken || !self) return;
        // No file manager answered: each folder opened once, in the order of the files.
        QStringList folders, failed;
        for (const QString& path : present) {
            const QString folder = QFileInfo(path).absolutePath();
            if (!folders.contains(folder)) folders << folder;
        }
        for (const QString& folder : folders)
            if (!self->openUrl(QUrl::fromLocalFile(folder))) failed << folder;
        if (!failed.isEmpty())
            self->showError(QStringLiteral("Не удалось открыть, для этих папок не нашлось приложения:\n") + Listed(failed));
    });
}
