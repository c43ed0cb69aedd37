#pragma once
#include "catalogue/catalogue.h"
#include "views/main_form_pages.h"

#include <QMainWindow>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileOpener;
class FilePickers;
class ProgressWindow;
class PropertiesCommand;
class TfLabel;
class TfOptions;
class TfToArch;

// The main window: the four tabs and their controls, wired to the catalogue below them and to
// the commands that change files.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        // The program file's full path; the catalog and archive files are this with ".ini"
        // and ".arc" appended.
        QString programPath;
        // The regional decimal separator, read once at start.
        char decimalSeparator = ',';
        // Shows an error box; tests collect the messages instead.
        std::function<void(const QString&)> showError;
        // Tells which catalogued files were gone at start, with a box to tick for "do not tell
        // again"; gives whether to go on telling. Tests answer it directly.
        std::function<bool(const QString&)> tellGoneFiles;
        // The file-open dialog and the folder picker; tests answer them directly.
        std::function<QStringList(QWidget*)> pickFiles;
        std::function<QString(QWidget*)> pickFolder;
        // How long a pass runs before its progress window shows.
        int progressDelayMs = 1000;
    };

    // Builds the controls and loads both files before the window is shown.
    explicit TMainForm(Options options, QWidget* parent = nullptr);
    ~TMainForm() override;

    Catalogue& catalogue() const { return *catalogue_; }
    // Writes both files (each only when its list has rows) and the window's place. Runs once;
    // later calls do nothing.
    void FormDestroy();

    // A quit from outside (a signal, the end of the session): ends the program normally as soon
    // as no pass is running.
    void RequestQuit();
    bool QuitRequested() const { return quitRequested_; }
    // A quit or a close of the window is under way (a close waits for a pass to end): nothing
    // more is taken in, as it would not be added before the end.
    bool Ending() const { return quitRequested_ || closing_; }
    // Adds these paths as a drop does, once no pass is running and no dialog is open: a drop,
    // the paths on the command line, the paths a second start hands over.
    void QueueDrop(const QStringList& paths) { catalogue_->QueueDrop(paths); }
    // Shows the folder picker: the chosen folder (ending in '/'), or nothing when it was
    // cancelled or its path cannot be held, which is refused with the message given (what it
    // was for).
    std::optional<shell::PathForms> SelectDir(const QString& refused);

    FilesModel* filesModel() const { return &catalogue_->files(); }
    ArchiveModel* archiveModel() const { return &catalogue_->archive(); }
    LabelsModel* labelsModel() const { return &catalogue_->labels(); }
    ListView* filesView() const { return c_.lvFiles; }
    ListView* archiveView() const { return c_.lvArch; }
    // Opens files and shows them in their folders; tests replace its calls on the desktop.
    FileOpener& fileOpener() const { return *opener_; }
    // A long pass is running: nothing may change the Files list.
    bool Busy() const { return catalogue_->Busy(); }

    // Called as each file is being sent to the archive folder: a test stops the copy through it.
    void SetSendingFileForTest(std::function<void(const std::string& path, std::uint64_t done)> hook) { sendingFile_ = std::move(hook); }

public slots:
    void bAddFilesClick();
    void bAddFolderClick();
    void lvFilesClick();
    void bDelClick();
    void bOptionsClick();
    void bArchClick();
    void edQuickSearchChange();
    void cbLabelChange();
    void pcMainChange();
    void lvFilesColumnClick(int column);
    void lvArchColumnClick(int column);
    void lvArchDblClick();
    void bArchDelClick();
    void bArchPropClick();
    void ReFreshLabels();
    // The rows' context menus and what only they offer.
    void lvFilesContextPopup(const QPoint& point);
    void lvArchContextPopup(const QPoint& point);
    void OpenSelectedFiles();
    void ShowSelectedInFolder();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void WireControls();
    // The context menus, Enter in the lists and Ctrl+F.
    void WireMenusAndKeys();
    // Sorts a list by name in the direction of its tag, then turns the tag round.
    void SortByName(ListView* view);
    // Selects exactly the flagged Files rows, then recomputes the totals line.
    void SelectFiles(std::vector<char> flags);
    // Runs a handler's body; an error that escapes it goes to the error box.
    template <class F>
    void Guarded(F&& body);
    // Runs a command that changes the Files list: refused while a pass runs, errors to the box.
    template <class F>
    void FilesCommand(F&& body);
    void PassEnded(LongPass::After after);
    // Once the window shows: which catalogued files were gone at start, unless switched off.
    void TellGoneFiles();
    // Once the window shows: what loading found about the last run, then the gone files.
    void TellStartMessages();
    // Commands that change files wait for the check against the disk: said, and true, while it runs.
    bool RefusedChecking();
    // Commands that need the selected files refuse those whose folders cannot be reached (said,
    // naming the folders): what is the command's wording.
    bool RefusedUnreachable(const QString& what);

    Options options_;
    // First, so that it goes last: every control and command below shows or changes its rows.
    std::unique_ptr<Catalogue> catalogue_;
    std::unique_ptr<FilePickers> pickers_;
    std::unique_ptr<ProgressWindow> progressWindow_;
    MainFormControls c_;
    TfOptions* fOptions_ = nullptr;
    TfLabel* fLabel_ = nullptr;
    TfToArch* fToArch_ = nullptr;
    std::unique_ptr<PropertiesCommand> properties_;
    FileOpener* opener_ = nullptr;
    bool quitRequested_ = false;
    bool closing_ = false;
    // Only a window that was shown has a place to keep.
    bool everShown_ = false;
    std::function<void(const std::string&, std::uint64_t)> sendingFile_;
};
