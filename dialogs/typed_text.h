#pragma once
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QPlainTextEdit;

// What the user types into a dialog, turned into the catalogue's text and back. A label, a
// description and a file name may hold any character; only what no file can hold (a NUL, a lone
// surrogate) is refused, with a message naming the characters, never replaced.
namespace typed_text {

struct Result {
    std::optional<std::string> text; // nothing when refused
    QString problem;                 // why, for the error box
};

// A label: one line of text.
Result Label(const QString& typed);
// A file name as typed, any characters (catalogue text); what a name may be is decided where
// the file is renamed.
Result FileName(const QString& typed);
// The whole text of a multi-line field, its lines separated by CR LF, with or without a break
// at its end, exactly as it stands.
Result Memo(const QPlainTextEdit* memo);

// Replaces the text of a multi-line field by the lines, each followed by a line break.
void SetMemoLines(QPlainTextEdit* memo, const std::vector<std::string>& lines);
// Puts the line and a line break before the text of a multi-line field.
void InsertMemoLine(QPlainTextEdit* memo, const std::string& line);

} // namespace typed_text
