#pragma once
#include "catalog/file_io.h"
#include "catalogue/list_models.h"
#include "shell/native_path.h"
#include "shell/pass_over.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What adding learns of one path from the disk: nothing when no entry can be made of it (a
// ".txt" file, no regular file there, a path that is not a full path or holds a line break);
// otherwise its name, folder, size, and the label and description of its description file (both
// empty when that file cannot be read). Safe to call from any thread.
// With a known stamp of the description file (catalog/file_io.h) that still stands, its texts are
// not read: the result says so (textsUnchanged).
std::optional<FoundFile> LookUpFile(const shell::PathForms& path, std::int64_t knownStamp = catalog::kNoStamp);

// A looked-up catalog line: the file, or why there is none.
struct LookedUp {
    std::optional<FoundFile> found;
    // A full path that could be an entry, whose folder is missing (a disk not mounted).
    bool folderMissing = false;
    // A full path whose folder is there but whose file is not (gone since it was catalogued).
    bool gone = false;
    // Something is there that cannot be catalogued, and the user is to be told: why, and its
    // native path.
    std::optional<shell::PassOver> passedOver;
    std::string nativePath;
};

// LookUpFile, and why there is no file where the user must learn of it. Safe from any thread.
// knownDevice: the file system the file was last seen on (0: not known); a file missing from a
// folder on another one is not gone.
LookedUp LookUpPath(const shell::PathForms& path, std::int64_t knownStamp = catalog::kNoStamp,
                    std::uint64_t knownDevice = 0);
// The same for a catalog line, read by the per-line rule (its Windows-1251 reading first).
LookedUp LookUpLine(const std::string& line);

// Looks paths up on worker threads, a chunk at a time, and hands the results back in the order
// the paths came in, so adding goes as fast as the disk allows on every core while the rows
// still come in the catalog file's or the walk's order. Used from one thread.
class LookupPipeline {
public:
    // What is added: catalog lines, read by the per-line rule (LookUpLine), or paths a walk or
    // the user gave, which are the names they are (LookUpPath): a walked "ТЁ" is never looked up
    // as the "Ҩ" its bytes would spell in UTF-8.
    enum class Input { CatalogLines, Paths };
    // behind: the workers run behind the window in priority (a check while the window answers).
    LookupPipeline(unsigned threads, Input input, bool behind = false);
    ~LookupPipeline();
    LookupPipeline(const LookupPipeline&) = delete;
    LookupPipeline& operator=(const LookupPipeline&) = delete;

    // A path in both its forms; a catalog line as its text alone, as its reading decides which
    // path it names.
    // knownStamp: the description file's stamp as the row last read it, for paths only.
    // knownDevice: the file system it was last seen on, for paths only.
    void Add(shell::PathForms path, std::int64_t knownStamp = catalog::kNoStamp, std::uint64_t knownDevice = 0);
    // Hands the paths added so far to the workers without waiting for a full chunk.
    void Flush();
    // The next result when it is ready, without waiting.
    bool TryNext(LookedUp& result);
    // The next result, waiting for it; false once every added path has been handed back.
    bool Next(LookedUp& result);

private:
    static constexpr std::size_t kChunk = 64;
    struct Chunk {
        std::vector<shell::PathForms> paths;
        std::vector<std::int64_t> stamps;
        std::vector<std::uint64_t> devices;
        std::vector<LookedUp> results;
        bool done = false; // guarded by mutex_
    };
    void Work();
    bool Take(LookedUp& result, bool wait);

    const Input input_;
    const bool behind_;
    std::vector<shell::PathForms> filling_;
    std::vector<std::int64_t> fillingStamps_;
    std::vector<std::uint64_t> fillingDevices_;
    std::mutex mutex_;
    std::condition_variable work_, ready_;
    std::deque<std::unique_ptr<Chunk>> chunks_; // published, oldest first; guarded by mutex_
    std::size_t firstIndex_ = 0;                // the number of chunks_.front()
    std::size_t claimed_ = 0;                   // the next chunk number a worker takes
    std::size_t readIndex_ = 0;                 // within chunks_.front()
    bool stop_ = false;
    std::vector<std::thread> workers_;
};
