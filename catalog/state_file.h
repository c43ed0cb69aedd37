#pragma once
// The program's own state file, kept beside the catalog and archive files: the Files rows as last
// read from the disk, the Archive rows, the window's place and a few switches. It is a cache and a
// journal, never the truth: a damaged or foreign one is refused whole and costs only speed.
//
// The bytes, all numbers little-endian:
//   "POLOCHNIK-STATE\n"                      16 bytes
//   u32 version                              kStateFileVersion
//   "FLAG" u32 flags                         bit 0 tell removed files, bit 1 ended normally
//   "CATL" 2 x { u64 device, u64 inode, u64 size, i64 mtime ns, i64 ctime ns, u64 checksum }
//                                            the catalog file the rows were read from or written
//                                            to, then the archive file likewise (all 0: none known)
//   "WIND" u8 known, i32 x, y, width, height, u8 maximized,
//          u32 n, n x i32 (Files columns), u32 n, n x i32 (Archive columns)
//   "FILE" u32 n, n x { str path, i64 hundredths of a megabyte, i64 the description file's
//                       stamp (-1 not known), u64 the device it was seen on (0 not known),
//                       u8 unreachable, str label, str description }
//   "ARCH" u32 n, n x { str name, str size text, str description, str label }
//   u64 CRC-64/XZ of every byte before it
// where str is u32 length + that many bytes. Every field is always written and every flag byte is
// 0 or 1, so a file of this version that reads is exactly the bytes its state writes. Files of
// version 2 (rows without the stamp) and 3 (without the device) are read too, what they lack not
// known; only this version is written.
#include "catalog/state.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace catalog {

// The whole file for the state, checksum included.
std::string StateFileBytes(const SessionState& state);

// The same bytes handed on a piece at a time (at most kStatePiece bytes each), so that they can
// go to the file without the whole file in memory. Throws Error before handing on anything when
// a count or a text is too long for its field.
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
    void Head(const SessionHead& head, std::size_t rows);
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
// bytes are not a whole state file of a version read: another program's file, another version, cut
// short, a length or count past the end, a checksum that does not match, bytes after the end.
// Nothing is reserved before its count is checked against the bytes left.
SessionState ParseStateFile(std::string_view bytes, const std::string& shownPath);
// The same, the rows' texts left in the bytes.
SessionStateView ParseStateFileView(std::string_view bytes, const std::string& shownPath);

// The version a state file's bytes say they are of (0 when too short to say).
std::uint32_t StateFileVersion(std::string_view stateFileBytes);

// How many bytes of a file tell whether it can be a state file of a version read here.
inline constexpr std::size_t kStateFileStart = 20;
// Refuses (Error, as ParseStateFile) a file whose first bytes are no state file's of a version
// read here: such a file, however large, is not read any further.
void CheckStateFileStart(std::string_view start, const std::string& shownPath);

// The checksum at the end of a state file's bytes (which ParseStateFile has read).
std::uint64_t StateFileChecksum(std::string_view stateFileBytes);

// CRC-64/XZ (ECMA-182 polynomial, reflected, all ones in and out), the file's checksum: it finds
// every flip of one bit and every burst up to 64 bits.
std::uint64_t StateChecksum(std::string_view bytes);

} // namespace catalog
