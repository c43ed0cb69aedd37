#include "shell/native_path.h"

#include "catalog/codec.h"
#include "catalog/store_files.h"

#include <QFile>

namespace shell {
namespace {

// Plain ASCII is the same bytes in Windows-1251 and in the file system's encoding (UTF-8 for
// Qt 6 on Unix), so most paths need no conversion at all.
bool IsAscii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

QString FromCp1251(std::string_view text)
{
    const std::u16string u = catalog::Cp1251ToUtf16(text);
    return QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
}

std::optional<std::string> ToCp1251(const QString& text)
{
    return catalog::Utf16ToCp1251(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                      static_cast<std::size_t>(text.size())));
}

std::string ToNative(std::string_view cp1251Path)
{
    if (IsAscii(cp1251Path)) return std::string(cp1251Path);
    return QFile::encodeName(FromCp1251(cp1251Path)).toStdString();
}

std::optional<std::string> PathFromQString(const QString& path)
{
    auto text = ToCp1251(path);
    if (!text || catalog::HasLineBreak(*text)) return std::nullopt;
    return text;
}

std::optional<std::string> FromNative(std::string_view nativePath)
{
    if (IsAscii(nativePath)) {
        if (catalog::HasLineBreak(nativePath)) return std::nullopt;
        return std::string(nativePath);
    }
    const QByteArray bytes(nativePath.data(), static_cast<qsizetype>(nativePath.size()));
    const QString decoded = QFile::decodeName(bytes);
    if (QFile::encodeName(decoded) != bytes) return std::nullopt;
    return PathFromQString(decoded);
}

std::string ShownPath(std::string_view nativePath)
{
    const QString decoded = QFile::decodeName(QByteArray(nativePath.data(), static_cast<qsizetype>(nativePath.size())));
    std::string out;
    out.reserve(static_cast<std::size_t>(decoded.size()));
    for (QChar c : decoded) {
        const auto b = catalog::UnicodeToCp1251(c.unicode());
        out += b ? static_cast<char>(*b) : '?';
    }
    return out;
}

} // namespace shell
