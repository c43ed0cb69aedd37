#pragma once
#include "catalog/state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace catalog {

// The journal beside the state file: the changes made since that file was written, appended a
// moment after each, so that a run ended by a kill loses at most that moment without a million
// rows being written for every change. Its bytes, numbers little-endian as above:
//   "POLOCHNIK-JOURN\n"                      16 bytes
//   u32 version                              kStateFileVersion
//   u64 the state file's checksum            the journal holds changes to that file's state only
//   records, each: u32 n, n bytes { u8 kind, what the kind holds }, u64 CRC-64/XZ of the n bytes
// where the kinds are
//   1 Files rows appended       u32 count, count x row as in "FILE"
//   2 Files rows changed        u32 first, u32 count, count x row
//   3 Files rows removed or moved, 4 Archive entries removed or moved:
//                               u32 old count, u32 new count, u8 form, then for form 0 (rows
//                               removed, the rest in order) u32 runs, runs x { u32 first, u32
//                               count }; for form 1 old count x i32 (each row's new place, -1 gone)
//   5 Archive entries appended  u32 count, count x entry as in "ARCH"
//   6 The run ended             "FLAG", "CATL" and "WIND" as in the state file, replacing its own
//   7 The run is ending         u64 CRC-64/XZ of the catalog file it is about to write, u64 of the
//                               archive file's (a file not to be written: its identity stands)
//   8 Files about to move       u8 flags (1: their rows go to the Archive list once arrived, 2: the
//                               sources stay, a copy; 4: all into one folder), then with 4 the
//                               folder and u32 count, count x old path (the new path: the folder
//                               and the old name), without it u32 count, count x { old path, new
//                               path }: written before the disk moves them, so that a kill before
//                               the rows follow still finds each file where the disk says it went
//   9 Those files' rows follow  nothing more: the records before it carry the rows' changes
// A change recorded after the state file (or after the last end) marks the run as not ended
// normally; an end record says how it ended.
std::string JournalHead(std::uint64_t stateChecksum);
std::string JournalAppendRows(const std::vector<StateRow>& rows);
std::string JournalChangeRows(std::size_t first, const std::vector<StateRow>& rows);
// newRow: each old row's new place, -1 for a row gone.
std::string JournalMoveRows(bool archive, const std::vector<int>& newRow);
std::string JournalAppendEntries(const std::vector<ArchiveEntry>& entries);
// The run's end: the flags, the catalog file just written and the window's place.
std::string JournalEnd(const SessionHead& head);
// The normal end under way: the catalog file about to be written, known by its bytes' checksum,
// so that a kill before the end is recorded still finds the catalog file its own.
std::string JournalEnding(std::uint64_t catalogChecksum, std::uint64_t archiveChecksum);
// Files the program is about to rename, move or copy (each old path with its new one; texts as
// the rows hold them), and whether their rows then go to the Archive list.
struct FilesMoving {
    bool toArchive = false;
    bool copy = false; // the sources stay where they are
    std::vector<std::pair<std::string, std::string>> paths;
    // The Archive list's length when they began: entries after it came from this move.
    std::size_t archiveBefore = 0;
    bool operator==(const FilesMoving&) const = default;
};
std::string JournalFilesMoving(const FilesMoving& moving);
// Files sent into one folder (ending in '/') under their own names: each group's first path is
// a file's old path (its description goes along with it).
std::string JournalFilesSent(bool toArchive, bool copy, const std::string& folder,
                             const std::vector<std::vector<std::string>>& groups);
// The rows have followed what the files moving last did: their records came before this one.
std::string JournalFilesMoved();

struct JournalReplay {
    std::size_t records = 0;   // applied to the state
    bool otherState = false;   // the journal belongs to another state file: nothing applied
    bool cutShort = false;     // its last record was cut off (a kill while it was written)
    bool damaged = false;      // a record that does not fit the state: it and the rest passed over
    // The last record says a normal end was writing a catalog file of this checksum: a kill
    // came before the end was recorded.
    std::optional<std::uint64_t> endingCatalog, endingArchive;
    // Files a killed run had begun to move whose rows may not have followed yet: the disk tells
    // where each one is.
    std::vector<FilesMoving> moving;
};
// Applies the journal's whole records, in order, to the state read from the state file whose
// checksum is given; stops at the first record that is cut off, damaged or does not fit.
JournalReplay ReplayJournal(std::string_view journal, std::uint64_t stateChecksum, SessionState& state);
// The same for rows read as views: the rows the journal adds point into its bytes.
JournalReplay ReplayJournal(std::string_view journal, std::uint64_t stateChecksum, SessionStateView& state);

} // namespace catalog
