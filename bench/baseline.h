#pragma once
#include <cstddef>
#include <string>

// What the work of the program costs at the least: plain single-threaded loops of system calls
// over the same files, in the same process state (warm cache).

struct BaselineCount {
    std::size_t files = 0;         // files looked up (stat)
    std::size_t descriptions = 0;  // description files read
    std::size_t bytes = 0;         // description bytes read
};

// Start-up's floor: reads the catalog file and the archive file whole, then for every path of
// the catalog file looks up its size (stat) and reads path + ".txt" whole (open/read/close; a
// missing one is a failed open, as for the program).
BaselineCount ReadCatalogBaseline(const std::string& catalogFile, const std::string& archiveFile);

// The adding passes' floor: walks the folder with opendir/readdir (unsorted; the program sorts
// each folder, the floor need not), and for every file not ending in ".txt" does what
// ReadCatalogBaseline does for a path.
BaselineCount WalkBaseline(const std::string& folder);

// Closing's floor: for each file, writes its bytes with one write() to a temporary file in the
// given folder, fsyncs it, closes it and renames it over a file there, as the program's safe
// replace does (it fsyncs before the rename too); the state file's bytes too when given, as the
// program writes its state file at the end as well. Returns false on a system error.
bool WriteBaseline(const std::string& folder, const std::string& catalogBytes, const std::string& archiveBytes,
                   const std::string& stateBytes = {});

// A whole file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
