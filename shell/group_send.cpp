// GIO first: its headers use "signals" as a name, which Qt's headers make a keyword.
#include <gio/gio.h>

#include "shell/file_transfer.h"

#include "catalog/file_io.h"
#include "catalog/line_file.h"

#include "shell/io_reason.h"
#include "shell/native_path.h"
#include "shell/transfer_parts.h"
#include "shell/transfer_steps.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// One group's send: its checks and staging (on whichever thread prepares it), then its placing
// (on the sending thread, in the groups' order).
namespace shell {

using namespace transfer_parts;

namespace {

// A group with this much to copy has its destination checked before the copy too.
constexpr std::uint64_t kWorthAFolderCheck = 1 << 20;

} // namespace

// What the first look found of a plain file, as the checks use it.
void FileTransfer::AsSeen(const Seen& seen, struct stat& st)
{
    st = {};
    st.st_dev = static_cast<dev_t>(seen.device);
    st.st_ino = static_cast<ino_t>(seen.inode);
    st.st_mode = seen.mode;
    st.st_nlink = seen.oneName ? 1 : 2;
    st.st_uid = seen.owner;
    st.st_size = static_cast<off_t>(seen.size);
}

bool FileTransfer::FolderIsGone() const { return FolderChanged(nativeFolder_, folderDevice_, folderInode_); }

void FileTransfer::FailWith(Prepared& p, std::size_t i, int error) const
{
    p.folderGone = p.folderGone || FolderIsGone();
    p.Fail(i, p.folderGone ? GoneReason() : ErrnoReason(error));
}

std::size_t FileTransfer::NameKey(const std::string& nativeTarget) { return std::hash<std::string>{}(nativeTarget); }

bool FileTransfer::Brought(const std::string& nativeTarget) const
{
    // By name too, which also covers what took a name and was replaced since.
    if (placedNames_.count(NameKey(nativeTarget))) return true;
    struct stat there {};
    return ::lstat(nativeTarget.c_str(), &there) == 0 && brought_.count({there.st_dev, there.st_ino}) > 0;
}

std::string FileTransfer::BroughtReason()
{
    return Cp1251(QStringLiteral("в эту папку уже отправлен другой файл с таким именем"));
}

std::string FileTransfer::DescriptionInTheWay(const std::string& source)
{
    return Cp1251(QStringLiteral("в папке назначения есть файл ")) + "\xAB" + NameOf(source) + ".txt\xBB" +
           Cp1251(QStringLiteral(", он стал бы описанием этого файла"));
}

int FileTransfer::RemovalBlocked(Lane& lane, const std::string& nativePath, const struct stat& entry,
                                 std::uint64_t mount) const
{
    auto& known = lane.removalFolder;
    const std::size_t slash = nativePath.rfind('/');
    const std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(nativePath).substr(0, slash);
    // What the folder allows is asked once for the files of one folder in a batch: a folder
    // that becomes closed meanwhile makes the removal fail, and the file is reported arrived and
    // not removed, as when it closes between this check and the removal.
    const std::size_t batch = removalBatches_;
    if (!known.known || known.batch != batch || known.path != folder) {
        known.path.assign(folder);
        known.known = true;
        known.batch = batch;
        known.error = 0;
        known.parent = {};
        if (::faccessat(AT_FDCWD, known.path.c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
            ::statx(AT_FDCWD, known.path.c_str(), 0, STATX_MNT_ID | STATX_UID | STATX_MODE, &known.parent) != 0)
            known.error = errno;
    }
    if (known.error) return known.error;
    const struct statx& parent = known.parent;
    if ((mount != 0 && (parent.stx_mask & STATX_MNT_ID))
            ? mount != parent.stx_mnt_id
            : (major(entry.st_dev) != parent.stx_dev_major || minor(entry.st_dev) != parent.stx_dev_minor))
        return EBUSY;
    if ((parent.stx_mode & S_ISVTX) && euid_ != 0 && euid_ != entry.st_uid && euid_ != parent.stx_uid) return EPERM;
    return 0;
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

bool FileTransfer::CheckQuickly(const TransferGroup& group, const std::vector<Seen>& seen, const std::string& folder,
                                Prepared& p, Lane& lane) const
{
    for (const Seen& s : seen)
        if (s.error || !S_ISREG(s.mode) || s.link || !s.oneName || s.device != folderDevice_) return false;
    std::vector<File> files(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        File& f = files[i];
        f.source = group[i];
        f.nativeSource = ToNative(group[i]);
        f.nativeTarget = ToNative(folder + NameOf(group[i]));
        AsSeen(seen[i], f.named);
        f.entry = f.named;
        if (IsOwnFile(f.nativeSource, f.named) || RemovalBlocked(lane, f.nativeSource, f.entry, seen[i].mount))
            return false;
    }
    // A description file where the file is going, which it would take over.
    struct stat st {};
    if (group.size() == 1) {
        const std::string description = files[0].nativeTarget + ".txt";
        if (destinationNames_.MayHold(NameOf(description)) && ::lstat(description.c_str(), &st) == 0) return false;
    }
    p.files = std::move(files);
    p.failed = group.size();
    p.anyToSend = p.direct = p.quick = true;
    return true;
}

void FileTransfer::Check(Mode mode, const TransferGroup& group, const std::vector<Seen>& seen, const std::string& folder,
                         Prepared& p, Lane& lane, bool quick) const
{
    // A move within the destination's disk, of plain files with one name each: what the first
    // look found a moment ago stands, and the kernel refuses a new name where anything is in
    // the way; the group is then looked at in full.
    if (quick && mode == Mode::Move && CheckQuickly(group, seen, folder, p, lane)) return;
    std::vector<File>& files = p.files;
    files = std::vector<File>(group.size());
    p.failed = group.size();

    // What is where: nothing changes until the whole group is known to fit.
    for (std::size_t i = 0; i < group.size() && p.failed == group.size(); ++i) {
        File& f = files[i];
        f.source = group[i];
        if (seen[i].error) {
            // Not there at the first look a moment ago (a disk that is not plugged in): not
            // looked for again.
            p.Fail(i, ErrnoReason(seen[i].error));
            break;
        }
        f.nativeSource = ToNative(group[i]);
        f.nativeTarget = ToNative(folder + NameOf(group[i]));
        // The source's own entry and the file it names: one look where it is not a link. A copy
        // of a plain file takes it as the first look found it, as the copy itself makes sure of
        // what it reads.
        std::uint64_t mount = seen[i].mount;
        if (quick && mode == Mode::Copy && S_ISREG(seen[i].mode) && !seen[i].link) {
            AsSeen(seen[i], f.entry);
        } else if (const int e = LookAtEntry(f.nativeSource, f.entry, mount)) {
            p.Fail(i, ErrnoReason(e));
            break;
        }
        f.isLink = S_ISLNK(f.entry.st_mode);
        f.named = f.entry;
        // Another user's link is not followed to send what it names, as it is not to write: the
        // group goes nowhere (a copy would hand that user's private file to the destination).
        if (f.isLink) {
            if (const auto foreign = catalog::ForeignLinkAt(f.nativeSource)) {
                p.Fail(i, catalog::ForeignLinkReason(*foreign));
                break;
            }
        }
        if (f.isLink && ::stat(f.nativeSource.c_str(), &f.named) != 0) {
            p.Fail(i, ErrnoReason(errno));
            break;
        }
        if (S_ISDIR(f.named.st_mode)) {
            p.Fail(i, IoReason(G_IO_ERROR_IS_DIRECTORY, nullptr));
            break;
        }
        if (!S_ISREG(f.named.st_mode)) {
            p.Fail(i, IoReason(G_IO_ERROR_NOT_REGULAR_FILE, nullptr));
            break;
        }
        if (IsOwnFile(f.nativeSource, f.named)) {
            p.Fail(i, Cp1251(QStringLiteral("это файл самой программы, его нельзя отправить")));
            break;
        }
        // What is at the target: its own entry, and the file it names where it is a link.
        struct stat target {}, targetNamed {};
        const bool mayBeThere = destinationNames_.MayHold(NameOf(f.nativeTarget));
        const bool targetThere = mayBeThere && ::lstat(f.nativeTarget.c_str(), &target) == 0;
        const int targetError = targetThere ? 0 : mayBeThere ? errno : ENOENT;
        targetNamed = target;
        const bool targetNames =
            targetThere && (!S_ISLNK(target.st_mode) || ::stat(f.nativeTarget.c_str(), &targetNamed) == 0);
        // Already there (its own folder, a link either way, another name of the same file):
        // copying it onto itself would destroy it, and it is where it should be anyway.
        if (targetNames && SameFile(targetNamed, f.named)) {
            // Found through the destination's path: in the folder the user picked only while
            // that path still leads to it (not to a link put in its place).
            if (FolderIsGone()) {
                p.folderGone = true;
                p.Fail(i, GoneReason());
                break;
            }
            // A second hard link of the file elsewhere would stay behind while its description
            // left it: such a move is not made.
            if (mode == Mode::Move && !f.isLink && !InDestinationFolder(f.nativeSource)) {
                p.Fail(i, Cp1251(QStringLiteral("этот же файл уже есть в папке назначения под тем же именем "
                                              "(это две жёсткие ссылки на один файл)")));
                break;
            }
            f.inPlace = true;
            continue;
        }
        if (mode == Mode::Move)
            if (const int e = RemovalBlocked(lane, f.nativeSource, f.entry, mount)) {
                p.Fail(i, ErrnoReason(e));
                break;
            }
        if (targetThere) {
            if (S_ISDIR(target.st_mode)) {
                p.Fail(i, Cp1251(QStringLiteral("в папке назначения есть папка с тем же именем")));
                break;
            }
            // Whether this send brought it is asked when the group is placed.
            f.replaces = true;
        } else if (targetError != ENOENT) {
            FailWith(p, i, targetError);
        }
    }
    // A file that arrives without a description file must not take over one that is there: the
    // old file's goes to the trash with it; one beside no file stays, and the file is not sent.
    if (p.failed == group.size() && group.size() == 1 && !files[0].inPlace) {
        struct stat st {};
        const std::string description = files[0].nativeTarget + ".txt";
        // Asked together with the file's own name, a moment ago.
        if (destinationNames_.MayHold(NameOf(description), false) && ::lstat(description.c_str(), &st) == 0 &&
            !S_ISDIR(st.st_mode)) {
            if (files[0].replaces)
                p.oldDescription = Placement{{}, description, true};
            else
                p.Fail(0, DescriptionInTheWay(group[0]));
        }
    }
    std::uint64_t bytes = 0;
    for (const File& f : files) {
        p.anyToSend = p.anyToSend || !f.inPlace;
        if (!f.inPlace) bytes += static_cast<std::uint64_t>(f.named.st_size);
    }
    // The folder the group goes to is still the one the user picked (not a new one of its name),
    // asked here where much may be copied for nothing; the check before the group takes its
    // names is the one that keeps it out of another folder.
    if (p.failed == group.size() && p.anyToSend && bytes >= kWorthAFolderCheck && FolderIsGone()) {
        p.folderGone = true;
        p.Fail(0, GoneReason());
    }
    // A move within the destination's file system with nothing in the way: no temporary names.
    p.direct = p.failed == group.size() && p.anyToSend && mode == Mode::Move && p.oldDescription.target.empty() &&
               std::all_of(files.begin(), files.end(), [&](const File& f) {
                   return f.inPlace || (!f.isLink && !f.replaces && f.named.st_dev == folderDevice_);
               });
}

void FileTransfer::Stage(Mode mode, Prepared& p, Lane& lane)
{
    std::vector<File>& files = p.files;
    if (p.direct || p.failed != files.size() || !p.anyToSend) return;
    p.staged = true;
    // Each file under a name of its own in the destination, complete and on the disk.
    for (std::size_t i = 0; i < files.size() && p.failed == files.size(); ++i) {
        File& f = files[i];
        if (f.inPlace) continue;
        if (lane.stop()) {
            p.failed = i;
            break;
        }
        lane.progress(f.source, p.bytes);
        if (mode == Mode::Move && !f.isLink && f.named.st_dev == folderDevice_) {
            // The same file under a second name: nothing is copied, and a kill at any moment
            // leaves it under its old name.
            const int e = f.temp.Link(nativeFolder_, f.nativeSource, folderFd_);
            if (e == 0) {
                f.how = File::How::Link;
                p.bytes += static_cast<std::uint64_t>(f.named.st_size);
                continue;
            }
            if (FolderIsGone()) {
                p.folderGone = true;
                p.Fail(i, GoneReason());
                break;
            }
            // No second name here (a file system without links, a file this user may not
            // read): renamed when the group is put in place. Another mount: copied.
            if (e != EXDEV) {
                f.how = File::How::Rename;
                p.bytes += static_cast<std::uint64_t>(f.named.st_size);
                continue;
            }
        }
        f.how = File::How::Copy;
        std::string lost;
        int e = f.temp.Create(nativeFolder_, folderFd_);
        const std::uint64_t device = f.named.st_dev;
        bool kernelCopy = true;
        std::optional<bool> sizeIsFinal;
        {
            const std::lock_guard<std::mutex> hold(noKernelCopyLock_);
            kernelCopy = std::find(noKernelCopyFrom_.begin(), noKernelCopyFrom_.end(), device) == noKernelCopyFrom_.end();
            for (const auto& [known, final] : sizeIsFinalOn_)
                if (known == device) sizeIsFinal = final;
        }
        if (!sizeIsFinal) {
            // Asked once a disk: a file of a network or user-space file system may give more
            // than the size it told.
            struct statfs fsInfo {};
            sizeIsFinal = ::statfs(f.nativeSource.c_str(), &fsInfo) == 0 &&
                          catalog::IsLocalFileSystem(static_cast<unsigned long>(fsInfo.f_type));
            const std::lock_guard<std::mutex> hold(noKernelCopyLock_);
            sizeIsFinalOn_.emplace_back(device, *sizeIsFinal);
        }
        if (e == 0)
            e = f.temp.CopyFrom(
                f.nativeSource,
                [&](std::uint64_t done) {
                    lane.progress(f.source, p.bytes + done);
                    return !lane.stop();
                },
                f.copied, lost, &kernelCopy, *sizeIsFinal);
        if (!kernelCopy) {
            const std::lock_guard<std::mutex> hold(noKernelCopyLock_);
            if (std::find(noKernelCopyFrom_.begin(), noKernelCopyFrom_.end(), device) == noKernelCopyFrom_.end())
                noKernelCopyFrom_.push_back(device);
        }
        if (e == ECANCELED) {
            p.failed = i;
            break;
        }
        if (e == TransferTemp::kSourceChanged) {
            p.Fail(i, Cp1251(QStringLiteral("файл изменился, пока его копировали; он остался на месте")));
            break;
        }
        // No longer the plain file the first look found (a named pipe, a device).
        if (e == EINVAL) {
            p.Fail(i, IoReason(G_IO_ERROR_NOT_REGULAR_FILE, nullptr));
            break;
        }
        if (e) {
            FailWith(p, i, e);
            break;
        }
        // A move must not delete the only file that has them.
        if (mode == Mode::Move && !lost.empty())
            f.note = Cp1251(QStringLiteral("папка назначения не хранит его расширенные атрибуты (")) + lost +
                     Cp1251(QStringLiteral("), поэтому он остался и на старом месте"));
        p.bytes += static_cast<std::uint64_t>(f.named.st_size);
    }
}

bool FileTransfer::HasItsNewName(File& f, const std::string& name, std::string& note, bool& gone)
{
    // The new name looked up by the destination's path: the file meant, found there, is in the
    // folder the user picked (not one renamed away, nor a new one of its name), and is the file
    // that took the name.
    struct stat there {};
    if (::lstat(f.nativeTarget.c_str(), &there) == 0 && S_ISREG(there.st_mode) && SameFile(there, f.named)) {
        f.named = f.entry = there;
        return true;
    }
    // What took the name is what the move sends: the file as it is now, which an editor may
    // have saved anew since it was looked at. Anything but a plain file (a link or a pipe put in
    // its place) gives the name back, and so does a folder no longer the one the user picked.
    struct stat linked {}, source {};
    const bool took = ::fstatat(folderFd_, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0;
    gone = FolderGoneNow();
    if (took && S_ISREG(linked.st_mode) && !gone) {
        f.named = f.entry = linked;
        return true;
    }
    // The name is taken back only while it is another name of what has the old one; otherwise
    // what has it stays, and the user is told where.
    if (took && ::lstat(f.nativeSource.c_str(), &source) == 0 && SameFile(source, linked))
        ::unlinkat(folderFd_, name.c_str(), 0);
    else if (took && gone)
        note = "; \xAB" + ShownPath(name) + "\xBB" + Cp1251(QStringLiteral(" остался в прежней папке назначения"));
    else if (took)
        note = Cp1251(QStringLiteral("; на месте ")) + "\xAB" + ShownPath(f.nativeTarget) + "\xBB" +
               Cp1251(QStringLiteral(" уже другой файл, он оставлен как есть"));
    return false;
}

FileTransfer::Named FileTransfer::NameInPlace(std::vector<File>& files, std::size_t& failed, std::string& reason,
                                              bool quick)
{
    if (Stop()) return Named::Failed;
    std::vector<std::size_t> named;
    // Takes back the names given, only from the files they were given to: empty, or what stayed.
    auto undo = [&] {
        std::string note;
        for (auto i = named.rbegin(); i != named.rend(); ++i) {
            const File& f = files[*i];
            const std::string name = NameOf(f.nativeTarget);
            // Only while the name still leads to the file it was given to.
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
        if (i > 0) Progress(f.source, 0); // the group's first file is on the bar already
        TransferStepReached(TransferStep::Placing, f.nativeTarget);
        // The kernel never puts a second name over what is there: a file that appeared since
        // the look keeps its name.
        const std::string name = NameOf(f.nativeTarget);
        if (::linkat(AT_FDCWD, f.nativeSource.c_str(), folderFd_, name.c_str(), 0) != 0) {
            const int e = errno;
            const std::string note = undo();
            // No second names here (a file system without them, a file this user may not
            // read), or a name of a group taken as the first look found it met something: the
            // group is looked at again, or sent the staged way, which renames instead.
            const bool gone = FolderGoneNow();
            if ((e != EEXIST || quick) && note.empty() && !gone) return Named::Staged;
            failed = i;
            if (gone) reason = GoneReason();
            else if (e == EEXIST && Brought(f.nativeTarget)) reason = BroughtReason();
            else reason = ErrnoReason(e);
            reason += note;
            return Named::Failed;
        }
        std::string note;
        bool gone = false;
        if (!HasItsNewName(f, name, note, gone)) {
            note += undo();
            if (note.empty() && !gone) return Named::Staged;
            failed = i;
            reason = (gone ? GoneReason() : IoReason(G_IO_ERROR_NOT_REGULAR_FILE, nullptr)) + note;
            return Named::Failed;
        }
        named.push_back(i);
        f.how = File::How::Named;
        done_ += static_cast<std::uint64_t>(f.named.st_size);
        TransferStepReached(TransferStep::Placed, f.nativeTarget);
    }
    // The folder is still the one the user picked, not a new one of its name nor a link put in
    // its place, now that each name is given: otherwise they are all taken back.
    if (!named.empty() && FolderGoneNow()) {
        failed = named.front();
        reason = GoneReason() + undo();
        return Named::Failed;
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

std::vector<TransferOutcome> FileTransfer::Finish(Mode mode, const TransferGroup& group, const std::vector<Seen>& seen,
                                                  const std::string& folder, Prepared& p, std::size_t groupIndex,
                                                  Lane& lane)
{
    using State = TransferOutcome::State;
    std::vector<File>& files = p.files;
    std::size_t& failed = p.failed;
    std::string& reason = p.reason;
    if (p.folderGone) FolderGoneNow();
    const std::uint64_t doneBefore = done_;
    // A file this send brought or found in place is never replaced by the same send, nor taken
    // over as a description: asked here, where the groups before have all been placed, and
    // before a group checked in its turn is copied for nothing.
    auto refuseWhatWasBrought = [&] {
        for (std::size_t i = 0; i < files.size() && failed == group.size(); ++i)
            if (files[i].replaces && Brought(files[i].nativeTarget)) p.Fail(i, BroughtReason());
        if (failed == group.size() && group.size() == 1 && !files[0].inPlace &&
            (placedNames_.count(NameKey(files[0].nativeTarget + ".txt")) ||
             (!p.oldDescription.target.empty() && Brought(p.oldDescription.target))))
            p.Fail(0, DescriptionInTheWay(group[0]));
    };
    refuseWhatWasBrought();
    bool sent = false;
    while (failed == group.size() && p.direct) {
        const Named named = NameInPlace(files, failed, reason, p.quick);
        if (named == Named::Done) {
            sent = true;
            break;
        }
        if (named == Named::Failed) {
            if (reason.empty()) failed = 0; // stopped
            break;
        }
        done_ = doneBefore;
        // What the first look found is no longer so, or no second name could be made: looked
        // at in full, and staged where it is not given its names at once after all.
        if (p.quick) {
            p = Prepared{};
            Check(mode, group, seen, folder, p, lane, false);
            refuseWhatWasBrought();
        } else {
            p.direct = false;
        }
    }
    if (!sent && failed == group.size() && !p.staged) Stage(mode, p, lane);
    // A stop that came as the last copy or link ended still holds: the group does not arrive.
    if (p.staged && failed == group.size() && Stop()) failed = 0;

    // Then all at once: the old files to the trash, the new ones into their names.
    if (!sent && failed == group.size()) {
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
        if (!p.oldDescription.target.empty()) {
            places.push_back(p.oldDescription);
            index.push_back(0);
        }
        if (!places.empty() && FolderGoneNow()) {
            p.Fail(index[0], GoneReason());
        } else if (!places.empty()) {
            const PlacementResult placed = PlaceGroup(places);
            if (placed.done) sent = true;
            else if (FolderGoneNow()) p.Fail(index[placed.failed], GoneReason() + placed.undoNote);
            else if (!places[placed.failed].replaces && Brought(places[placed.failed].target))
                p.Fail(index[placed.failed], BroughtReason() + placed.undoNote);
            else p.Fail(index[placed.failed], placed.reason + placed.undoNote);
        } else if (FolderGoneNow()) {
            // Every file already in place, found through a path that no longer leads to the
            // folder the user picked.
            p.Fail(0, GoneReason());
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
            if (!f.inPlace) placedNames_.insert(NameKey(f.nativeTarget));
            f.temp.Release();
        }
        anySent_ = true;
        if (mode == Mode::Move) {
            Removal removal{groupIndex, {}};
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
