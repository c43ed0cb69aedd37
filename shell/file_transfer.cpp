// GIO first: its headers use "signals" as a name, which Qt's headers make a keyword.
#include <gio/gio.h>

#include "shell/file_transfer.h"

#include "catalog/on_every_core.h"
#include "shell/io_reason.h"
#include "shell/native_path.h"
#include "shell/transfer_parts.h"
#include "shell/transfer_steps.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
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

using namespace transfer_parts;

namespace {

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

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The source is still the one that was sent: the same file, and for a copy not written to since.
bool Unchanged(const struct stat& then, const struct stat& now, bool contentToo)
{
    if (!SameFile(then, now)) return false;
    return !contentToo || (then.st_size == now.st_size && SameTime(then.st_mtim, now.st_mtim) &&
                           SameTime(then.st_ctim, now.st_ctim));
}

} // namespace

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
    if (FolderIsGone()) destinationGone_ = true;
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

std::vector<FileTransfer::Note> FileTransfer::RemoveBatch(const std::vector<Removal>& batch, const std::string& folder,
                                                          std::uint64_t device, std::uint64_t inode, bool& gone)
{
    std::vector<Note> notes;
    // The new names on the disk before any old one goes; none goes when the destination is not
    // the folder it was (the rows stay as they were, so the files stay where the rows say).
    gone = FolderChanged(folder, device, inode);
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
    FinishRemovals(outcomes);
    if (pending_.empty()) return;
    ++removalBatches_; // what the source folders allow is asked again for the next batch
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

// Checks and stages the groups a few ahead of the one being placed, on a thread beside the
// sending one, so that a send of many small files has both cores; the sending thread places them
// in the groups' order, and checks and stages a group itself where the helper has not begun it.
// A stop ends the helper; what it staged and nobody placed is taken away with it.
struct FileTransfer::Ahead {
    static constexpr std::size_t kAhead = 32;
    struct Slot {
        Prepared p;
        bool ready = false;
    };

    FileTransfer& t;
    Mode mode;
    const std::vector<TransferGroup>& groups;
    const std::vector<std::vector<Seen>>& seen;
    const std::string& folder;
    const std::vector<std::size_t>& order; // the groups to check, by position
    std::vector<Slot> ring = std::vector<Slot>(kAhead);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;     // the first position nobody has begun
    std::size_t finished = 0; // the positions placed
    std::atomic<bool> halted{false};
    std::atomic<std::uint64_t> helperBytes{0}; // of the group the helper is staging
    Lane helperLane;
    Lane furtherLane; // the sending thread's, for a group further on: the bar stays on its own
    std::thread helper;

    Ahead(FileTransfer& transfer, Mode m, const std::vector<TransferGroup>& g, const std::vector<std::vector<Seen>>& s,
          const std::string& f, const std::vector<std::size_t>& o, bool withHelper)
        : t(transfer), mode(m), groups(g), seen(s), folder(f), order(o)
    {
        helperLane.stop = [this] { return halted.load(); };
        helperLane.progress = [this](const std::string&, std::uint64_t bytes) { helperBytes = bytes; };
        furtherLane.stop = [this] { return t.Stop(); };
        furtherLane.progress = [](const std::string&, std::uint64_t) {};
        if (withHelper) helper = std::thread([this] { Help(); });
    }
    ~Ahead()
    {
        Halt();
        if (helper.joinable()) helper.join();
    }
    void Halt()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            halted = true;
        }
        changed.notify_all();
    }
    bool Small(std::size_t pos) const
    {
        std::uint64_t bytes = 0;
        for (const Seen& s : seen[order[pos]]) bytes += s.size;
        return bytes < (1u << 20);
    }
    void Prepare(std::size_t pos, Lane& lane)
    {
        Prepared& p = ring[pos % kAhead].p; // empty: Done left it so
        t.Check(mode, groups[order[pos]], seen[order[pos]], folder, p, lane);
        t.Stage(mode, p, lane);
    }
    void Help()
    {
        for (;;) {
            std::size_t pos;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return halted || next >= order.size() || next < finished + kAhead; });
                if (halted || next >= order.size()) return;
                pos = next++;
            }
            helperBytes = 0;
            Prepare(pos, helperLane);
            {
                const std::lock_guard<std::mutex> hold(lock);
                ring[pos % kAhead].ready = true;
            }
            changed.notify_all();
        }
    }
    // The group at pos, checked and staged; here when nobody has begun it. While the helper is
    // at it, this thread checks and stages one further on rather than wait; when there is none,
    // waiting is called now and then with the bytes the helper has staged.
    Prepared& Get(std::size_t pos, Lane& lane, const std::function<void(std::uint64_t)>& waiting)
    {
        Slot& slot = ring[pos % kAhead];
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            if (next <= pos) {
                // Nobody has begun it: checked here, then, and staged once it is known to be
                // no second file of a name this send has brought.
                next = pos + 1;
                hold.unlock();
                t.Check(mode, groups[order[pos]], seen[order[pos]], folder, slot.p, lane);
                return slot.p;
            }
            if (slot.ready) return slot.p;
            // A group further on that is quick to stage; a large one would hold up this one and
            // the bar.
            if (!halted && next < order.size() && next < finished + kAhead && Small(next)) {
                const std::size_t further = next++;
                hold.unlock();
                Prepare(further, furtherLane);
                hold.lock();
                ring[further % kAhead].ready = true;
                changed.notify_all();
                continue;
            }
            if (changed.wait_for(hold, std::chrono::milliseconds(50)) == std::cv_status::timeout) {
                hold.unlock();
                waiting(helperBytes);
                hold.lock();
            }
        }
    }
    // The group at pos is placed: its slot is free for one further on.
    void Done(std::size_t pos)
    {
        Slot& slot = ring[pos % kAhead];
        slot.p = Prepared{};
        {
            const std::lock_guard<std::mutex> hold(lock);
            slot.ready = false;
            finished = pos + 1;
        }
        changed.notify_all();
    }
};

std::vector<std::vector<TransferOutcome>> FileTransfer::Run(Mode mode, const std::vector<TransferGroup>& groups,
                                                            const std::string& folder)
{
    done_ = total_ = 0;
    stopped_ = destinationGone_ = anySent_ = false;
    pending_.clear();
    brought_.clear();
    placedNames_.clear();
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
    sourceFolders_.clear();
    noKernelCopyFrom_.clear();
    sizeIsFinalOn_.clear();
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
        InStretches(to - from, StretchesFor(to - from, 512), [&](std::size_t begin, std::size_t end) {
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
                s = {0, named.st_dev, named.st_ino, static_cast<std::uint64_t>(named.st_size), look.mount,
                     named.st_mode, named.st_uid, look.link, named.st_nlink == 1};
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

    // The groups whose files are to be checked and sent, in order; the others are settled
    // without a look.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < groups.size(); ++k)
        if (!groups[k].empty() && sameAs[k] == SIZE_MAX && seen[k][0].error == 0) order.push_back(k);
    // Each group looks for its file's name and its description's there.
    destinationNames_.Follow(folderFd_, 2 * order.size());
    struct Unfollow {
        FolderNames& names;
        ~Unfollow() { names.Stop(); }
    } unfollow{destinationNames_};
    Lane lane;
    lane.stop = [this] { return Stop(); };
    lane.progress = [this](const std::string& file, std::uint64_t bytes) { Progress(file, bytes); };
    // Many copies have a helper beside this thread. A few groups are sent by this thread alone,
    // and so is a move with fewer than 32 files from other disks: the rest copy nothing, and
    // handing their checks over would cost as much as making them.
    std::size_t copies = mode == Mode::Copy ? order.size() : 0;
    for (std::size_t i = 0; mode == Mode::Move && i < order.size() && copies < 32; ++i)
        copies += seen[order[i]][0].device != folderDevice_;
    Ahead ahead(*this, mode, groups, seen, folder, order,
                copies >= 32 && std::thread::hardware_concurrency() > 1);
    std::size_t position = 0;

    std::map<int, std::string> reasons;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        if (sameAs[k] != SIZE_MAX || groups[k].empty()) {
            outcomes.emplace_back();
            continue;
        }
        if (destinationGone_) {
            ahead.Halt();
            outcomes.emplace_back(groups[k].size(), TransferOutcome{TransferOutcome::State::Failed, GoneReason()});
            continue;
        }
        // Every group lets the bar move and a stop take effect, whatever becomes of it.
        Progress(groups[k][0], 0);
        if (Stop()) {
            ahead.Halt();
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
        Prepared& prepared = ahead.Get(position, lane, [&](std::uint64_t bytes) {
            Progress(groups[k][0], bytes);
            if (Stop()) ahead.Halt();
        });
        outcomes.push_back(Finish(mode, groups[k], seen[k], folder, prepared, k, lane));
        ahead.Done(position++);
        // The sources of a move go a batch at a time, after one flush of the folder for all.
        // A full batch is removed beside this thread; one that waited long enough, here.
        if (pending_.size() >= 256) RemoveSources(outcomes, true);
        else if (!pending_.empty() && std::chrono::steady_clock::now() - pendingSince_ > std::chrono::milliseconds(250))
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

} // namespace shell
