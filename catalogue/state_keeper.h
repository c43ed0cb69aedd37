#pragma once
#include "catalog/state_file.h"
#include "catalogue/list_models.h"

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class LongPass;

// The state file's bytes for both lists and a head (flags, the catalog file, the window), the
// rows gathered a piece at a time.
std::string StateBytes(const catalog::SessionState& head, const FilesModel& files, const ArchiveModel& archive);

// Keeps the state file up to date while the program runs, so that a run ended by a kill, a crash
// or a power cut loses at most the last few seconds: a moment after a change (changes that come
// close together make one write) the rows are gathered a piece at a time on the window's thread,
// which keeps answering, and written beside it, atomically. A write whose rows change before it
// has them all starts again later; nothing is gathered while a pass runs.
class StateKeeper : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::string nativePath;
        std::string shownPath; // Windows-1251, for messages
        // Everything the file holds but the rows and entries.
        std::function<catalog::SessionState()> head;
        // Told once when a write fails; the next one is tried as usual.
        std::function<void(const QString&)> tell;
        // How long after a change the write begins; at least this, and longer when a write takes
        // long, so that a million rows do not keep the disk busy.
        int delayMs = 2000;
    };
    StateKeeper(Options options, FilesModel& files, ArchiveModel& archive, LongPass& pass, QObject* parent = nullptr);
    ~StateKeeper() override;

    // The file holds the lists as they are (they were just loaded from it or from the files it
    // stands for): nothing to write until the next change.
    void Settled();
    // No more writes: one under way is given up (its temporary file removed) and waited for.
    void Stop();
    // A change was made that the file does not hold yet.
    bool Behind() const { return dirty_; }

signals:
    // A write has reached the disk (tests wait for it).
    void written();

private:
    void Changed();
    void Begin();
    void Step();
    void Abandon();
    void WriterEnded(bool ok, const QString& error);
    void Post(std::function<void(catalog::StateFileStream&)> part);
    void WriterLoop(const catalog::SessionState& head, std::size_t rows);

    Options options_;
    FilesModel& files_;
    ArchiveModel& archive_;
    LongPass& pass_;
    QTimer delay_, step_;
    bool dirty_ = false, stopped_ = false, toldFailure_ = false;
    // Changes counted, so that a write learns that its rows changed under it.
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
};
