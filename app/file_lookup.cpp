/*
 * Turns paths into file entries by asking the disk, one at a time through LookUpFile or in bulk
 * through OrderedLookup. Workers claim numbered chunks of the path list, fill them in whatever
 * order they finish and mark them done under the mutex; Next waits for the chunk it stands on, so
 * results come out in list order.
 */
#include "app/file_lookup.h"

#include "catalog/description.h"
#include "catalog/store_files.h"
#include "shell/file_system.h"
#include "shell/native_path.h"

namespace {

bool CanBeEntry(const std::string& path)
{
    return !path.empty() && path[0] == '/' && !catalog::IsTextFilePath(path) && !catalog::HasLineBreak(path);
}

LookedUp LookUpLine(const std::string& path)
{
    LookedUp out;
    out.found = LookUpFile(path);
    // The folder is probed only after a miss, so a found file costs no extra disk query.
    if (!out.found && CanBeEntry(path))
        out.folderMissing = !shell::IsFolder(shell::ToNative(catalog::FolderOfPath(path)));
    return out;
}

} // namespace

std::optional<FoundFile> LookUpFile(const std::string& path)
{
    if (!CanBeEntry(path)) return std::nullopt;
    const std::string native = shell::ToNative(path);
    const auto bytes = shell::RegularFileSize(native);
    if (!bytes) return std::nullopt;
    FoundFile found;
    found.name = catalog::NameOfPath(path);
    found.folder = catalog::FolderOfPath(path);
    found.bytes = *bytes;
    try {
        catalog::Description d = catalog::ReadDescriptionFile(native + ".txt");
        found.label = std::move(d.label);
        found.description = std::move(d.text);
    } catch (const std::exception&) {
        // An unreadable description file leaves the row without label and description.
    }
    return found;
}

// Rounds up to whole chunks: 1100 paths give (1100 + 511) / 512 = 3, the last holding 76. The path
// list is kept by reference and must outlive this object.
OrderedLookup::OrderedLookup(const std::vector<std::string>& paths, unsigned threads)
    : paths_(paths), chunks_((paths.size() + kChunk - 1) / kChunk), done_(chunks_.size(), 0)
{
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(chunks_.size())));
    if (chunks_.empty()) return;
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
}

OrderedLookup::~OrderedLookup()
{
    // A worker checks this only between chunks, so the joins may wait for up to one chunk from
    // each worker.
    stop_ = true;
    for (std::thread& w : workers_) w.join();
}

void OrderedLookup::Work()
{
    for (;;) {
        // The atomic increment gives each chunk to exactly one worker.
        const std::size_t c = nextChunk_++;
        if (c >= chunks_.size() || stop_) return;
        std::vector<LookedUp> results;
        const std::size_t end = std::min(paths_.size(), (c + 1) * kChunk);
        results.reserve(end - c * kChunk);
        for (std::size_t i = c * kChunk; i < end; ++i) {
            try {
                results.push_back(LookUpLine(paths_[i]));
            } catch (const std::exception&) {
                results.emplace_back(); // no entry, as adding drops every failure
            }
        }
        {
            std::lock_guard lock(mutex_);
            chunks_[c] = std::move(results);
            done_[c] = 1;
        }
        ready_.notify_all();
    }
}

bool OrderedLookup::Next(LookedUp& result)
{
    while (readChunk_ < chunks_.size()) {
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return done_[readChunk_] != 0; });
        }
        // Read without the lock: once its done mark is set, no worker touches this chunk again.
        auto& chunk = chunks_[readChunk_];
        if (readIndex_ < chunk.size()) {
            result = std::move(chunk[readIndex_++]);
            return true;
        }
        // Frees the results already handed out.
        chunk = {};
        ++readChunk_;
        readIndex_ = 0;
    }
    return false;
}
