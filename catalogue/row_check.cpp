#include "catalogue/row_check.h"

#include "catalogue/long_pass.h"
#include "shell/native_path.h"

#include <QElapsedTimer>

#include <algorithm>
#include <thread>

namespace {

// How many lookups are under way at once: enough to keep every core busy past the disk's waits,
// few enough that a sort meanwhile costs nothing to follow.
constexpr std::size_t kAhead = 4096;
// How long one step may hold the window's thread.
constexpr qint64 kStepMs = 8;
// How often a step runs, and how often it looks again while it may not change the rows.
constexpr int kWakeMs = 4, kPausedMs = 50;

} // namespace

RowCheck::RowCheck(FilesModel& files, LongPass& pass, std::function<bool()> mayChange, QObject* parent)
    : QObject(parent), files_(files), pass_(pass), mayChange_(std::move(mayChange))
{
    // Woken a few times a tick, not spun: the lookups need the cores more than this does.
    timer_.setInterval(kWakeMs);
    connect(&timer_, &QTimer::timeout, this, &RowCheck::Step);
}

RowCheck::~RowCheck() = default;

void RowCheck::Start(std::vector<std::size_t> rows)
{
    if (Running()) return;
    if (rows.empty()) {
        rows.resize(files_.size());
        for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
    }
    total_ = rows.size();
    at_.assign(rows.begin(), rows.end());
    next_ = applied_ = 0;
    inFlight_.clear();
    goneChecked_.clear();
    found_ = {};
    if (total_ == 0) {
        at_.clear();
        emit finished();
        return;
    }
    lookup_ = std::make_unique<LookupPipeline>(std::max(1u, std::thread::hardware_concurrency()),
                                               LookupPipeline::Input::Paths, true);
    connect(&files_, &SelectableRowsModel::rowsRemapped, this, &RowCheck::Remap);
    timer_.start();
    emit progressed(0, total_);
}

bool RowCheck::Checks(const std::vector<char>& rows) const
{
    if (!Running()) return false;
    auto flagged = [&](std::size_t checked) {
        const int r = at_[checked];
        return r >= 0 && static_cast<std::size_t>(r) < rows.size() && rows[static_cast<std::size_t>(r)];
    };
    for (const std::size_t checked : inFlight_)
        if (flagged(checked)) return true;
    for (std::size_t checked = next_; checked < total_; ++checked)
        if (flagged(checked)) return true;
    return false;
}

void RowCheck::Remap(const std::vector<int>& newRow)
{
    for (int& r : at_)
        if (r >= 0) r = static_cast<std::size_t>(r) < newRow.size() ? newRow[static_cast<std::size_t>(r)] : r;
}

void RowCheck::Step()
{
    // A pass may read the rows beside the window's thread, and a dialog open on a row keeps its
    // place and texts: nothing changes until they end.
    const bool paused = pass_.Running() || (mayChange_ && !mayChange_());
    timer_.setInterval(paused ? kPausedMs : kWakeMs);
    if (paused) return;
    QElapsedTimer clock;
    clock.start();
    while (next_ < total_ && inFlight_.size() < kAhead) {
        const int r = at_[next_];
        if (r >= 0) {
            lookup_->Add(shell::FormsOfText(files_.FullPath(static_cast<std::size_t>(r))),
                         files_.TextsStamp(static_cast<std::size_t>(r)), files_.Device(static_cast<std::size_t>(r)));
            inFlight_.push_back(next_);
        } else {
            ++applied_; // struck out before it was asked for
        }
        ++next_;
    }
    if (next_ == total_) lookup_->Flush();
    LookedUp result;
    const std::size_t before = applied_;
    while (!inFlight_.empty() && clock.elapsed() < kStepMs && lookup_->TryNext(result)) {
        const std::size_t checked = inFlight_.front();
        inFlight_.pop_front();
        Apply(checked, std::move(result));
        ++applied_;
    }
    if (applied_ != before) emit progressed(applied_, total_);
    if (next_ == total_ && inFlight_.empty()) Finish();
}

void RowCheck::Apply(std::size_t checked, LookedUp&& result)
{
    const int r = at_[checked];
    if (r < 0) return;
    const auto row = static_cast<std::size_t>(r);
    if (result.found) {
        const std::int64_t stamp = files_.TextsStamp(row);
        if (!files_.UpdateFromDisk(row, *result.found) && files_.TextsStamp(row) != stamp) ++found_.stampsLearned;
    } else if (result.folderMissing) {
        files_.SetUnreachable(row, true);
    } else {
        // Gone from a folder that is there, or no longer a file that can be read: removed as
        // loading leaves such a line out.
        goneChecked_.push_back(checked);
        if (result.passedOver) found_.passedOver.emplace_back(result.nativePath, *result.passedOver);
        else if (found_.goneCount++ < 10) found_.goneNamed.push_back(files_.FullPath(row));
    }
}

void RowCheck::Finish()
{
    timer_.stop();
    lookup_.reset();
    disconnect(&files_, &SelectableRowsModel::rowsRemapped, this, &RowCheck::Remap);
    found_.gone.assign(files_.size(), 0);
    for (std::size_t checked : goneChecked_)
        if (const int r = at_[checked]; r >= 0) found_.gone[static_cast<std::size_t>(r)] = 1;
    at_.clear();
    at_.shrink_to_fit();
    emit finished();
}

RowCheck::Found RowCheck::TakeFound()
{
    Found out = std::move(found_);
    found_ = {};
    return out;
}
