#include "views/main_form.h"

#include "catalogue/user_message.h"
#include "commands/archive_command.h"
#include "commands/file_opener.h"
#include "commands/properties_command.h"
#include "desktop/file_pickers.h"
#include "dialogs/label_dialog.h"
#include "dialogs/options_dialog.h"
#include "dialogs/to_arch_dialog.h"
#include "shell/native_path.h"
#include "views/busy_look.h"
#include "views/drop_target.h"
#include "views/list_view.h"
#include "views/progress_window.h"
#include "views/row_menu.h"
#include "views/window_place.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

TMainForm::TMainForm(Options options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), pickers_(std::make_unique<FilePickers>())
{
    if (!options_.showError) {
        options_.showError = [this](const QString& text) {
            // Once the end is asked for (a logout) nobody may be there to answer a box: said on
            // the error output instead, and the end goes on.
            if (quitRequested_) {
                std::fprintf(stderr, "Полочник: %s\n", text.toLocal8Bit().constData());
                return;
            }
            QWidget* over = QApplication::activeModalWidget();
            if (!over && isVisible()) over = this;
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Полочник"), text, QMessageBox::Ok, over);
            box.exec();
        };
    }
    if (!options_.tellGoneFiles) {
        options_.tellGoneFiles = [this](const QString& text) {
            if (quitRequested_) return true; // told at the next start
            QMessageBox box(QMessageBox::Information, QStringLiteral("Полочник"), text, QMessageBox::Ok, this);
            auto* never = new QCheckBox(QStringLiteral("Больше не показывать"), &box);
            box.setCheckBox(never);
            box.exec();
            return !never->isChecked();
        };
    }
    if (!options_.pickFiles) options_.pickFiles = [this](QWidget* parent) { return pickers_->PickFiles(parent); };
    if (!options_.pickFolder) options_.pickFolder = [this](QWidget* parent) { return pickers_->PickFolder(parent); };
    Catalogue::Options co;
    co.programPath = options_.programPath;
    co.decimalSeparator = options_.decimalSeparator;
    co.progressDelayMs = options_.progressDelayMs;
    co.tell = [this](const QString& text) { options_.showError(text); };
    co.mayAddNow = [] { return !QApplication::activeModalWidget(); };
    catalogue_ = std::make_unique<Catalogue>(std::move(co));
    progressWindow_ = std::make_unique<ProgressWindow>(catalogue_->pass(), this);
    connect(&catalogue_->pass(), &LongPass::ended, this, &TMainForm::PassEnded);
    c_ = BuildMainFormControls(this, options_.programPath, &catalogue_->files(), &catalogue_->labels(),
                               &catalogue_->archive());
    connect(catalogue_.get(), &Catalogue::totalsChanged, c_.stAll, &QLabel::setText);
    connect(catalogue_.get(), &Catalogue::checkProgress, this, [this](const QString& text) {
        c_.stCheck->setText(text);
        c_.stCheck->setVisible(!text.isEmpty());
    });
    connect(catalogue_.get(), &Catalogue::checkEnded, this, [this] {
        Guarded([this] { ReFreshLabels(); });
        if (everShown_) TellGoneFiles();
    });
    WireControls();
    catalogue_->Load();
    Guarded([this] { ReFreshLabels(); });
    catalogue_->ReportPassedOver();
    fOptions_ = new TfOptions(this);
    fLabel_ = new TfLabel(this);
    fOptions_->showError = fLabel_->showError = options_.showError;
    properties_ = std::make_unique<PropertiesCommand>(catalogue_->files(), *fOptions_, *fLabel_,
                                                      [this](const std::string& message) { options_.showError(ErrorBoxText(message)); });
    properties_->beforeRename = [this](const catalog::FilesMoving& moving) { catalogue_->FilesMoving(moving); };
    properties_->afterRename = [this] { catalogue_->FilesMoved(); };
    fToArch_ = new TfToArch(this); // keeps the user's choices to the end
}

TMainForm::~TMainForm()
{
    // The views go before the catalogue whose rows they show.
    delete c_.pcMain;
}

void TMainForm::WireControls()
{
    connect(c_.bAddFiles, &QPushButton::clicked, this, &TMainForm::bAddFilesClick);
    connect(c_.bAddFolder, &QPushButton::clicked, this, &TMainForm::bAddFolderClick);
    connect(c_.bDel, &QPushButton::clicked, this, &TMainForm::bDelClick);
    connect(c_.bOptions, &QPushButton::clicked, this, &TMainForm::bOptionsClick);
    connect(c_.bArch, &QPushButton::clicked, this, &TMainForm::bArchClick);
    connect(c_.bArchDel, &QPushButton::clicked, this, &TMainForm::bArchDelClick);
    connect(c_.bArchProp, &QPushButton::clicked, this, &TMainForm::bArchPropClick);
    connect(c_.lvFiles, &ListView::listClicked, this, &TMainForm::lvFilesClick);
    connect(c_.lvArch, &ListView::listClicked, this, &TMainForm::lvFilesClick);
    // Any double click in the list, on a row or below the last one, opens the properties.
    connect(c_.lvFiles, &ListView::listDoubleClicked, this, &TMainForm::bOptionsClick);
    connect(c_.lvFiles, &ListView::rowsNotDragged, this, [this](const QStringList& missing) {
        options_.showError(QStringLiteral("Этих файлов нет на диске, они не перетащены:\n") +
                           missing.join(QLatin1Char('\n')));
    });
    connect(c_.lvArch, &QAbstractItemView::doubleClicked, this, &TMainForm::lvArchDblClick);
    connect(c_.lvFiles->horizontalHeader(), &QHeaderView::sectionClicked, this, &TMainForm::lvFilesColumnClick);
    connect(c_.lvArch->horizontalHeader(), &QHeaderView::sectionClicked, this, &TMainForm::lvArchColumnClick);
    connect(c_.edQuickSearch, &QLineEdit::textChanged, this, &TMainForm::edQuickSearchChange);
    for (QCheckBox* box : {c_.cbQSFileName, c_.cbQSPath, c_.cbQSDesc})
        connect(box, &QCheckBox::clicked, this, &TMainForm::edQuickSearchChange);
    connect(c_.cbLabel, &QComboBox::activated, this, &TMainForm::cbLabelChange);
    connect(c_.pcMain, &QTabWidget::currentChanged, this, &TMainForm::pcMainChange);
    // Enter on a row does what a double click does; Backspace and Delete strike out.
    connect(c_.lvFiles, &ListView::enterPressed, this, &TMainForm::bOptionsClick);
    connect(c_.lvArch, &ListView::enterPressed, this, &TMainForm::lvArchDblClick);
    connect(c_.lvFiles, &ListView::deletePressed, this, &TMainForm::bDelClick);
    // What a pass refuses: every command that changes a list (drops wait instead).
    new BusyLook(catalogue_->pass(),
                 {c_.bAddFiles, c_.bAddFolder, c_.bDel, c_.bOptions, c_.bArch, c_.lvFiles->horizontalHeader(),
                  c_.bArchDel, c_.lvArch->horizontalHeader()},
                 {c_.lvFiles, c_.lvArch}, this);
    WireMenusAndKeys();
    new DropTarget(this, [this](const QStringList& items) { QueueDrop(items); });
}

template <class F>
void TMainForm::Guarded(F&& body)
{
    ::Guarded(options_.showError, std::forward<F>(body));
}

template <class F>
void TMainForm::FilesCommand(F&& body)
{
    // The one rule for every command that changes a list: never while a pass works on its rows
    // (a pass may be reading them beside the window's thread). Drops are queued instead.
    if (Busy()) return;
    Guarded(std::forward<F>(body));
}

// ---- Start and end ----

void TMainForm::FormDestroy()
{
    // A window never shown leaves the place the last run kept.
    if (everShown_) catalogue_->KeepWindowPlace(window_place::Of(*this));
    catalogue_->Save();
}

void TMainForm::showEvent(QShowEvent* event)
{
    // Over the window, once it is there: the message may be switched off in itself.
    if (!everShown_) QTimer::singleShot(0, this, &TMainForm::TellStartMessages);
    everShown_ = true;
    QMainWindow::showEvent(event);
}

void TMainForm::TellStartMessages()
{
    // Over the window, once it is there: a box before it would hold the start up, and a quit
    // meanwhile could not close it.
    for (const QString& text : catalogue_->TakeStartMessages()) options_.showError(text);
    TellGoneFiles();
}

void TMainForm::TellGoneFiles()
{
    // Rows shown before the disk was asked are told about once the check has ended.
    if (catalogue_->Checking()) return;
    const QString text = catalogue_->GoneFilesMessage();
    if (text.isEmpty() || !catalogue_->TellsGoneFiles() || Ending()) return;
    catalogue_->ForgetGoneFiles();
    catalogue_->SetTellsGoneFiles(options_.tellGoneFiles(text));
}

void TMainForm::RequestQuit()
{
    quitRequested_ = true;
    catalogue_->SetEnding();
    // A box or dialog open now would hold the end up until answered: each is closed as Cancel
    // closes it, and the command that opened it goes on as after a Cancel.
    for (int open = 0; open < 16; ++open) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
    }
    if (Busy()) {
        catalogue_->pass().EndWith(LongPass::After::Quit); // quits when the pass has ended
        return;
    }
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    closing_ = true; // either way the window closes, now or once the pass has ended
    if (Busy()) {
        // The pass still holds work to finish; close once it has stopped.
        catalogue_->pass().EndWith(LongPass::After::Close);
        event->ignore();
        return;
    }
    event->accept();
}

void TMainForm::PassEnded(LongPass::After after)
{
    if (after == LongPass::After::Quit || quitRequested_) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    else if (after == LongPass::After::Close) QTimer::singleShot(0, this, &QWidget::close);
}

// ---- Adding ----

std::optional<shell::PathForms> TMainForm::SelectDir(const QString& refused)
{
    const QString chosen = options_.pickFolder(this);
    if (chosen.isEmpty()) return std::nullopt;
    auto folder = shell::FormsOfQString(chosen);
    if (!folder) {
        options_.showError(ErrorBoxText(*shell::ToCp1251(refused)));
        return std::nullopt;
    }
    shell::EndAsFolder(*folder);
    return folder;
}

void TMainForm::bAddFilesClick()
{
    FilesCommand([this] {
        catalogue_->AddPicked(options_.pickFiles(this));
        ReFreshLabels();
        catalogue_->ReportPassedOver();
    });
}

void TMainForm::bAddFolderClick()
{
    FilesCommand([this] {
        const auto folder = SelectDir(QStringLiteral("Эту папку нельзя добавить: в её пути есть перевод строки"));
        if (!folder) return;
        catalogue_->AddFolder(*folder);
        ReFreshLabels();
        catalogue_->ReportPassedOver();
    });
}

// ---- Totals, quick search, quick select, the label list, statistics ----

void TMainForm::lvFilesClick()
{
    Guarded([this] { catalogue_->CountSize(); });
}

void TMainForm::SelectFiles(std::vector<char> flags)
{
    c_.lvFiles->SetSelectedFlags(std::move(flags));
    // The first match is brought into view, so the user sees what was found.
    if (const auto first = catalogue_->files().FirstSelected())
        c_.lvFiles->scrollTo(catalogue_->files().index(static_cast<int>(*first), 0), QAbstractItemView::EnsureVisible);
    catalogue_->CountSize();
}

void TMainForm::edQuickSearchChange()
{
    Guarded([this] {
        // Names and folders may hold any character; a query that no text can hold is in no field.
        const auto typed = shell::ToText(c_.edQuickSearch->text());
        SelectFiles(catalogue_->files().Search(typed.value_or(std::string()), c_.cbQSFileName->isChecked(),
                                               c_.cbQSPath->isChecked(), c_.cbQSDesc->isChecked()));
    });
}

void TMainForm::cbLabelChange()
{
    Guarded([this] {
        const std::string picked = shell::ToText(c_.cbLabel->currentText()).value_or(std::string());
        SelectFiles(catalogue_->files().WithLabel(picked));
    });
}

void TMainForm::ReFreshLabels()
{
    c_.cbLabel->clear(); // nothing picked
    const QStringList labels = catalogue_->LabelTexts();
    if (labels.isEmpty()) return;
    c_.cbLabel->addItems(labels);
    c_.cbLabel->setCurrentIndex(-1);
}

void TMainForm::pcMainChange()
{
    Guarded([this] { catalogue_->CountStatistics(); });
}

// ---- Sorting, striking out, keys ----

void TMainForm::SortByName(ListView* view)
{
    if (view == c_.lvFiles) catalogue_->SortFiles(view->tag);
    else catalogue_->SortArchive(view->tag);
    view->tag = -view->tag;
}

void TMainForm::lvFilesColumnClick(int)
{
    FilesCommand([this] { SortByName(c_.lvFiles); });
}

void TMainForm::lvArchColumnClick(int)
{
    FilesCommand([this] { SortByName(c_.lvArch); });
}

void TMainForm::bDelClick()
{
    FilesCommand([this] {
        catalogue_->StrikeOutFiles(c_.lvFiles->SelectedFlags());
        ReFreshLabels();
    });
}

// ---- Context menus, opening files ----

void TMainForm::WireMenusAndKeys()
{
    opener_ = new FileOpener(this);
    opener_->showError = [this](const QString& text) { options_.showError(text); };
    for (ListView* list : {c_.lvFiles, c_.lvArch}) list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(c_.lvFiles, &QWidget::customContextMenuRequested, this, &TMainForm::lvFilesContextPopup);
    connect(c_.lvArch, &QWidget::customContextMenuRequested, this, &TMainForm::lvArchContextPopup);
    // Ctrl+F: the search field, ready to be typed over.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        c_.pcMain->setCurrentIndex(0); // the Files tab holds the field
        c_.edQuickSearch->setFocus(Qt::ShortcutFocusReason);
        c_.edQuickSearch->selectAll();
    });
}

void TMainForm::lvFilesContextPopup(const QPoint& point)
{
    if (row_menu::TakeRowUnder(*c_.lvFiles, point)) lvFilesClick();
    if (catalogue_->files().SelectedCount() == 0) return;
    row_menu::FilesHandlers h;
    h.open = [this] { OpenSelectedFiles(); };
    h.showInFolder = [this] { ShowSelectedInFolder(); };
    h.properties = [this] { bOptionsClick(); };
    h.toArchive = [this] { bArchClick(); };
    h.strikeOut = [this] { bDelClick(); };
    row_menu::Popup(row_menu::FilesMenu(this, h), *c_.lvFiles, point);
}

void TMainForm::lvArchContextPopup(const QPoint& point)
{
    if (row_menu::TakeRowUnder(*c_.lvArch, point)) lvFilesClick();
    if (catalogue_->archive().SelectedCount() == 0) return;
    row_menu::ArchiveHandlers h;
    h.properties = [this] { bArchPropClick(); };
    h.strikeOut = [this] { bArchDelClick(); };
    row_menu::Popup(row_menu::ArchiveMenu(this, h), *c_.lvArch, point);
}

void TMainForm::OpenSelectedFiles()
{
    if (RefusedUnreachable(QStringLiteral("открыть"))) return;
    opener_->Open(catalogue_->files().SelectedFiles());
}

void TMainForm::ShowSelectedInFolder()
{
    if (RefusedUnreachable(QStringLiteral("показать в папке"))) return;
    opener_->ShowInFolder(catalogue_->files().SelectedFiles());
}

bool TMainForm::RefusedChecking()
{
    // Only a command on a row still to be checked waits for it.
    if (!catalogue_->Checking(catalogue_->files().SelectedFlags())) return false;
    options_.showError(QStringLiteral("Список ещё сверяется с диском (%1). Свойства и отправку в архив можно будет "
                                      "выполнить, когда проверка закончится.")
                           .arg(c_.stCheck->text()));
    return true;
}

bool TMainForm::RefusedUnreachable(const QString& what)
{
    const FilesModel& files = catalogue_->files();
    QStringList folders;
    for (std::size_t r = 0; r < files.size(); ++r)
        if (files.IsSelected(r) && files.Unreachable(r)) {
            const QString folder = shell::FromCp1251(files.Folder(r));
            if (!folders.contains(folder)) folders << folder;
        }
    if (folders.isEmpty()) return false;
    options_.showError(QStringLiteral("Нельзя %1: папка недоступна (диск не подключён):\n").arg(what) +
                       folders.join(QLatin1Char('\n')));
    return true;
}

// ---- Properties ----

void TMainForm::bOptionsClick()
{
    if (RefusedChecking() || RefusedUnreachable(QStringLiteral("изменить свойства"))) return;
    FilesCommand([this] {
        properties_->Run();
        ReFreshLabels();
    });
}

// ---- The archive ----

void TMainForm::bArchClick()
{
    if (RefusedChecking() || RefusedUnreachable(QStringLiteral("отправить в архив"))) return;
    FilesCommand([this] {
        ArchiveCommand command(*catalogue_);
        command.onSending = sendingFile_;
        command.programFile = QFile::encodeName(options_.programPath).toStdString();
        command.Run(*fToArch_, [this](std::string& folder) {
            if (const auto chosen = SelectDir(QStringLiteral("В эту папку нельзя отправить файлы: в её пути есть перевод строки")))
                folder = chosen->text;
        });
    });
}

void TMainForm::bArchDelClick()
{
    FilesCommand([this] { catalogue_->StrikeOutArchive(c_.lvArch->SelectedFlags()); });
}

void TMainForm::lvArchDblClick() { bArchPropClick(); }

void TMainForm::bArchPropClick()
{
    Guarded([this] { ShowArchivedProperties(catalogue_->archive(), *fOptions_); });
}
