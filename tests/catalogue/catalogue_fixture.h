#pragma once
// The catalogue without any window, for the catalogue's tests: a temporary folder stands for the
// program's folder, and what the catalogue tells the user is collected.
#include "catalogue/catalogue.h"
#include "shell/native_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

namespace catalogue_fixture {

// " Мб" in Windows-1251, as size texts end.
inline const QByteArray kMb = QByteArray(" \xCC\xE1");

struct Folder {
    QTemporaryDir dir;
    QStringList told;
    char separator = ',';
    std::function<bool()> mayAddNow;
    int stateDelayMs = Catalogue::Options{}.stateDelayMs;
    int recheckMs = Catalogue::Options{}.recheckMs;

    QString Path(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }
    QByteArray Native(const QString& relative) const { return QFile::encodeName(Path(relative)); }

    // Writes bytes to a file below the folder, making its folders.
    QString Write(const QString& relative, const QByteArray& bytes = QByteArray("data")) const
    {
        const QString path = Path(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(bytes);
        return path;
    }
    // The file's bytes; a null array when there is no file.
    QByteArray Read(const QString& relative) const
    {
        QFile f(Path(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::unique_ptr<Catalogue> Make()
    {
        Catalogue::Options o;
        o.programPath = Path(QStringLiteral("polochnik"));
        o.decimalSeparator = separator;
        o.tell = [this](const QString& text) { told << text; };
        o.mayAddNow = mayAddNow;
        o.stateDelayMs = stateDelayMs;
        o.recheckMs = recheckMs;
        return std::make_unique<Catalogue>(o);
    }
};

inline QStringList Names(const Catalogue& c)
{
    QStringList names;
    for (std::size_t r = 0; r < c.files().size(); ++r) names << shell::FromCp1251(c.files().Name(r));
    return names;
}

inline QStringList ArchiveNames(const Catalogue& c)
{
    QStringList names;
    for (const auto& e : c.archive().rows()) names << shell::FromCp1251(e.name);
    return names;
}

inline QString Cell(const QAbstractItemModel& m, int row, int column) { return m.index(row, column).data().toString(); }

inline void Add(Catalogue& c, const QString& path) { c.AddFile(*shell::PathFromQString(path)); }

} // namespace catalogue_fixture
