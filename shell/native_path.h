#pragma once
#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The two edges where Windows-1251 text meets the rest of the system: what the windows show and
// what the user types (Unicode), and the file system's own encoding of paths.
namespace shell {

QString FromCp1251(std::string_view text);

// Nothing when the code page cannot hold every character.
std::optional<std::string> ToCp1251(const QString& text);

// A Windows-1251 path in the file system's encoding.
std::string ToNative(std::string_view cp1251Path);

// A path from the file system as Windows-1251; nothing when it cannot become an entry: bytes
// invalid in the file system's encoding, a character outside the code page, a line break.
std::optional<std::string> FromNative(std::string_view nativePath);
std::optional<std::string> PathFromQString(const QString& path);

// For messages only: a native path as Windows-1251, with '?' for what the page lacks.
std::string ShownPath(std::string_view nativePath);

} // namespace shell
