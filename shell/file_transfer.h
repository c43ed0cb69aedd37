#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace shell {

// What became of one file of a transfer.
struct TransferOutcome {
    enum class State {
        Arrived,   // it is at the destination (or was there already: its own folder)
        Failed,    // it is where it was; reason says why
        Cancelled, // the user stopped the transfer before it arrived; it is where it was
    };
    State state = State::Cancelled;
    // Windows-1251, Russian: why it failed; for a file that arrived by a move, why its source
    // could not be deleted. Empty otherwise.
    std::string reason;
};

// A file and the files that travel with it (its description file), as Windows-1251 full paths.
// They arrive together or not at all: a group that cannot be sent whole leaves its sources as
// they were.
using TransferGroup = std::vector<std::string>;

// Copies or moves files into one folder in one operation, on GIO, as the desktop's file managers
// do: a file of the same name at the destination is replaced after it has gone to the desktop's
// trash (where the trash cannot take it, it stays and the new file does not arrive); a new file
// appears under its name only when complete; a move within one file system is a rename, across
// file systems a copy whose source is deleted once the copy is complete and flushed;
// modification times are kept. A file is never copied onto itself.
class FileTransfer {
public:
    enum class Mode { Copy, Move };

    // Called as the transfer goes on: the file being sent (Windows-1251), bytes sent of all.
    std::function<void(const std::string& file, std::uint64_t done, std::uint64_t total)> onProgress;
    // Asked as the transfer goes on; true stops it: the file being sent does not arrive, nor
    // does any after it.
    std::function<bool()> stopRequested;

    // Sends the groups into folder (Windows-1251, ending in '/'), in the order given. One
    // outcome per path, in the shape of groups.
    std::vector<std::vector<TransferOutcome>> Run(Mode mode, const std::vector<TransferGroup>& groups,
                                                  const std::string& folder);

private:
    struct Sent;
    bool Stop();
    void Progress(const std::string& file, std::uint64_t done);
    std::vector<TransferOutcome> SendGroup(Mode mode, const TransferGroup& group, const std::string& folder);
    // Each sends the files of one group whole or not at all; on failure they name the file
    // that failed and why (no reason: the user stopped it).
    bool CopyGroup(const std::vector<Sent*>& files, bool move, std::string& reason, Sent*& failed);
    bool RenameGroup(const std::vector<Sent*>& files, std::string& reason, Sent*& failed, bool& crossDevice);
    bool Trash(Sent& file, std::string& reason);

    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    bool stopped_ = false;
};

} // namespace shell
