#include "desktop/guide_path.h"

#include <QDir>
#include <QFile>

QString GuidePath(const QString& programDir)
{
    // Decided by the program's place alone: the window's thread does not ask the disk.
    const QString dir = QDir::cleanPath(programDir);
    const QString installedIn = QStringLiteral("/lib/polochnik");
    if (dir.endsWith(installedIn))
        return dir.chopped(installedIn.size()) + QStringLiteral("/share/doc/polochnik/guide.ru.md");
    return QFile::decodeName(POLOCHNIK_SOURCE_DIR) + QStringLiteral("/docs/guide.ru.md");
}
