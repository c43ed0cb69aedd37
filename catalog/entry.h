#pragma once
#include <string>

namespace catalog {

// One row of the Files list. All texts are Windows-1251.
struct CatalogEntry {
    std::string name;     // after the last '/'
    std::string sizeText; // fixed when the entry is made
    std::string folder;   // up to and including the last '/'
    std::string description;
    std::string label;

    std::string FullPath() const { return folder + name; }
};

// One row of the Archive list: what the file was, not where it lay.
struct ArchiveEntry {
    std::string name;
    std::string sizeText;
    std::string description;
    std::string label;
    bool operator==(const ArchiveEntry&) const = default;
};

} // namespace catalog
