/*
 * Finds why a path is refused by making the conversions one at a time, so the first that fails
 * names the reason; Unreadable is only worded here, never returned.
 */
#include "shell/pass_over.h"

#include "catalog/store_files.h"
#include "shell/native_path.h"

#include <QByteArray>
#include <QFile>

namespace shell {

std::optional<PassOver> WhyNotEntry(std::string_view nativePath)
{
    const QByteArray bytes(nativePath.data(), static_cast<qsizetype>(nativePath.size()));
    const QString decoded = QFile::decodeName(bytes);
    // Decoding puts U+FFFD in place of bad bytes, so a lone 0xFF encodes back as EF BF BD and the
    // difference shows.
    if (QFile::encodeName(decoded) != bytes) return PassOver::InvalidBytes;
    return WhyNotEntry(decoded);
}

std::optional<PassOver> WhyNotEntry(const QString& path)
{
    const auto text = ToText(path);
    if (!text) return PassOver::InvalidBytes;
    if (catalog::HasLineBreak(*text)) return PassOver::LineBreak;
    return std::nullopt;
}

QString PassOverText(PassOver why)
{
    switch (why) {
    case PassOver::InvalidBytes: return QStringLiteral("имя не читается в кодировке файловой системы");
    case PassOver::LineBreak: return QStringLiteral("в имени есть перевод строки");
    case PassOver::Unreadable: return QStringLiteral("файл не удалось прочитать");
    }
    return {};
}

} // namespace shell
