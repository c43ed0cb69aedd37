#pragma once
#include "catalog/file_io.h"

#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace catalog {

// The description lines joined into one comma text: items separated by ",", a line quoted
// (inner quotes doubled) when it holds a quote, a comma or a byte of code 32 or below;
// one empty line gives "".
std::string EncodeDescriptionText(const std::vector<std::string>& lines);

// The lines of a comma text; gives back exactly what EncodeDescriptionText took, and reads
// text no encoder wrote by the same rules (a blank ends an unquoted item).
std::vector<std::string> DecodeDescriptionText(std::string_view text);

// The lines of catalogue text as typed (separated by CR LF, LF or CR), as SplitLines gives a
// file's; but a NUL here opens an escape (codec.h) and ends nothing.
std::vector<std::string> TypedLines(std::string_view text);

struct Description {
    std::string label;
    std::string text; // the description lines as one comma text
};

// The label and description text of a description file's lines: the first line is the label.
Description DescriptionFromLines(const std::vector<std::string>& lines);

// The form of a description file's bytes. One that opens with the UTF-8 byte-order mark is UTF-8
// (Utf8Marked); one that opens with a UTF-16 byte-order mark is UTF-16 of that order (what
// Windows Notepad saves as "Unicode"), and stays so; one that is valid UTF-8 and holds a byte
// beyond ASCII is UTF-8 (Utf8); every other one, damaged UTF-8 included, is Windows-1251. A NUL
// ends the file (but in UTF-16, where it ends at a NUL character). The line end is the
// file's first one (LF, CR LF or CR); a UTF-8 file without one takes LF when unmarked, CR LF when
// marked; a Windows-1251 file is always written with CR LF.
struct DescriptionForm {
    enum class Encoding : unsigned char { Cp1251, Utf8, Utf8Marked, Utf16LE, Utf16BE };
    Encoding encoding = Encoding::Cp1251;
    std::string_view lineEnd = "\r\n";
    bool operator==(const DescriptionForm&) const = default;
};

// A description file's lines as catalogue text (codec.h), and the form they were read in.
struct DescriptionContent {
    std::vector<std::string> lines;
    DescriptionForm form;
    // Why the lines are not all the file holds, so that writing them back would lose the rest (a
    // NUL, UTF-8 with damaged bytes, UTF-16 that is not); empty when they are (Windows-1251 text).
    std::string notWhole;
};
DescriptionContent ReadDescriptionBytes(std::string_view bytes);

// The bytes of a description file for text: catalogue text whose lines are separated by CR LF
// (the label first). A file that was UTF-8 (form) stays UTF-8 with its mark or without, and with
// its line ends. Otherwise (a Windows-1251 file, or none) the text goes as its bytes with CR LF,
// as always, when the code page holds it and those bytes read back as it; if not (a character
// beyond the page, or bytes that read as UTF-8), as UTF-8 with the mark and CR LF. Whatever is
// written reads back (ReadDescriptionBytes) as the same lines.
std::string DescriptionFileBytes(std::string_view text, const std::optional<DescriptionForm>& form);

// The label and description text kept in the description file at nativePath (the catalogued
// file's path with ".txt" appended). No regular file there, or another user's link that is not
// followed (file_io.h), gives both empty; a file that cannot be read throws Error.
// stamp, when given, takes the file's stamp (file_io.h) as read.
Description ReadDescriptionFile(const std::string& nativePath, std::int64_t* stamp = nullptr);

// Replaces (or creates) the description file at nativePath with the label and the description
// lines, every line followed by a line end, in the form of the file there now
// (DescriptionFileBytes). The old file stays whole when the write fails (Error
// "Cannot create file "%s". %s" or "Stream write error in file "%s". %s"); shownPath names it
// in the message. With onlyReplacing, no file but the one the caller saw there is replaced; with
// readBytes, only a file that still holds those bytes (what the caller's texts were read from).
// A file whose texts cannot be read whole (DescriptionContent::notWhole) is never replaced: Error
// naming it and why.
void WriteDescriptionFile(const std::string& nativePath, const std::string& label,
                          const std::vector<std::string>& lines, std::string_view shownPath = {},
                          const std::optional<FileStatus>& onlyReplacing = std::nullopt,
                          const std::string* readBytes = nullptr);

// The same with the description as typed: the label, a line end, then text exactly as it stands
// (its lines separated by CR LF, with or without a break at its end; each CR LF becomes the
// file's line end).
void WriteTypedDescriptionFile(const std::string& nativePath, std::string_view label, std::string_view text,
                               std::string_view shownPath = {},
                               const std::optional<FileStatus>& onlyReplacing = std::nullopt,
                               const std::string* readBytes = nullptr);

// The message of a write refused because the file holds what cannot be read whole (why).
std::string NotWholeMessage(std::string_view shownPath, std::string_view why);

} // namespace catalog
