#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The file tree the benchmark works on, made once per size and kept for later runs.
//   <base>/N<files>/tree/dNNNNN/fNNNNNNN.dat   100 files a folder, sparse, 0 to 4 MB
//   ... fNNNNNNN.dat.txt                        for every other file: label + two lines, cp1251
//   <base>/N<files>/catalog.ini                 every file's full path, CR LF
//   <base>/N<files>/archive.arc                 files/10 archive entries, four lines each
//   <base>/N<files>/ready                       written last: the tree is complete
// With wide, in <base>/N<files>-wide: every tenth file and archived name holds characters that
// Windows-1251 cannot hold (" é日", so their catalog and archive lines are UTF-8).
// With utf8Descriptions, in <base>/N<files>-utf8: half of the description files are UTF-8 (as a
// Linux editor writes them: half of those with the byte-order mark, LF line ends), the same texts.
struct BenchTree {
    std::string dir;  // <base>/N<files>
    std::string tree; // dir + "/tree"
    std::string catalogFile;
    std::string archiveFile;
    std::size_t files = 0;
    bool reused = false;
};

// Makes the tree (plain POSIX calls, a million files in a minute or two) or reuses a complete
// one made earlier for the same count. Throws std::runtime_error on a system error.
BenchTree MakeBenchTree(const std::string& base, std::size_t files, bool wide = false, bool utf8Descriptions = false);

// Query that is in the description of every file with a description file and in nothing else:
// every other row of the list.
inline constexpr const char* kHalfQueryUtf8 = "описание";

// How many different labels the description files use.
inline constexpr std::size_t kLabelCount = 1000;
