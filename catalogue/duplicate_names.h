#pragma once
#include <QString>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class FilesModel;

// The rows a drop's duplicate pass removes: every row whose name an earlier row has already.
struct RepeatedNames {
    std::vector<char> repeated; // one flag a row
    bool any = false;
    // Of those, the rows of another file than the row that stays (another folder): how many,
    // and the first few as (removed, kept) full paths in Windows-1251.
    std::size_t otherFiles = 0;
    std::vector<std::pair<std::string, std::string>> named;
};

// Finds the repeated names; reads the rows only, so it may run beside the window's thread
// while nothing changes them.
RepeatedNames FindRepeatedNames(const FilesModel& files);

// Says which rows of other files the pass took out of the list; empty when there were none (a
// second drop of the same files).
QString RepeatedNamesMessage(const RepeatedNames& found);
