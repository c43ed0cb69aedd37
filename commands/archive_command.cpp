#include "commands/archive_command.h"

#include "catalogue/aside.h"
#include "catalogue/catalogue.h"

#include "catalogue/list_models.h"
#include "catalogue/long_pass.h"
#include "catalog/error.h"
#include "catalog/state_journal.h"
#include "catalog/on_every_core.h"
#include "shell/file_system.h"
#include "shell/file_transfer.h"
#include "shell/folder_names.h"
#include "shell/native_path.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

std::string Cp1251(const QString& text) { return shell::ToCp1251(text).value_or(std::string()); }

const std::string kOpen = "\xAB", kClose = "\xBB", kDash = " \x97 ";

// Files named in the message box, a line each: the first ones named, the rest counted, so that a
// million files on a disk that is not plugged in make a box one can read, at once.
class NamedFiles {
public:
    void Add(const std::string& path, const std::string& why = {})
    {
        if (count_++ < kNamed) text_ += "\n" + path + (why.empty() ? std::string() : kDash + why);
    }
    bool empty() const { return count_ == 0; }
    std::string Text() const
    {
        if (count_ <= kNamed) return text_;
        return text_ + "\n" + Cp1251(QStringLiteral("\u2026 и ещё %1").arg(qulonglong(count_ - kNamed)));
    }

private:
    static constexpr std::size_t kNamed = 30;
    std::string text_;
    std::size_t count_ = 0;
};

} // namespace

ArchiveCommand::ArchiveCommand(Catalogue& catalogue)
    : catalogue_(catalogue), files_(catalogue.files()), pass_(catalogue.pass()), release_(catalogue.memoryRelease())
{
}

void ArchiveCommand::Run(TfToArch& dialog, const std::function<void(std::string&)>& selectDir)
{
    auto anySelected = [this] {
        const std::vector<char>& flags = files_.SelectedFlags();
        return std::find(flags.begin(), flags.end(), 1) != flags.end();
    };
    if (!anySelected()) return;
    if (dialog.exec() != QDialog::Accepted) return;
    const TfToArch::FilesOp op = dialog.Operation();
    std::string folder;
    if (op != TfToArch::FilesOp::None) {
        // Without a folder nothing is sent: not the files, nor the rows.
        selectDir(folder);
        if (folder.empty()) return;
    }
    // The rows are taken as they are now: a drop that waited for an earlier pass may have been
    // added while the dialogs were open, and its duplicate pass may have removed rows.
    if (!anySelected()) return;
    Send(files_.SelectedFlags(), op, dialog.ToArchive(), folder);
}

std::optional<std::vector<shell::TransferGroup>> ArchiveCommand::GroupsOf(const std::vector<std::size_t>& rows) const
{
    std::vector<shell::TransferGroup> groups(rows.size());
    // A folder many rows come from is read once: most files have no description, and a name
    // that is not there is the dearest look of all.
    std::unordered_map<std::string_view, shell::FolderListing> listings;
    {
        std::unordered_map<std::string_view, std::size_t> rowsIn;
        for (const std::size_t row : rows) ++rowsIn[files_.Folder(row)];
        for (const auto& [folder, count] : rowsIn) {
            if (pass_.StopRequested()) return std::nullopt;
            shell::FolderListing listing;
            if (listing.Read(shell::ToNative(folder), count)) listings.emplace(folder, std::move(listing));
        }
    }
    // A description file is looked for on every core, a stretch of rows at a time: a million
    // rows of a disk that sleeps take a while, and a stop takes effect between stretches.
    constexpr std::size_t kStretch = 8192;
    for (std::size_t from = 0; from < rows.size(); from += kStretch) {
        if (pass_.StopRequested()) return std::nullopt;
        const std::size_t to = std::min(rows.size(), from + kStretch);
        InStretches(to - from, StretchesFor(to - from, 512), [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = from + begin; k < from + end; ++k) {
                // A share that answers slowly makes a stretch long.
                if ((k - from - begin) % 256 == 255 && pass_.StopRequested()) return;
                shell::TransferGroup& group = groups[k];
                group.push_back(files_.FullPath(rows[k]));
                const auto listed = listings.find(files_.Folder(rows[k]));
                if (listed != listings.end() && !listed->second.MayHold(shell::ToNative(files_.Name(rows[k]) + ".txt")))
                    continue;
                std::string description = group[0] + ".txt";
                if (shell::RegularFileSize(shell::ToNative(description))) group.push_back(std::move(description));
            }
        });
    }
    if (pass_.StopRequested()) return std::nullopt;
    return groups;
}

void ArchiveCommand::Send(std::vector<char> selected, TfToArch::FilesOp op, bool toArchive, const std::string& folder)
{
    // A copy of the flags: the user may click rows while the files are on their way.
    const std::size_t n = std::min(selected.size(), files_.size());
    std::vector<char> done(selected.begin(), selected.begin() + static_cast<std::ptrdiff_t>(n));
    NamedFiles failures, leftBehind, arrived, stale;
    bool destinationGone = false;

    if (op != TfToArch::FilesOp::None) {
        const bool move = op == TfToArch::FilesOp::Move;
        // The rows from the last: made beside the window's thread with the groups, as a million
        // of them take a moment.
        std::vector<std::size_t> rows;
        // Every look at the disk happens beside the window's thread: a file some program holds
        // locked, a disk that sleeps or a share that is away never freezes the window, and
        // "Отмена" and closing answer at once.
        struct Progress {
            std::mutex lock;
            std::string current;
            std::atomic<std::uint64_t> sent{0}, total{0};
        } progress;
        struct Sent {
            std::vector<shell::TransferGroup> groups;
            std::vector<std::vector<shell::TransferOutcome>> outcomes;
            bool destinationGone = false;
            std::vector<std::pair<std::string, std::string>> staleLeft;
            std::vector<std::size_t> movedRows; // rows whose group arrived by a move
        };
        const QString doing = move ? QStringLiteral("Перемещение: ") : QStringLiteral("Копирование: ");
        // Nothing may change the Files list while the files are on their way: the rows are
        // known by their positions.
        LongPass::Scope pass(pass_, true, [&] {
            std::lock_guard<std::mutex> hold(progress.lock);
            return doing + shell::FromCp1251(progress.current);
        });
        // What the send brings about, read beside the window's thread too: a million outcomes
        // of files that are gone take a while to go through.
        auto digest = [&](Sent& result) {
            using State = shell::TransferOutcome::State;
            // A destination renamed or removed on the way: where the files that arrived are now
            // is not known, so no row follows them; every row stays as it was.
            for (const auto& [path, why] : result.staleLeft) stale.Add(path, why);
            for (std::size_t k = result.outcomes.size(); k < rows.size(); ++k) done[rows[k]] = 0;
            for (std::size_t k = 0; k < result.outcomes.size(); ++k) {
                bool groupArrived = true;
                for (std::size_t i = 0; i < result.outcomes[k].size(); ++i) {
                    const shell::TransferOutcome& o = result.outcomes[k][i];
                    const std::string& path = result.groups[k][i];
                    groupArrived = groupArrived && o.state == State::Arrived;
                    if (o.state == State::Failed) failures.Add(path, o.reason);
                    if (o.state == State::Arrived && !o.reason.empty()) leftBehind.Add(path, o.reason);
                    if (o.state == State::Arrived) arrived.Add(path);
                }
                if (!groupArrived || result.destinationGone) done[rows[k]] = 0;
                else if (move) result.movedRows.push_back(rows[k]);
            }
        };
        // Where files leave their rows' places (a move) or their rows leave the list (to the
        // Archive list), the journal says where they are going before the first one goes: a
        // kill at any step then finds each row where its file is.
        const bool lent = (move || toArchive) && catalogue_.LendJournal();
        struct GiveBack {
            Catalogue& catalogue;
            bool lent;
            ~GiveBack()
            {
                if (lent) catalogue.GiveJournalBack();
            }
        } giveBack{catalogue_, lent};
        auto sendAll = [&] {
            Sent result;
            for (std::size_t r = n; r-- > 0;)
                if (done[r]) rows.push_back(r);
            std::optional<std::vector<shell::TransferGroup>> groups = GroupsOf(rows);
            if (!groups) return result;
            result.groups = std::move(*groups);
            if (lent) catalogue_.RecordFromAside(catalog::JournalFilesSent(toArchive, !move, folder, result.groups));
            shell::FileTransfer transfer;
            transfer.programFile = programFile;
            transfer.onProgress = [&](const std::string& file, std::uint64_t done, std::uint64_t total) {
                {
                    std::lock_guard<std::mutex> hold(progress.lock);
                    if (progress.current != file) progress.current = file;
                }
                progress.sent = done;
                progress.total = total;
                if (onSending) onSending(file, done);
            };
            transfer.stopRequested = [this] { return pass_.StopRequested(); };
            result.outcomes = transfer.Run(move ? shell::FileTransfer::Mode::Move : shell::FileTransfer::Mode::Copy,
                                           result.groups, folder);
            result.destinationGone = transfer.DestinationGone();
            result.staleLeft = transfer.StaleLeft();
            return result;
        };
        Sent sent = RunAside(
            pass_,
            [&] {
                Sent result = sendAll();
                digest(result);
                return result;
            },
            [&] { return std::pair<qint64, qint64>(qint64(progress.sent.load()), qint64(progress.total.load())); },
            false);
        destinationGone = sent.destinationGone;
        for (const std::size_t row : sent.movedRows) files_.SetFolder(row, folder);
        // A million paths and outcomes are freed on the release's thread, not in a silence here.
        release_.Free(std::move(sent));
    }

    // The rows that stay keep the selection the command began with.
    files_.SetSelectedFlags(std::move(selected));
    if (toArchive) catalogue_.MoveToArchive(done);
    if (op != TfToArch::FilesOp::None) catalogue_.FilesMoved();

    std::string message;
    auto add = [&message](const std::string& paragraph) { message += (message.empty() ? "" : "\n\n") + paragraph; };
    const bool move = op == TfToArch::FilesOp::Move;
    if (destinationGone) {
        add(Cp1251(QStringLiteral("Папка назначения ")) + kOpen + folder + kClose +
            Cp1251(QStringLiteral(" пропала во время отправки (её переименовали или удалили). "
                                  "Строки списков остались как были.")));
        if (!arrived.empty()) add(Cp1251(QStringLiteral("До этого в неё попали:")) + arrived.Text());
    }
    if (!failures.empty())
        add(Cp1251(move ? QStringLiteral("Эти файлы не перемещены в папку ")
                        : QStringLiteral("Эти файлы не скопированы в папку ")) +
            kOpen + folder + kClose + ":" + failures.Text());
    if (!leftBehind.empty())
        add(Cp1251(QStringLiteral("Эти файлы перемещены в папку ")) + kOpen + folder + kClose +
            Cp1251(QStringLiteral(", но не удалены на старом месте:")) + leftBehind.Text());
    if (!stale.empty())
        add(Cp1251(QStringLiteral("Остатки прерванной отправки в папке ")) + kOpen + folder + kClose +
            Cp1251(QStringLiteral(" остались на месте:")) + stale.Text());
    if (!message.empty()) throw catalog::Error(message);
}
