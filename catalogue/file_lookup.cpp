#include "catalogue/file_lookup.h"

#include "catalog/description.h"
#include "catalog/file_io.h"
#include "catalog/store_files.h"
#include "shell/file_system.h"
#include "shell/native_path.h"
#include "shell/thread_priority.h"

namespace {

bool CanBeEntry(const std::string& path)
{
    return !path.empty() && path[0] == '/' && !catalog::IsTextFilePath(path) && !catalog::HasLineBreak(path);
}

// Something is at the path but cannot be asked what it is (a broken link, a loop of links, no
// permission on the way): the user is told. A device or a pipe is no file and is passed over quietly.
void NoteUnreadable(const std::string& native, LookedUp& out)
{
    if (shell::Occupied(native) && catalog::StatusOf(native).kind == catalog::FileKind::None) {
        out.passedOver = shell::PassOver::Unreadable;
        out.nativePath = native;
    }
}

} // namespace

// The folder part of a native path: '/' is the same byte in both forms.
std::string NativeFolder(const std::string& native) { return native.substr(0, native.rfind('/') + 1); }

LookedUp LookUpPath(const shell::PathForms& path, std::int64_t knownStamp, std::uint64_t knownDevice)
{
    LookedUp out;
    out.found = LookUpFile(path, knownStamp);
    if (out.found || !CanBeEntry(path.text)) return out;
    const catalog::FileStatus folder = catalog::StatusOf(NativeFolder(path.native));
    out.folderMissing = folder.kind != catalog::FileKind::Folder;
    if (!out.folderMissing) NoteUnreadable(path.native, out);
    // Gone only when the folder says the name is not there, and the folder is the one the file
    // was seen in: an empty folder on another file system than the file's (the mount point a disk
    // taken away leaves), a folder that cannot be searched or an I/O error keep the row, greyed.
    // (A folder that holds anything is the disk's own, whatever number the disk has this time.)
    if (!out.folderMissing && !out.passedOver &&
        (!shell::Missing(path.native) ||
         (knownDevice != 0 && folder.device != knownDevice && shell::EmptyFolder(NativeFolder(path.native)))))
        out.folderMissing = true;
    out.gone = !out.folderMissing && !out.passedOver;
    return out;
}

LookedUp LookUpLine(const std::string& line)
{
    const std::vector<std::string> readings = catalog::CatalogLineReadings(line);
    if (readings.size() == 1) return LookUpPath(shell::FormsOfText(readings.front()));
    // By the per-line rule: the Windows-1251 reading when that names a file (so it wins where
    // both do), else the UTF-8 one.
    std::vector<shell::PathForms> paths;
    for (const std::string& reading : readings) paths.push_back(shell::FormsOfText(reading));
    LookedUp out;
    for (const shell::PathForms& path : paths)
        if ((out.found = LookUpFile(path))) return out;
    out.folderMissing = CanBeEntry(line);
    for (const shell::PathForms& path : paths)
        if (CanBeEntry(path.text) && shell::IsFolder(NativeFolder(path.native))) {
            NoteUnreadable(path.native, out);
            if (out.passedOver) {
                out.folderMissing = false;
                break;
            }
            // Gone only where the folder says the name is not there.
            if (shell::Missing(path.native)) out.folderMissing = false;
        }
    out.gone = !out.folderMissing && !out.passedOver && CanBeEntry(line);
    return out;
}

std::optional<FoundFile> LookUpFile(const shell::PathForms& forms, std::int64_t knownStamp)
{
    const std::string& path = forms.text;
    const std::string& native = forms.native;
    if (!CanBeEntry(path)) return std::nullopt;
    // The device of the file's own entry: what a later check compares its folder's with.
    const catalog::FileStatus status = catalog::StatusInFolderOf(native);
    if (status.kind != catalog::FileKind::Regular) return std::nullopt;
    FoundFile found;
    found.name = catalog::NameOfPath(path);
    found.folder = catalog::FolderOfPath(path);
    found.bytes = status.size;
    found.device = status.device;
    const std::string descriptionPath = native + ".txt";
    if (knownStamp != catalog::kNoStamp && catalog::StampStands(descriptionPath, knownStamp)) {
        found.textsStamp = knownStamp;
        found.textsUnchanged = true;
        return found;
    }
    try {
        catalog::Description d = catalog::ReadDescriptionFile(descriptionPath, &found.textsStamp);
        found.label = std::move(d.label);
        found.description = std::move(d.text);
    } catch (const std::exception&) {
        // An unreadable description file leaves the row without label and description, to be
        // read again by the next check.
        found.textsStamp = catalog::kNoStamp;
    }
    return found;
}

LookupPipeline::LookupPipeline(unsigned threads, Input input, bool behind) : input_(input), behind_(behind)
{
    for (unsigned t = 0; t < std::max(1u, threads); ++t) workers_.emplace_back([this] { Work(); });
}

LookupPipeline::~LookupPipeline()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& w : workers_) w.join();
}

void LookupPipeline::Add(shell::PathForms path, std::int64_t knownStamp, std::uint64_t knownDevice)
{
    filling_.push_back(std::move(path));
    fillingStamps_.push_back(knownStamp);
    fillingDevices_.push_back(knownDevice);
    if (filling_.size() >= kChunk) Flush();
}

void LookupPipeline::Flush()
{
    if (filling_.empty()) return;
    auto chunk = std::make_unique<Chunk>();
    chunk->paths = std::move(filling_);
    chunk->stamps = std::move(fillingStamps_);
    chunk->devices = std::move(fillingDevices_);
    filling_ = {};
    fillingStamps_ = {};
    fillingDevices_ = {};
    {
        std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(chunk));
    }
    work_.notify_one();
}

void LookupPipeline::Work()
{
    if (behind_) shell::LowerThreadPriority();
    for (;;) {
        Chunk* chunk = nullptr;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [this] { return stop_ || claimed_ < firstIndex_ + chunks_.size(); });
            if (stop_) return;
            chunk = chunks_[claimed_ - firstIndex_].get();
            ++claimed_;
        }
        std::vector<LookedUp> results;
        results.reserve(chunk->paths.size());
        for (std::size_t k = 0; k < chunk->paths.size(); ++k) {
            const shell::PathForms& path = chunk->paths[k];
            try {
                results.push_back(input_ == Input::CatalogLines ? LookUpLine(path.text)
                                                                : LookUpPath(path, chunk->stamps[k], chunk->devices[k]));
            } catch (const std::exception&) {
                results.emplace_back(); // no entry, as adding drops every failure
            }
        }
        {
            std::lock_guard lock(mutex_);
            chunk->results = std::move(results);
            chunk->done = true;
        }
        ready_.notify_all();
    }
}

bool LookupPipeline::Take(LookedUp& result, bool wait)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (chunks_.empty()) return false;
        Chunk& front = *chunks_.front();
        if (!front.done) {
            if (!wait) return false;
            ready_.wait(lock, [&front] { return front.done; });
        }
        if (readIndex_ < front.results.size()) {
            result = std::move(front.results[readIndex_++]);
            return true;
        }
        chunks_.pop_front();
        ++firstIndex_;
        readIndex_ = 0;
    }
}

bool LookupPipeline::TryNext(LookedUp& result) { return Take(result, false); }

bool LookupPipeline::Next(LookedUp& result)
{
    Flush();
    return Take(result, true);
}
