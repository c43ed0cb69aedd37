#include "catalogue/state_keeper.h"

#include "catalog/error.h"
#include "catalog/line_file.h"
#include "catalog/state_journal.h"
#include "catalogue/long_pass.h"
#include "catalogue/user_message.h"
#include "shell/thread_priority.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace {

// Rows gathered in one step: a few milliseconds of the window's thread.
constexpr std::size_t kPiece = 8192;
// Pieces waiting for the writer at most: the rows are never all copied at once.
constexpr std::size_t kQueuedRows = 8 * kPiece;
// Lists this short have their state file written at once when loading did not come from it.
constexpr std::size_t kWrittenAtOnce = 10000;

} // namespace

std::string StateBytes(const catalog::SessionHead& head, const FilesModel& files, const ArchiveModel& archive)
{
    std::string bytes;
    catalog::StateFileStream stream([&](std::string_view piece) { bytes += piece; });
    stream.Head(head, files.size());
    for (std::size_t first = 0; first < files.size(); first += kPiece)
        for (const catalog::StateRow& row : files.StateRows(first, first + kPiece)) stream.Row(row);
    stream.Entries(archive.size());
    for (const catalog::ArchiveEntry& e : archive.rows()) stream.Entry(e);
    stream.Finish();
    return bytes;
}

StateKeeper::StateKeeper(Options options, FilesModel& files, ArchiveModel& archive, LongPass& pass, QObject* parent)
    : QObject(parent), options_(std::move(options)), files_(files), archive_(archive), pass_(pass)
{
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, &StateKeeper::Begin);
    // A millisecond between steps: while the writer is behind, a step only looks and returns.
    step_.setInterval(1);
    connect(&step_, &QTimer::timeout, this, &StateKeeper::Step);
    // Every change of a list's rows comes as one of these: rows appended, rows changed, rows
    // removed or moved (told with each row's new place before the rows change).
    connect(&files_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        Record([&] { return catalog::JournalAppendRows(files_.StateRows(static_cast<std::size_t>(first), static_cast<std::size_t>(last) + 1)); });
    });
    connect(&files_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        const auto first = static_cast<std::size_t>(from.row());
        Record([&] { return catalog::JournalChangeRows(first, files_.StateRows(first, static_cast<std::size_t>(to.row()) + 1)); });
    });
    connect(&files_, &SelectableRowsModel::rowsRemapped, this,
            [this](const std::vector<int>& newRow) { Record([&] { return catalog::JournalMoveRows(false, newRow); }); });
    connect(&archive_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        Record([&] {
            return catalog::JournalAppendEntries(
                std::vector<catalog::ArchiveEntry>(archive_.rows().begin() + first, archive_.rows().begin() + last + 1));
        });
    });
    connect(&archive_, &SelectableRowsModel::rowsRemapped, this,
            [this](const std::vector<int>& newRow) { Record([&] { return catalog::JournalMoveRows(true, newRow); }); });
    // A pass's changes are written once it has ended.
    connect(&pass_, &LongPass::ended, this, &StateKeeper::Schedule);
}

StateKeeper::~StateKeeper() { Stop(); }

void StateKeeper::Settled(bool stateFileHoldsThem, std::uint64_t stateChecksum, bool journalGoesOn)
{
    settled_ = true;
    dirty_ = false;
    delay_.stop();
    records_.clear();
    journalOk_ = stateFileHoldsThem;
    stateChecksum_ = stateChecksum;
    journalExists_ = stateFileHoldsThem && journalGoesOn;
    journalFile_ = journalExists_ ? catalog::IdentityOf(options_.journalNativePath) : catalog::FileIdentity{};
    journalBytes_ = journalExists_ ? journalFile_.size : 0;
    stateBytes_ = stateFileHoldsThem ? catalog::IdentityOf(options_.nativePath).size : 0;
    // Lists read from the two files alone: a state file of them is made, so that a later change
    // needs only a record and the end only a few bytes. A short list's at once (the window is not
    // shown yet, and an adding pass may follow at once); a long one's a moment after the start.
    if (stateFileHoldsThem) return;
    if (files_.size() + archive_.size() <= kWrittenAtOnce) {
        try {
            const std::string bytes = StateBytes(options_.head(), files_, archive_);
            catalog::ReplaceOwnFile(options_.nativePath, bytes, options_.shownPath);
            StateFileMade(catalog::StateFileChecksum(bytes), bytes.size());
            return;
        } catch (const catalog::Error&) {
            // made again below, beside the window, which says what fails
        }
    }
    dirty_ = true;
    Schedule();
}

void StateKeeper::Record(const std::function<std::string()>& record)
{
    ++generation_;
    if (!settled_) return;
    dirty_ = true;
    if (stopped_) return;
    // Without a state file of these lists the records would follow nothing: one is made instead.
    if (journalOk_) {
        records_ += record();
        // A journal grown to a good part of the state file costs more to replay than the state
        // file costs to write again; it goes on taking records until that file is made.
        if (journalBytes_ + records_.size() > std::max<std::uint64_t>(1 << 20, stateBytes_ / 2)) remake_ = true;
    }
    Schedule();
}

bool StateKeeper::RecordAtOnce(const std::string& record)
{
    if (!settled_ || stopped_ || lent_) return false;
    ++generation_;
    dirty_ = true;
    if (!JournalToHand()) return false;
    std::string records = std::exchange(records_, {}) + record;
    const bool fresh = !journalExists_;
    bool ok = false;
    try {
        ok = PutOnJournal(records, fresh, stateChecksum_);
    } catch (const catalog::Error&) {
        ok = false;
    }
    if (!ok) {
        // Made again beside the window, which says what fails.
        journalOk_ = false;
        Schedule();
        return false;
    }
    if (fresh) journalFile_ = catalog::IdentityOf(options_.journalNativePath);
    journalExists_ = true;
    journalBytes_ += records.size();
    if (journalBytes_ > std::max<std::uint64_t>(1 << 20, stateBytes_ / 2)) remake_ = true;
    dirty_ = remake_;
    Schedule();
    return true;
}

bool StateKeeper::JournalToHand()
{
    // The journal must be the one of the state file on the disk: a state file being gathered is
    // given up (made again later), one already written is waited for and taken in.
    Abandon();
    if (writer_.joinable()) writer_.join();
    Collect();
    if (journalOk_) return true;
    Schedule();
    return false;
}

bool StateKeeper::Lend()
{
    if (!settled_ || stopped_ || lent_) return false;
    if (!JournalToHand()) return false;
    delay_.stop();
    std::lock_guard lock(loanMutex_);
    loan_ = {};
    loan_.active = true;
    loan_.fresh = !journalExists_;
    loan_.journal = journalFile_;
    loan_.waiting = std::exchange(records_, {});
    lent_ = true;
    return true;
}

bool StateKeeper::PutOnLoan(const std::string& record)
{
    std::lock_guard lock(loanMutex_);
    if (!loan_.active || loan_.failed) return false;
    std::string records = loan_.waiting + record;
    try {
        if (!PutOnJournal(records, loan_.fresh, stateChecksum_, loan_.journal)) loan_.failed = true;
    } catch (const catalog::Error&) {
        loan_.failed = true;
    }
    if (loan_.failed) return false;
    if (loan_.fresh) loan_.journal = catalog::IdentityOf(options_.journalNativePath);
    loan_.fresh = false;
    loan_.waiting.clear();
    loan_.written += records.size();
    return true;
}

void StateKeeper::TakeBackLoan()
{
    if (!lent_) return;
    lent_ = false;
    std::lock_guard lock(loanMutex_);
    loan_.active = false;
    if (loan_.written > 0) {
        journalExists_ = true;
        journalFile_ = loan_.journal;
        journalBytes_ += loan_.written;
    }
    // A journal that failed is not added to again: the state file is made instead.
    if (loan_.failed) journalOk_ = false;
    else records_.insert(0, std::exchange(loan_.waiting, {}));
    if (!records_.empty() || loan_.failed) dirty_ = true;
}

void StateKeeper::GiveBack()
{
    TakeBackLoan();
    Schedule();
}

void StateKeeper::Note(const std::string& record)
{
    Record([&] { return record; });
}

void StateKeeper::MakeAgain()
{
    if (!settled_ || stopped_) return;
    journalOk_ = false;
    dirty_ = true;
    Schedule();
}

void StateKeeper::Schedule()
{
    if (!dirty_ || stopped_ || gathering_ || delay_.isActive()) return;
    // A state file that took long to write is not written again at once.
    delay_.start(journalOk_ ? options_.delayMs : std::max(options_.delayMs, 10 * lastWriteMs_));
}

void StateKeeper::Begin()
{
    if (stopped_ || !dirty_ || gathering_ || lent_) return;
    // Records are written while a pass runs too (a long adding pass keeps what it has shown); a
    // state file is gathered only from rows that stand still.
    const bool makeState = !journalOk_ || remake_;
    if (pass_.Running() && !journalOk_) return; // begun again when the pass ends
    if (writerBusy_) return;     // the last write is still on its way: this one follows it
    if (writer_.joinable()) writer_.join(); // ended, and said so
    // Records waiting go to the journal first, also when a state file is wanted next: they are
    // on the disk while it is gathered (which changes keep giving up).
    if (journalOk_ && (!makeState || pass_.Running() || !records_.empty())) {
        if (records_.empty()) return; // nothing to write; a state file wanted waits for the pass's end
        writerBusy_ = true;
        dirty_ = remake_;
        clock_.start();
        const bool fresh = !journalExists_;
        writer_ = std::thread([this, records = std::move(records_), fresh, sum = stateChecksum_]() mutable {
            JournalWriter(std::move(records), fresh, sum);
        });
        records_.clear();
        return;
    }
    writerBusy_ = true;
    dirty_ = false;
    clock_.start();
    gathering_ = true;
    writing_ = generation_;
    nextRow_ = nextEntry_ = 0;
    {
        std::lock_guard lock(mutex_);
        parts_.clear();
        queuedRows_ = 0;
        finish_ = abandon_ = false;
    }
    catalog::SessionHead head = options_.head();
    head.endedNormally = false;
    const std::size_t rows = files_.size();
    writer_ = std::thread([this, head = std::move(head), rows] { StateWriter(head, rows); });
    step_.start();
}

void StateKeeper::Post(std::function<void(catalog::StateFileStream&)> part)
{
    {
        std::lock_guard lock(mutex_);
        parts_.push_back(std::move(part));
    }
    cv_.notify_one();
}

void StateKeeper::Step()
{
    if (generation_ != writing_ || pass_.Running()) {
        // The rows changed under the write, or a pass works on them: given up, made again later.
        Abandon();
        dirty_ = true;
        Schedule();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (queuedRows_ >= kQueuedRows) return; // the writer is behind; the next step goes on
    }
    if (nextRow_ < files_.size()) {
        auto rows = std::make_shared<std::vector<catalog::StateRow>>(files_.StateRows(nextRow_, nextRow_ + kPiece));
        nextRow_ += rows->size();
        {
            std::lock_guard lock(mutex_);
            queuedRows_ += rows->size();
        }
        Post([this, rows](catalog::StateFileStream& stream) {
            for (const catalog::StateRow& row : *rows) stream.Row(row);
            std::lock_guard lock(mutex_);
            queuedRows_ -= rows->size();
        });
        return;
    }
    const std::size_t end = std::min(archive_.size(), nextEntry_ + kPiece);
    auto entries = std::make_shared<std::vector<catalog::ArchiveEntry>>(
        archive_.rows().begin() + static_cast<std::ptrdiff_t>(nextEntry_),
        archive_.rows().begin() + static_cast<std::ptrdiff_t>(end));
    const bool first = nextEntry_ == 0;
    const std::size_t total = archive_.size();
    nextEntry_ = end;
    {
        std::lock_guard lock(mutex_);
        queuedRows_ += entries->size();
    }
    Post([this, entries, first, total](catalog::StateFileStream& stream) {
        if (first) stream.Entries(total);
        for (const catalog::ArchiveEntry& e : *entries) stream.Entry(e);
        std::lock_guard lock(mutex_);
        queuedRows_ -= entries->size();
    });
    if (nextEntry_ < archive_.size()) return;
    // Everything is handed over: the writer finishes on its own and says how it went. The
    // records made so far are in the state file; those made from now on follow it.
    step_.stop();
    gathering_ = false;
    recordsInState_ = records_.size();
    {
        std::lock_guard lock(mutex_);
        finish_ = true;
    }
    cv_.notify_one();
}

void StateKeeper::Abandon()
{
    step_.stop();
    if (!gathering_) return; // a write still under way has all its rows: it goes on to its end
    gathering_ = false;
    writerBusy_ = false;
    {
        std::lock_guard lock(mutex_);
        abandon_ = true;
    }
    cv_.notify_one();
    if (writer_.joinable()) writer_.join();
}

void StateKeeper::Pause()
{
    stopped_ = true;
    delay_.stop();
}

bool StateKeeper::Finish(catalog::SessionHead head)
{
    head.endedNormally = true;
    return WriteNow([&] { return catalog::JournalEnd(head); });
}

bool StateKeeper::Ending(std::uint64_t catalogChecksum, std::uint64_t archiveChecksum)
{
    return WriteNow([&] { return catalog::JournalEnding(catalogChecksum, archiveChecksum); });
}

bool StateKeeper::WriteNow(const std::function<std::string()>& record)
{
    TakeBackLoan(); // the end comes first: a send still under way records nothing more
    Pause();
    Abandon();
    // A state file whose rows were all handed over is let finish: the end may follow it.
    if (writer_.joinable()) writer_.join();
    Collect();
    if (!journalOk_) return false;
    std::string records = std::exchange(records_, {}) + record();
    const bool fresh = !journalExists_;
    try {
        if (!PutOnJournal(records, fresh, stateChecksum_)) {
            journalOk_ = false;
            return false;
        }
    } catch (const catalog::Error&) {
        journalOk_ = false;
        return false; // the whole state file is written instead, which says what fails
    }
    if (fresh) journalFile_ = catalog::IdentityOf(options_.journalNativePath);
    journalExists_ = true;
    journalBytes_ += records.size();
    return true;
}

bool StateKeeper::PutOnJournal(std::string& records, bool fresh, std::uint64_t checksum,
                               const catalog::FileIdentity& journal) const
{
    if (!fresh) return catalog::AppendToFile(options_.journalNativePath, records, journal.device, journal.inode) == 0;
    // A journal of its own for this state file, made whole or not at all.
    records.insert(0, catalog::JournalHead(checksum));
    catalog::ReplaceOwnFile(options_.journalNativePath, records, options_.shownPath);
    return true;
}

void StateKeeper::StateFileMade(std::uint64_t checksum, std::uint64_t bytes)
{
    // The journal starts afresh for the new state file.
    journalOk_ = true;
    remake_ = false;
    journalExists_ = false;
    stateChecksum_ = checksum;
    stateBytes_ = bytes;
    journalBytes_ = 0;
}

void StateKeeper::Stop()
{
    TakeBackLoan();
    stopped_ = true;
    delay_.stop();
    Abandon();
    if (writer_.joinable()) writer_.join();
}

void StateKeeper::StateWriter(const catalog::SessionHead& head, std::size_t rows)
{
    shell::LowerThreadPriority(); // the window's thread has its turn first
    std::string bytes;
    QString error;
    bool ok = false;
    try {
        catalog::StateFileStream stream([&](std::string_view piece) { bytes += piece; });
        stream.Head(head, rows);
        for (;;) {
            std::function<void(catalog::StateFileStream&)> part;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return abandon_ || finish_ || !parts_.empty(); });
                if (abandon_) return;
                if (parts_.empty()) break; // finished, every part taken
                part = std::move(parts_.front());
                parts_.pop_front();
            }
            part(stream);
        }
        stream.Finish();
        catalog::ReplaceOwnFile(options_.nativePath, bytes, options_.shownPath);
        ok = true;
    } catch (const catalog::Error& e) {
        error = ErrorBoxText(e.Message());
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    Ended({ok, true, catalog::StateFileChecksum(bytes), bytes.size(), error});
}

void StateKeeper::Ended(Outcome outcome)
{
    {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
    }
    QMetaObject::invokeMethod(this, &StateKeeper::Collect, Qt::QueuedConnection);
}

void StateKeeper::Collect()
{
    std::optional<Outcome> outcome;
    {
        std::lock_guard lock(mutex_);
        outcome.swap(outcome_);
    }
    if (outcome) WriterEnded(*outcome); // else taken already, by Finish
}

void StateKeeper::JournalWriter(std::string records, bool fresh, std::uint64_t checksum)
{
    shell::LowerThreadPriority();
    QString error;
    bool ok = false;
    try {
        ok = PutOnJournal(records, fresh, checksum);
    } catch (const catalog::Error& e) {
        error = ErrorBoxText(e.Message());
    }
    Ended({ok, false, 0, records.size(), error});
}

void StateKeeper::WriterEnded(const Outcome& outcome)
{
    const bool ok = outcome.ok, wasState = outcome.wasState;
    const std::uint64_t checksum = outcome.checksum, bytes = outcome.bytes;
    const QString& error = outcome.error;
    if (writer_.joinable()) writer_.join();
    writerBusy_ = false;
    lastWriteMs_ = static_cast<int>(clock_.elapsed());
    if (ok) {
        if (wasState) {
            // What changed since the rows were gathered goes on the new journal.
            StateFileMade(checksum, bytes);
            records_.erase(0, recordsInState_);
        } else {
            if (!journalExists_) journalFile_ = catalog::IdentityOf(options_.journalNativePath);
            journalExists_ = true;
            journalBytes_ += bytes;
        }
    } else {
        // The journal could not be added to (it was moved or replaced, the disk is full): the
        // state file is made again, which says what failed if that fails too.
        dirty_ = true;
        if (!wasState && error.isEmpty()) journalOk_ = false;
    }
    recordsInState_ = 0;
    if (!records_.empty()) dirty_ = true;
    Schedule();
    if (ok) {
        emit written();
        return;
    }
    if (error.isEmpty()) return;
    if (!toldFailure_ && options_.tell)
        options_.tell(QStringLiteral("Состояние программы не удалось записать; если она завершится не как обычно, "
                                     "последние изменения не будут восстановлены.\n") + error);
    toldFailure_ = true;
    journalOk_ = false;
}
