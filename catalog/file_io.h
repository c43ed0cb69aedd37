#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The program's one place for the file system's work on single files: what is at a path, reading
// a whole file, replacing a file's content. Plain POSIX calls, no messages: the callers turn the
// error numbers into the program's texts. Paths are in the file system's own encoding.
namespace catalog {

enum class FileKind { None, Regular, Folder, Other };

struct FileStatus {
    FileKind kind = FileKind::None;
    std::uint64_t size = 0; // bytes, for a regular file
    std::uint64_t device = 0, inode = 0; // who it is: the same folder met again by a link
};

// What is at the path, a link counting as what it names (a dangling link or a loop is None).
FileStatus StatusOf(const std::string& nativePath);
// The same, but the device is that of the path's own entry (the file system of its folder, also
// where the path is a link to a file elsewhere): one look for a plain file, two for a link.
FileStatus StatusInFolderOf(const std::string& nativePath);

// True when anything at all is at the path, a link that leads nowhere included.
bool Occupied(const std::string& nativePath);

// Whether a file system (statfs's type) lies on this machine's own disks or memory and keeps
// its files' times and sizes itself: ext2/3/4, XFS, btrfs, tmpfs, F2FS, ZFS, and overlayfs over
// such. Not a FAT disk, nor a network or FUSE file system (cached times and sizes, the server's
// clock).
bool IsLocalFileSystem(unsigned long type);

// Renames what is at one path to another in the same file system, never replacing what is at
// the new path (a plain rename on Linux silently would): 0 when done, otherwise the error number
// (EEXIST when anything is there already), and then nothing has changed.
int RenameNoReplace(const std::string& fromNative, const std::string& toNative);
// The same by a hard link and the removal of the old name, for file systems whose rename knows
// no "never replace"; fails on those that have no hard links either.
int RenameByLink(const std::string& fromNative, const std::string& toNative);

// A symbolic link that another user made in a folder others may write. Such a link is never
// followed, to read or to write: the kernel's protected_symlinks rule, widened from sticky
// world-writable folders to every folder its group or everyone may write. A link is followed
// when its owner is the one following it, root or the folder's owner, or when no one else may
// write its folder.
struct ForeignLink {
    std::string link;   // the link's own path
    std::string target; // what it holds, as it holds it
};

// The first bytes of the regular file at the path (fewer when it is shorter): 0 or the error.
int ReadFileStart(const std::string& nativePath, std::size_t n, std::string& bytes);

// What the symbolic link at the path holds; nothing when the path is no link (or is not there).
std::optional<std::string> SymlinkAt(const std::string& nativePath);

// The link at the path (or further along its chain of links) that is another user's and not to be
// followed; nothing when the path may be followed to its end.
std::optional<ForeignLink> ForeignLinkAt(const std::string& nativePath);

// Reads the whole regular file at the path into bytes: one open, one fstat and the reads. Gives 0,
// or the error: ENOENT or ENOTDIR when nothing is there, EISDIR for a folder, ENODEV for any
// other kind (a FIFO is never waited on), EACCES for a link not followed (then foreign, when
// given, names it), otherwise the open's or the read's own error. An old content kept aside by
// an in-place rewrite that never finished (WriteWholeFile) is put back first, and read.
int ReadWholeFile(const std::string& nativePath, std::string& bytes, std::optional<ForeignLink>* foreign = nullptr,
                  std::int64_t* stamp = nullptr);

// A file's stamp: its change time in nanoseconds, which every write, rename or change of its
// owner or bits moves on and nobody can set back, on a file system that keeps change times of its
// own (not FAT, nor a network or FUSE one: there no stamp is taken and every file is read). Two
// readings of the same stamp are the same bytes, as long as the stamp was taken when it was older
// than kStampSettledNs (a clock's tick may be coarse), no link was followed, and the file had one
// name and was this user's (others may be rewritten in place). kNoFile: nothing was there;
// kNoStamp: not known, the file is to be read.
inline constexpr std::int64_t kNoFile = 0, kNoStamp = -1;
inline constexpr std::int64_t kStampSettledNs = 3'000'000'000;
// Tests take stamps of files just made: how old a stamp must be, in place of kStampSettledNs.
void SetStampSettledForTest(std::int64_t ns);
// Whether the path still holds what had this stamp (kNoFile: still nothing there), looked at
// without following a link.
bool StampStands(const std::string& nativePath, std::int64_t stamp);

// A whole file's bytes, the memory for them not filled before they are read into it: the program's
// state file of a million rows is read at every start.
class FileBytes {
public:
    FileBytes() = default;
    ~FileBytes() { Clear(); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::string_view View() const { return {data_, size_}; }
    void Clear();

private:
    friend int ReadWholeFile(const std::string& nativePath, FileBytes& bytes);
    char* data_ = nullptr;
    std::size_t size_ = 0, room_ = 0;
};
// The same reading as above, for a file the program made itself: no old content is looked for.
int ReadWholeFile(const std::string& nativePath, FileBytes& bytes);

// The steps at which a test may change the disk between a check and what it guards.
enum class FileIoStep {
    Looked,    // Occupied has just answered for the path
    Temporary, // a writer picked this name for its temporary file and is about to create it
    Rename,    // a rename to this path is about to happen (a write's last step, RenameNoReplace)
    // An in-place rewrite, in order (the path is the old content's copy for KeepOld and DropOld):
    KeepOld,   // the copy of the old content has just been created, still empty
    InPlace,   // the copy is on the disk; the file's own bytes are about to be overwritten
    Truncate,  // the new bytes are written over the old ones; the old tail is about to go
    DropOld,   // the file's new content is on the disk; the copy is about to be removed
};
// For tests only: called at each of the steps above with the path concerned; empty by default.
// Set it while no other thread works on files.
void SetFileIoHook(std::function<void(FileIoStep, const std::string&)> hook);

struct WriteOutcome {
    enum class Step { Done, Create, Write };
    Step failed = Step::Done; // Create: nothing was written; Write: the old content is kept
    int error = 0;
    bool inPlace = false; // the file's own content was replaced
    std::optional<ForeignLink> foreignLink; // the link not followed (Create, EACCES)
};

// The hidden name beside a file under which an in-place rewrite keeps the file's old content
// until the new one is on the disk.
std::string OldContentPath(const std::string& nativePath);

// Gives the file at the path the bytes, so that a failure at any point leaves the old content
// whole: the bytes go to a new file of a unique name in the same folder (created exclusively,
// never through a link), flushed to the disk and renamed over the old one, which keeps its
// owner, group and permission bits. A link is written through to the file it names, unless it is
// a ForeignLink (then nothing is written). Where the owner or group cannot be kept, or the file
// has more than one hard link, the content is replaced in place instead: the old content is
// first copied to OldContentPath and flushed, and that copy is removed only once the new content
// is on the disk, so that a kill at any moment leaves the old content or the new one whole (the
// next ReadWholeFile puts the old one back). Room for the new bytes is taken first, so a full
// disk or a size limit still changes nothing. A folder that takes no new file takes no copy
// either: the write is refused there, and the file keeps its content.
// With onlyReplacing, the write replaces nothing but the file the caller saw there (its device
// and inode), and creates the file only when the caller saw none; anything else found there,
// also at the very moment of the rename, fails the write with EEXIST at Step::Create.
WriteOutcome WriteWholeFile(const std::string& nativePath, std::string_view bytes,
                            const std::optional<FileStatus>& onlyReplacing = std::nullopt);

// Adds the bytes at the end of the file at the path, which must be the very file the caller made
// (its device and inode as given; a link is never followed), and flushes them to the disk: 0 when
// done, otherwise the error number (ESTALE when another file is there now). A failure may leave
// part of the bytes written.
int AppendToFile(const std::string& nativePath, std::string_view bytes, std::uint64_t device, std::uint64_t inode);

} // namespace catalog
