#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Putting a file and its description file in place in one folder as one: whatever was there
// under their names goes to the trash, and every step is undone when a later one fails.
namespace shell {

struct Placement {
    std::string staged; // native: what takes the name (a temporary in the target's folder, or the
                        // source itself on its file system); empty when the old file only goes
    std::string target; // native
    bool replaces = false; // something is at the target now and goes to the trash first
    // The staged file's device and inode when the caller holds it open and knows them (0, 0:
    // looked up): only that file is taken back from the target if the group is undone.
    std::uint64_t stagedDevice = 0, stagedInode = 0;
};

struct PlacementResult {
    bool done = false;
    std::size_t failed = 0; // the placement that failed
    std::string reason;   // Windows-1251, Russian: why
    std::string undoNote; // where each file is that could not be brought back ("; ..."), or empty
};

// Trashes what the placements replace, then renames each staged file to its target (never over
// anything that appeared there meanwhile). When a step fails, the steps before it are undone in
// reverse: the placed files go back to where they were staged, the trashed ones come back from
// the trash; so either the whole group is in place or the folder is as it was.
PlacementResult PlaceGroup(const std::vector<Placement>& group);

} // namespace shell
