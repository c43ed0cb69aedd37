#pragma once
#include "catalog/file_io.h"

#include <optional>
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

struct Description {
    std::string label;
    std::string text; // the description lines as one comma text
};

// The label and description text of a description file's lines: the first line is the label.
Description DescriptionFromLines(const std::vector<std::string>& lines);

// The label and description text kept in the description file at nativePath (the catalogued
// file's path with ".txt" appended). No regular file there, or another user's link that is not
// followed (file_io.h), gives both empty; a file that cannot be read throws Error.
Description ReadDescriptionFile(const std::string& nativePath);

// Replaces (or creates) the description file at nativePath with the label and the description
// lines, every line followed by CR LF. The old file stays whole when the write fails (Error
// "Cannot create file "%s". %s" or "Stream write error in file "%s". %s"); shownPath names it
// in the message. With onlyReplacing, no file but the one the caller saw there is replaced.
void WriteDescriptionFile(const std::string& nativePath, const std::string& label,
                          const std::vector<std::string>& lines, std::string_view shownPath = {},
                          const std::optional<FileStatus>& onlyReplacing = std::nullopt);

// The same with the description as typed: the label, CR LF, then text exactly as it stands
// (its lines separated by CR LF, with or without a break at its end).
void WriteTypedDescriptionFile(const std::string& nativePath, std::string_view label, std::string_view text,
                               std::string_view shownPath = {},
                               const std::optional<FileStatus>& onlyReplacing = std::nullopt);

} // namespace catalog
