#pragma once
// What the program's state file holds (state_file.h) and its journal changes (state_journal.h).
#include "catalog/entry.h"
#include "catalog/large_pages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace catalog {

inline constexpr std::uint32_t kStateFileVersion = 4;
// Files of this version on are read too (version 2: rows without the description file's stamp;
// version 3: without the file system the file was seen on).
inline constexpr std::uint32_t kOldestStateFileVersion = 2;

// One Files row as last read. Texts are catalogue text (codec.h), as the rows hold them.
struct StateRow {
    std::string path; // the full path
    std::int64_t hundredths = 0; // the size as its text shows it
    // The description file's stamp (file_io.h) when its texts were read: a check that finds the
    // same stamp need not read them again. -1: not known.
    std::int64_t textsStamp = -1;
    // Its folder could not be reached when it was last looked for (a disk not plugged in).
    bool unreachable = false;
    std::string label;
    std::string description; // the comma text
    // The file system (device number) its file was last seen on; 0: not known. A file missing
    // from a folder on another one (a disk taken away, its mount point left empty) is not gone.
    std::uint64_t device = 0;
    bool operator==(const StateRow&) const = default;
};

struct WindowPlace {
    bool known = false;
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    std::vector<int> filesColumns, archiveColumns;
    bool operator==(const WindowPlace&) const = default;
};

// Which file, and which version of it: equal only for the same bytes as far as the file system
// tells (a rewrite, even of the same size, changes the change time).
struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtimeNs = 0, ctimeNs = 0;
    // The CRC-64/XZ of its bytes where known (0: not known): the same bytes under another inode
    // (a copied folder, a file system without lasting inode numbers) are still this file.
    std::uint64_t checksum = 0;
    bool Known() const { return device != 0 || inode != 0; }
    // The same file in the same version, as the file system tells (the checksum aside).
    bool SameAs(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
    }
    bool operator==(const FileIdentity&) const = default;
};

// Everything but the lists: the state file's head, and what a journal's end record replaces.
struct SessionHead {
    // The catalog file these rows stand for: the one they were loaded from, or written to at the
    // normal end.
    FileIdentity catalogFile;
    // The archive file the entries stand for, likewise.
    FileIdentity archiveFile;
    WindowPlace window;
    bool tellRemovedFiles = true;
    bool endedNormally = false;
    bool operator==(const SessionHead&) const = default;
};

// One Files row as its bytes hold it: the texts point into the bytes read, which must outlive it.
// A start reads a million rows this way without making a string for any of them.
struct StateRowView {
    std::string_view path;
    std::int64_t hundredths = 0;
    std::int64_t textsStamp = -1;
    bool unreachable = false;
    std::string_view label;
    std::string_view description;
    std::uint64_t device = 0;
    bool operator==(const StateRowView&) const = default;
};

template <class Row, class Files = std::vector<Row>>
struct BasicSessionState : SessionHead {
    Files files;
    std::vector<ArchiveEntry> archive;
    bool operator==(const BasicSessionState&) const = default;
};
using SessionState = BasicSessionState<StateRow>;
using SessionStateView = BasicSessionState<StateRowView, std::vector<StateRowView, LargePageAllocator<StateRowView>>>;

// The file's bytes are handed on in pieces of at most this many bytes.
inline constexpr std::size_t kStatePiece = 256 * 1024;
using StateSink = std::function<void(std::string_view piece)>;

} // namespace catalog
