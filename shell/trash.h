#pragma once
#include <cstdint>
#include <string>

// The desktop's trash, as its file managers use it (GIO), and the way back out of it for a file
// this program has just put there.
namespace shell {

// Sends what is at the native path (a link itself, not what it names) to the trash: empty when
// done, otherwise the Russian reason (Windows-1251), said of a file that a new one would replace
// or, with replaced false, of the file itself.
std::string MoveToTrash(const std::string& nativePath, bool replaced = true);

// Brings the file that was at nativePath, known by its device and inode, back from the trash to
// that path (never over anything there now) and drops its trash record: true when it is back.
bool RestoreFromTrash(const std::string& nativePath, std::uint64_t device, std::uint64_t inode);

} // namespace shell
