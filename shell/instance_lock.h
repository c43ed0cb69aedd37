#pragma once
#include <string>
#include <vector>

namespace shell {

// The program file held locked while a copy of the program runs from it, and so are the files
// it will write at the end (the catalog and archive files), as they resolve: a second copy of
// the same program file, or another program file whose catalog or archive file is a link to
// (or the same file as) this one's, would read and write the same files, and the one that
// closes last would silently drop what the other changed. The locks go with the process, also
// when it is killed.
class InstanceLock {
public:
    // files: followed through links to the file they name. A file not there yet is made, empty,
    // to hold the lock, and removed at the end if it is still that empty file (nothing was
    // saved to it).
    explicit InstanceLock(const std::string& nativeProgramPath, const std::vector<std::string>& nativeFiles = {});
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

private:
    static constexpr int kNone = -2;
    struct Lock {
        int fd = -1;
        bool made = false; // made empty by us
        std::string resolved;
    };
    void Release();

    std::vector<Lock> held_;
    int busy_ = kNone;
    std::string busyPath_;
};

} // namespace shell
