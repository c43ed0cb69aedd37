#include "catalogue/state_keeper.h"

#include "catalog/error.h"
#include "catalog/line_file.h"
#include "catalogue/long_pass.h"
#include "catalogue/user_message.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>

namespace {

// Rows gathered in one step: a few milliseconds of the window's thread.
constexpr std::size_t kPiece = 8192;
// Pieces waiting for the writer at most: the rows are never all copied at once.
constexpr std::size_t kQueuedRows = 8 * kPiece;

} // namespace

std::string StateBytes(const catalog::SessionState& head, const FilesModel& files, const ArchiveModel& archive)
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
    step_.setInterval(0);
    connect(&step_, &QTimer::timeout, this, &StateKeeper::Step);
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(&files_), static_cast<QAbstractItemModel*>(&archive_)}) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &StateKeeper::Changed);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &StateKeeper::Changed);
        connect(model, &QAbstractItemModel::dataChanged, this, &StateKeeper::Changed);
        connect(model, &QAbstractItemModel::layoutChanged, this, &StateKeeper::Changed);
        connect(model, &QAbstractItemModel::modelReset, this, &StateKeeper::Changed);
    }
    // A pass's changes are written once it has ended.
    connect(&pass_, &LongPass::ended, this, [this] {
        if (dirty_ && !stopped_ && !gathering_ && !delay_.isActive()) delay_.start(options_.delayMs);
    });
}

StateKeeper::~StateKeeper() { Stop(); }

void StateKeeper::Settled()
{
    dirty_ = false;
    delay_.stop();
}

void StateKeeper::Changed()
{
    ++generation_;
    dirty_ = true;
    if (stopped_) return;
    // Changes close together make one write: the first one sets the time.
    if (!delay_.isActive() && !gathering_) delay_.start(std::max(options_.delayMs, 10 * lastWriteMs_));
}

void StateKeeper::Begin()
{
    if (stopped_ || !dirty_ || gathering_) return;
    if (pass_.Running()) return; // begun again when the pass ends
    if (writerBusy_) { // the last write is still on its way to the disk: this one follows it
        dirty_ = true;
        return;
    }
    if (writer_.joinable()) writer_.join(); // ended, and said so
    writerBusy_ = true;
    gathering_ = true;
    dirty_ = false;
    writing_ = generation_;
    nextRow_ = nextEntry_ = 0;
    clock_.start();
    {
        std::lock_guard lock(mutex_);
        parts_.clear();
        queuedRows_ = 0;
        finish_ = abandon_ = false;
    }
    catalog::SessionState head = options_.head();
    head.endedNormally = false;
    const std::size_t rows = files_.size();
    writer_ = std::thread([this, head = std::move(head), rows] { WriterLoop(head, rows); });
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
        if (!stopped_ && !pass_.Running()) delay_.start(std::max(options_.delayMs, 10 * lastWriteMs_));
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
    // Everything is handed over: the writer finishes on its own and says how it went.
    step_.stop();
    gathering_ = false;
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

void StateKeeper::Stop()
{
    stopped_ = true;
    delay_.stop();
    Abandon();
    if (writer_.joinable()) writer_.join();
}

void StateKeeper::WriterLoop(const catalog::SessionState& head, std::size_t rows)
{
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
        catalog::ReplaceFile(options_.nativePath, bytes, options_.shownPath);
        ok = true;
    } catch (const catalog::Error& e) {
        error = ErrorBoxText(e.Message());
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    QMetaObject::invokeMethod(this, [this, ok, error] { WriterEnded(ok, error); }, Qt::QueuedConnection);
}

void StateKeeper::WriterEnded(bool ok, const QString& error)
{
    if (writer_.joinable()) writer_.join();
    writerBusy_ = false;
    lastWriteMs_ = static_cast<int>(clock_.elapsed());
    if (!ok) dirty_ = true; // tried again after the delay
    if (dirty_ && !stopped_ && !delay_.isActive()) delay_.start(std::max(options_.delayMs, 10 * lastWriteMs_));
    if (ok) {
        emit written();
        return;
    }
    if (!toldFailure_ && options_.tell)
        options_.tell(QStringLiteral("Состояние программы не удалось записать; если она завершится не как обычно, "
                                     "последние изменения не будут восстановлены.\n") + error);
    toldFailure_ = true;
}
