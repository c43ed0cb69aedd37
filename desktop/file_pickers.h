#pragma once
#include <QString>
#include <QStringList>

class QWidget;

// The file-open dialog and the folder picker. Both are the desktop's own where the platform
// offers one (a portal or a platform theme), Qt's otherwise, and both open in the folder used
// last in either, the home folder at first: never in the working folder the program happened to
// be started in.
class FilePickers {
public:
    FilePickers();

    // Several existing files; none when cancelled.
    QStringList PickFiles(QWidget* parent);
    // One folder, the picker titled "Выберите папку"; empty when cancelled.
    QString PickFolder(QWidget* parent);

    // Where the next dialog opens: the last folder used, or the nearest folder above it that is
    // still there.
    QString StartFolder() const;

private:
    QString lastFolder_;
};
