/*
 * Puts a group of files under their final names in two passes, with one shared way back. The first
 * pass clears the targets by moving old files to the trash, and the second renames the staged
 * files into the freed names. Each pass records a step only once it has succeeded, and the undo
 * walks those records backwards, so it touches nothing the group did not change itself.
 */
#include "shell/group_placement.h"

#include "shell/file_system.h"
#include "shell/io_reason.h"
#include "shell/native_path.h"
#include "shell/trash.h"
#include "shell/transfer_steps.h"

#include <sys/stat.h>

#include <QString>

namespace shell {
namespace {

std::string Cp1251(const QString& text) { return ToCp1251(text).value_or(std::string()); }
// 0xAB and 0xBB are the angle quotes « and » in Windows-1251, the encoding of the reasons.
std::string Quoted(const std::string& nativePath) { return "\xAB" + ShownPath(nativePath) + "\xBB"; }

} // namespace

PlacementResult PlaceGroup(const std::vector<Placement>& group)
{
    PlacementResult result;
    struct Trashed {
        std::string path;
        struct stat before;
    };
    std::vector<Trashed> trashed;
    // What was placed, and the file it was: only that file is taken back from its name.
    struct Placed {
        const Placement* placement;
        dev_t device;
        ino_t inode;
    };
    std::vector<Placed> placed;
    // Placed files leave first, as they hold the names the trashed ones return to. A step back
    // that fails only adds to the note and the rest still run. If the second rename of two
    // replacing placements fails, undo(1) moves the first file back, then restores both old files,
    // the second before the first.
    auto undo = [&](std::size_t failed, std::string reason) {
        std::string note;
        for (auto p = placed.rbegin(); p != placed.rend(); ++p) {
            struct stat now {};
            // When the lstat itself fails the rename is still tried, so its error reaches the
            // note.
            if (::lstat(p->placement->target.c_str(), &now) == 0 &&
                (now.st_dev != p->device || now.st_ino != p->inode)) {
                note += Cp1251(QStringLiteral("; на месте ")) + Quoted(p->placement->target) +
                        Cp1251(QStringLiteral(" уже другой файл, он оставлен как есть"));
                continue;
            }
            if (const int e = RenameNoReplace(p->placement->target, p->placement->staged))
                note += Cp1251(QStringLiteral("; не удалось вернуть назад ")) + Quoted(p->placement->target) + ": " +
                          ErrnoReason(e);
        }
        for (auto t = trashed.rbegin(); t != trashed.rend(); ++t)
            if (!RestoreFromTrash(t->path, t->before.st_dev, t->before.st_ino))
                note += Cp1251(QStringLiteral("; не удалось вернуть из корзины ")) + Quoted(t->path) +
                          Cp1251(QStringLiteral(", он остался в корзине"));
        result.failed = failed;
        result.reason = std::move(reason);
        result.undoNote = std::move(note);
        return result;
    };

    for (std::size_t i = 0; i < group.size(); ++i) {
        const Placement& p = group[i];
        if (!p.replaces) continue;
        Trashed t{p.target, {}};
        // Taken before the move, as the undo needs the device and inode to tell RestoreFromTrash
        // which file is meant.
        if (::lstat(p.target.c_str(), &t.before) != 0) {
            if (errno == ENOENT) continue; // gone meanwhile: nothing to replace
            return undo(i, ErrnoReason(errno));
        }
        // A folder that took the name since the group was checked is no file to replace.
        if (S_ISDIR(t.before.st_mode))
            return undo(i, Cp1251(QStringLiteral("на месте ")) + Quoted(p.target) + Cp1251(QStringLiteral(" теперь папка")));
        std::string why = MoveToTrash(p.target);
        if (!why.empty()) return undo(i, std::move(why));
        trashed.push_back(std::move(t));
        TransferStepReached(TransferStep::Trashed, p.target);
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        const Placement& p = group[i];
        if (p.staged.empty()) continue;
        struct stat staged {};
        staged.st_dev = static_cast<dev_t>(p.stagedDevice);
        staged.st_ino = static_cast<ino_t>(p.stagedInode);
        // Must come before the rename, after which the staged path no longer leads to the file.
        // Inode 0 means the caller gave no identity.
        if (p.stagedInode == 0 && ::lstat(p.staged.c_str(), &staged) != 0) return undo(i, ErrnoReason(errno));
        TransferStepReached(TransferStep::Placing, p.target);
        if (const int e = RenameNoReplace(p.staged, p.target)) return undo(i, ErrnoReason(e));
        placed.push_back({&p, staged.st_dev, staged.st_ino});
        TransferStepReached(TransferStep::Placed, p.target);
    }
    // An empty group also ends here, as done.
    result.done = true;
    return result;
}

} // namespace shell
