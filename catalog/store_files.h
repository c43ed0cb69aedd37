#pragma once
#include "catalog/entry.h"

#include <string>
#include <string_view>
#include <vector>

// The two files beside the program: the catalog file (one full path a line) and the archive
// file (four lines an archived entry).
namespace catalog {

// One full path (folder + name) a row, in row order; any rows with those two fields.
template <class Rows>
std::vector<std::string> CatalogFileLines(const Rows& rows)
{
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const auto& row : rows) lines.push_back(row.folder + row.name);
    return lines;
}

std::vector<std::string> ArchiveFileLines(const std::vector<ArchiveEntry>& entries);

// Whole groups of four lines only; one to three lines left over are ignored.
std::vector<ArchiveEntry> ArchiveEntriesFromLines(const std::vector<std::string>& lines);

// True for a path whose last four characters, lower-cased, are ".txt": never catalogued.
bool IsTextFilePath(std::string_view path);

// A path no line file can carry or the code page cannot hold exactly stays out of the lists.
bool HasLineBreak(std::string_view path);

// The name (after the last '/') and the folder (up to and including it) of a full path.
std::string_view NameOfPath(std::string_view path);
std::string_view FolderOfPath(std::string_view path);

} // namespace catalog
