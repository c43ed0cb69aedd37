#pragma once
#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The two edges where the catalogue's text (Windows-1251, with the characters the page lacks
// escaped: catalog/codec.h) meets the rest of the system: what the windows show and what the
// user types (Unicode), and the file system's own encoding of paths.
namespace shell {

// Catalogue text, escapes included, as Unicode.
QString FromCp1251(std::string_view text);

// Nothing when the code page cannot hold every character: for labels, descriptions and the
// program's own messages, which stay Windows-1251.
std::optional<std::string> ToCp1251(const QString& text);

// Any text as catalogue text (names, folders, a search query); nothing only for U+0000 or a
// lone surrogate, which no name holds.
std::optional<std::string> ToText(const QString& text);

// A catalogue path in the file system's encoding.
std::string ToNative(std::string_view textPath);

// A path from the file system as catalogue text; nothing when it cannot become an entry: bytes
// invalid in the file system's encoding, a line break.
std::optional<std::string> FromNative(std::string_view nativePath);
std::optional<std::string> PathFromQString(const QString& path);

// A path in the two forms a pass needs, made once where it enters (a drop, a picker, the
// command line, a folder's listing, a catalog line): the catalogue's text, which a row keeps,
// and the file system's bytes, which every system call takes.
struct PathForms {
    std::string text;
    std::string native;
};
// From the file system's bytes; nothing when the path cannot become an entry.
std::optional<PathForms> FormsOfNative(std::string native);
// From catalogue text.
PathForms FormsOfText(std::string text);
// From a path the desktop handed over as text (a drop, a picker); nothing where PathFromQString
// gives nothing.
std::optional<PathForms> FormsOfQString(const QString& path);
// The same path as a folder: ending in '/' in both forms.
void EndAsFolder(PathForms& path);

// For messages: a native path as catalogue text; bytes invalid in the file system's encoding
// as U+FFFD.
std::string ShownPath(std::string_view nativePath);

} // namespace shell
