#pragma once
// What sending a set of groups (file_transfer.cpp) and sending one group (group_send.cpp) both
// use; no one else includes this.
#include <QString>

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace shell::transfer_parts {

std::string Cp1251(const QString& text);
inline std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
inline bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
// The entry at a path itself (a link is not followed) and the mount it belongs to (0 where the
// kernel does not say): 0 or the error number. One call gives what a move's checks need of it.
int LookAtEntry(const std::string& nativePath, struct stat& st, std::uint64_t& mount);
std::string GoneReason();
// The folder at path is no longer the one of that device and inode (renamed, removed, replaced).
bool FolderChanged(const std::string& nativePath, std::uint64_t device, std::uint64_t inode);
std::string FolderPart(const std::string& path);

} // namespace shell::transfer_parts
