#pragma once
// The program's own state file, kept beside the catalog and archive files: the Files rows as last
// read from the disk, the Archive rows, the window's place and a few switches. It is a cache and a
// journal, never the truth: a damaged or foreign one is refused whole and costs only speed.
//
// The bytes, all numbers little-endian:
//   "POLOCHNIK-STATE\n"                      16 bytes
//   u32 version                              kStateFileVersion
//   "FLAG" u32 flags                         bit 0 tell removed files, bit 1 ended normally
//   "CATL" 2 x { u64 device, u64 inode, u64 size, i64 mtime ns, i64 ctime ns }
//                                            the catalog file the rows were read from or written
//                                            to, then the archive file likewise (all 0: none known)
//   "WIND" u8 known, i32 x, y, width, height, u8 maximized,
//          u32 n, n x i32 (Files columns), u32 n, n x i32 (Archive columns)
//   "FILE" u32 n, n x { str path, i64 hundredths of a megabyte, u8 unreachable, str label,
//                       str description }
//   "ARCH" u32 n, n x { str name, str size text, str description, str label }
//   u64 CRC-64/XZ of every byte before it
// where str is u32 length + that many bytes. Every field is always written and every flag byte is
// 0 or 1, so a file that reads is exactly the bytes its state writes.
#include "catalog/entry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace catalog {

inline constexpr std::uint32_t kStateFileVersion = 2;

// One Files row as last read. Texts are catalogue text (codec.h), as the rows hold them.
struct StateRow {
    std::string path; // the full path
    std::int64_t hundredths = 0; // the size as its text shows it
    // Its folder could not be reached when it was last looked for (a disk not plugged in).
    bool unreachable = false;
    std::string label;
    std::string description; // the comma text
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
    bool Known() const { return device != 0 || inode != 0; }
    bool operator==(const FileIdentity&) const = default;
};

struct SessionState {
    // The catalog file these rows stand for: the one they were loaded from, or written to at the
    // normal end.
    FileIdentity catalogFile;
    // The archive file the entries stand for, likewise.
    FileIdentity archiveFile;
    std::vector<StateRow> files;
    std::vector<ArchiveEntry> archive;
    WindowPlace window;
    bool tellRemovedFiles = true;
    bool endedNormally = false;
    bool operator==(const SessionState&) const = default;
};

// The whole file for the state, checksum included.
std::string StateFileBytes(const SessionState& state);

// The same bytes handed on a piece at a time (at most kStatePiece bytes each), so that they can
// go to the file without the whole file in memory. Throws Error before handing on anything when
// a count or a text is too long for its field.
inline constexpr std::size_t kStatePiece = 256 * 1024;
using StateSink = std::function<void(std::string_view piece)>;
void StreamStateFileBytes(const SessionState& state, const StateSink& sink);

// The same bytes made a part at a time, for a state whose rows are gathered piece by piece (a
// million rows are never copied at once): the head (everything but the rows and entries, with
// their counts), then exactly that many rows, then the entries, then Finish. Throws Error when a
// text is too long for its field.
class StateFileStream {
public:
    explicit StateFileStream(StateSink sink);
    ~StateFileStream();
    StateFileStream(const StateFileStream&) = delete;
    StateFileStream& operator=(const StateFileStream&) = delete;
    void Head(const SessionState& head, std::size_t rows);
    void Row(const StateRow& row);
    void Entries(std::size_t entries);
    void Entry(const ArchiveEntry& entry);
    void Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What the file system says of the file at a path: all zero when nothing readable is there.
FileIdentity IdentityOf(const std::string& nativePath);

// The state the bytes hold. Throws Error with a message naming shownPath (Windows-1251) when the
// bytes are not a whole state file of this version: another program's file, another version, cut
// short, a length or count past the end, a checksum that does not match, bytes after the end.
// Nothing is reserved before its count is checked against the bytes left.
SessionState ParseStateFile(std::string_view bytes, const std::string& shownPath);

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
// A change recorded after the state file (or after the last end) marks the run as not ended
// normally; an end record says how it ended.
std::string JournalHead(std::uint64_t stateChecksum);
std::string JournalAppendRows(const std::vector<StateRow>& rows);
std::string JournalChangeRows(std::size_t first, const std::vector<StateRow>& rows);
// newRow: each old row's new place, -1 for a row gone.
std::string JournalMoveRows(bool archive, const std::vector<int>& newRow);
std::string JournalAppendEntries(const std::vector<ArchiveEntry>& entries);
// The run's end: the flags, the catalog file just written and the window's place.
std::string JournalEnd(const SessionState& head);
// The normal end under way: the catalog file about to be written, known by its bytes' checksum,
// so that a kill before the end is recorded still finds the catalog file its own.
std::string JournalEnding(std::uint64_t catalogChecksum, std::uint64_t archiveChecksum);

// The checksum at the end of a state file's bytes (which ParseStateFile has read).
std::uint64_t StateFileChecksum(std::string_view stateFileBytes);

struct JournalReplay {
    std::size_t records = 0;   // applied to the state
    bool otherState = false;   // the journal belongs to another state file: nothing applied
    bool cutShort = false;     // its last record was cut off (a kill while it was written)
    bool damaged = false;      // a record that does not fit the state: it and the rest passed over
    // The last record says a normal end was writing a catalog file of this checksum: a kill
    // came before the end was recorded.
    std::optional<std::uint64_t> endingCatalog, endingArchive;
};
// Applies the journal's whole records, in order, to the state read from the state file whose
// checksum is given; stops at the first record that is cut off, damaged or does not fit.
JournalReplay ReplayJournal(std::string_view journal, std::uint64_t stateChecksum, SessionState& state);

// CRC-64/XZ (ECMA-182 polynomial, reflected, all ones in and out), the file's checksum: it finds
// every flip of one bit and every burst up to 64 bits.
std::uint64_t StateChecksum(std::string_view bytes);

} // namespace catalog
