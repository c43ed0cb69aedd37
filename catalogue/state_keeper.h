#pragma once
#include "catalog/state_file.h"
#include "catalogue/list_models.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class LongPass;

// The state file's bytes for both lists and a head (flags, the catalog file, the window), the
// rows gathered a piece at a time.
std::string StateBytes(const catalog::SessionHead& head, const FilesModel& files, const ArchiveModel& archive);

// Keeps the state file and its journal up to date while the program runs, so that a run ended by
// a kill, a crash or a power cut loses at most the last few seconds. Each change of a list becomes
// a small record, and a moment after a change (changes close together make one write) the records
// are appended to the journal beside the window's thread. When the journal has grown to a good part
// of the state file (or there is no state file of these lists yet), the state file itself is made
// again instead: its rows gathered a piece at a time on the window's thread, which keeps answering,
// and written beside it, atomically; the journal then starts afresh for it. A state file whose rows
// change before it has them all is made again later; nothing is gathered while a pass runs.
class StateKeeper : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::string nativePath;        // the state file
        std::string journalNativePath; // its journal
        std::string shownPath;         // Windows-1251, for messages
        // Everything the state file holds but the rows and entries.
        std::function<catalog::SessionHead()> head;
        // Told once when a write fails; the next one is tried as usual.
        std::function<void(const QString&)> tell;
        // How long after a change the write begins.
        int delayMs = 2000;
    };
    StateKeeper(Options options, FilesModel& files, ArchiveModel& archive, LongPass& pass, QObject* parent = nullptr);
    ~StateKeeper() override;

    // The lists are as the state file on the disk (with its journal, when journalGoesOn) holds
    // them: later changes are recorded against that file, whose checksum is given. Without a
    // state file of these lists, nothing is recorded until the first change has made one.
    void Settled(bool stateFileHoldsThem, std::uint64_t stateChecksum = 0, bool journalGoesOn = false);
    // Something no record carries has changed in the rows (the stamps a check learned): the state
    // file is made again a moment later, as after a change.
    void MakeAgain();
    // A change the disk is about to make (files renamed or sent): on the journal, flushed, before
    // this returns, so that a kill at any step after it finds where the files went. Waits for a
    // write under way. False where there is no journal of these lists yet to take it.
    bool RecordAtOnce(const std::string& record);
    // The journal lent to one thread beside the window's (a send), which puts on it, flushed, each
    // change the disk is about to make; the keeper begins no write of its own until it is given
    // back. False where there is no journal of these lists yet to lend.
    bool Lend();
    // From the borrowing thread: the record on the journal, flushed; false when it could not be
    // put there, or the journal was taken back (the end came).
    bool PutOnLoan(const std::string& record);
    // On the window's thread, once the borrowing thread is done with it.
    void GiveBack();
    // A record of no list change of its own, kept in order with the rows' records.
    void Note(const std::string& record);
    // No more writes of its own: the end is coming (a write under way goes on).
    void Pause();
    // The run's end: the changes not yet on the disk and the end itself (head, ended normally)
    // go to the journal, a few bytes where the whole state file would take long. False when the
    // journal cannot take them (no state file of these lists yet): the caller writes it whole.
    bool Finish(catalog::SessionHead head);
    // Before the normal end writes the catalog file: the changes not yet on the disk and the
    // checksum of the catalog file's new bytes go to the journal, so that a kill before Finish
    // still finds the catalog file the lists' own. False where the journal cannot take them.
    bool Ending(std::uint64_t catalogChecksum, std::uint64_t archiveChecksum);
    // No more writes: one under way is given up or waited for.
    void Stop();

signals:
    // A write has reached the disk (tests and the benchmark wait for it).
    void written();

private:
    // A change: its record made (only when the journal takes it) and its write planned.
    void Record(const std::function<std::string()>& record);
    void Schedule();
    void Begin();
    void Step();
    void Abandon();
    // How a write ended, told by its thread; taken on the window's thread.
    struct Outcome {
        bool ok = false, wasState = false;
        std::uint64_t checksum = 0, bytes = 0;
        QString error;
    };
    void Ended(Outcome outcome);
    void Collect();
    void WriterEnded(const Outcome& outcome);
    void Post(std::function<void(catalog::StateFileStream&)> part);
    void StateWriter(const catalog::SessionHead& head, std::size_t rows);
    void JournalWriter(std::string records, bool fresh, std::uint64_t checksum);
    // Writes the records and the end's own record to the journal on the window's thread, the
    // end being under way.
    bool WriteNow(const std::function<std::string()>& record);
    // Puts records on the journal: a fresh one for this state file, or added to the one this
    // run made or found. Throws catalog::Error; false when the journal there is not that one.
    bool PutOnJournal(std::string& records, bool fresh, std::uint64_t checksum) const
    {
        return PutOnJournal(records, fresh, checksum, journalFile_);
    }
    bool PutOnJournal(std::string& records, bool fresh, std::uint64_t checksum, const catalog::FileIdentity& journal) const;
    // Takes back a journal lent: what it put there is counted, what it did not is kept to write.
    void TakeBackLoan();
    // No write of its own under way, the last one taken in: whether the journal of the state
    // file on the disk may be added to now (else a state file is planned).
    bool JournalToHand();
    // A state file of the lists reached the disk: the journal starts afresh for it.
    void StateFileMade(std::uint64_t checksum, std::uint64_t bytes);

    Options options_;
    FilesModel& files_;
    ArchiveModel& archive_;
    LongPass& pass_;
    QTimer delay_, step_;
    bool stopped_ = false, toldFailure_ = false;
    // Loading's rows are not recorded: they are what the files on the disk already hold.
    bool settled_ = false;
    // A change was made that the disk does not hold yet.
    bool dirty_ = false;
    // The state file on the disk holds these lists' rows as of some moment, and the records
    // since then tell the rest: changes go to the journal. Otherwise the state file is made.
    bool journalOk_ = false;
    // The journal has grown to cost more to replay than the state file costs to write: a state
    // file is made once no pass runs; meanwhile records go on reaching the journal.
    bool remake_ = false;
    bool journalExists_ = false; // the journal on the disk belongs to that state file
    std::uint64_t stateChecksum_ = 0;
    std::uint64_t stateBytes_ = 0, journalBytes_ = 0;
    catalog::FileIdentity journalFile_; // the journal as this run made or found it
    // Records not yet on the disk; while a state file is being written, the first part of them
    // is in it already.
    std::string records_;
    std::size_t recordsInState_ = 0;
    // Changes counted, so that a state file learns that its rows changed under it.
    std::uint64_t generation_ = 0, writing_ = 0;
    bool gathering_ = false;
    bool writerBusy_ = false; // a write has begun and not yet said how it ended
    std::size_t nextRow_ = 0, nextEntry_ = 0;
    int lastWriteMs_ = 0;
    QElapsedTimer clock_;

    // The writer thread and what it is handed.
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void(catalog::StateFileStream&)>> parts_;
    std::size_t queuedRows_ = 0;
    bool finish_ = false, abandon_ = false;

    // The journal lent beside the window's thread, guarded by loanMutex_.
    struct Loan {
        bool active = false, fresh = false, failed = false;
        catalog::FileIdentity journal;
        std::string waiting; // records made before it was lent, put first
        std::uint64_t written = 0;
    };
    std::mutex loanMutex_;
    Loan loan_;
    bool lent_ = false;
    std::optional<Outcome> outcome_;
};
