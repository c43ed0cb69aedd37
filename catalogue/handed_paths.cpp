/*
 * Turns native path bytes and file: URLs into text items, and such URLs back into bytes. Arguments
 * are made absolute and checked on disk; they and dropped URLs pass through FromNative, which
 * picks the form.
 */
#include "catalogue/handed_paths.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <sys/stat.h>

namespace handed {

QString FromNative(const QByteArray& native)
{
    const QString decoded = QFile::decodeName(native);
    if (QFile::encodeName(decoded) == native) return decoded;
    return QStringLiteral("file://") + QString::fromLatin1(native.toPercentEncoding("/"));
}

QString FromUrl(const QUrl& url)
{
    return FromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QByteArray NativeOfUrl(const QByteArray& url)
{
    if (!url.startsWith("file:")) return {};
    QByteArray rest = url.mid(5);
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        if (slash < 0) return {};
        const QByteArray host = rest.mid(2, slash - 2);
        if (!host.isEmpty() && host != "localhost") return {}; // another machine's file
        rest = rest.mid(slash);
    }
    if (!rest.startsWith('/')) return {};
    // Cut before decoding, so an encoded mark stays in the name: "/a%3Fb?x" gives "/a?b".
    for (const char end : {'?', '#'})
        if (const qsizetype at = rest.indexOf(end); at >= 0) rest.truncate(at);
    return QByteArray::fromPercentEncoding(rest);
}

QStringList FromArguments(const QList<QByteArray>& arguments, const QByteArray& workingFolder,
                          const std::function<void(const QByteArray& argument)>& missing)
{
    QStringList items;
    for (const QByteArray& argument : arguments) {
        QByteArray native = argument.startsWith("file:") ? NativeOfUrl(argument) : argument;
        if (!native.isEmpty() && !native.startsWith('/')) native = workingFolder + '/' + native;
        struct stat st {};
        // stat follows links, so a broken link is reported as missing.
        if (native.isEmpty() || ::stat(native.constData(), &st) != 0) {
            missing(argument);
            continue;
        }
        const QString item = FromNative(native);
        items << (item.startsWith(QLatin1String("file:")) ? item : QDir::cleanPath(item));
    }
    return items;
}

} // namespace handed
