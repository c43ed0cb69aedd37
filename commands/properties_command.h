#pragma once
#include "catalog/state_journal.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class ArchiveModel;
class FilesModel;
class TfLabel;
class TfOptions;

// The properties action of the Files list: one selected row opens the properties dialog, more
// than one the common label dialog; "Ok" stores what was edited in the rows and rewrites their
// description files. The dialogs see only plain texts.
class PropertiesCommand {
public:
    // showError takes a Windows-1251 message for the program's error box.
    PropertiesCommand(FilesModel& files, TfOptions& options, TfLabel& label,
                      std::function<void(const std::string&)> showError);

    // Runs the action on the current selection. A description file that cannot be written ends
    // it with catalog::Error naming that file (and, for several rows, the files written before
    // it); a row changes only once its file was written. A .txt file is replaced only when it
    // is the very file that was the row's description file when the dialog opened.
    void Run();

    // Renames the row's file, and its description file with it, to a new name in the same
    // folder, and shows the new name in the row. Nothing is ever replaced: a name that is not
    // a plain file name, ends in ".txt", or is taken (also its ".txt" name, with or without a
    // description file to move) is refused with catalog::Error before anything changes. When
    // the description file cannot follow, the file goes back; if even that fails, the message
    // says where each of the two now is. A row whose file is gone is left alone.
    void Rename(std::size_t row, const std::string& newName);

    // Told before a rename touches the disk, with the old and the new path (the journal takes
    // it, flushed), and once the row has followed.
    std::function<void(const catalog::FilesMoving&)> beforeRename;
    std::function<void()> afterRename;

private:
    void EditProperties(std::size_t row);
    void GiveCommonLabel();
    // The message when the common label pass stops at a file: its error, the files written
    // before it, how many were not tried.
    static std::string PassStopped(const std::string& error, const std::vector<std::string>& written,
                                   std::size_t notTried);

    FilesModel& files_;
    TfOptions& options_;
    TfLabel& label_;
    std::function<void(const std::string&)> showError_;
};

// The properties of the one selected Archive row, shown read-only; nothing with another number
// of rows selected.
void ShowArchivedProperties(const ArchiveModel& archive, TfOptions& options);
