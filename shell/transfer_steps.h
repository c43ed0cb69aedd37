#pragma once
#include <functional>
#include <string>

// The steps of sending a group of files at which the disk changes, in the order they come for one
// group. Tests watch them (the order of flushes and removals) and change the disk between a
// check and the step it guards.
namespace shell {

enum class TransferStep {
    Staged,         // a file is complete under its temporary name, on the disk (path: the temporary)
    Trashed,        // what a file replaces has gone to the trash (path: the target)
    Placing,        // a staged file is about to take its name (path: the target)
    Placed,         // it has taken it (path: the target)
    FolderFlushed,  // the destination folder's new names are on the disk (path: the folder)
    RemovingSource, // a move's source was found unchanged and is about to go (path: the source)
    SourceRemoved,  // it went (path: the source)
};

// For tests only: called at each step with the native path concerned, on the thread that sends,
// on the helper that stages copies ahead of it (Staged), or on the one that removes a move's
// sources beside it, so calls may overlap.
// Set it while no send runs.
void SetTransferStepHook(std::function<void(TransferStep, const std::string& nativePath)> hook);

// Reports a step to the hook, if any.
void TransferStepReached(TransferStep step, const std::string& nativePath);

} // namespace shell
