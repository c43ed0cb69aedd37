#include "views/main_form.h"

#include "widgets/anchors.h"
#include "widgets/caption_fit.h"
#include "commands/archive_command.h"
#include "catalogue/aside.h"
#include "views/busy_look.h"
#include "views/drag_out.h"
#include "catalogue/duplicate_names.h"
#include "catalogue/file_lookup.h"
#include "commands/file_opener.h"
#include "desktop/file_pickers.h"
#include "desktop/guide_path.h"
#include "catalogue/handed_paths.h"
#include "catalogue/long_pass.h"
#include "catalogue/on_every_core.h"
#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "views/progress_window.h"
#include "commands/properties_command.h"
#include "views/row_menu.h"
#include "catalog/codec.h"
#include "catalog/description.h"
#include "catalog/error.h"
#include "catalog/file_io.h"
#include "catalog/labels.h"
#include "catalog/text_order.h"
#include "catalog/line_file.h"
#include "catalog/size_text.h"
#include "catalog/store_files.h"
#include "dialogs/label_dialog.h"
#include "dialogs/options_dialog.h"
#include "dialogs/to_arch_dialog.h"
#include "shell/file_system.h"
#include "shell/memory_release.h"
#include "shell/native_path.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QShortcut>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <unordered_set>

namespace {

constexpr QSize kPageDesignSize(544, 598);
constexpr int kL = Anchors::Left, kT = Anchors::Top, kR = Anchors::Right, kB = Anchors::Bottom;

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

QFont BoldFont(const QWidget* w)
{
    QFont f = w->font();
    f.setBold(true);
    return f;
}

// Every control is named for screen readers (AT-SPI) by its caption or, where it has none, by
// its role. A label that shows a value is read by that value, so it gets its role as its
// description only.
void NameForScreenReaders(QWidget* window)
{
    static const std::pair<const char*, const char*> roles[] = {
        {"pcMain", "Вкладки"},          {"qt_tabwidget_tabbar", "Вкладки"}, {"lvFiles", "Список файлов"}, {"lvLabels", "Список меток"},
        {"lvArch", "Список архива"},    {"edQuickSearch", "Строка поиска"},
        {"cbLabel", "Метка"},           {"iAbout", "О программе"},      {"edGuide", "Руководство пользователя"},
    };
    for (const auto& [name, role] : roles)
        if (auto* w = window->findChild<QWidget*>(QString::fromLatin1(name))) w->setAccessibleName(QString::fromUtf8(role));
    if (auto* totals = window->findChild<QWidget*>(QStringLiteral("stAll"))) totals->setAccessibleDescription(QStringLiteral("Итоги"));
    for (auto* b : window->findChildren<QAbstractButton*>())
        if (b->accessibleName().isEmpty() && !b->text().isEmpty()) b->setAccessibleName(b->text().remove(QLatin1Char('&')));
    for (auto* g : window->findChildren<QGroupBox*>()) g->setAccessibleName(g->title().trimmed());
}

} // namespace

// The artwork is linked in from a static library: its resources must be registered by hand.
static void InitAssets() { Q_INIT_RESOURCE(assets); }

TMainForm::TMainForm(Options options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)), pickers_(std::make_unique<FilePickers>())
{
    InitAssets();
    if (!options_.showError) {
        options_.showError = [this](const QString& text) {
            QWidget* over = QApplication::activeModalWidget();
            if (!over && isVisible()) over = this;
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Полочник"), text, QMessageBox::Ok, over);
            box.exec();
        };
    }
    if (!options_.pickFiles) options_.pickFiles = [this](QWidget* parent) { return pickers_->PickFiles(parent); };
    if (!options_.pickFolder) options_.pickFolder = [this](QWidget* parent) { return pickers_->PickFolder(parent); };
    pass_ = new LongPass(this, options_.progressDelayMs);
    progressWindow_ = std::make_unique<ProgressWindow>(*pass_, this);
    pass_->beforePump = [this] { FlushPending(); };
    connect(pass_, &LongPass::ended, this, &TMainForm::PassEnded);
    BuildControls();
    FormCreate();
    fOptions_ = new TfOptions(this);
    fLabel_ = new TfLabel(this);
    fOptions_->showError = fLabel_->showError = options_.showError;
    properties_ = std::make_unique<PropertiesCommand>(*filesModel_, *lvFiles_, *fOptions_, *fLabel_,
                                                      [this](const std::string& message) { ShowError(message); });
    fToArch_ = new TfToArch(this); // keeps the user's choices to the end
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildControls()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Полочник - версия 1.0"));
    // The design's outer sizes less its frame (8 x 27): client 552 x 626, smallest 378 x 405.
    resize(552, 626);

    pcMain_ = new QTabWidget(this);
    pcMain_->setObjectName(QStringLiteral("pcMain"));
    setCentralWidget(pcMain_);

    filesModel_ = new FilesModel(options_.decimalSeparator, this);
    archiveModel_ = new ArchiveModel(this);
    labelsModel_ = new LabelsModel(this);

    // Files tab.
    auto* files = new QWidget;
    files->setObjectName(QStringLiteral("Files"));
    auto* a = new Anchors(files, kPageDesignSize);
    lvFiles_ = new ListView(files);
    lvFiles_->setObjectName(QStringLiteral("lvFiles"));
    lvFiles_->SetRowsModel(filesModel_);
    a->Place(lvFiles_, {8, 8, 527, 254}, kL | kT | kR | kB);
    auto* bDel = MakeButton(files, "bDel", QStringLiteral("Вычеркнуть"));
    a->Place(bDel, {249, 276, 112, 25}, kL | kB);
    stAll_ = new QLabel(files);
    stAll_->setObjectName(QStringLiteral("stAll"));
    stAll_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    stAll_->setFont(BoldFont(stAll_));
    a->Place(stAll_, {8, 566, 527, 24}, kL | kR | kB);
    auto* bOptions = MakeButton(files, "bOptions", QStringLiteral("Свойства"));
    a->Place(bOptions, {9, 308, 112, 25}, kL | kB);
    auto* bAddFiles = MakeButton(files, "bAddFiles", QStringLiteral("Добавить файлы"));
    a->Place(bAddFiles, {9, 276, 112, 25}, kL | kB);
    auto* bAddFolder = MakeButton(files, "bAddFolder", QStringLiteral("Добавить папку"));
    a->Place(bAddFolder, {129, 276, 112, 25}, kL | kB);

    auto* gb = new QGroupBox(QStringLiteral(" Быстрый поиск "), files);
    gb->setObjectName(QStringLiteral("gb"));
    a->Place(gb, {8, 338, 527, 135}, kL | kR | kB);
    auto* ga = new Anchors(gb, {527, 135});
    edQuickSearch_ = new QLineEdit(gb);
    edQuickSearch_->setObjectName(QStringLiteral("edQuickSearch"));
    ga->Place(edQuickSearch_, {64, 24, 449, 21}, kL | kT | kR);
    auto* searchLabel = new QLabel(QStringLiteral("Строка"), gb);
    searchLabel->setObjectName(QStringLiteral("edQuickSearchLabel"));
    searchLabel->setFont(BoldFont(searchLabel));
    searchLabel->setBuddy(edQuickSearch_);
    // Its text ends 10 pixels left of the edit; it may take the room from just inside the group
    // box's frame on, where the desktop's font is wider than the design's.
    searchLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ga->Place(searchLabel, {4, 24, 64 - 10 - 4, 21}, kL | kT);
    cbQSFileName_ = new QCheckBox(QStringLiteral("Имя файла"), gb);
    cbQSFileName_->setObjectName(QStringLiteral("cbQSFileName"));
    cbQSFileName_->setChecked(true);
    ga->Place(cbQSFileName_, {32, 56, 105, 17}, kL | kT);
    cbQSPath_ = new QCheckBox(QStringLiteral("Путь"), gb);
    cbQSPath_->setObjectName(QStringLiteral("cbQSPath"));
    ga->Place(cbQSPath_, {32, 80, 105, 17}, kL | kT);
    cbQSDesc_ = new QCheckBox(QStringLiteral("Описание"), gb);
    cbQSDesc_->setObjectName(QStringLiteral("cbQSDesc"));
    ga->Place(cbQSDesc_, {32, 104, 105, 17}, kL | kT);

    auto* gbQuickSelect = new QGroupBox(QStringLiteral(" Быстрое выделение "), files);
    gbQuickSelect->setObjectName(QStringLiteral("gbQuickSelect"));
    a->Place(gbQuickSelect, {8, 485, 527, 73}, kL | kR | kB);
    auto* qa = new Anchors(gbQuickSelect, {527, 73});
    auto* lbQSLabel = new QLabel(QStringLiteral("Метка"), gbQuickSelect);
    lbQSLabel->setObjectName(QStringLiteral("lbQSLabel"));
    // Centred on the combo box beside it; it may take the room up to 8 pixels before the box.
    qa->Place(lbQSLabel, {16, 28, 80 - 8 - 16, 21}, kL | kT);
    cbLabel_ = new QComboBox(gbQuickSelect);
    cbLabel_->setObjectName(QStringLiteral("cbLabel"));
    cbLabel_->setEditable(false);
    cbLabel_->setInsertPolicy(QComboBox::NoInsert);
    qa->Place(cbLabel_, {80, 28, 431, 21}, kL | kT | kR);
    auto* bArch = MakeButton(files, "bArch", QStringLiteral("В архив..."));
    a->Place(bArch, {249, 308, 112, 25}, kL | kB);

    QWidget::setTabOrder(lvFiles_, bDel);
    QWidget::setTabOrder(bDel, bOptions);
    QWidget::setTabOrder(bOptions, bAddFiles);
    QWidget::setTabOrder(bAddFiles, bAddFolder);
    QWidget::setTabOrder(bAddFolder, edQuickSearch_);
    QWidget::setTabOrder(edQuickSearch_, cbQSFileName_);
    QWidget::setTabOrder(cbQSFileName_, cbQSPath_);
    QWidget::setTabOrder(cbQSPath_, cbQSDesc_);
    QWidget::setTabOrder(cbQSDesc_, cbLabel_);
    QWidget::setTabOrder(cbLabel_, bArch);

    // Statistics tab.
    auto* stat = new QWidget;
    stat->setObjectName(QStringLiteral("tshStat"));
    auto* sa = new Anchors(stat, kPageDesignSize);
    lvLabels_ = new ListView(stat);
    lvLabels_->setObjectName(QStringLiteral("lvLabels"));
    lvLabels_->SetRowsModel(labelsModel_);
    lvLabels_->SetSelectionShownWithoutFocus(false);
    sa->Place(lvLabels_, {8, 8, 529, 584}, kL | kT | kR | kB);

    // Archive tab.
    auto* arch = new QWidget;
    arch->setObjectName(QStringLiteral("tshArchive"));
    auto* aa = new Anchors(arch, kPageDesignSize);
    lvArch_ = new ListView(arch);
    lvArch_->setObjectName(QStringLiteral("lvArch"));
    lvArch_->SetRowsModel(archiveModel_);
    aa->Place(lvArch_, {8, 8, 527, 547}, kL | kT | kR | kB);
    auto* bArchDel = MakeButton(arch, "bArchDel", QStringLiteral("Вычеркнуть"));
    aa->Place(bArchDel, {9, 564, 120, 25}, kL | kB);
    auto* bArchProp = MakeButton(arch, "bArchProp", QStringLiteral("Свойства"));
    aa->Place(bArchProp, {137, 564, 120, 25}, kL | kB);
    QWidget::setTabOrder(lvArch_, bArchDel);
    QWidget::setTabOrder(bArchDel, bArchProp);

    // About tab: the picture at the top left of a white panel.
    auto* about = new QWidget;
    about->setObjectName(QStringLiteral("tshAbout"));
    auto* pAbout = new QWidget(about);
    pAbout->setObjectName(QStringLiteral("pAbout"));
    pAbout->setAutoFillBackground(true);
    // White as a text field is white, and dark where the theme makes fields dark.
    pAbout->setBackgroundRole(QPalette::Base);
    auto* ab = new Anchors(about, kPageDesignSize);
    ab->Place(pAbout, {0, 0, kPageDesignSize.width(), kPageDesignSize.height()}, kL | kT | kR | kB);
    auto* iAbout = new QLabel(pAbout);
    iAbout->setObjectName(QStringLiteral("iAbout"));
    const QPixmap picture(QStringLiteral(":/assets/about.jpg"));
    iAbout->setPixmap(picture);
    iAbout->setGeometry(0, 0, picture.width(), picture.height());
    // Below the picture, where the user's guide is. The path is a read-only field: it can be
    // copied, and a long one scrolls instead of widening the window.
    auto* pa = new Anchors(pAbout, kPageDesignSize);
    auto* lbGuide = new QLabel(QStringLiteral("Руководство пользователя:"), pAbout);
    lbGuide->setObjectName(QStringLiteral("lbGuide"));
    pa->Place(lbGuide, {8, 316, 528, 17}, kL | kT);
    auto* edGuide = new QLineEdit(GuidePath(QFileInfo(options_.programPath).path()), pAbout);
    edGuide->setObjectName(QStringLiteral("edGuide"));
    edGuide->setReadOnly(true);
    edGuide->setFrame(false);
    edGuide->setCursorPosition(0);
    edGuide->setToolTip(edGuide->text());
    lbGuide->setBuddy(edGuide);
    // A frameless field keeps two pixels before its text: the path starts under the caption.
    pa->Place(edGuide, {6, 336, 530, 21}, kL | kT | kR);

    pcMain_->addTab(files, QStringLiteral("Файлы"));
    pcMain_->addTab(stat, QStringLiteral("Статистика"));
    pcMain_->addTab(arch, QStringLiteral("Архив"));
    pcMain_->addTab(about, QStringLiteral("О программе"));
    pcMain_->setCurrentIndex(0);

    NameForScreenReaders(this);

    // With a larger desktop font or scale the whole arrangement grows until every caption fits.
    const QSizeF growth = caption_fit::FitWindow(this, QSize(552, 626));
    setMinimumSize(QSize(int(std::ceil((386 - 8) * growth.width())), int(std::ceil((432 - 27) * growth.height()))));

    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) icon.addFile(QStringLiteral(":/assets/icon-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);

    connect(bAddFiles, &QPushButton::clicked, this, &TMainForm::bAddFilesClick);
    connect(bAddFolder, &QPushButton::clicked, this, &TMainForm::bAddFolderClick);
    connect(bDel, &QPushButton::clicked, this, &TMainForm::bDelClick);
    connect(bOptions, &QPushButton::clicked, this, &TMainForm::bOptionsClick);
    connect(bArch, &QPushButton::clicked, this, &TMainForm::bArchClick);
    connect(bArchDel, &QPushButton::clicked, this, &TMainForm::bArchDelClick);
    connect(bArchProp, &QPushButton::clicked, this, &TMainForm::bArchPropClick);
    connect(lvFiles_, &ListView::listClicked, this, &TMainForm::lvFilesClick);
    connect(lvArch_, &ListView::listClicked, this, &TMainForm::lvFilesClick);
    // Any double click in the list, on a row or below the last one, opens the properties.
    connect(lvFiles_, &ListView::listDoubleClicked, this, &TMainForm::bOptionsClick);
    connect(lvFiles_, &ListView::rowsNotDragged, this, [this](const QStringList& missing) {
        options_.showError(QStringLiteral("Этих файлов нет на диске, они не перетащены:\n") +
                           missing.join(QLatin1Char('\n')));
    });
    connect(lvArch_, &QAbstractItemView::doubleClicked, this, &TMainForm::lvArchDblClick);
    connect(lvFiles_->horizontalHeader(), &QHeaderView::sectionClicked, this, &TMainForm::lvFilesColumnClick);
    connect(lvArch_->horizontalHeader(), &QHeaderView::sectionClicked, this, &TMainForm::lvArchColumnClick);
    connect(edQuickSearch_, &QLineEdit::textChanged, this, &TMainForm::edQuickSearchChange);
    for (QCheckBox* box : {cbQSFileName_, cbQSPath_, cbQSDesc_})
        connect(box, &QCheckBox::clicked, this, &TMainForm::edQuickSearchChange);
    connect(cbLabel_, &QComboBox::activated, this, &TMainForm::cbLabelChange);
    connect(pcMain_, &QTabWidget::currentChanged, this, &TMainForm::pcMainChange);
    lvFiles_->installEventFilter(this);
    connect(filesModel_, &QAbstractItemModel::rowsInserted, this, [this] { filesHadRows_ = true; });
    connect(archiveModel_, &QAbstractItemModel::rowsInserted, this, [this] { archiveHadRows_ = true; });
    // What a pass refuses: every command that changes a list (drops wait instead).
    busyLook_ = new BusyLook(*pass_,
                             {bAddFiles, bAddFolder, bDel, bOptions, bArch, lvFiles_->horizontalHeader(), bArchDel,
                              lvArch_->horizontalHeader()},
                             {lvFiles_, lvArch_}, this);
    WireMenusAndKeys();
    // A control that takes text drops (the search field) would take dropped files as text:
    // files dropped anywhere on the window are the window's.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->acceptDrops()) w->installEventFilter(this);
}

QString TMainForm::CatalogFilePath() const { return options_.programPath + QStringLiteral(".ini"); }
QString TMainForm::ArchiveFilePath() const { return options_.programPath + QStringLiteral(".arc"); }

QString TMainForm::ErrorBoxText(const std::string& message)
{
    std::string text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return shell::FromCp1251(text);
}

void TMainForm::ShowError(const std::string& message) { options_.showError(ErrorBoxText(message)); }

template <class F>
void TMainForm::Guarded(F&& body)
{
    try {
        body();
    } catch (const catalog::Error& e) {
        ShowError(e.Message());
    } catch (const std::bad_alloc&) {
        ShowError("Out of memory");
    } catch (const std::exception& e) {
        ShowError(catalog::Utf8ToCp1251Lossy(e.what()));
    }
}

// ---- Start and end ----

void TMainForm::FormCreate()
{
    setAcceptDrops(true);
    // Each file is loaded on its own: a broken catalog file does not keep the archive away.
    // A file that is there but cannot be read is remembered: it is not replaced at the end.
    Guarded([this] {
        if (catalog::Exists(QFile::encodeName(CatalogFilePath()).toStdString())) {
            catalogUnread_ = true;
            LoadCatalogFile();
            catalogUnread_ = false;
            CountSize();
        }
    });
    Guarded([this] {
        if (catalog::Exists(QFile::encodeName(ArchiveFilePath()).toStdString())) {
            archiveUnread_ = true;
            LoadArchiveFile();
            archiveUnread_ = false;
            CountSize();
        }
    });
    Guarded([this] { ReFreshLabels(); });
    // The catalog file's lines are gone now. The window is not shown yet, so nobody waits on
    // this release; one beside it would only slow the loading still under way.
    shell::ReleaseFreedMemory();
    created_ = true;
    ReportPassedOver();
}

void TMainForm::LoadCatalogFile()
{
    const std::string native = QFile::encodeName(CatalogFilePath()).toStdString();
    const std::vector<std::string> lines = catalog::LoadFromFile(native, shell::ShownPath(native));
    // Not cancellable: a catalogue loaded in part would be saved in part.
    LongPass::Scope pass(*pass_, false, [this] { return AddedText(); });
    // Every line goes through the steps of AddFile; the disk is asked on all cores ahead of
    // the rows, which still come in the catalog file's order.
    LookupPipeline lookup(Workers(), LookupPipeline::Input::CatalogLines);
    unreachable_.clear();
    LookedUp result;
    std::size_t taken = 0;
    auto take = [&] {
        // A file on a disk that is not there now keeps its line for the next run.
        if (result.folderMissing) unreachable_.push_back(lines[taken]);
        ++taken;
        AddLookedUp(std::move(result));
    };
    for (const std::string& line : lines) {
        lookup.Add(line);
        while (lookup.TryNext(result)) take();
    }
    while (lookup.Next(result)) take();
}

unsigned TMainForm::Workers()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

void TMainForm::LoadArchiveFile()
{
    const std::string native = QFile::encodeName(ArchiveFilePath()).toStdString();
    archiveModel_->Append(catalog::ArchiveEntriesFromLines(catalog::LoadFromFile(native, shell::ShownPath(native))));
}

void TMainForm::SaveCatalogFile()
{
    std::string bytes = filesModel_->CatalogFileBytes();
    for (const std::string& line : unreachable_) bytes += line + "\r\n";
    SaveList(CatalogFilePath(), catalogUnread_, bytes);
}

void TMainForm::SaveArchiveFile()
{
    SaveList(ArchiveFilePath(), archiveUnread_, catalog::ArchiveFileBytes(archiveModel_->rows()));
}

void TMainForm::SaveList(const QString& path, bool unread, const std::string& bytes)
{
    // A file that could not be read at start may still hold a whole catalogue: it is never
    // replaced by this run's list alone, which goes beside it instead, under the first name no
    // earlier run's list holds (that one may be all that is left of another run's work), made
    // without replacing anything.
    QString target = path;
    for (int n = 1; unread; ++n) {
        target = path + QStringLiteral(".saved") + (n > 1 ? QStringLiteral(".%1").arg(n) : QString());
        if (!catalog::Occupied(QFile::encodeName(target).toStdString())) break;
    }
    const std::string native = QFile::encodeName(target).toStdString();
    catalog::ReplaceFile(native, bytes, shell::ShownPath(native),
                         unread ? std::optional<catalog::FileStatus>(catalog::FileStatus{}) : std::nullopt);
    if (unread)
        ShowError(shell::ToText(QStringLiteral("Файл \"%1\" не удалось прочитать при запуске, и он оставлен как есть. "
                                               "Список этого сеанса записан в \"%2\".")
                                    .arg(path, target))
                      .value_or(std::string()));
}

void TMainForm::FormDestroy()
{
    if (destroyed_) return;
    destroyed_ = true;
    // A list the user emptied is written empty: its old rows must not come back. A list that
    // never held a row leaves its file as it was.
    Guarded([this] {
        if (filesModel_->size() > 0 || filesHadRows_) SaveCatalogFile();
    });
    Guarded([this] {
        if (archiveModel_->size() > 0 || archiveHadRows_) SaveArchiveFile();
    });
}

void TMainForm::RequestQuit()
{
    quitRequested_ = true;
    if (Busy()) {
        pass_->EndWith(LongPass::After::Quit); // quits when the pass has ended
        return;
    }
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    closing_ = true; // either way the window closes, now or once the pass has ended
    if (Busy()) {
        // The pass still holds work to finish; close once it has stopped.
        pass_->EndWith(LongPass::After::Close);
        event->ignore();
        return;
    }
    event->accept();
}

bool TMainForm::Busy() const { return pass_->Running(); }

bool TMainForm::StopAdding() const { return pass_->StopRequested(); }

QString TMainForm::AddedText() const { return QStringLiteral("Добавлено файлов: %1").arg(addedInPass_); }

template <class F>
void TMainForm::FilesCommand(F&& body)
{
    // The one rule for every command that changes a list: never while a pass works on its rows
    // (a pass may be reading them beside the window's thread). Drops are queued instead (dropEvent).
    if (Busy()) return;
    Guarded(std::forward<F>(body));
}

// ---- Adding ----

void TMainForm::FlushPending()
{
    if (!pending_.empty()) filesModel_->Append(std::move(pending_));
    pending_.clear();
}

void TMainForm::PassEnded(LongPass::After after)
{
    Guarded([this] { FlushPending(); }); // the rows found so far are kept
    addedInPass_ = 0;
    if (created_) memoryRelease_.Start();
    if (after == LongPass::After::Quit || quitRequested_) {
        queuedDrops_.clear();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return;
    }
    if (after == LongPass::After::Close) {
        queuedDrops_.clear();
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    if (!queuedDrops_.empty()) QTimer::singleShot(0, this, &TMainForm::RunQueuedDrop);
}

void TMainForm::RunQueuedDrop()
{
    if (Busy() || queuedDrops_.empty()) return;
    // Paths handed over by a second start can come while a dialog is open on a row; they wait
    // until it has closed, as no drop can reach the window meanwhile.
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(200, this, &TMainForm::RunQueuedDrop);
        return;
    }
    const QStringList paths = queuedDrops_.front();
    queuedDrops_.erase(queuedDrops_.begin());
    WMDropFiles(paths);
}

void TMainForm::AddFile(const std::string& path)
{
    LookedUp result;
    try {
        result = LookUpPath(path);
    } catch (const std::exception&) {
        return; // a failure to make the row is dropped, as the row would be half made
    }
    AddLookedUp(std::move(result));
}

void TMainForm::AddLookedUp(LookedUp&& result)
{
    if (result.passedOver)
        passedOver_.Add(QFile::decodeName(QByteArray::fromStdString(result.nativePath)), *result.passedOver);
    AddFound(std::move(result.found));
}

void TMainForm::PassOverPath(const QString& path)
{
    if (const auto why = shell::WhyNotEntry(path)) passedOver_.Add(path, *why);
}

void TMainForm::ReportPassedOver(const QString& more)
{
    QString text = passedOver_.Message();
    passedOver_.Clear();
    if (!more.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + more;
    if (!text.isEmpty()) options_.showError(text);
}

void TMainForm::AddFound(std::optional<FoundFile> found)
{
    if (!found) return;
    pending_.push_back(std::move(*found));
    ++addedInPass_;
    if (Busy()) pass_->Pump();
    else FlushPending();
}

std::optional<std::uint64_t> TMainForm::getFSize(const std::string& nativePath) const
{
    return shell::RegularFileSize(nativePath);
}

void TMainForm::BuildTree(const std::string& folder)
{
    // The walk runs here while workers look its files up; the rows come in the walk's order.
    LookupPipeline lookup(Workers(), LookupPipeline::Input::Paths);
    LookedUp result;
    auto takeReady = [&] {
        while (lookup.TryNext(result)) AddLookedUp(std::move(result));
    };
    shell::FolderWalk walk;
    walk.onPassedOver = [this](const std::string& native, shell::PassOver why) {
        passedOver_.Add(QFile::decodeName(QByteArray::fromStdString(native)), why);
    };
    walk.onFile = [&](const std::string& path) {
        lookup.Add(path);
        takeReady();
        return !StopAdding();
    };
    walk.onFolder = [&] {
        lookup.Flush();
        takeReady();
        pass_->Pump();
        return !StopAdding();
    };
    walk.Run(folder);
    while (!StopAdding() && lookup.Next(result)) AddLookedUp(std::move(result));
}

// Rows dragged out of this window and let go over it again are no files to add: the window
// would list them twice.
static bool TakesDrop(const QMimeData* data)
{
    return data->hasUrls() && !drag_out::FromThisProgram(data);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (TakesDrop(event->mimeData())) event->acceptProposedAction();
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event)
{
    if (TakesDrop(event->mimeData())) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event)
{
    if (!TakesDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << handed::FromUrl(url);
    event->acceptProposedAction();
    QueueDrop(paths);
}

void TMainForm::QueueDrop(const QStringList& paths)
{
    if (paths.isEmpty()) return;
    // Handled after the drop has finished, so the file manager is not kept waiting; a drop that
    // comes while rows are being added waits for that pass.
    queuedDrops_.push_back(paths);
    if (!Busy()) QTimer::singleShot(0, this, &TMainForm::RunQueuedDrop);
}

void TMainForm::WMDropFiles(const QStringList& paths)
{
    // The duplicate pass and the totals run also when adding failed; its error is shown after them.
    // One pass holds them all: the window answers to the end, and nothing changes the rows.
    std::exception_ptr failure;
    repeatedMessage_.clear();
    {
        LongPass::Scope pass(*pass_, true, [this] { return AddedText(); });
        try {
            for (QString item : paths) {
                if (StopAdding()) break;
                if (item.startsWith(QLatin1String("file:"))) { // a name whose bytes may be no text
                    const QByteArray native = handed::NativeOfUrl(item.toUtf8());
                    if (native.isEmpty()) continue; // no local file: nothing was handed over
                    if (const auto why = shell::WhyNotEntry(native.toStdString())) {
                        passedOver_.Add(QFile::decodeName(native), *why);
                        continue;
                    }
                    item = QFile::decodeName(native);
                }
                const auto path = shell::PathFromQString(item);
                if (!path) {
                    PassOverPath(item);
                    continue;
                }
                if (beforeDropItem_) beforeDropItem_(*path);
                if (shell::IsFolder(shell::ToNative(*path))) BuildTree(path->back() == '/' ? *path : *path + '/');
                else AddFile(*path);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        Guarded([&] {
            FlushPending();
            CheckDupes();
            CountSize();
        });
    }
    ReportPassedOver(std::exchange(repeatedMessage_, QString()));
    if (failure) Guarded([&] { std::rethrow_exception(failure); });
}

void TMainForm::CheckDupes()
{
    if (filesModel_->size() < 2) return;
    FlushPending();
    // Not cancellable: the rows are found first and removed at once, so there is no half way.
    LongPass::Scope pass(*pass_, false, [this] { return AddedText(); });
    RepeatedNames found = RunAside(*pass_, [this] { return FindRepeatedNames(*filesModel_); });
    if (found.any) RebuildRows(*pass_, memoryRelease_, *filesModel_, [&] { return filesModel_->Without(found.repeated); });
    repeatedMessage_ = RepeatedNamesMessage(found);
    memoryRelease_.Free(std::move(found));
}

void TMainForm::SelectDir(std::string& folder)
{
    SelectDir(folder, QStringLiteral("Эту папку нельзя добавить: в её пути есть перевод строки"));
}

void TMainForm::SelectDir(std::string& folder, const QString& refused)
{
    const QString chosen = options_.pickFolder(this);
    if (chosen.isEmpty()) return;
    const auto path = shell::PathFromQString(chosen);
    if (!path) {
        ShowError(*shell::ToCp1251(refused));
        return;
    }
    folder = path->back() == '/' ? *path : *path + '/';
}

void TMainForm::bAddFilesClick()
{
    FilesCommand([this] {
        const QStringList files = options_.pickFiles(this);
        {
            LongPass::Scope pass(*pass_, true, [this] { return AddedText(); });
            for (const QString& file : files) {
                if (StopAdding()) break;
                if (const auto path = shell::PathFromQString(file)) AddFile(*path);
                else PassOverPath(file);
            }
        }
        ReFreshLabels();
        ReportPassedOver();
    });
}

void TMainForm::bAddFolderClick()
{
    FilesCommand([this] {
        std::string folder;
        SelectDir(folder);
        if (folder.empty()) return;
        {
            LongPass::Scope pass(*pass_, true, [this] { return AddedText(); });
            BuildTree(folder);
        }
        ReFreshLabels();
        ReportPassedOver();
    });
}

// ---- Totals ----

void TMainForm::CountSize()
{
    // Size texts are whole hundredths of a megabyte, so their sum is exact.
    const char sep = options_.decimalSeparator;
    std::int64_t total = 0, selected = 0;
    filesModel_->Totals(total, selected);
    QString text;
    if (selected > 0)
        text = QStringLiteral("Выделено: ") + shell::FromCp1251(catalog::FormatHundredths(selected, sep)) +
               QStringLiteral(", ");
    text += QStringLiteral("Всего: ") + shell::FromCp1251(catalog::FormatHundredths(total, sep));
    stAll_->setText(text);
}

void TMainForm::lvFilesClick()
{
    Guarded([this] { CountSize(); });
}

// ---- Quick search, quick select, the label list ----

void TMainForm::SelectFiles(std::vector<char> flags)
{
    const auto first = std::find(flags.begin(), flags.end(), 1);
    const int firstRow = first == flags.end() ? -1 : static_cast<int>(first - flags.begin());
    lvFiles_->SetSelectedFlags(std::move(flags));
    // The first match is brought into view, so the user sees what was found.
    if (firstRow >= 0 && firstRow < filesModel_->rowCount())
        lvFiles_->scrollTo(filesModel_->index(firstRow, 0), QAbstractItemView::EnsureVisible);
    CountSize();
}

void TMainForm::edQuickSearchChange()
{
    Guarded([this] {
        // Names and folders may hold any character; a query that no text can hold is in no field.
        const auto typed = shell::ToText(edQuickSearch_->text());
        SelectFiles(filesModel_->Search(typed.value_or(std::string()), cbQSFileName_->isChecked(),
                                        cbQSPath_->isChecked(), cbQSDesc_->isChecked()));
    });
}

void TMainForm::cbLabelChange()
{
    Guarded([this] {
        const std::string picked = shell::ToText(cbLabel_->currentText()).value_or(std::string());
        SelectFiles(filesModel_->WithLabel(picked));
    });
}

void TMainForm::ReFreshLabels()
{
    cbLabel_->clear(); // nothing picked
    if (filesModel_->size() == 0) return;
    const std::vector<std::string> labels = filesModel_->CollectLabels();
    QStringList items;
    items.reserve(static_cast<qsizetype>(labels.size()));
    for (const std::string& label : labels) items << shell::FromCp1251(label);
    cbLabel_->addItems(items);
    cbLabel_->setCurrentIndex(-1);
}

// ---- Statistics ----

void TMainForm::pcMainChange()
{
    Guarded([this] {
        if (filesModel_->size() == 0) {
            labelsModel_->Clear();
            return;
        }
        const char sep = options_.decimalSeparator;
        catalog::LabelSums result = filesModel_->SumByLabel();
        std::vector<LabelTotal> rows;
        rows.reserve(result.sums.size());
        for (catalog::LabelSum& sum : result.sums)
            rows.push_back({std::move(sum.label), catalog::LabelTotalText(sum, sep)});
        labelsModel_->Clear();
        labelsModel_->Append(std::move(rows));
        if (result.error) throw *result.error;
    });
}

// ---- Sorting, striking out, keys ----

void TMainForm::SortByName(ListView* view)
{
    const int tag = view->tag;
    auto sorted = [tag](const auto& rows) {
        // The names are gathered beside their positions first: the comparisons then read them
        // straight, not through the rows' container.
        std::vector<std::pair<std::string_view, std::size_t>> keyed;
        keyed.reserve(rows.size());
        for (const auto& row : rows) keyed.emplace_back(row.name, keyed.size());
        StableSortOnEveryCore(keyed.begin(), keyed.end(), [tag](const auto& a, const auto& b) {
            return catalog::CompareCaptions(a.first, b.first, tag) < 0;
        });
        std::vector<std::size_t> positions(keyed.size());
        for (std::size_t k = 0; k < keyed.size(); ++k) positions[k] = keyed[k].second;
        return positions;
    };
    // A million names take a while to order: the window answers meanwhile, and the pass keeps
    // every command that changes a list away until the rows have their new places.
    LongPass::Scope pass(*pass_, false, [] { return QStringLiteral("Сортировка…"); });
    if (view == lvFiles_)
        RebuildRows(*pass_, memoryRelease_, *filesModel_, [&] { return filesModel_->InOrder(sorted(filesModel_->rows())); });
    else
        RebuildRows(*pass_, memoryRelease_, *archiveModel_,
                    [&] { return archiveModel_->InOrder(sorted(archiveModel_->rows())); });
    view->tag = -view->tag;
}

void TMainForm::lvFilesColumnClick(int)
{
    FilesCommand([this] { SortByName(lvFiles_); });
}

void TMainForm::lvArchColumnClick(int)
{
    FilesCommand([this] { SortByName(lvArch_); });
}

void TMainForm::bDelClick()
{
    FilesCommand([this] {
        const std::vector<char> gone = lvFiles_->SelectedFlags(); // the flags change as rows go
        RemoveRows(*pass_, memoryRelease_, *filesModel_, gone, QStringLiteral("Вычёркивание…"));
        ReFreshLabels();
    });
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        if (static_cast<QDropEvent*>(event)->mimeData()->hasUrls()) {
            // Refused whole: the search field would take the paths' text.
            if (drag_out::FromThisProgram(static_cast<QDropEvent*>(event)->mimeData())) event->ignore();
            else if (event->type() == QEvent::Drop) dropEvent(static_cast<QDropEvent*>(event));
            else static_cast<QDropEvent*>(event)->acceptProposedAction();
            return true;
        }
        break;
    default:
        break;
    }
    if ((watched == lvFiles_ || watched == lvArch_) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on a row does what a double click does.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & ~Qt::KeypadModifier)) {
            if (watched == lvFiles_) bOptionsClick();
            else lvArchDblClick();
            return true;
        }
        if (watched == lvFiles_) lvFilesKeyDown(key->key(), key->modifiers());
    }
    return QMainWindow::eventFilter(watched, event); // the list still handles the key itself
}

void TMainForm::lvFilesKeyDown(int key, Qt::KeyboardModifiers)
{
    // Backspace and Delete strike out whatever modifiers are held.
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) bDelClick();
}

// ---- Context menus, opening files ----

void TMainForm::WireMenusAndKeys()
{
    opener_ = new FileOpener(this);
    opener_->showError = [this](const QString& text) { options_.showError(text); };
    for (ListView* list : {lvFiles_, lvArch_}) list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvFiles_, &QWidget::customContextMenuRequested, this, &TMainForm::lvFilesContextPopup);
    connect(lvArch_, &QWidget::customContextMenuRequested, this, &TMainForm::lvArchContextPopup);
    lvArch_->installEventFilter(this);
    // Ctrl+F: the search field, ready to be typed over.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        pcMain_->setCurrentIndex(0); // the Files tab holds the field
        edQuickSearch_->setFocus(Qt::ShortcutFocusReason);
        edQuickSearch_->selectAll();
    });
}

void TMainForm::lvFilesContextPopup(const QPoint& point)
{
    if (row_menu::TakeRowUnder(*lvFiles_, point)) lvFilesClick();
    if (filesModel_->SelectedCount() == 0) return;
    row_menu::FilesHandlers h;
    h.open = [this] { OpenSelectedFiles(); };
    h.showInFolder = [this] { ShowSelectedInFolder(); };
    h.properties = [this] { bOptionsClick(); };
    h.toArchive = [this] { bArchClick(); };
    h.strikeOut = [this] { bDelClick(); };
    row_menu::Popup(row_menu::FilesMenu(this, h), *lvFiles_, point);
}

void TMainForm::lvArchContextPopup(const QPoint& point)
{
    if (row_menu::TakeRowUnder(*lvArch_, point)) lvFilesClick();
    if (archiveModel_->SelectedCount() == 0) return;
    row_menu::ArchiveHandlers h;
    h.properties = [this] { bArchPropClick(); };
    h.strikeOut = [this] { bArchDelClick(); };
    row_menu::Popup(row_menu::ArchiveMenu(this, h), *lvArch_, point);
}

QStringList TMainForm::SelectedFilePaths() const
{
    QStringList paths;
    const std::vector<char>& flags = lvFiles_->SelectedFlags();
    for (std::size_t row = 0; row < flags.size() && row < filesModel_->size(); ++row)
        if (flags[row]) paths << QFile::decodeName(QByteArray::fromStdString(shell::ToNative(filesModel_->FullPath(row))));
    return paths;
}

void TMainForm::OpenSelectedFiles() { opener_->Open(SelectedFilePaths()); }

void TMainForm::ShowSelectedInFolder() { opener_->ShowInFolder(SelectedFilePaths()); }

// ---- Properties ----

void TMainForm::bOptionsClick()
{
    FilesCommand([this] {
        properties_->Run();
        ReFreshLabels();
    });
}

// ---- The archive ----

void TMainForm::bArchClick()
{
    FilesCommand([this] {
        ArchiveCommand command(*filesModel_, *archiveModel_, *pass_, memoryRelease_);
        command.onSending = sendingFile_;
        command.programFile = QFile::encodeName(options_.programPath).toStdString();
        command.Run(*fToArch_, [this](std::string& folder) {
            SelectDir(folder, QStringLiteral("В эту папку нельзя отправить файлы: в её пути есть перевод строки"));
        });
    });
}

void TMainForm::bArchDelClick()
{
    FilesCommand([this] {
        const std::vector<char> gone = lvArch_->SelectedFlags(); // the flags change as rows go
        RemoveRows(*pass_, memoryRelease_, *archiveModel_, gone, QStringLiteral("Вычёркивание…"));
    });
}
void TMainForm::lvArchDblClick() { bArchPropClick(); }

void TMainForm::bArchPropClick()
{
    Guarded([this] {
        const std::vector<char>& flags = lvArch_->SelectedFlags();
        if (std::count(flags.begin(), flags.end(), 1) != 1) return;
        const auto row = static_cast<std::size_t>(std::find(flags.begin(), flags.end(), 1) - flags.begin());
        const catalog::ArchiveEntry& entry = archiveModel_->row(row);
        TfOptions::Shown shown;
        shown.name = entry.name;
        shown.sizeText = entry.sizeText;
        // An archived entry keeps no folder: the path line says where the entry is kept.
        shown.folder = *shell::ToCp1251(QStringLiteral("В архиве"));
        shown.lines = catalog::DecodeDescriptionText(entry.description);
        fOptions_->ShowArchived(shown);
    });
}
