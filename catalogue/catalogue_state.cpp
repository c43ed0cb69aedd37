// The catalogue's side of the state file: the lists shown from it at a start, a killed run's
// lists recovered, the check of the rows against the disk behind the window, and the state kept
// for the next start.
#include "catalogue/catalogue.h"

#include "catalogue/aside.h"
#include "catalogue/list_models.h"
#include "catalogue/row_check.h"
#include "catalogue/state_keeper.h"
#include "catalogue/user_message.h"
#include "catalog/file_io.h"
#include "catalog/line_file.h"
#include "catalog/size_text.h"
#include "catalog/state_journal.h"
#include "catalog/store_files.h"
#include "shell/file_system.h"
#include "shell/native_path.h"

#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

bool Catalogue::LoadRowsFromState()
{
    if (!stateRead_) return false;
    catalog::SessionStateView& state = lastState_;
    const bool recover = !state.endedNormally;
    // The lists' files as the state stands for them: a file changed since by anyone else wins.
    if (!StateStandsFor(CatalogFilePath(), state.catalogFile, loadedCatalog_, endingCatalog_) ||
        (recover && !StateStandsFor(ArchiveFilePath(), state.archiveFile, loadedArchive_, endingArchive_))) {
        if (recover && (!state.files.empty() || !state.archive.empty()))
            startMessages_ << (state.catalogFile.Known()
                                   ? QStringLiteral("Изменения прошлого сеанса, который завершился не как обычно, не "
                                                    "восстановлены: файл каталога «%1» или архива «%2» с тех пор изменён.")
                                         .arg(CatalogFilePath(), ArchiveFilePath())
                                   : QStringLiteral("Изменения прошлого сеанса, который завершился не как обычно, не "
                                                    "восстановлены: в файле каталога «%1» есть строки, которые без их "
                                                    "диска нельзя прочитать однозначно.")
                                         .arg(CatalogFilePath()));
        return false;
    }
    // The files' bytes are the state's: their checksums go on into the state this run keeps.
    if (loadedCatalog_.Known()) loadedCatalog_.checksum = state.catalogFile.checksum;
    const std::size_t followed = recover ? FollowMovedFiles(state) : 0;
    files_->Append(state.files);
    // The entries too, where the archive file is the one they stand for: it need not be read. (An
    // archive file that could not be written at the end is older than they are: they win, as
    // the rows do.)
    if (recover || StateStandsFor(ArchiveFilePath(), state.archiveFile, loadedArchive_, endingArchive_)) {
        if (loadedArchive_.Known()) loadedArchive_.checksum = state.archiveFile.checksum;
        archive_->Append(std::move(state.archive));
        archiveFromState_ = true;
    }
    if (recover) {
        // The lists as they were a moment before the end: an emptied list is written empty.
        filesHadRows_ = archiveHadRows_ = true;
        startMessages_ << (QStringLiteral("Прошлый сеанс завершился не как обычно (сбой, снятие программы или отключение "
                                     "питания). Его списки восстановлены такими, какими они были за несколько секунд "
                                     "до конца."));
        if (followed > 0)
            startMessages_ << QStringLiteral("Файлы, которые программа переименовывала или отправляла, когда сеанс "
                                             "прервался, найдены на новых местах; их строки (%1) теперь там.")
                                  .arg(followed);
    }
    return true;
}

std::size_t Catalogue::FollowMovedFiles(catalog::SessionStateView& state)
{
    std::size_t followed = 0;
    std::vector<char> toArchive(state.files.size(), 0);
    bool anyToArchive = false;
    for (const catalog::FilesMoving& moving : movingLeft_) {
        // Only the few paths of this move are looked for among the rows.
        std::unordered_map<std::string_view, std::size_t> rowAt;
        for (const auto& [from, into] : moving.paths) {
            rowAt.emplace(from, SIZE_MAX);
            rowAt.emplace(into, SIZE_MAX);
        }
        for (std::size_t r = 0; r < state.files.size(); ++r)
            if (const auto at = rowAt.find(state.files[r].path); at != rowAt.end() && at->second == SIZE_MAX && !toArchive[r])
                at->second = r;
        // Entries the killed run had already made for this move are not made twice.
        std::unordered_multiset<std::string> entered;
        for (std::size_t e = std::min(moving.archiveBefore, state.archive.size()); e < state.archive.size(); ++e)
            entered.insert(state.archive[e].name);
        for (const auto& [from, into] : moving.paths) {
            std::size_t row = rowAt[from];
            const bool arrived = shell::RegularFileSize(shell::ToNative(into)).has_value();
            if (!moving.copy && row != SIZE_MAX && arrived && shell::Missing(shell::ToNative(from))) {
                state.files[row].path = followedPaths_.emplace_back(into);
                rowAt[into] = row;
                ++followed;
            }
            if (!moving.toArchive || !arrived) continue;
            row = moving.copy ? rowAt[from] : rowAt[into];
            if (row == SIZE_MAX || toArchive[row]) continue;
            const catalog::StateRowView& r = state.files[row];
            const std::string name(r.path.substr(r.path.rfind('/') + 1));
            if (const auto made = entered.find(name); made != entered.end()) {
                entered.erase(made);
            } else {
                state.archive.push_back({name, catalog::FormatHundredths(r.hundredths, options_.decimalSeparator),
                                         std::string(r.description), std::string(r.label)});
            }
            toArchive[row] = 1;
            anyToArchive = true;
            if (moving.copy) ++followed;
        }
    }
    if (anyToArchive) {
        std::size_t kept = 0;
        for (std::size_t r = 0; r < state.files.size(); ++r)
            if (!toArchive[r]) state.files[kept++] = state.files[r];
        state.files.resize(kept);
    }
    movingLeft_.clear();
    // What was followed is in no record: the lists are no longer the state file's and journal's.
    followedAny_ = followed > 0 || anyToArchive;
    return followed;
}

bool Catalogue::StateStandsFor(const QString& path, const catalog::FileIdentity& recorded,
                               const catalog::FileIdentity& now, const std::optional<std::uint64_t>& ending) const
{
    if (recorded.SameAs(now)) return true;
    // Another inode, or a normal end killed after it wrote the file, before it said it had ended:
    // the state stands for the file whose bytes it knows (a copied folder keeps them; so does a
    // file system whose inode numbers do not last).
    if (!ending && recorded.checksum == 0) return false;
    std::string bytes;
    if (catalog::ReadWholeFile(QFile::encodeName(path).toStdString(), bytes) != 0) return false;
    const std::uint64_t sum = catalog::StateChecksum(bytes);
    return (ending && sum == *ending) || (recorded.checksum != 0 && sum == recorded.checksum);
}

bool Catalogue::Checking() const { return check_->Running(); }

bool Catalogue::Checking(const std::vector<char>& rows) const { return check_->Checks(rows); }

void Catalogue::CheckUnreachable()
{
    // One look per folder, beside the window's thread: only the rows of folders that came back
    // (or went) are checked, each then once.
    if (check_->Running() || Busy()) return;
    MountsChanged();
}

void Catalogue::MountsChanged()
{
    if (sweeping_) {
        sweepAgain_ = true;
        return;
    }
    sweeping_ = true;
    // A folder on a share that stopped answering can keep a look at it waiting: the folders are
    // looked at on a thread of their own, which is left to end by itself if the program ends first.
    struct Sweep {
        std::vector<std::string> folders;
        std::vector<char> missing;
        std::atomic<bool> done{false};
    };
    auto sweep = std::make_shared<Sweep>();
    sweep->folders = files_->FolderTexts();
    std::thread([sweep] {
        sweep->missing.resize(sweep->folders.size());
        for (std::size_t f = 0; f < sweep->folders.size(); ++f)
            sweep->missing[f] = !shell::IsFolder(shell::ToNative(sweep->folders[f]));
        sweep->done = true;
    }).detach();
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll, sweep] {
        if (!sweep->done || Busy() || check_->Running()) return;
        poll->deleteLater();
        sweeping_ = false;
        std::vector<std::size_t> rows = files_->RowsWhoseFolderChanged(sweep->missing);
        if (!rows.empty()) check_->Start(std::move(rows));
        if (std::exchange(sweepAgain_, false)) MountsChanged();
    });
    poll->start(50);
}

void Catalogue::ForgetGoneFiles()
{
    goneCount_ = 0;
    goneNamed_.clear();
}

void Catalogue::CheckEnded()
{
    RowCheck::Found found = check_->TakeFound();
    for (auto& [native, why] : found.passedOver) passedOver_.Add(QFile::decodeName(QByteArray::fromStdString(native)), why);
    for (const std::string& path : found.goneNamed)
        if (goneNamed_.size() < kGoneNamed) goneNamed_ << shell::FromCp1251(path);
    goneCount_ += found.goneCount;
    if (found.stampsLearned > 0) keeper_->MakeAgain();
    Guard([&] {
        if (std::find(found.gone.begin(), found.gone.end(), 1) != found.gone.end())
            RemoveRows(*pass_, memoryRelease_, *files_, found.gone, QStringLiteral("Проверка…"));
        CountSize();
    });
    emit checkProgress({});
    ReportPassedOver();
    emit checkEnded();
}

catalog::SessionHead Catalogue::StateHead() const
{
    catalog::SessionHead head;
    head.window = windowPlace_;
    head.tellRemovedFiles = tellGoneFiles_;
    // Catalog lines kept aside (their folders away, their reading not certain) are no rows: a
    // state without them stands for no catalog file, and the file is read at the next start.
    if (unreachable_.empty() && !catalogUnread_) head.catalogFile = loadedCatalog_;
    if (!archiveUnread_) head.archiveFile = loadedArchive_;
    return head;
}

void Catalogue::LoadStateFile()
{
    const std::string native = QFile::encodeName(StateFilePath()).toStdString();
    // A link put at the state file's place is not the program's file: it is neither read nor
    // written through (the file it names may be anything of the user's).
    if (const auto target = catalog::SymlinkAt(native)) {
        options_.tell(ErrorBoxText(catalog::OwnFileIsALinkMessage(shell::ShownPath(native), *target, false)));
        return;
    }
    std::string start;
    int error = catalog::ReadFileStart(native, catalog::kStateFileStart, start);
    if (error == ENOENT) return; // a first start
    try {
        // A file that is no state file (however large) is refused by its first bytes alone.
        if (error == 0) catalog::CheckStateFileStart(start, shell::ShownPath(native));
        if (error == 0) error = catalog::ReadWholeFile(native, stateFileBytes_);
        if (error != 0) throw catalog::Error(shell::ShownPath(native) + ": " + catalog::Utf8ToCp1251Lossy(std::strerror(error)));
        lastState_ = catalog::ParseStateFileView(stateFileBytes_.View(), shell::ShownPath(native));
        stateRead_ = true;
        stateChecksum_ = catalog::StateFileChecksum(stateFileBytes_.View());
        ReplayJournal();
        // Records of this version cannot follow a file of an earlier one: it is made again.
        if (catalog::StateFileVersion(stateFileBytes_.View()) != catalog::kStateFileVersion) journalBroken_ = true;
        windowPlace_ = lastState_.window;
        tellGoneFiles_ = lastState_.tellRemovedFiles;
    } catch (const catalog::Error& e) {
        options_.tell(QStringLiteral("Файл состояния программы не прочитан и пропущен; окно откроется на обычном месте.\n") +
                      ErrorBoxText(e.Message()));
    }
}

void Catalogue::SaveStateFile()
{
    catalog::SessionHead head = StateHead();
    head.endedNormally = true;
    // The rows stand for the catalog file just written; where it could not be written they are
    // newer than it, and the next start takes them.
    if (catalogSaved_ && unreachable_.empty() && !catalogUnread_) {
        head.catalogFile = catalog::IdentityOf(QFile::encodeName(CatalogFilePath()).toStdString());
        head.catalogFile.checksum = savedCatalogSum_;
    }
    if (archiveSaved_ && !archiveUnread_) {
        head.archiveFile = catalog::IdentityOf(QFile::encodeName(ArchiveFilePath()).toStdString());
        head.archiveFile.checksum = savedArchiveSum_;
    }
    // The journal takes the end in a few bytes when it can; otherwise the state is written whole.
    if (keeper_->Finish(head)) return;
    const std::string native = QFile::encodeName(StateFilePath()).toStdString();
    catalog::ReplaceOwnFile(native, StateBytes(head, *files_, *archive_), shell::ShownPath(native));
}

void Catalogue::ReplayJournal()
{
    const std::string native = QFile::encodeName(JournalFilePath()).toStdString();
    if (catalog::SymlinkAt(native)) return; // not the program's journal: never read, never written through
    if (catalog::ReadWholeFile(native, journalBytes_) != 0) return; // none: the last run changed nothing since
    const catalog::JournalReplay replay = catalog::ReplayJournal(journalBytes_.View(), stateChecksum_, lastState_);
    if (replay.otherState) return; // left from an earlier state file
    // Records may follow only a journal that ends whole.
    journalGoesOn_ = !replay.cutShort && !replay.damaged;
    endingCatalog_ = replay.endingCatalog;
    movingLeft_ = replay.moving;
    endingArchive_ = replay.endingArchive;
    // A journal that cannot go on still holds what it applied: a fresh one would lose that, so
    // the state file is made again at the first change.
    journalBroken_ = replay.records > 0 && !journalGoesOn_;
    if (replay.damaged)
        startMessages_ << (QStringLiteral("Журнал изменений «%1» повреждён: изменения прошлого сеанса после повреждённого "
                                     "места не восстановлены.")
                          .arg(JournalFilePath()));
}

bool Catalogue::FilesMoving(const catalog::FilesMoving& moving)
{
    return keeper_->RecordAtOnce(catalog::JournalFilesMoving(moving));
}

void Catalogue::FilesMoved() { keeper_->Note(catalog::JournalFilesMoved()); }

bool Catalogue::LendJournal() { return keeper_->Lend(); }

bool Catalogue::RecordFromAside(const std::string& record) { return keeper_->PutOnLoan(record); }

void Catalogue::GiveJournalBack() { keeper_->GiveBack(); }

QString Catalogue::GoneFilesMessage() const
{
    if (goneCount_ == 0) return {};
    QString text = QStringLiteral("Файлов больше нет на диске: %1 — их строки убраны из списка:").arg(goneCount_);
    for (const QString& path : goneNamed_) text += QLatin1Char('\n') + path;
    if (goneCount_ > static_cast<std::size_t>(goneNamed_.size())) text += QStringLiteral("\n…и ещё %1").arg(goneCount_ - goneNamed_.size());
    return text;
}
