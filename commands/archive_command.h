#pragma once
#include "dialogs/to_arch_dialog.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Catalogue;
class FilesModel;
class LongPass;
namespace shell {
class MemoryRelease;
}

// Sending the selected Files rows to the archive: their files (with their description files)
// copied or moved into a folder, their entries moved to the end of the Archive list. The rows
// follow what really happened to their files: a row whose file did not arrive stays in the Files
// list as it was, selected; a moved row takes the new folder only when its file is there.
class ArchiveCommand {
public:
    explicit ArchiveCommand(Catalogue& catalogue);

    // Called as each file is being sent, on the thread that sends (not the window's): tests
    // change the disk or stop the transfer at a chosen point through it.
    std::function<void(const std::string& file, std::uint64_t done)> onSending;
    // The running program's file (native): it and its own files beside it are never sent.
    std::string programFile;

    // The whole command: nothing without a selected row; the dialog; the folder picker when files
    // are to be copied or moved (its cancel ends the command); then Send. Throws catalog::Error
    // naming the files that did not arrive and why.
    void Run(TfToArch& dialog, const std::function<void(std::string& folder)>& selectDir);

    // The rows flagged in selected, taken from the last to the first: their files copied or
    // moved into folder (ending in '/'; unused for FilesOp::None), then, when toArchive, the rows
    // whose part is done moved to the Archive list. The totals and the label list are left as
    // they are.
    void Send(std::vector<char> selected, TfToArch::FilesOp op, bool toArchive, const std::string& folder);

private:
    // Each row's file, with its description file where it has one, as a send takes them (the
    // groups of a transfer); none when the user stopped meanwhile. Looks at the disk: beside the
    // window's thread only.
    std::optional<std::vector<std::vector<std::string>>> GroupsOf(const std::vector<std::size_t>& rows) const;

    Catalogue& catalogue_;
    FilesModel& files_;
    LongPass& pass_;
    shell::MemoryRelease& release_;
};
