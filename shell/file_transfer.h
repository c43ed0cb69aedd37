#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shell/folder_names.h"
#include "shell/group_placement.h"
#include "shell/transfer_temp.h"

#include <sys/stat.h>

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
// they were, and the destination as it was.
using TransferGroup = std::vector<std::string>;

// Copies or moves files into one folder in one operation, as the desktop's file managers do:
// a file of the same name at the destination is replaced after it has gone to the desktop's
// trash, together with its description file (where the trash cannot take them, they stay and the
// new group does not arrive); a new file appears under its name only when complete and on the
// disk; a move within one file system keeps the file itself (a new name for it, then the old
// name goes), across file systems it is a copy whose source is deleted once the copy is on the
// disk; modification times are kept. A link among the sources is sent as the file it names, and
// a move removes the link and leaves that file where it is. A file already at its destination
// (its own folder, or a path that leads to the same file) is left alone. Of several files of
// one name the first is sent, the later ones are not: a send never replaces what it brought,
// and a file already at its destination counts as brought from the start. One file met under two
// paths (a linked folder) is sent once, and the second path shares its outcome. A move removes a
// source only when it is still the file that was sent; the program's own files are never sent.
// Nothing waits on a lock another program holds. Run is meant for a thread beside the window's:
// the callbacks come on that thread.
class FileTransfer {
public:
    enum class Mode { Copy, Move };

    FileTransfer() = default;
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;
    ~FileTransfer()
    {
        if (removing_.joinable()) removing_.join();
    }

    // The running program's file (native): it, its catalog and archive files (".ini", ".arc",
    // wherever they lead) and every file beside it whose name begins with its name and a dot are
    // the program's own, and are refused. Empty: none.
    std::string programFile;

    // Called as the transfer goes on: the file being sent (Windows-1251), bytes sent of all.
    std::function<void(const std::string& file, std::uint64_t done, std::uint64_t total)> onProgress;
    // Asked as the transfer goes on; true stops it: the file being sent does not arrive, nor
    // does any after it.
    std::function<bool()> stopRequested;

    // Sends the groups into folder (Windows-1251, ending in '/'), in the order given. One
    // outcome per path, in the shape of groups. First removes what interrupted sends left in
    // the folder.
    std::vector<std::vector<TransferOutcome>> Run(Mode mode, const std::vector<TransferGroup>& groups,
                                                  const std::string& folder);

    // After Run: the destination folder was renamed or removed while the files were on their
    // way; those not sent by then were not sent.
    bool DestinationGone() const { return destinationGone_; }
    // After Run: what interrupted sends left in the folder and could not be removed: the path
    // (Windows-1251, for messages) and why.
    const std::vector<std::pair<std::string, std::string>>& StaleLeft() const { return staleLeft_; }

private:
    // A source as the first look at all of them found it.
    struct Seen {
        int error = 0; // of the first look; the file is not looked at again when it was not there
        std::uint64_t device = 0, inode = 0, size = 0;
        std::uint64_t mount = 0; // 0: not known
        std::uint32_t mode = 0, owner = 0; // what the path names (links followed)
        bool link = false;
        bool oneName = false;
    };

    struct File {
        std::string source; // Windows-1251
        std::string nativeSource;
        std::string nativeTarget;
        struct stat named {}; // what the source names, links followed
        struct stat entry {}; // the source's own entry (a link itself), as checked
        struct stat copied {}; // the source as it was copied
        bool isLink = false;
        bool inPlace = false;
        bool replaces = false;
        // Copy and Link stage the file under a temporary name first; Named gave it its new name
        // straight away (a second name of the same file); Rename takes the source's own entry.
        enum class How { Copy, Link, Named, Rename } how = How::Copy;
        TransferTemp temp;
        std::string note; // for an arrived file: what went wrong after
    };

    // A group as its checks and its staging left it, for the sending thread to place.
    struct Prepared {
        std::vector<File> files;
        std::size_t failed = 0; // the file that failed, or files.size()
        std::string reason;     // why; empty when the user stopped the transfer
        Placement oldDescription; // a description at the target that goes with the file it replaces
        bool anyToSend = false;
        bool direct = false;     // a move to be given its new names at once, not staged
        bool quick = false;      // its files as the first look found them, not looked at again
        bool staged = false;     // its files were staged (or their staging failed)
        bool folderGone = false; // a check found the destination gone
        std::uint64_t bytes = 0; // staged so far
        void Fail(std::size_t i, std::string why)
        {
            failed = i;
            reason = std::move(why);
        }
    };

    // What checking and staging a group needs of the thread doing it.
    struct Lane {
        std::function<bool()> stop; // the user asked to stop
        // The file being staged, and the group's bytes staged so far.
        std::function<void(const std::string& file, std::uint64_t bytes)> progress;
        struct {
            bool known = false;
            std::string path;
            int error = 0;
            struct statx parent;
            std::size_t batch = 0; // of removals, when it was asked
        } removalFolder; // the last source folder a move asked about
    };

    struct Source {
        std::size_t index; // in its group
        std::string nativePath;
        struct stat sent; // as it was sent
        bool contentToo;  // a copy: its content must be unchanged too
    };
    struct Removal { // a moved group whose sources are still to go
        std::size_t group;
        std::vector<Source> sources;
    };
    struct Note { // why a source stayed
        std::size_t group, index;
        std::string text;
    };
    // Removes the sources of a batch after one flush of the folder, each only while it is still
    // the file that was sent. gone: the folder was not the one it was, and nothing was removed.
    static std::vector<Note> RemoveBatch(const std::vector<Removal>& batch, const std::string& nativeFolder,
                                         std::uint64_t device, std::uint64_t inode, bool& gone);
    // The pending sources go: beside this thread (aside), or here. Either way the batch before
    // is finished first.
    void RemoveSources(std::vector<std::vector<TransferOutcome>>& outcomes, bool aside);
    void FinishRemovals(std::vector<std::vector<TransferOutcome>>& outcomes);
    using Id = std::pair<std::uint64_t, std::uint64_t>; // device, inode
    bool Stop();
    void Progress(const std::string& file, std::uint64_t done);
    bool FolderGoneNow();
    void LearnOwnFiles();
    bool IsOwnFile(const std::string& nativeSource, const struct stat& named) const;
    // The destination is not the folder it was (renamed or removed): asks, and remembers nothing.
    bool FolderIsGone() const;
    // The group fails at file i for error, or because the destination has gone, if it has.
    void FailWith(Prepared& p, std::size_t i, int error) const;
    // Whether the file at a target is one this send brought or found in place, by name or (for
    // another spelling on a file system blind to letter case) by device and inode.
    bool Brought(const std::string& nativeTarget) const;
    static std::size_t NameKey(const std::string& nativeTarget);
    static std::string BroughtReason();
    static std::string DescriptionInTheWay(const std::string& source);
    // Whether a move can take the name away from its old folder once the file has arrived: 0, or
    // the error the removal would meet (a folder the user may not change, a read-only disk, a
    // sticky folder of another user, a name that is a mount point). entry and mount: the
    // source's own entry as just looked at.
    int RemovalBlocked(Lane& lane, const std::string& nativeSource, const struct stat& entry,
                       std::uint64_t mount) const;
    // Whether a source that is no link and has one name may still be the file at its target: its
    // folder is the destination (through a link or not), or it is mounted at its own name. mount:
    // the source's own, 0 when unknown.
    bool MayBeAtTarget(const std::string& nativeSource, std::uint64_t mount);
    bool InDestinationFolder(const std::string& nativeSource) const;
    // A move's group each under its new name at once, a second name of the same file where the
    // destination's file system allows: Done; Staged where it does not, or (quick) where a name
    // met something, nothing changed; Failed with failed and reason set (reason empty: stopped),
    // every name given taken back.
    enum class Named { Done, Staged, Failed };
    Named NameInPlace(std::vector<File>& files, std::size_t& failed, std::string& reason, bool quick);
    // After a file took its new name (name, in the destination): whether what has it is the file
    // meant, in the folder the user picked. If not, the name is given back while it is still a
    // name of what has the old one; note says what stayed where, gone whether the folder is no
    // longer the one picked.
    bool HasItsNewName(File& f, const std::string& name, std::string& note, bool& gone);

    // A group is sent in three steps: its checks and its staging, which may run on a thread
    // beside the sending one, a few groups ahead (Ahead), and its placing, on the sending thread
    // in the groups' order.
    struct Ahead;
    // quick: a move within the destination's disk may take its files as the first look found
    // them, and be checked in full only where the new names meet something.
    void Check(Mode mode, const TransferGroup& group, const std::vector<Seen>& seen, const std::string& folder,
               Prepared& p, Lane& lane, bool quick = true) const;
    static void AsSeen(const Seen& seen, struct stat& st);
    bool CheckQuickly(const TransferGroup& group, const std::vector<Seen>& seen, const std::string& folder,
                      Prepared& p, Lane& lane) const;
    void Stage(Mode mode, Prepared& p, Lane& lane);
    std::vector<TransferOutcome> Finish(Mode mode, const TransferGroup& group, const std::vector<Seen>& seen,
                                        const std::string& folder, Prepared& p, std::size_t groupIndex,
                                        Lane& lane);

    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    bool stopped_ = false;
    bool destinationGone_ = false;
    bool anySent_ = false;
    std::vector<Removal> pending_;
    std::chrono::steady_clock::time_point pendingSince_;
    std::thread removing_; // the batch being removed beside the sending thread
    std::vector<Note> removingNotes_;
    std::atomic<std::size_t> removalBatches_{0}; // begun: each makes the folders' rules be asked again
    bool removingGone_ = false;
    std::string nativeFolder_;
    std::uint64_t folderDevice_ = 0, folderInode_ = 0;
    int folderFd_ = -1; // the destination, open for the temporaries' names while Run runs
    // Its names, where following them spares each file a look at names that are not there.
    mutable FolderNames destinationNames_;
    uid_t euid_ = 0;
    struct SourceFolder {
        bool isDestination = false;
        std::uint64_t mount = 0; // 0: not known
    };
    std::unordered_map<std::string, SourceFolder> sourceFolders_; // of the first look, by path
    std::mutex noKernelCopyLock_;
    std::vector<std::uint64_t> noKernelCopyFrom_; // devices the kernel would not copy from into the folder
    std::vector<std::pair<std::uint64_t, bool>> sizeIsFinalOn_; // devices, and whether they are local
    std::set<Id> brought_; // the files this send has put in place, or found there
    std::unordered_set<std::size_t> placedNames_; // the names it gave them (NameKey)
    std::set<Id> ownFiles_;
    Id ownFolder_{0, 0};
    std::string ownName_;
    std::vector<std::pair<std::string, std::string>> staleLeft_;
};

} // namespace shell
