/*
 * Both pickers share one remembered folder: each opens where StartFolder points and, once
 * something is chosen, stores that folder for the next call of either.
 */
#include "desktop/file_pickers.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

FilePickers::FilePickers() : lastFolder_(QDir::homePath()) {}

QString FilePickers::StartFolder() const
{
    QString folder = lastFolder_;
    // With /a/b/c remembered and only /a left, this tries /a/b, then returns /a; lastFolder_
    // itself stays unchanged.
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        // A root is its own parent, so the climb must stop here or loop forever.
        if (up == folder) return QDir::homePath();
        folder = up;
    }
    return folder;
}

QStringList FilePickers::PickFiles(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    dialog.setDirectory(StartFolder());
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty()) lastFolder_ = QFileInfo(files.front()).absolutePath();
    return files;
}

QString FilePickers::PickFolder(QWidget* parent)
{
    const QString folder = QFileDialog::getExistingDirectory(parent, QStringLiteral("Выберите папку"), StartFolder(),
                                                             QFileDialog::ShowDirsOnly);
    // Cancelling gives an empty string, which must not overwrite the remembered folder.
    if (!folder.isEmpty()) lastFolder_ = folder;
    return folder;
}
