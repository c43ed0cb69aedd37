#pragma once
#include "catalogue/file_lookup.h"
#include "catalogue/list_models.h"

#include <QObject>
#include <QTimer>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class LongPass;

// Checks rows shown before the disk was asked (from the state file) against the disk, behind the
// window: the lookups run on every core while the rows stay usable (searched, selected, sorted,
// struck out), and each result is put into the row wherever that row has moved meanwhile. A row
// whose file changed takes the disk's size and texts; one whose folder cannot be reached is
// marked so; one whose file is gone from a folder that is there, or cannot be read, is collected
// for the catalogue to remove at the end. Nothing is put into the rows while a pass runs (a pass
// may read them beside the window's thread).
class RowCheck : public QObject {
    Q_OBJECT
public:
    // mayChange: whether the rows may change now (not while a dialog works on one of them).
    RowCheck(FilesModel& files, LongPass& pass, std::function<bool()> mayChange, QObject* parent = nullptr);
    ~RowCheck() override;

    // Checks these rows (all of them when empty); one check at a time, a new one waits for none.
    void Start(std::vector<std::size_t> rows = {});
    bool Running() const { return lookup_ != nullptr; }
    // Whether any of the flagged rows (by their present places) is still to be checked.
    bool Checks(const std::vector<char>& rows) const;

    // What the check found, in the rows' present places, read once it has ended.
    struct Found {
        std::vector<char> gone;       // files gone from a folder that is there, or unreadable
        std::vector<std::string> goneNamed; // their full paths (catalogue text), in check order
        std::size_t goneCount = 0;
        std::vector<std::pair<std::string, shell::PassOver>> passedOver; // native path, why
        // Rows that learned their description file's stamp and changed in nothing shown: no
        // record carries that, only a state file made again.
        std::size_t stampsLearned = 0;
    };
    Found TakeFound();

signals:
    void progressed(std::size_t done, std::size_t total);
    void finished();

private:
    void Step();
    void Remap(const std::vector<int>& newRow);
    void Apply(std::size_t checked, LookedUp&& result);
    void Finish();

    FilesModel& files_;
    LongPass& pass_;
    std::function<bool()> mayChange_;
    QTimer timer_;
    std::unique_ptr<LookupPipeline> lookup_;
    // For each checked row, where it is now (-1: struck out meanwhile).
    std::vector<int> at_;
    std::deque<std::size_t> inFlight_; // the checked numbers handed to the lookups, in order
    std::size_t next_ = 0, applied_ = 0, total_ = 0;
    std::vector<std::size_t> goneChecked_; // checked numbers of the rows to remove
    Found found_;
};
