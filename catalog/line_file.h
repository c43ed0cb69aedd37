#pragma once
#include "catalog/file_io.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace catalog {

// Lines of a text: CR LF, a lone CR or a lone LF ends a line; a NUL ends the text; a break at
// the very end starts no further line.
std::vector<std::string> SplitLines(std::string_view bytes);

// The lines, each followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

// True when a regular file (or a link to one) is at the path. FIFOs, sockets, devices and
// folders are not files to us: opening a FIFO would hang.
// (Both through StatusOf in file_io.h, the one place that asks the file system.)
bool IsRegularFile(const std::string& nativePath);

// True when anything at all is at the path (a dangling link counts as nothing).
bool Exists(const std::string& nativePath);

// The lines of the file; throws Error "Cannot open file "%s". %s" when it cannot be read, and
// one naming the link and its target for another user's link not followed (file_io.h).
// shownPath is the Windows-1251 form of the path for that message.
// checksum, when given, takes the CRC-64/XZ of the file's bytes (state_file.h's StateChecksum).
std::vector<std::string> LoadFromFile(const std::string& nativePath, std::string_view shownPath = {},
                                      std::uint64_t* checksum = nullptr);

// Replaces the file with the lines, each followed by CR LF, by WriteWholeFile (file_io.h): a
// failed write leaves the old file whole, and its owner, group and permission bits are kept.
// Throws Error "Cannot create file "%s". %s" or "Stream write error in file "%s". %s", or one
// naming the link and its target for another user's link not followed (file_io.h).
void SaveToFile(const std::string& nativePath, const std::vector<std::string>& lines,
                std::string_view shownPath = {});

// The same for bytes already joined; with onlyReplacing, nothing but the file the caller saw
// there is replaced (WriteWholeFile), and "File exists" is the reason given otherwise.
void ReplaceFile(const std::string& nativePath, std::string_view bytes, std::string_view shownPath = {},
                 const std::optional<FileStatus>& onlyReplacing = std::nullopt);

// ReplaceFile for a file of the program's own (its state file and journal), which is never written
// through a symbolic link at its path: such a link, whoever made it, is left as it is and the
// write refused (Error naming the link and what it points to).
void ReplaceOwnFile(const std::string& nativePath, std::string_view bytes, std::string_view shownPath = {});
// The message for a file of the program's own found to be a symbolic link (reading or writing).
std::string OwnFileIsALinkMessage(std::string_view shownPath, std::string_view target, bool writing);

// Why another user's link (file_io.h) is not followed to send what it names, as a reason beside
// its path.
std::string ForeignLinkReason(const ForeignLink& link);

// The system's text for an error number, as Windows-1251, without trailing blanks, breaks
// and full stops.
std::string SystemErrorText(int errorNumber);

} // namespace catalog
