#pragma once
#include <cstddef>
#include <functional>
#include <string>

class FilesModel;
class ListView;
class TfLabel;
class TfOptions;

// The properties action of the Files list: one selected row opens the properties dialog, more
// than one the common label dialog; "Ok" stores what was edited in the rows and rewrites their
// description files. The dialogs see only plain texts.
class PropertiesCommand {
public:
    // showError takes a Windows-1251 message for the program's error box.
    PropertiesCommand(FilesModel& files, const ListView& view, TfOptions& options, TfLabel& label,
                      std::function<void(const std::string&)> showError);

    // Runs the action on the current selection. A description file that cannot be written ends
    // it with catalog::Error; what was stored before stays stored.
    void Run();

    // Renames the row's file, and its description file with it, to a new name in the same
    // folder, and shows the new name in the row. Nothing is ever replaced: a name that is not
    // a plain file name, or is taken, is refused with catalog::Error before anything changes.
    // A row whose file is gone is left alone.
    void Rename(std::size_t row, const std::string& newName);

private:
    void EditProperties(std::size_t row);
    void GiveCommonLabel();

    FilesModel& files_;
    const ListView& view_;
    TfOptions& options_;
    TfLabel& label_;
    std::function<void(const std::string&)> showError_;
};
