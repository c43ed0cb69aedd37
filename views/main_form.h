#pragma once
#include "catalogue/list_models.h"
#include "catalogue/long_pass.h"
#include "catalogue/passed_over_files.h"
#include "catalog/entry.h"
#include "shell/memory_release.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTabWidget;
class BusyLook;
class FileOpener;
class FilePickers;
class ListView;
struct LookedUp;
class ProgressWindow;
class PropertiesCommand;
class TfLabel;
class TfOptions;
class TfToArch;

// The main window: the four tabs, every list and button, and the catalogue they hold.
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
        // The file-open dialog and the folder picker; tests answer them directly.
        std::function<QStringList(QWidget*)> pickFiles;
        std::function<QString(QWidget*)> pickFolder;
        // How long an adding pass runs before its progress window shows.
        int progressDelayMs = 1000;
    };

    // Builds the controls and runs FormCreate: loads both files before the window is shown.
    explicit TMainForm(Options options, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Writes both files (each only when its list has rows). Runs once; later calls do nothing.
    void FormDestroy();

    // A quit from outside (a signal, the end of the session): ends the program normally as soon
    // as no pass is running.
    void RequestQuit();
    bool QuitRequested() const { return quitRequested_; }
    // A quit or a close of the window is under way (a close waits for a pass to end): nothing
    // more is taken in, as it would not be added before the end.
    bool Ending() const { return quitRequested_ || closing_; }

    // Catalogues one file, read fresh from the disk; passes over what cannot be an entry.
    void AddFile(const std::string& path);
    // Adds every file of a folder (a path ending in '/') and of its sub-folders.
    void BuildTree(const std::string& folder);
    // What a drop of these local paths does: add them, drop repeated names, recompute totals.
    void WMDropFiles(const QStringList& paths);
    // Adds these paths as a drop does, once no pass is running and no dialog is open: a drop,
    // the paths on the command line, the paths a second start hands over.
    void QueueDrop(const QStringList& paths);
    // Removes later rows whose names repeat an earlier row's; order and selection kept. The
    // window answers meanwhile; rows of other files removed are told at the end of the drop.
    void CheckDupes();
    // Recomputes the totals line from the size texts and the selection.
    void CountSize();
    // The size of the regular file at a native path; nothing when no regular file is there,
    // which makes it the existence test of AddFile too.
    std::optional<std::uint64_t> getFSize(const std::string& nativePath) const;
    // Shows the folder picker; on confirmation stores the chosen folder (ending in '/'). A
    // folder whose path cannot be held is refused with the message given (what it was for).
    void SelectDir(std::string& folder);
    void SelectDir(std::string& folder, const QString& refused);

    FilesModel* filesModel() const { return filesModel_; }
    ArchiveModel* archiveModel() const { return archiveModel_; }
    LabelsModel* labelsModel() const { return labelsModel_; }
    ListView* filesView() const { return lvFiles_; }
    ListView* archiveView() const { return lvArch_; }
    // Opens files and shows them in their folders; tests replace its calls on the desktop.
    FileOpener& fileOpener() const { return *opener_; }
    // A long pass is running: nothing may change the Files list.
    bool Busy() const;

    // Called before each dropped item is added: a test makes a drop's adding fail through it.
    void SetBeforeDropItemForTest(std::function<void(const std::string& path)> hook) { beforeDropItem_ = std::move(hook); }
    // Called as each file is being sent to the archive folder: a test stops the copy through it.
    void SetSendingFileForTest(std::function<void(const std::string& path, std::uint64_t done)> hook) { sendingFile_ = std::move(hook); }

    QString CatalogFilePath() const;
    QString ArchiveFilePath() const;

    // The program's error box text: the message with a full stop when it ends above '.'.
    static QString ErrorBoxText(const std::string& message);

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
    void lvFilesKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // The rows' context menus and what only they offer.
    void lvFilesContextPopup(const QPoint& point);
    void lvArchContextPopup(const QPoint& point);
    void OpenSelectedFiles();
    void ShowSelectedInFolder();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    // The context menus, Enter in the lists and Ctrl+F.
    void WireMenusAndKeys();
    // The full paths of the selected Files rows, in the file system's encoding.
    QStringList SelectedFilePaths() const;
    // Sorts a list by name in the direction of its tag, then turns the tag round.
    void SortByName(ListView* view);
    // Selects exactly the flagged Files rows, then recomputes the totals line.
    void SelectFiles(std::vector<char> flags);
    void FormCreate();
    void LoadCatalogFile();
    void LoadArchiveFile();
    void SaveCatalogFile();
    void SaveArchiveFile();
    void SaveList(const QString& path, bool unread, const std::string& bytes);

    // Runs a handler's body; an error that escapes it goes to the error box.
    template <class F>
    void Guarded(F&& body);
    void ShowError(const std::string& message);

    // Runs a command that changes the Files list: refused while a pass runs, errors to the box.
    template <class F>
    void FilesCommand(F&& body);
    // Rows found by an adding pass wait in pending_ and are shown a batch at a time.
    void AddFound(std::optional<FoundFile> found);
    // A looked-up path: its row, or the note of why it was passed over.
    void AddLookedUp(LookedUp&& result);
    // A path handed over by the desktop that cannot become an entry.
    void PassOverPath(const QString& path);
    // Shows, once, what the adding pass that has just ended passed over, with what more there is
    // to say (the rows of other files a drop removed); then forgets it.
    void ReportPassedOver(const QString& more = {});
    void FlushPending();
    // Threads that look files up beside the window's own.
    static unsigned Workers();
    QString AddedText() const;
    void PassEnded(LongPass::After after);
    // Handles the oldest drop that waited for a pass.
    void RunQueuedDrop();
    bool StopAdding() const;

    Options options_;
    FilesModel* filesModel_ = nullptr;
    ArchiveModel* archiveModel_ = nullptr;
    LabelsModel* labelsModel_ = nullptr;

    QTabWidget* pcMain_ = nullptr;
    ListView* lvFiles_ = nullptr;
    ListView* lvLabels_ = nullptr;
    ListView* lvArch_ = nullptr;
    QLabel* stAll_ = nullptr;
    QLineEdit* edQuickSearch_ = nullptr;
    QCheckBox* cbQSFileName_ = nullptr;
    QCheckBox* cbQSPath_ = nullptr;
    QCheckBox* cbQSDesc_ = nullptr;
    QComboBox* cbLabel_ = nullptr;

    TfOptions* fOptions_ = nullptr;
    TfLabel* fLabel_ = nullptr;
    std::unique_ptr<PropertiesCommand> properties_;
    std::unique_ptr<FilePickers> pickers_;

    LongPass* pass_ = nullptr;
    std::unique_ptr<ProgressWindow> progressWindow_;
    bool quitRequested_ = false;
    bool closing_ = false;
    // The catalog or archive file was there at start but could not be read.
    bool catalogUnread_ = false, archiveUnread_ = false;
    bool destroyed_ = false;
    // FormCreate has ended: before that, loading's memory is handed back once, at its end.
    bool created_ = false;
    std::vector<FoundFile> pending_;
    PassedOverFiles passedOver_;
    // What the last duplicate pass removed of other files, told at the end of the drop.
    QString repeatedMessage_;
    // A list that held rows during this run is written at the end even when emptied.
    bool filesHadRows_ = false, archiveHadRows_ = false;
    BusyLook* busyLook_ = nullptr;
    // Catalog lines whose folder could not be reached at start: written back after the rows.
    std::vector<std::string> unreachable_;
    std::size_t addedInPass_ = 0;
    std::vector<QStringList> queuedDrops_;
    std::function<void(const std::string&)> beforeDropItem_;
    std::function<void(const std::string&, std::uint64_t)> sendingFile_;
    TfToArch* fToArch_ = nullptr;
    FileOpener* opener_ = nullptr;
    // Last, so that a release under way ends before anything else of the window goes.
    shell::MemoryRelease memoryRelease_{[this] { return Busy(); }};
};
