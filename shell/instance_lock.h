#pragma once
#include <functional>
#include <string>
#include <vector>

namespace shell {

// The program file held locked while a copy of the program runs from it, and so are the files
// it will write at the end (the catalog and archive files), as they resolve: a second copy of
// the same program file, or another program file whose catalog or archive file is a link to
// (or the same file as) this one's, would read and write the same files, and the one that
// closes last would silently drop what the other changed. The locks go with the process, also
// when it is killed.
//
// "The same program file" is the same path, as each path keeps its own catalogue beside it (and
// the hand-over's bus name is the path's): a hard link of the program file in another folder
// shares the program file's lock with it, so a copy found holding it from another path is let be.
class InstanceLock {
public:
    // The program file a running process was started from (its /proc/PID/exe); empty when it
    // cannot be told. Tests stand in for it, their copies all being one process.
    using ProgramOf = std::function<std::string(long pid)>;

    // files: followed through links to the file they name. A file not there yet is made, empty,
    // to hold the lock, and removed at the end if it is still that empty file (nothing was
    // saved to it). Only regular files are locked: a FIFO or a device is never opened to wait,
    // and is left to the load to refuse.
    explicit InstanceLock(const std::string& nativeProgramPath, const std::vector<std::string>& nativeFiles = {},
                          ProgramOf programOf = {});
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another copy holds the program file or one of the files; nothing is held then.
    // A file that cannot be locked at all (a folder we may not write, a file system without
    // locks) does not stop the program.
    bool Held() const { return busy_ == kNone; }
    // Which one another copy holds: -1 for the program file, otherwise the index into files.
    int Busy() const { return busy_; }
    // The path the busy file resolves to (empty for the program file).
    const std::string& BusyPath() const { return busyPath_; }
    // The program file the copy holding it runs from, resolved; empty when it cannot be told.
    const std::string& HolderProgram() const { return holderProgram_; }

private:
    static constexpr int kNone = -2;
    struct Lock {
        int fd = -1;
        bool made = false; // made empty by us
        std::string resolved;
    };
    void Release();
    // The program file of the process holding the lock on this open file; empty when unknown.
    std::string Holder(int fd) const;

    ProgramOf programOf_;
    std::vector<Lock> held_;
    int busy_ = kNone;
    std::string busyPath_, holderProgram_;
};

} // namespace shell
