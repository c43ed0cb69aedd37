#pragma once
#include "catalog/file_io.h"
#include "catalog/state_file.h"
#include "catalog/state_journal.h"
#include "catalogue/user_message.h"
#include "catalogue/list_models.h"
#include "catalogue/long_pass.h"
#include "catalogue/passed_over_files.h"
#include "shell/memory_release.h"
#include "shell/native_path.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct LookedUp;
class RowCheck;
class StateKeeper;

// The catalogue: both lists' rows, the passes over them (adding, the duplicate pass, sorting,
// striking out), the loading and saving of the catalog and archive files, and the totals and
// statistics they feed. The windows show it through its models and ask it for commands; it
// knows no window. Every pass runs within its LongPass, during which nothing else may change
// the rows.
class Catalogue : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The program file's full path; the catalog and archive files are this with ".ini"
        // and ".arc" appended.
        QString programPath;
        // The regional decimal separator, read once at start.
        char decimalSeparator = ',';
        // How long a pass runs before its progress shows.
        int progressDelayMs = 1000;
        // Tells the user something once (an error, what a pass passed over).
        std::function<void(const QString&)> tell;
        // Whether a queued drop may be added now; the windows say no while a dialog is open.
        std::function<bool()> mayAddNow;
        // How long after a change the state file is written (a kill loses at most about this).
        int stateDelayMs = 2000;
        // How often rows whose folders could not be reached are looked for again.
        int recheckMs = 30000;
    };

    explicit Catalogue(Options options, QObject* parent = nullptr);
    ~Catalogue() override;

    FilesModel& files() const { return *files_; }
    ArchiveModel& archive() const { return *archive_; }
    LabelsModel& labels() const { return *labels_; }
    LongPass& pass() const { return *pass_; }
    shell::MemoryRelease& memoryRelease() { return memoryRelease_; }

    QString CatalogFilePath() const;
    QString ArchiveFilePath() const;
    // The program's own state beside the two files: the rows as last read, the Archive entries and
    // the window's place, kept for the next start.
    QString StateFilePath() const;
    // The changes made since the state file was written, appended a moment after each.
    QString JournalFilePath() const;

    // What the last run left in the state file (read by Load) but its rows and entries, which are
    // in the lists now; nothing known where it had none or it could not be read.
    const catalog::SessionStateView& LastState() const { return lastState_; }
    // Where the window is, for the state file that Save writes.
    void KeepWindowPlace(const catalog::WindowPlace& place) { windowPlace_ = place; }

    // Loads both files, each on its own (a broken catalog file does not keep the archive away),
    // and the state file. Where the state file holds the rows of this very catalog file, the rows
    // come from it at once and are checked against the disk behind the window (Checking); after
    // a run that did not end normally, its rows and entries are taken back from it, which is said
    // once. What loading passed over is told by ReportPassedOver.
    void Load();
    // What loading found about the last run (its lists taken back, or why not), to be told once
    // the window shows; empty when there is nothing to say. Given once.
    QStringList TakeStartMessages() { return std::exchange(startMessages_, {}); }
    // The rows shown from the state file are being checked against the disk: commands that
    // change files wait for it.
    bool Checking() const;
    // Whether any of the flagged Files rows is still to be checked: a command on other rows
    // need not wait for the check.
    bool Checking(const std::vector<char>& rows) const;
    // Checks again the rows whose folders could not be reached (a disk plugged in since).
    void CheckUnreachable();
    // A disk was plugged in or taken away: the rows whose folders came or went are checked.
    void MountsChanged();
    // The gone files told (GoneFilesMessage): a later check names only its own.
    void ForgetGoneFiles();
    // Writes both files (each only when its list has held rows), then the state file. Runs once;
    // later calls do nothing.
    void Save();

    // A pass is running: nothing may change the lists.
    bool Busy() const { return pass_->Running(); }
    // A quit or a close is under way: drops still queued are not added.
    void SetEnding() { ending_ = true; }

    // Catalogues one file, read fresh from the disk; passes over what cannot be an entry.
    void AddFile(const shell::PathForms& path);
    void AddFile(const std::string& path) { AddFile(shell::FormsOfText(path)); }
    // Adds every file of a folder (a path ending in '/') and of its sub-folders.
    void BuildTree(const shell::PathForms& folder);
    // What a drop of these items (paths, or file: URLs for names that are no text) does: add
    // them, drop repeated names, recompute the totals; tells once what it passed over.
    void WMDropFiles(const QStringList& paths);
    // Adds these items as a drop does, once no pass is running and mayAddNow allows.
    void QueueDrop(const QStringList& paths);
    // The files the file-open dialog gave, then the folder the picker gave (ending in '/'):
    // added in a pass that may be cancelled. What they passed over is told by ReportPassedOver.
    void AddPicked(const QStringList& files);
    void AddFolder(const shell::PathForms& folder);
    // The catalog lines whose files were gone from their folders at start, their rows left out:
    // the message that names them (the first ten), empty when there were none.
    QString GoneFilesMessage() const;
    // Whether that message is still wanted (the user may switch it off in the message itself);
    // kept in the state file.
    bool TellsGoneFiles() const { return tellGoneFiles_; }
    void SetTellsGoneFiles(bool tell) { tellGoneFiles_ = tell; }
    // How many are named in that message.
    static constexpr int kGoneNamed = 10;
    // Tells, once, what the adding pass that has just ended passed over, with what more there
    // is to say (the rows of other files a drop removed); then forgets it.
    void ReportPassedOver(const QString& more = {});
    // Removes later rows whose names repeat an earlier row's; order and selection kept. The
    // rows of other files it removed are told at the end of the drop.
    void CheckDupes();

    // Sorts a list by name, ascending for a tag above 0 and descending below.
    void SortFiles(int tag);
    void SortArchive(int tag);
    // The flagged Files rows become entries at the end of the Archive list, taken from the last
    // row to the first, and leave the Files list.
    void MoveToArchive(const std::vector<char>& done);
    // Strikes out the flagged rows (a copy: the selection's flags change as rows go).
    void StrikeOutFiles(std::vector<char> gone);
    void StrikeOutArchive(std::vector<char> gone);

    // Recomputes the totals line from the size texts and the selection (totalsChanged).
    void CountSize();
    // The distinct labels of all rows, as the quick select lists them.
    QStringList LabelTexts() const;
    // Fills the Statistics list with every label's total; throws a sum that could not be made,
    // after the rest are shown.
    void CountStatistics();

    // Files about to be renamed, moved or copied by a command: on the journal, flushed, before
    // the disk moves them, so that a killed run finds each one where it went. False where the
    // state has no journal yet to take it (the rows then follow only at the end, as before).
    bool FilesMoving(const catalog::FilesMoving& moving);
    // The rows have followed the files of the last FilesMoving (or of a send's).
    void FilesMoved();
    // A send's journal: lent on the window's thread before the send begins, put on from the
    // sending thread (each record flushed before the call returns; false when it could not be),
    // given back on the window's thread at its end. False where there is no journal to lend.
    bool LendJournal();
    bool RecordFromAside(const std::string& record);
    void GiveJournalBack();

    // Called before each dropped item is added: a test makes a drop's adding fail through it.
    void SetBeforeDropItemForTest(std::function<void(const std::string& path)> hook) { beforeDropItem_ = std::move(hook); }

signals:
    // The totals line's new text.
    void totalsChanged(const QString& text);
    // How far the check against the disk is ("Проверка: 412 000 из 1 000 000"); empty once done.
    void checkProgress(const QString& text);
    // The check has ended and its changes are in the rows (the labels may have changed).
    void checkEnded();
    // The state file has been written during the run (tests wait for it).
    void stateWritten();

private:
    // Runs body; a catalog::Error it throws is told, and the rest goes on.
    template <class F>
    void Guard(F&& body)
    {
        Guarded(options_.tell, std::forward<F>(body));
    }
    void LoadCatalogFile();
    // Temporaries of the program's own writes that a kill left beside its files: named once.
    void NameLeftTemporaries();
    // The rows as the state file holds them, when it holds this catalog file's rows (or a run's
    // to recover); false when the catalog file must be read.
    bool LoadRowsFromState();
    void CheckEnded();
    // What the state file holds besides the rows and entries.
    catalog::SessionHead StateHead() const;
    void LoadArchiveFile();
    // A state file that cannot be read costs only the window's place: it is passed over, said once.
    void LoadStateFile();
    // The journal's changes applied to the state just read.
    void ReplayJournal();
    // The rows of files a killed run was moving follow each file to where the disk shows it
    // went; those sent to the Archive list become its entries. How many rows followed.
    std::size_t FollowMovedFiles(catalog::SessionStateView& state);
    void SaveStateFile();
    // Whether the file at the path is the one the state stands for: the same identity, or the
    // bytes a normal end killed midway was writing.
    bool StateStandsFor(const QString& path, const catalog::FileIdentity& recorded, const catalog::FileIdentity& now,
                        const std::optional<std::uint64_t>& ending) const;
    void SaveList(const QString& path, bool unread, const std::string& bytes);
    // The three files of the end, in their order; what fails is told through options_.tell.
    void SaveFiles();
    // Rows found by an adding pass wait in pending_ and are shown a batch at a time.
    void AddFound(std::optional<FoundFile> found);
    // A looked-up path: its row, or the note of why it was passed over.
    void AddLookedUp(LookedUp&& result);
    // A path handed over from outside in both its forms; nothing when it cannot become an
    // entry, which is noted to be told at the end of the pass.
    std::optional<shell::PathForms> Entered(const QString& item);
    void FlushPending();
    QString AddedText() const;
    bool StopAdding() const { return pass_->StopRequested(); }
    void PassEnded(LongPass::After after);
    // Handles the oldest drop that waited for a pass.
    void RunQueuedDrop();

    Options options_;
    FilesModel* files_ = nullptr;
    ArchiveModel* archive_ = nullptr;
    LabelsModel* labels_ = nullptr;
    LongPass* pass_ = nullptr;
    bool ending_ = false;
    // The catalog or archive file was there at start but could not be read.
    bool catalogUnread_ = false, archiveUnread_ = false;
    bool saved_ = false;
    // The state file was read; the archive came from it (a run recovered); the catalog file was
    // written at the end.
    bool stateRead_ = false, archiveFromState_ = false, catalogSaved_ = false, archiveSaved_ = false;
    // The state file's checksum, and whether its journal held changes that go on after them.
    std::uint64_t stateChecksum_ = 0;
    bool journalGoesOn_ = false, journalBroken_ = false;
    // The last run was killed while its normal end wrote a catalog file of this checksum.
    std::optional<std::uint64_t> endingCatalog_, endingArchive_;
    catalog::FileIdentity loadedArchive_;
    // The checksums of the catalog and archive files the end wrote.
    std::uint64_t savedCatalogSum_ = 0, savedArchiveSum_ = 0;
    QStringList startMessages_;
    // Loading has ended: before that, loading's memory is handed back once, at its end.
    bool loaded_ = false;
    std::vector<FoundFile> pending_;
    PassedOverFiles passedOver_;
    // What the last duplicate pass removed of other files, told at the end of the drop.
    QString repeatedMessage_;
    // A list that held rows during this run is written at the end even when emptied.
    bool filesHadRows_ = false, archiveHadRows_ = false;
    // Catalog lines whose folder could not be reached at start: written back after the rows.
    std::vector<std::string> unreachable_;
    std::size_t addedInPass_ = 0;
    std::vector<QStringList> queuedDrops_;
    // The state file as read, and its journal: the rows read from them point into their bytes,
    // which are let go once the rows are in the list.
    catalog::FileBytes stateFileBytes_, journalBytes_;
    catalog::SessionStateView lastState_;
    // What the killed run was moving when it ended, and the new paths its rows took (the rows
    // read from the state point into these).
    std::vector<catalog::FilesMoving> movingLeft_;
    std::deque<std::string> followedPaths_;
    bool followedAny_ = false;
    bool tellGoneFiles_ = true;
    std::size_t goneCount_ = 0;
    QStringList goneNamed_;
    catalog::WindowPlace windowPlace_;
    // The catalog file as it was when loaded: the state written during the run stands for it.
    catalog::FileIdentity loadedCatalog_;
    RowCheck* check_ = nullptr;
    // When the check's line was last told.
    QElapsedTimer checkShown_;
    // Folders being looked at after a change of the mounts, and whether another change came meanwhile.
    bool sweeping_ = false, sweepAgain_ = false;
    StateKeeper* keeper_ = nullptr;
    std::function<void(const std::string&)> beforeDropItem_;
    // Last, so that a release under way ends before anything else of the catalogue goes.
    shell::MemoryRelease memoryRelease_{[this] { return Busy(); }};
};
