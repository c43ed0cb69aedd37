#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QUrl;

// Paths that reach the window from outside (the command line, a second start, a drop) travel as
// text. A name whose bytes are no text in the file system's encoding cannot: it travels as a
// file: URL, which carries any bytes, so that where it arrives it is passed over and named, as
// such a name met in a folder is.
namespace handed {

// The item for a path's native bytes: the path itself where its bytes are text, otherwise a
// file: URL (percent-encoded).
QString FromNative(const QByteArray& native);
// The item for a local file URL, as a drop gives it.
QString FromUrl(const QUrl& url);
// The native bytes a file: URL names (file:/path, file:///path or file://localhost/path, as
// bytes or percent-encoded); empty for any other URL.
QByteArray NativeOfUrl(const QByteArray& url);

// The items for the files and folders named on a command line (paths, relative to the working
// folder, or file: URLs), read as the bytes they are; a name that is nothing goes to `missing`.
QStringList FromArguments(const QList<QByteArray>& arguments, const QByteArray& workingFolder,
                          const std::function<void(const QByteArray& argument)>& missing);

} // namespace handed
