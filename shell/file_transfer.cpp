// GIO first: its headers use "signals" as a name, which Qt's headers make a keyword.
#include <gio/gio.h>

#include "shell/file_transfer.h"

#include "catalog/on_every_core.h"
#include "shell/group_placement.h"
#include "shell/io_reason.h"
#include "shell/native_path.h"
#include "shell/transfer_temp.h"
#include "shell/transfer_steps.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace shell {
namespace {

std::string Cp1251(const QString& text) { return ToCp1251(text).value_or(std::string()); }

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Writes a folder's entries to the disk.
int FlushFolder(const std::string& nativePath)
{
    const int fd = ::open(nativePath.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Folders of some file systems cannot be flushed; their entries are as safe as they get.
    return result == EINVAL || result == EBADF ? 0 : result;
}

// The entry at a path itself (a link is not followed) and the mount it belongs to (0 where the
// kernel does not say): 0 or the error number. One call gives what a move's checks need of it.
int LookAtEntry(const std::string& nativePath, struct stat& st, std::uint64_t& mount)
{
    struct statx x {};
    if (::statx(AT_FDCWD, nativePath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &x) != 0)
        return errno;
    st = {};
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = x.stx_ino;
    st.st_mode = x.stx_mode;
    st.st_nlink = x.stx_nlink;
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st.st_size = static_cast<off_t>(x.stx_size);
    st.st_blksize = static_cast<blksize_t>(x.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    st.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
    st.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
    st.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
    mount = (x.stx_mask & STATX_MNT_ID) ? x.stx_mnt_id : 0;
    return 0;
}

std::string GoneReason() { return Cp1251(QStringLiteral("папка назначения пропала (её переименовали или удалили)")); }

std::string FolderPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// A group with this much to copy has its destination checked before the copy too.
constexpr std::uint64_t kWorthAFolderCheck = 1 << 20;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The source is still the one that was sent: the same file, and for a copy not written to since.
bool Unchanged(const struct stat& then, const struct stat& now, bool contentToo)
{
    if (!SameFile(then, now)) return false;
    return !contentToo || (then.st_size == now.st_size && SameTime(then.st_mtim, now.st_mtim) &&
                           SameTime(then.st_ctim, now.st_ctim));
}

} // namespace

int FileTransfer::RemovalBlocked(const std::string& nativePath, const struct stat& entry, std::uint64_t mount)
{
    const std::size_t slash = nativePath.rfind('/');
    const std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(nativePath).substr(0, slash);
    // What the folder allows is asked once for the files of one folder in a batch: a folder
    // that becomes closed meanwhile makes the removal fail, and the file is reported arrived and
    // not removed, as when it closes between this check and the removal.
    if (!removalFolder_.known || removalFolder_.path != folder) {
        removalFolder_.path.assign(folder);
        removalFolder_.known = true;
        removalFolder_.error = 0;
        removalFolder_.parent = {};
        if (::faccessat(AT_FDCWD, removalFolder_.path.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
            ::statx(AT_FDCWD, removalFolder_.path.c_str(), 0, STATX_MNT_ID | STATX_UID | STATX_MODE,
                    &removalFolder_.parent) != 0)
            removalFolder_.error = errno;
    }
    if (removalFolder_.error) return removalFolder_.error;
    const struct statx& parent = removalFolder_.parent;
    if ((mount != 0 && (parent.stx_mask & STATX_MNT_ID))
            ? mount != parent.stx_mnt_id
            : (major(entry.st_dev) != parent.stx_dev_major || minor(entry.st_dev) != parent.stx_dev_minor))
        return EBUSY;
    if ((parent.stx_mode & S_ISVTX) && euid_ != 0 && euid_ != entry.st_uid && euid_ != parent.stx_uid) return EPERM;
    return 0;
}

bool FileTransfer::MayBeAtTarget(const std::string& nativePath, std::uint64_t mount)
{
    const std::string folder = FolderPart(nativePath);
    auto known = sourceFolders_.find(folder);
    if (known == sourceFolders_.end()) {
        struct statx st {};
        SourceFolder facts;
        if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_MNT_ID, &st) == 0) {
            facts.isDestination = makedev(st.stx_dev_major, st.stx_dev_minor) == folderDevice_ && st.stx_ino == folderInode_;
            facts.mount = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
        }
        known = sourceFolders_.emplace(folder, facts).first;
    }
    // A file mounted over a name of its own (bound from the destination) has one name and lies
    // in another folder, yet is the destination's file: its mount is not its folder's.
    return known->second.isDestination || mount == 0 || known->second.mount == 0 || mount != known->second.mount;
}

struct FileTransfer::Seen {
    int error = 0; // of the first look; the file is not looked at again when it was not there
    std::uint64_t device = 0, inode = 0, size = 0;
};

struct FileTransfer::File {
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

bool FileTransfer::Stop()
{
    if (!stopped_ && stopRequested && stopRequested()) stopped_ = true;
    return stopped_;
}

void FileTransfer::Progress(const std::string& file, std::uint64_t done)
{
    if (onProgress) onProgress(file, std::min(done_ + done, total_), total_);
}

bool FileTransfer::FolderGoneNow()
{
    struct stat st {};
    if (::stat(nativeFolder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != folderDevice_ ||
        st.st_ino != folderInode_)
        destinationGone_ = true;
    return destinationGone_;
}

void FileTransfer::LearnOwnFiles()
{
    ownFiles_.clear();
    ownFolder_ = {0, 0};
    ownName_.clear();
    if (programFile.empty()) return;
    struct stat st {};
    for (const char* suffix : {"", ".ini", ".arc"})
        if (::stat((programFile + suffix).c_str(), &st) == 0) ownFiles_.insert({st.st_dev, st.st_ino});
    if (::stat(FolderPart(programFile).c_str(), &st) == 0) ownFolder_ = {st.st_dev, st.st_ino};
    ownName_ = NameOf(programFile);
}

bool FileTransfer::IsOwnFile(const std::string& nativeSource, const struct stat& named) const
{
    if (ownFiles_.count({named.st_dev, named.st_ino})) return true;
    const std::string name = NameOf(nativeSource);
    if (ownName_.empty() || (name != ownName_ && name.rfind(ownName_ + ".", 0) != 0)) return false;
    struct stat folder {};
    return ::stat(FolderPart(nativeSource).c_str(), &folder) == 0 &&
           Id{folder.st_dev, folder.st_ino} == ownFolder_;
}

bool FileTransfer::InDestinationFolder(const std::string& nativeSource) const
{
    struct stat folder {};
    return ::stat(FolderPart(nativeSource).c_str(), &folder) == 0 && folder.st_dev == folderDevice_ &&
           folder.st_ino == folderInode_;
}

std::vector<FileTransfer::Note> FileTransfer::RemoveBatch(const std::vector<Removal>& batch, const std::string& folder,
                                                          std::uint64_t device, std::uint64_t inode, bool& gone)
{
    std::vector<Note> notes;
    // The new names on the disk before any old one goes; none goes when the destination is not
    // the folder it was (the rows stay as they were, so the files stay where the rows say).
    struct stat st {};
    gone = ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device || st.st_ino != inode;
    const int flushed = gone ? -1 : FlushFolder(folder);
    if (flushed == 0) TransferStepReached(TransferStep::FolderFlushed, folder);
    for (const Removal& removal : batch) {
        // Each source still the file that was sent, or the whole group stays where it was as
        // well: an editor may have saved a new version meanwhile.
        std::vector<char> changed(removal.sources.size(), 0);
        bool anyChanged = false;
        for (std::size_t s = 0; s < removal.sources.size(); ++s) {
            struct stat now {};
            const Source& source = removal.sources[s];
            changed[s] = ::lstat(source.nativePath.c_str(), &now) != 0 || !Unchanged(source.sent, now, source.contentToo);
            anyChanged = anyChanged || changed[s];
        }
        for (std::size_t s = 0; s < removal.sources.size(); ++s) {
            const Source& source = removal.sources[s];
            std::string note;
            if (flushed < 0) {
                note = Cp1251(QStringLiteral("папка назначения пропала, поэтому он остался и на старом месте"));
            } else if (flushed > 0) {
                note = ErrnoReason(flushed);
            } else if (changed[s]) {
                note = Cp1251(QStringLiteral("файл на старом месте изменился во время отправки и остался там"));
            } else if (anyChanged) {
                note = Cp1251(QStringLiteral("остался и на старом месте, потому что там остался связанный с ним файл"));
            } else {
                TransferStepReached(TransferStep::RemovingSource, source.nativePath);
                if (::unlink(source.nativePath.c_str()) != 0) note = ErrnoReason(errno);
                else TransferStepReached(TransferStep::SourceRemoved, source.nativePath);
            }
            if (!note.empty()) notes.push_back({removal.group, source.index, std::move(note)});
        }
    }
    return notes;
}

void FileTransfer::FinishRemovals(std::vector<std::vector<TransferOutcome>>& outcomes)
{
    if (!removing_.joinable()) return;
    removing_.join();
    destinationGone_ = destinationGone_ || removingGone_;
    for (Note& note : removingNotes_) outcomes[note.group][note.index].reason = std::move(note.text);
    removingNotes_.clear();
}

void FileTransfer::RemoveSources(std::vector<std::vector<TransferOutcome>>& outcomes, bool aside)
{
    removalFolder_.known = false; // asked again for the next batch
    FinishRemovals(outcomes);
    if (pending_.empty()) return;
    if (aside) {
        // The old names go in their own folders while the next files take their new ones here.
        removing_ = std::thread([this, batch = std::move(pending_), folder = nativeFolder_, device = folderDevice_,
                                 inode = folderInode_] { removingNotes_ = RemoveBatch(batch, folder, device, inode, removingGone_); });
    } else {
        bool gone = false;
        for (Note& note : RemoveBatch(pending_, nativeFolder_, folderDevice_, folderInode_, gone))
            outcomes[note.group][note.index].reason = std::move(note.text);
        destinationGone_ = destinationGone_ || gone;
    }
    pending_.clear();
}

std::vector<std::vector<TransferOutcome>> FileTransfer::Run(Mode mode, const std::vector<TransferGroup>& groups,
                                                            const std::string& folder)
{
    done_ = total_ = 0;
    stopped_ = destinationGone_ = anySent_ = false;
    pending_.clear();
    brought_.clear();
    staleLeft_.clear();
    std::vector<std::vector<TransferOutcome>> outcomes;
    outcomes.reserve(groups.size());
    nativeFolder_ = ToNative(folder);
    struct stat st {};
    if (::stat(nativeFolder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const TransferOutcome missing{TransferOutcome::State::Failed, Cp1251(QStringLiteral("папка назначения не найдена"))};
        for (const TransferGroup& group : groups) outcomes.emplace_back(group.size(), missing);
        return outcomes;
    }
    folderDevice_ = st.st_dev;
    folderInode_ = st.st_ino;
    LearnOwnFiles();
    euid_ = ::geteuid();
    removalFolder_.known = false;
    sourceFolders_.clear();
    noKernelCopyFrom_.clear();
    // The folder open once for all the temporaries' names. A folder renamed meanwhile is still
    // found by the check before each group is placed.
    folderFd_ = ::open(nativeFolder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct CloseFolder {
        int& fd;
        ~CloseFolder()
        {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    } closeFolder{folderFd_};

    // One look at every source first: the bar's total, one file met twice, and the files that are
    // at their destination already, which this send must not replace by another of their name.
    std::vector<std::vector<Seen>> seen(groups.size());
    std::unordered_map<std::string_view, std::size_t> firstByPath;
    firstByPath.reserve(groups.size());
    std::map<std::pair<Id, std::string_view>, std::size_t> firstByFile;
    std::vector<std::size_t> sameAs(groups.size(), SIZE_MAX);
    // The looks themselves are made on every core, a stretch of groups at a time: a million
    // rows of a disk that is not plugged in cost a million failed looks, and little else.
    struct Look {
        std::string native;
        struct stat named {};
        std::uint64_t mount = 0;
        int error = 0;
        bool link = false;
    };
    constexpr std::size_t kStretch = 8192;
    std::vector<Look> looks;
    std::vector<std::size_t> firstLook(std::min(groups.size(), kStretch) + 1);
    auto cancelled = [&] {
        outcomes.clear();
        for (const TransferGroup& g : groups) outcomes.emplace_back(g.size(), TransferOutcome{TransferOutcome::State::Cancelled, {}});
        return outcomes;
    };
    for (std::size_t from = 0; from < groups.size(); from += kStretch) {
        // Nothing has changed yet: a stop here leaves every file where it was.
        if (from > 0 && Stop()) return cancelled();
        const std::size_t to = std::min(groups.size(), from + kStretch);
        // A path met before shares the first one's outcome, and is not looked at again.
        firstLook[0] = 0;
        for (std::size_t k = from; k < to; ++k) {
            if (!groups[k].empty())
                if (const auto [at, fresh] = firstByPath.emplace(groups[k][0], k); !fresh) sameAs[k] = at->second;
            firstLook[k - from + 1] = firstLook[k - from] + (sameAs[k] == SIZE_MAX ? groups[k].size() : 0);
        }
        looks.assign(firstLook[to - from], Look{});
        // A share that answers slowly makes a stretch long: a stop is asked for every few groups
        // (by the caller's own part, which alone may call back) and ends every part.
        std::atomic<bool> stopping{false};
        InStretches(to - from, StretchesFor(to - from, 2048), [&](std::size_t begin, std::size_t end) {
            for (std::size_t g = begin; g < end; ++g) {
                if ((g - begin) % 256 == 255) {
                    if (begin == 0 && Stop()) stopping = true;
                    if (stopping) return;
                }
                if (sameAs[from + g] != SIZE_MAX) continue;
                for (std::size_t i = 0; i < groups[from + g].size(); ++i) {
                    Look& look = looks[firstLook[g] + i];
                    look.native = ToNative(groups[from + g][i]);
                    if (const int e = LookAtEntry(look.native, look.named, look.mount)) {
                        look.error = e;
                        continue;
                    }
                    look.link = S_ISLNK(look.named.st_mode);
                    if (look.link && ::stat(look.native.c_str(), &look.named) != 0) look.error = errno;
                }
            }
        });
        if (stopping) return cancelled();
        for (std::size_t k = from; k < to; ++k) {
            const TransferGroup& group = groups[k];
            if (group.empty() || sameAs[k] != SIZE_MAX) continue;
            seen[k].resize(group.size());
            for (std::size_t i = 0; i < group.size(); ++i) {
                Seen& s = seen[k][i];
                const Look& look = looks[firstLook[k - from] + i];
                if (look.error) {
                    s.error = look.error;
                    continue;
                }
                const struct stat& named = look.named;
                s = {0, named.st_dev, named.st_ino, static_cast<std::uint64_t>(named.st_size)};
                if (!S_ISREG(named.st_mode)) continue;
                total_ += s.size;
                // A file with one name, in another folder and on that folder's mount, cannot be
                // at its target: only a link, a file with more names than one, one in the
                // destination folder itself (reached through a linked folder or not) or one
                // mounted at its own name is looked for there.
                struct stat there {};
                if ((look.link || named.st_nlink > 1 || MayBeAtTarget(look.native, look.mount)) &&
                    ::stat((nativeFolder_ + NameOf(look.native)).c_str(), &there) == 0 && SameFile(there, named))
                    brought_.insert({named.st_dev, named.st_ino});
            }
            if (seen[k][0].error == 0) {
                const std::string_view name = std::string_view(group[0]).substr(group[0].rfind('/') + 1);
                const auto [at, fresh] = firstByFile.emplace(std::pair(Id{seen[k][0].device, seen[k][0].inode}, name), k);
                if (!fresh) sameAs[k] = at->second;
            }
        }
    }
    for (const auto& [path, why] : RemoveStaleTransferTemps(nativeFolder_)) staleLeft_.emplace_back(ShownPath(path), why);

    std::map<int, std::string> reasons;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        if (sameAs[k] != SIZE_MAX || groups[k].empty()) {
            outcomes.emplace_back();
            continue;
        }
        if (destinationGone_) {
            outcomes.emplace_back(groups[k].size(), TransferOutcome{TransferOutcome::State::Failed, GoneReason()});
            continue;
        }
        // Every group lets the bar move and a stop take effect, whatever becomes of it.
        Progress(groups[k][0], 0);
        if (Stop()) {
            outcomes.emplace_back(groups[k].size(), TransferOutcome{TransferOutcome::State::Cancelled, {}});
            continue;
        }
        if (seen[k][0].error) {
            // Not there at the first look a moment ago (a disk that is not plugged in): a
            // million of them cost no more than that look.
            std::string& why = reasons[seen[k][0].error];
            if (why.empty()) why = ErrnoReason(seen[k][0].error);
            outcomes.emplace_back(groups[k].size(), TransferOutcome{TransferOutcome::State::Failed, {}});
            outcomes.back()[0].reason = why;
            for (std::size_t i = 1; i < groups[k].size(); ++i)
                outcomes.back()[i].reason = Cp1251(QStringLiteral("отправляется только вместе с ")) + "\xAB" + NameOf(groups[k][0]) + "\xBB";
            continue;
        }
        outcomes.push_back(SendGroup(mode, groups[k], seen[k], folder, k));
        // The sources of a move go a batch at a time, after one flush of the folder for all.
        // A full batch is removed beside this thread; one that waited long enough, here.
        if (pending_.size() >= 256) RemoveSources(outcomes, true);
        else if (std::chrono::steady_clock::now() - pendingSince_ > std::chrono::milliseconds(250))
            RemoveSources(outcomes, false);
    }
    RemoveSources(outcomes, false);
    // A copy's new names on the disk before the send says it is done.
    if (mode == Mode::Copy && anySent_ && FlushFolder(nativeFolder_) == 0)
        TransferStepReached(TransferStep::FolderFlushed, nativeFolder_);
    // One file on two rows (or two paths of it): what became of it the first time is its
    // outcome again.
    for (std::size_t k = 0; k < groups.size(); ++k) {
        if (sameAs[k] == SIZE_MAX) continue;
        const std::vector<TransferOutcome>& first = outcomes[sameAs[k]];
        for (std::size_t i = 0; i < groups[k].size(); ++i) outcomes[k].push_back(first[std::min(i, first.size() - 1)]);
    }
    // Gone after the last file: the rows cannot follow the files either.
    FolderGoneNow();
    if (onProgress && !groups.empty() && !groups.back().empty()) onProgress(groups.back().back(), done_, total_);
    return outcomes;
}

FileTransfer::Named FileTransfer::NameInPlace(std::vector<File>& files, std::size_t& failed, std::string& reason)
{
    if (Stop()) return Named::Failed;
    std::vector<std::size_t> named;
    // Takes back the names given, only from the files they were given to: empty, or what stayed.
    auto undo = [&] {
        std::string note;
        for (auto i = named.rbegin(); i != named.rend(); ++i) {
            const File& f = files[*i];
            const std::string name = NameOf(f.nativeTarget);
            struct stat now {};
            if (::fstatat(folderFd_, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, f.named))
                note += Cp1251(QStringLiteral("; на месте ")) + "\xAB" + ShownPath(f.nativeTarget) + "\xBB" +
                        Cp1251(QStringLiteral(" уже другой файл, он оставлен как есть"));
            else if (::unlinkat(folderFd_, name.c_str(), 0) != 0)
                note += Cp1251(QStringLiteral("; не удалось вернуть назад ")) + "\xAB" + ShownPath(f.nativeTarget) +
                        "\xBB: " + ErrnoReason(errno);
        }
        return note;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        File& f = files[i];
        if (f.inPlace) continue;
        Progress(f.source, 0);
        // The folder is still the one the user picked, not a new one of its name.
        if (named.empty() && FolderGoneNow()) {
            failed = i;
            reason = GoneReason();
            return Named::Failed;
        }
        TransferStepReached(TransferStep::Placing, f.nativeTarget);
        // The kernel never puts a second name over what is there: a file that appeared since
        // the look keeps its name.
        if (::linkat(AT_FDCWD, f.nativeSource.c_str(), folderFd_, NameOf(f.nativeTarget).c_str(), 0) != 0) {
            const int e = errno;
            const std::string note = undo();
            // No second names here (a file system without them, a file this user may not
            // read): the staged way, which renames instead.
            if (e != EEXIST && note.empty()) return Named::Staged;
            failed = i;
            struct stat there {};
            if (FolderGoneNow()) reason = GoneReason();
            else if (e == EEXIST && ::lstat(f.nativeTarget.c_str(), &there) == 0 && brought_.count({there.st_dev, there.st_ino}))
                reason = Cp1251(QStringLiteral("в эту папку уже отправлен другой файл с таким именем"));
            else reason = ErrnoReason(e);
            reason += note;
            return Named::Failed;
        }
        named.push_back(i);
        f.how = File::How::Named;
        done_ += static_cast<std::uint64_t>(f.named.st_size);
        TransferStepReached(TransferStep::Placed, f.nativeTarget);
    }
    // A stop that came as the last name was given still holds: the group does not arrive.
    if (Stop()) {
        const std::string note = undo();
        if (!note.empty()) {
            failed = 0;
            reason = Cp1251(QStringLiteral("отправка остановлена")) + note;
        }
        return Named::Failed;
    }
    return Named::Done;
}

std::vector<TransferOutcome> FileTransfer::SendGroup(Mode mode, const TransferGroup& group,
                                                     const std::vector<Seen>& seen, const std::string& folder,
                                                     std::size_t index)
{
    using State = TransferOutcome::State;
    const std::uint64_t doneBefore = done_;
    std::vector<File> files(group.size());
    std::string reason; // stays empty when the user stopped the transfer
    std::size_t failed = group.size();
    auto fail = [&](std::size_t i, std::string why) {
        failed = i;
        reason = std::move(why);
    };
    auto failWith = [&](std::size_t i, int error) { fail(i, FolderGoneNow() ? GoneReason() : ErrnoReason(error)); };

    // What is where: nothing changes until the whole group is known to fit.
    for (std::size_t i = 0; i < group.size() && failed == group.size(); ++i) {
        File& f = files[i];
        f.source = group[i];
        if (seen[i].error) {
            // Not there at the first look a moment ago (a disk that is not plugged in): not
            // looked for again.
            fail(i, ErrnoReason(seen[i].error));
            break;
        }
        f.nativeSource = ToNative(group[i]);
        f.nativeTarget = ToNative(folder + NameOf(group[i]));
        // The source's own entry and the file it names: one look where it is not a link.
        std::uint64_t mount = 0;
        if (const int e = LookAtEntry(f.nativeSource, f.entry, mount)) {
            fail(i, ErrnoReason(e));
            break;
        }
        f.isLink = S_ISLNK(f.entry.st_mode);
        f.named = f.entry;
        if (f.isLink && ::stat(f.nativeSource.c_str(), &f.named) != 0) {
            fail(i, ErrnoReason(errno));
            break;
        }
        if (S_ISDIR(f.named.st_mode)) {
            fail(i, IoReason(G_IO_ERROR_IS_DIRECTORY, nullptr));
            break;
        }
        if (!S_ISREG(f.named.st_mode)) {
            fail(i, IoReason(G_IO_ERROR_NOT_REGULAR_FILE, nullptr));
            break;
        }
        if (IsOwnFile(f.nativeSource, f.named)) {
            fail(i, Cp1251(QStringLiteral("это файл самой программы, его нельзя отправить")));
            break;
        }
        // What is at the target: its own entry, and the file it names where it is a link.
        struct stat target {}, targetNamed {};
        const bool targetThere = ::lstat(f.nativeTarget.c_str(), &target) == 0;
        const int targetError = targetThere ? 0 : errno;
        targetNamed = target;
        const bool targetNames =
            targetThere && (!S_ISLNK(target.st_mode) || ::stat(f.nativeTarget.c_str(), &targetNamed) == 0);
        // Already there (its own folder, a link either way, another name of the same file):
        // copying it onto itself would destroy it, and it is where it should be anyway.
        if (targetNames && SameFile(targetNamed, f.named)) {
            // A second hard link of the file elsewhere would stay behind while its description
            // left it: such a move is not made.
            if (mode == Mode::Move && !f.isLink && !InDestinationFolder(f.nativeSource)) {
                fail(i, Cp1251(QStringLiteral("этот же файл уже есть в папке назначения под тем же именем "
                                              "(это две жёсткие ссылки на один файл)")));
                break;
            }
            f.inPlace = true;
            continue;
        }
        if (mode == Mode::Move)
            if (const int e = RemovalBlocked(f.nativeSource, f.entry, mount)) {
                fail(i, ErrnoReason(e));
                break;
            }
        if (targetThere) {
            if (S_ISDIR(target.st_mode)) {
                fail(i, Cp1251(QStringLiteral("в папке назначения есть папка с тем же именем")));
                break;
            }
            // A file this send brought or found in place (under this name, or another spelling
            // of it on a file system blind to letter case): never replaced by the same send.
            if (brought_.count({target.st_dev, target.st_ino})) {
                fail(i, Cp1251(QStringLiteral("в эту папку уже отправлен другой файл с таким именем")));
                break;
            }
            f.replaces = true;
        } else if (targetError != ENOENT) {
            failWith(i, targetError);
        }
    }
    // A file that arrives without a description file must not take over one that is there: the
    // old file's goes to the trash with it; one beside no file stays, and the file is not sent.
    Placement oldDescription;
    if (failed == group.size() && group.size() == 1 && !files[0].inPlace) {
        struct stat st {};
        const std::string description = files[0].nativeTarget + ".txt";
        if (::lstat(description.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            if (files[0].replaces)
                oldDescription = Placement{{}, description, true};
            else
                fail(0, Cp1251(QStringLiteral("в папке назначения есть файл ")) + "\xAB" + NameOf(group[0]) + ".txt\xBB" +
                            Cp1251(QStringLiteral(", он стал бы описанием этого файла")));
        }
    }
    bool anyToSend = false;
    std::uint64_t bytes = 0;
    for (const File& f : files) {
        anyToSend = anyToSend || !f.inPlace;
        if (!f.inPlace) bytes += static_cast<std::uint64_t>(f.named.st_size);
    }
    // The folder the group goes to is still the one the user picked (not a new one of its name),
    // asked here where much may be copied for nothing; the check before the group takes its
    // names is the one that keeps it out of another folder.
    if (failed == group.size() && anyToSend && bytes >= kWorthAFolderCheck && FolderGoneNow()) fail(0, GoneReason());

    // A move within the destination's file system with nothing in the way: no temporary names.
    bool sent = false;
    if (failed == group.size() && anyToSend && mode == Mode::Move && oldDescription.target.empty() &&
        std::all_of(files.begin(), files.end(), [&](const File& f) {
            return f.inPlace || (!f.isLink && !f.replaces && f.named.st_dev == folderDevice_);
        })) {
        const Named named = NameInPlace(files, failed, reason);
        sent = named == Named::Done;
        if (named == Named::Staged) done_ = doneBefore;
        if (named == Named::Failed && reason.empty()) failed = 0; // stopped
    }
    const bool staged = !sent && failed == group.size();

    // Each file under a name of its own in the destination, complete and on the disk.
    for (std::size_t i = 0; i < files.size() && staged && failed == group.size(); ++i) {
        File& f = files[i];
        if (f.inPlace) continue;
        if (Stop()) {
            failed = i;
            break;
        }
        Progress(f.source, 0);
        if (mode == Mode::Move && !f.isLink && f.named.st_dev == folderDevice_) {
            // The same file under a second name: nothing is copied, and a kill at any moment
            // leaves it under its old name.
            const int e = f.temp.Link(nativeFolder_, f.nativeSource, folderFd_);
            if (e == 0) {
                f.how = File::How::Link;
                done_ += static_cast<std::uint64_t>(f.named.st_size);
                continue;
            }
            if (FolderGoneNow()) {
                fail(i, GoneReason());
                break;
            }
            // No second name here (a file system without links, a file this user may not
            // read): renamed when the group is put in place. Another mount: copied.
            if (e != EXDEV) {
                f.how = File::How::Rename;
                done_ += static_cast<std::uint64_t>(f.named.st_size);
                continue;
            }
        }
        f.how = File::How::Copy;
        std::string lost;
        int e = f.temp.Create(nativeFolder_, folderFd_);
        const std::uint64_t device = f.named.st_dev;
        bool kernelCopy =
            std::find(noKernelCopyFrom_.begin(), noKernelCopyFrom_.end(), device) == noKernelCopyFrom_.end();
        if (e == 0)
            e = f.temp.CopyFrom(
                f.nativeSource,
                [&](std::uint64_t done) {
                    Progress(f.source, done);
                    return !Stop();
                },
                f.copied, lost, &kernelCopy);
        if (!kernelCopy && std::find(noKernelCopyFrom_.begin(), noKernelCopyFrom_.end(), device) == noKernelCopyFrom_.end())
            noKernelCopyFrom_.push_back(device);
        if (e == ECANCELED) {
            failed = i;
            break;
        }
        if (e == TransferTemp::kSourceChanged) {
            fail(i, Cp1251(QStringLiteral("файл изменился, пока его копировали; он остался на месте")));
            break;
        }
        if (e) {
            failWith(i, e);
            break;
        }
        // A move must not delete the only file that has them.
        if (mode == Mode::Move && !lost.empty())
            f.note = Cp1251(QStringLiteral("папка назначения не хранит его расширенные атрибуты (")) + lost +
                     Cp1251(QStringLiteral("), поэтому он остался и на старом месте"));
        done_ += static_cast<std::uint64_t>(f.named.st_size);
    }
    // A stop that came as the last copy or link ended still holds: the group does not arrive.
    if (staged && failed == group.size() && anyToSend && Stop()) failed = 0;

    // Then all at once: the old files to the trash, the new ones into their names.
    if (staged && failed == group.size()) {
        std::vector<Placement> places;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const File& f = files[i];
            if (f.inPlace) continue;
            // A temporary held open is known; a source renamed is whatever has its name just
            // before the rename (an editor may have saved a new version meanwhile), looked up then.
            if (f.how == File::How::Rename) {
                places.push_back({f.nativeSource, f.nativeTarget, f.replaces});
            } else {
                const struct stat& staged = f.temp.made();
                places.push_back({f.temp.path(), f.nativeTarget, f.replaces, static_cast<std::uint64_t>(staged.st_dev),
                                  static_cast<std::uint64_t>(staged.st_ino)});
            }
            index.push_back(i);
        }
        if (!oldDescription.target.empty()) {
            places.push_back(oldDescription);
            index.push_back(0);
        }
        if (!places.empty() && FolderGoneNow()) {
            fail(index[0], GoneReason());
        } else if (!places.empty()) {
            const PlacementResult placed = PlaceGroup(places);
            if (placed.done) sent = true;
            else fail(index[placed.failed], (FolderGoneNow() ? GoneReason() : placed.reason) + placed.undoNote);
        } else {
            sent = true;
        }
    }

    if (sent) {
        for (File& f : files) {
            // What took the name: the file found in place, the temporary, or the source renamed
            // (which may not be the one first looked at).
            struct stat renamed {};
            if (!f.inPlace && f.how == File::How::Rename) ::lstat(f.nativeTarget.c_str(), &renamed);
            const struct stat& placed = f.inPlace || f.how == File::How::Named ? f.named
                                        : f.how == File::How::Rename       ? renamed
                                                                           : f.temp.made();
            brought_.insert({placed.st_dev, placed.st_ino});
            f.temp.Release();
        }
        anySent_ = true;
        if (mode == Mode::Move) {
            Removal removal{index, {}};
            bool kept = false;
            for (std::size_t i = 0; i < files.size(); ++i) {
                const File& f = files[i];
                if (f.inPlace || f.how == File::How::Rename) continue;
                kept = kept || !f.note.empty();
                const bool link = f.how == File::How::Link || f.how == File::How::Named;
                // A link among the sources goes itself; the file it named was what was copied.
                removal.sources.push_back({i, f.nativeSource, f.isLink ? f.entry : (link ? f.named : f.copied), !link});
            }
            // A source that must stay (its attributes would be lost) keeps the group with it.
            if (kept) {
                for (const Source& source : removal.sources)
                    if (files[source.index].note.empty())
                        files[source.index].note = Cp1251(QStringLiteral(
                            "остался и на старом месте, потому что там остался связанный с ним файл"));
            } else if (!removal.sources.empty()) {
                if (pending_.empty()) pendingSince_ = std::chrono::steady_clock::now();
                pending_.push_back(std::move(removal));
            }
        }
    }
    // The bar moves past the group, whatever became of it.
    done_ = doneBefore;
    for (const File& f : files) done_ += static_cast<std::uint64_t>(f.named.st_size);

    std::vector<TransferOutcome> out(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (sent) out[i] = {State::Arrived, files[i].note};
        else if (reason.empty()) out[i] = {State::Cancelled, {}};
        else if (i == failed) out[i] = {State::Failed, reason};
        else if (destinationGone_) out[i] = {State::Failed, GoneReason()};
        else out[i] = {State::Failed, Cp1251(QStringLiteral("отправляется только вместе с ")) + "\xAB" +
                                          NameOf(group[failed]) + "\xBB"};
    }
    return out;
}

} // namespace shell
