#pragma once
#include <string>

namespace shell {

// The program file held locked while a copy of the program runs from it. A second copy of the
// same program file would read and write the same catalog and archive files, and the one that
// closes last would silently drop what the other changed. The lock goes with the process, also
// when it is killed.
class InstanceLock {
public:
    explicit InstanceLock(const std::string& nativeProgramPath);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another copy runs from the same program file. A file that cannot be locked at
    // all does not stop the program.
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = true;
};

} // namespace shell
