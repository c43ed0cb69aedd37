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

std::u16string_view Utf16(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

} // namespace

QString FromCp1251(std::string_view text)
{
    const std::u16string u = catalog::TextToUtf16(text);
    return QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
}

std::optional<std::string> ToCp1251(const QString& text) { return catalog::Utf16ToCp1251(Utf16(text)); }

std::optional<std::string> ToText(const QString& text) { return catalog::Utf16ToText(Utf16(text)); }

std::string ToNative(std::string_view textPath)
{
    if (IsAscii(textPath)) return std::string(textPath);
    return QFile::encodeName(FromCp1251(textPath)).toStdString();
}

std::optional<std::string> PathFromQString(const QString& path)
{
    auto text = ToText(path);
    if (!text || catalog::HasLineBreak(*text)) return std::nullopt;
    return text;
}

std::optional<std::string> FromNative(std::string_view nativePath)
{
    if (IsAscii(nativePath)) {
        if (catalog::HasLineBreak(nativePath)) return std::nullopt;
        return std::string(nativePath);
    }
    // The one reason left for passing a name over here besides a line break: bytes that are
    // not valid in the file system's encoding, which no text can name.
    const QByteArray bytes(nativePath.data(), static_cast<qsizetype>(nativePath.size()));
    const QString decoded = QFile::decodeName(bytes);
    if (QFile::encodeName(decoded) != bytes) return std::nullopt;
    return PathFromQString(decoded);
}

std::optional<PathForms> FormsOfNative(std::string native)
{
    auto text = FromNative(native);
    if (!text) return std::nullopt;
    return PathForms{std::move(*text), std::move(native)};
}

PathForms FormsOfText(std::string text)
{
    std::string native = ToNative(text);
    return PathForms{std::move(text), std::move(native)};
}

std::optional<PathForms> FormsOfQString(const QString& path)
{
    auto text = PathFromQString(path);
    if (!text) return std::nullopt;
    return PathForms{std::move(*text), QFile::encodeName(path).toStdString()};
}

void EndAsFolder(PathForms& path)
{
    if (!path.text.empty() && path.text.back() == '/') return;
    path.text += '/';
    path.native += '/';
}

std::string ShownPath(std::string_view nativePath)
{
    const QString decoded = QFile::decodeName(QByteArray(nativePath.data(), static_cast<qsizetype>(nativePath.size())));
    return ToText(decoded).value_or(std::string());
}

} // namespace shell
