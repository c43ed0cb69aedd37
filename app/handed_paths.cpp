/*
 * Carries file names as text without losing bytes, using a percent-encoded file URL where decoding
 * would change the name.
 */
#include "app/handed_paths.h"

#include <QFile>
#include <QUrl>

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
    // Cut before decoding, so an encoded "%23" stays a literal # in the name.
    for (const char end : {'?', '#'})
        if (const qsizetype at = rest.indexOf(end); at >= 0) rest.truncate(at);
    return QByteArray::fromPercentEncoding(rest);
}

} // namespace handed
