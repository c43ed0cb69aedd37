#pragma once
#include "catalog/codec.h"
#include "catalog/entry.h"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The two files beside the program: the catalog file (one full path a line) and the archive
// file (four lines an archived entry). A path or a name the code page cannot hold, or whose
// Windows-1251 bytes would read back as another text, is written marked and in UTF-8, that line
// alone (StoredLine, codec.h); every other line is Windows-1251 as always.
namespace catalog {

// One full path (folder + name) a row, in row order; any rows with those two fields.
template <class Rows>
std::vector<std::string> CatalogFileLines(const Rows& rows)
{
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const auto& row : rows) lines.push_back(StoredLine(row.folder + row.name));
    return lines;
}

// What a catalog file's line may name: a marked line its UTF-8 reading alone; any other its
// Windows-1251 reading first (it wins where both name a file), then its UTF-8 reading when
// Utf8Reading gives one.
std::vector<std::string> CatalogLineReadings(const std::string& line);

std::vector<std::string> ArchiveFileLines(const std::vector<ArchiveEntry>& entries);
// The archive file's bytes: JoinLines of ArchiveFileLines, built in one buffer (a million
// entries would otherwise make four million strings first).
std::string ArchiveFileBytes(const std::deque<ArchiveEntry>& entries);

// Whole groups of four lines only; one to three lines left over are ignored. The name, the
// description and the label lines are written and read by the per-line rule (a marked line as
// UTF-8; an unmarked one as UTF-8 when Utf8Reading gives a reading, else as Windows-1251); the
// size line is always Windows-1251.
std::vector<ArchiveEntry> ArchiveEntriesFromLines(const std::vector<std::string>& lines);

// True for a path whose last four characters, lower-cased, are ".txt": never catalogued.
bool IsTextFilePath(std::string_view path);

// A path no line file can carry stays out of the lists.
bool HasLineBreak(std::string_view path);

// The name (after the last '/') and the folder (up to and including it) of a full path.
std::string_view NameOfPath(std::string_view path);
std::string_view FolderOfPath(std::string_view path);

} // namespace catalog
