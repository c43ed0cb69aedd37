#pragma once
#include "app/list_models.h"

#include <atomic>
#include <condition_variable>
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
std::optional<FoundFile> LookUpFile(const std::string& cp1251Path);

// A looked-up catalog line: the file, or why there is none.
struct LookedUp {
    std::optional<FoundFile> found;
    // A full path that could be an entry, whose folder is missing (a disk not mounted).
    bool folderMissing = false;
};

// Looks a list of paths up on worker threads, a chunk at a time, and hands the results back in
// the list's order, so a large catalog loads as fast as the disk allows on every core.
class OrderedLookup {
public:
    OrderedLookup(const std::vector<std::string>& paths, unsigned threads);
    ~OrderedLookup();
    OrderedLookup(const OrderedLookup&) = delete;
    OrderedLookup& operator=(const OrderedLookup&) = delete;

    // The result for the next path, waiting for a worker when needed; false after the last.
    bool Next(LookedUp& result);

private:
    static constexpr std::size_t kChunk = 512;
    void Work();

    const std::vector<std::string>& paths_;
    std::vector<std::vector<LookedUp>> chunks_;
    std::vector<char> done_; // guarded by mutex_
    std::atomic<std::size_t> nextChunk_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::thread> workers_;
    std::size_t readChunk_ = 0, readIndex_ = 0;
};
