#include "catalogue/catalogue.h"

#include "catalogue/aside.h"
#include "catalogue/duplicate_names.h"
#include "catalogue/file_lookup.h"
#include "catalogue/handed_paths.h"
#include "catalog/on_every_core.h"
#include "catalogue/row_check.h"
#include "catalogue/state_keeper.h"
#include "catalogue/user_message.h"
#include "catalog/file_io.h"
#include "catalog/labels.h"
#include "catalog/line_file.h"
#include "catalog/size_text.h"
#include "catalog/store_files.h"
#include "catalog/text_order.h"
#include "shell/file_system.h"
#include "shell/mount_watch.h"
#include "shell/native_path.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <unordered_map>
#include <atomic>
#include <cerrno>
#include <memory>
#include <cstring>
#include <thread>

namespace {

// Threads that look files up beside the window's own.
unsigned Workers() { return std::max(1u, std::thread::hardware_concurrency()); }

// The positions of a list's rows in the order of their names, ascending for a tag above 0.
template <class Rows>
std::vector<std::size_t> NameOrder(const Rows& rows, int tag)
{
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
}

} // namespace

Catalogue::Catalogue(Options options, QObject* parent) : QObject(parent), options_(std::move(options))
{
    if (!options_.tell) options_.tell = [](const QString&) {};
    files_ = new FilesModel(options_.decimalSeparator, this);
    archive_ = new ArchiveModel(this);
    labels_ = new LabelsModel(this);
    connect(files_, &QAbstractItemModel::rowsInserted, this, [this] { filesHadRows_ = true; });
    connect(archive_, &QAbstractItemModel::rowsInserted, this, [this] { archiveHadRows_ = true; });
    pass_ = new LongPass(this, options_.progressDelayMs);
    pass_->beforePump = [this] { FlushPending(); };
    connect(pass_, &LongPass::ended, this, &Catalogue::PassEnded);
    check_ = new RowCheck(*files_, *pass_, options_.mayAddNow, this);
    connect(check_, &RowCheck::finished, this, &Catalogue::CheckEnded);
    connect(check_, &RowCheck::progressed, this, [this](std::size_t done, std::size_t total) {
        // A quiet line: told a few times a second, not at every step.
        if (checkShown_.isValid() && checkShown_.elapsed() < 100 && done != 0) return;
        checkShown_.start();
        auto grouped = [](std::size_t n) {
            QString digits = QString::number(n);
            for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(' '));
            return digits;
        };
        emit checkProgress(QStringLiteral("Проверка: %1 из %2").arg(grouped(done), grouped(total)));
    });
    StateKeeper::Options keep;
    keep.nativePath = QFile::encodeName(StateFilePath()).toStdString();
    keep.journalNativePath = QFile::encodeName(JournalFilePath()).toStdString();
    keep.shownPath = shell::ShownPath(keep.nativePath);
    keep.head = [this] { return StateHead(); };
    keep.tell = options_.tell;
    keep.delayMs = options_.stateDelayMs;
    keeper_ = new StateKeeper(std::move(keep), *files_, *archive_, *pass_, this);
    connect(keeper_, &StateKeeper::written, this, &Catalogue::stateWritten);
    // A disk plugged in or taken away is followed at once; a share that answers again, when
    // the rows whose folders could not be reached are looked for again.
    connect(new shell::MountWatch(this), &shell::MountWatch::mountsChanged, this, &Catalogue::MountsChanged);
    auto* recheck = new QTimer(this);
    connect(recheck, &QTimer::timeout, this, &Catalogue::CheckUnreachable);
    recheck->start(options_.recheckMs);
}

Catalogue::~Catalogue() = default;

QString Catalogue::CatalogFilePath() const { return options_.programPath + QStringLiteral(".ini"); }
QString Catalogue::ArchiveFilePath() const { return options_.programPath + QStringLiteral(".arc"); }
QString Catalogue::StateFilePath() const { return options_.programPath + QStringLiteral(".state"); }
QString Catalogue::JournalFilePath() const { return options_.programPath + QStringLiteral(".journal"); }

// ---- Loading and saving ----

namespace {

// While it lives, what is told is collected instead, to be told later.
class TellInto {
public:
    TellInto(std::function<void(const QString&)>& tell, QStringList& into)
        : tell_(tell), was_(std::exchange(tell, [&into](const QString& text) { into << text; }))
    {
    }
    ~TellInto() { tell_ = std::move(was_); }
    TellInto(const TellInto&) = delete;
    TellInto& operator=(const TellInto&) = delete;

private:
    std::function<void(const QString&)>& tell_;
    std::function<void(const QString&)> was_;
};

} // namespace

void Catalogue::Load()
{
    // What loading has to say waits for the window, over which it is shown: a box before it would
    // hold up the start (and a logout meanwhile) with nothing on the screen behind it.
    const TellInto later(options_.tell, startMessages_);
    NameLeftTemporaries();
    LoadStateFile();
    loadedCatalog_ = catalog::IdentityOf(QFile::encodeName(CatalogFilePath()).toStdString());
    loadedArchive_ = catalog::IdentityOf(QFile::encodeName(ArchiveFilePath()).toStdString());
    bool rowsFromState = false;
    Guard([&] { rowsFromState = LoadRowsFromState(); });
    // A file that is there but cannot be read is remembered: it is not replaced at the end.
    if (!rowsFromState) Guard([this] {
        if (catalog::Exists(QFile::encodeName(CatalogFilePath()).toStdString())) {
            catalogUnread_ = true;
            LoadCatalogFile();
            catalogUnread_ = false;
            CountSize();
        }
    });
    if (!archiveFromState_) Guard([this] {
        if (catalog::Exists(QFile::encodeName(ArchiveFilePath()).toStdString())) {
            archiveUnread_ = true;
            LoadArchiveFile();
            archiveUnread_ = false;
            CountSize();
        }
    });
    // What the state file held of the lists is in the rows now, or not wanted: only its head stays.
    // (Swapped with empty ones: an assignment of {} would keep a million rows' room.)
    decltype(lastState_.files)().swap(lastState_.files);
    std::vector<catalog::ArchiveEntry>().swap(lastState_.archive);
    stateFileBytes_.Clear();
    journalBytes_.Clear();
    // The catalog file's lines are gone now. The window is not shown yet, so nobody waits on
    // this release; one beside it would only slow the loading still under way.
    shell::ReleaseFreedMemory();
    loaded_ = true;
    // Loading's rows are those of the two files (or of a state to recover, which the state file
    // still holds): nothing to write until they change.
    // The state holds the lists only where both came from it: entries read from an archive file
    // changed since are not those of the state, which is then made again.
    keeper_->Settled(rowsFromState && archiveFromState_ && !journalBroken_ && !followedAny_, stateChecksum_,
                     journalGoesOn_);
    if (rowsFromState) {
        CountSize();
        check_->Start();
    }
}

void Catalogue::LoadCatalogFile()
{
    const std::string native = QFile::encodeName(CatalogFilePath()).toStdString();
    const std::vector<std::string> lines = catalog::LoadFromFile(native, shell::ShownPath(native), &loadedCatalog_.checksum);
    // Not cancellable: a catalogue loaded in part would be saved in part.
    LongPass::Scope pass(*pass_, false, [this] { return AddedText(); });
    // Every line goes through the steps of AddFile; the disk is asked on all cores ahead of
    // the rows, which still come in the catalog file's order.
    LookupPipeline lookup(Workers(), LookupPipeline::Input::CatalogLines);
    unreachable_.clear();
    // A row whose disk is away keeps what the state file knew of it (its size and texts), even
    // though the catalog file changed since: looked up by path, the first time one is needed.
    std::unordered_map<std::string_view, const catalog::StateRowView*> known;
    bool knownMade = false;
    auto knownRow = [&](std::string_view path) -> const catalog::StateRowView* {
        if (!stateRead_) return nullptr;
        if (!knownMade) {
            knownMade = true;
            known.reserve(lastState_.files.size());
            for (const catalog::StateRowView& r : lastState_.files) known.emplace(r.path, &r);
        }
        const auto at = known.find(path);
        return at == known.end() ? nullptr : at->second;
    };
    LookedUp result;
    std::size_t taken = 0;
    auto take = [&] {
        // A file on a disk that is not there now stays a row, marked so; a line whose reading
        // is not certain without its folder keeps its bytes aside for the next run.
        if (result.folderMissing) {
            const std::vector<std::string> readings = catalog::CatalogLineReadings(lines[taken]);
            if (readings.size() == 1) {
                FoundFile away;
                away.name = std::string(catalog::NameOfPath(readings.front()));
                away.folder = std::string(catalog::FolderOfPath(readings.front()));
                away.unreachable = true;
                if (const catalog::StateRowView* was = knownRow(readings.front())) {
                    away.hundredths = was->hundredths;
                    away.label.assign(was->label);
                    away.description.assign(was->description);
                    away.device = was->device;
                }
                result.found = std::move(away);
            } else {
                unreachable_.push_back(lines[taken]);
            }
        }
        if (result.gone && goneCount_++ < kGoneNamed)
            goneNamed_ << shell::FromCp1251(catalog::CatalogLineReadings(lines[taken]).back());
        ++taken;
        AddLookedUp(std::move(result));
    };
    for (const std::string& line : lines) {
        lookup.Add({line, {}});
        while (lookup.TryNext(result)) take();
    }
    while (lookup.Next(result)) take();
}

void Catalogue::LoadArchiveFile()
{
    const std::string native = QFile::encodeName(ArchiveFilePath()).toStdString();
    archive_->Append(
        catalog::ArchiveEntriesFromLines(catalog::LoadFromFile(native, shell::ShownPath(native), &loadedArchive_.checksum)));
}

void Catalogue::NameLeftTemporaries()
{
    // A write of the program's own files killed part-way leaves its temporary beside them: not
    // the user's to guess at, nor the program's to remove unseen (it may hold the only copy of
    // something), so it is named once.
    const QFileInfo program(options_.programPath);
    QStringList patterns;
    for (const char* file : {".ini", ".arc", ".state", ".journal"})
        patterns << QLatin1Char('.') + program.fileName() + QLatin1String(file) + QStringLiteral(".~*.txt");
    const QDir folder = program.dir();
    const QStringList left = folder.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    if (left.isEmpty()) return;
    QString text = QStringLiteral("В папке программы остались временные файлы записи, которую прервали (сбой или "
                                  "снятие программы); списки от них не зависят, и их можно удалить:");
    for (const QString& name : left) text += QLatin1Char('\n') + folder.filePath(name);
    startMessages_ << text;
}

void Catalogue::Save()
{
    if (saved_) return;
    saved_ = true;
    keeper_->Pause();
    // Nothing is told until all three files are written: a box about one of them never holds up
    // the others (a logout ends the program while it waits).
    QStringList failures;
    {
        const TellInto later(options_.tell, failures);
        SaveFiles();
    }
    for (const QString& text : failures) options_.tell(text);
}

void Catalogue::SaveFiles()
{
    // A list the user emptied is written empty: its old rows must not come back. A list that
    // never held a row leaves its file as it was.
    std::optional<std::string> catalogBytes, archiveBytes;
    Guard([&] {
        if (files_->size() == 0 && !filesHadRows_) return;
        catalogBytes = files_->CatalogFileBytes();
        for (const std::string& line : unreachable_) *catalogBytes += line + "\r\n";
    });
    Guard([&] {
        if (archive_->size() > 0 || archiveHadRows_) archiveBytes = catalog::ArchiveFileBytes(archive_->rows());
    });
    // Said before the files change: a kill between the two writes then still finds the state the
    // lists' own, and the entries come back from it.
    // Each file's bytes summed once: the journal's "ending" record and the state's head take it.
    const std::uint64_t catalogSum = catalogBytes ? catalog::StateChecksum(*catalogBytes) : 0;
    const std::uint64_t archiveSum = archiveBytes ? catalog::StateChecksum(*archiveBytes) : 0;
    Guard([&] { keeper_->Ending(catalogUnread_ ? 0 : catalogSum, archiveUnread_ ? 0 : archiveSum); });
    // The archive file first: killed between the two, the entries of rows sent to the Archive
    // list are in it while the catalog file still has their rows. (The other way round they would
    // be in neither, wherever the journal could not say which files the end was writing.)
    Guard([&] {
        if (!archiveBytes) return;
        SaveList(ArchiveFilePath(), archiveUnread_, *archiveBytes);
        archiveSaved_ = true;
        savedArchiveSum_ = archiveSum;
    });
    Guard([&] {
        if (!catalogBytes) return;
        SaveList(CatalogFilePath(), catalogUnread_, *catalogBytes);
        catalogSaved_ = true;
        savedCatalogSum_ = catalogSum;
    });
    Guard([this] { SaveStateFile(); });
}

void Catalogue::SaveList(const QString& path, bool unread, const std::string& bytes)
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
        options_.tell(QStringLiteral("Файл \"%1\" не удалось прочитать при запуске, и он оставлен как есть. "
                                     "Список этого сеанса записан в \"%2\".")
                          .arg(path, target));
}

// ---- Adding ----

QString Catalogue::AddedText() const { return QStringLiteral("Добавлено файлов: %1").arg(addedInPass_); }

void Catalogue::FlushPending()
{
    if (!pending_.empty()) files_->Append(std::move(pending_));
    pending_.clear();
}

void Catalogue::PassEnded(LongPass::After after)
{
    Guard([this] { FlushPending(); }); // the rows found so far are kept
    addedInPass_ = 0;
    if (loaded_) memoryRelease_.Start();
    if (after != LongPass::After::Nothing || ending_) {
        queuedDrops_.clear();
        return;
    }
    if (!queuedDrops_.empty()) QTimer::singleShot(0, this, &Catalogue::RunQueuedDrop);
}

void Catalogue::QueueDrop(const QStringList& paths)
{
    if (paths.isEmpty()) return;
    // Handled after the drop has finished, so the file manager is not kept waiting; a drop that
    // comes while rows are being added waits for that pass.
    queuedDrops_.push_back(paths);
    if (!Busy()) QTimer::singleShot(0, this, &Catalogue::RunQueuedDrop);
}

void Catalogue::RunQueuedDrop()
{
    if (Busy() || queuedDrops_.empty()) return;
    // Paths handed over by a second start can come while a dialog is open on a row; they wait
    // until it has closed, as no drop can reach the window meanwhile.
    if (options_.mayAddNow && !options_.mayAddNow()) {
        QTimer::singleShot(200, this, &Catalogue::RunQueuedDrop);
        return;
    }
    const QStringList paths = queuedDrops_.front();
    queuedDrops_.erase(queuedDrops_.begin());
    WMDropFiles(paths);
}

void Catalogue::AddFile(const shell::PathForms& path)
{
    LookedUp result;
    try {
        result = LookUpPath(path);
    } catch (const std::exception&) {
        return; // a failure to make the row is dropped, as the row would be half made
    }
    AddLookedUp(std::move(result));
}

void Catalogue::AddLookedUp(LookedUp&& result)
{
    if (result.passedOver)
        passedOver_.Add(QFile::decodeName(QByteArray::fromStdString(result.nativePath)), *result.passedOver);
    AddFound(std::move(result.found));
}

std::optional<shell::PathForms> Catalogue::Entered(const QString& item)
{
    if (item.startsWith(QLatin1String("file:"))) { // a name whose bytes may be no text
        const QByteArray native = handed::NativeOfUrl(item.toUtf8());
        if (native.isEmpty()) return std::nullopt; // no local file: nothing was handed over
        auto forms = shell::FormsOfNative(native.toStdString());
        if (!forms)
            if (const auto why = shell::WhyNotEntry(native.toStdString())) passedOver_.Add(QFile::decodeName(native), *why);
        return forms;
    }
    auto forms = shell::FormsOfQString(item);
    if (!forms)
        if (const auto why = shell::WhyNotEntry(item)) passedOver_.Add(item, *why);
    return forms;
}

void Catalogue::ReportPassedOver(const QString& more)
{
    QString text = passedOver_.Message();
    passedOver_.Clear();
    if (!more.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral("\n\n")) + more;
    if (!text.isEmpty()) options_.tell(text);
}

void Catalogue::AddFound(std::optional<FoundFile> found)
{
    if (!found) return;
    pending_.push_back(std::move(*found));
    ++addedInPass_;
    if (Busy()) pass_->Pump();
    else FlushPending();
}

void Catalogue::BuildTree(const shell::PathForms& folder)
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
    walk.onFile = [&](const shell::PathForms& path) {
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

void Catalogue::WMDropFiles(const QStringList& paths)
{
    // The duplicate pass and the totals run also when adding failed; its error is told after them.
    // One pass holds them all: the window answers to the end, and nothing changes the rows.
    std::exception_ptr failure;
    repeatedMessage_.clear();
    {
        LongPass::Scope pass(*pass_, true, [this] { return AddedText(); });
        try {
            for (const QString& item : paths) {
                if (StopAdding()) break;
                auto path = Entered(item);
                if (!path) continue;
                if (beforeDropItem_) beforeDropItem_(path->text);
                if (!shell::IsFolder(path->native)) {
                    AddFile(*path);
                    continue;
                }
                shell::EndAsFolder(*path);
                BuildTree(*path);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        Guard([&] {
            FlushPending();
            CheckDupes();
            CountSize();
        });
    }
    ReportPassedOver(std::exchange(repeatedMessage_, QString()));
    if (failure) Guard([&] { std::rethrow_exception(failure); });
}

void Catalogue::AddPicked(const QStringList& files)
{
    {
        LongPass::Scope pass(*pass_, true, [this] { return AddedText(); });
        for (const QString& file : files) {
            if (StopAdding()) break;
            if (const auto path = Entered(file)) AddFile(*path);
        }
    }
}

void Catalogue::AddFolder(const shell::PathForms& folder)
{
    LongPass::Scope pass(*pass_, true, [this] { return AddedText(); });
    BuildTree(folder);
}

void Catalogue::CheckDupes()
{
    if (files_->size() < 2) return;
    FlushPending();
    // Not cancellable: the rows are found first and removed at once, so there is no half way.
    LongPass::Scope pass(*pass_, false, [this] { return AddedText(); });
    RepeatedNames found = RunAside(*pass_, [this] { return FindRepeatedNames(*files_); });
    if (found.any) RebuildRows(*pass_, memoryRelease_, *files_, [&] { return files_->Without(found.repeated); });
    repeatedMessage_ = RepeatedNamesMessage(found);
    memoryRelease_.Free(std::move(found));
}

// ---- Sorting, striking out, the Archive list ----

void Catalogue::MoveToArchive(const std::vector<char>& done)
{
    // A million entries are made and their rows removed beside the window, which keeps answering.
    const QString doing = QStringLiteral("Перенос в архив…");
    LongPass::Scope pass(*pass_, false, [doing] { return doing; });
    auto entries = RunAside(*pass_, [&] {
        std::vector<catalog::ArchiveEntry> made;
        for (std::size_t r = std::min(done.size(), files_->size()); r-- > 0;)
            if (done[r]) made.push_back({files_->Name(r), files_->SizeText(r), files_->Description(r), files_->Label(r)});
        return made;
    });
    // Added a piece at a time, the window answering between pieces: a quarter of a million
    // entries take longer to put in place than a silence may last.
    constexpr std::size_t kPiece = 32768;
    for (std::size_t first = 0; first < entries.size(); first += kPiece) {
        const std::size_t end = std::min(entries.size(), first + kPiece);
        archive_->Append(std::vector<catalog::ArchiveEntry>(std::make_move_iterator(entries.begin() + first),
                                                           std::make_move_iterator(entries.begin() + end)));
        pass_->Pump();
    }
    memoryRelease_.Free(std::move(entries));
    RemoveRows(*pass_, memoryRelease_, *files_, done, doing);
}

void Catalogue::SortFiles(int tag)
{
    // A million names take a while to order: the window answers meanwhile, and the pass keeps
    // every command that changes a list away until the rows have their new places.
    LongPass::Scope pass(*pass_, false, [] { return QStringLiteral("Сортировка…"); });
    RebuildRows(*pass_, memoryRelease_, *files_, [&] { return files_->InOrder(NameOrder(files_->rows(), tag)); });
}

void Catalogue::SortArchive(int tag)
{
    LongPass::Scope pass(*pass_, false, [] { return QStringLiteral("Сортировка…"); });
    RebuildRows(*pass_, memoryRelease_, *archive_, [&] { return archive_->InOrder(NameOrder(archive_->rows(), tag)); });
}

void Catalogue::StrikeOutFiles(std::vector<char> gone)
{
    RemoveRows(*pass_, memoryRelease_, *files_, gone, QStringLiteral("Вычёркивание…"));
}

void Catalogue::StrikeOutArchive(std::vector<char> gone)
{
    RemoveRows(*pass_, memoryRelease_, *archive_, gone, QStringLiteral("Вычёркивание…"));
}

// ---- Totals, labels, statistics ----

void Catalogue::CountSize()
{
    // Size texts are whole hundredths of a megabyte, so their sum is exact.
    const char sep = options_.decimalSeparator;
    std::int64_t total = 0, selected = 0;
    files_->Totals(total, selected);
    QString text;
    if (selected > 0)
        text = QStringLiteral("Выделено: ") + shell::FromCp1251(catalog::FormatHundredths(selected, sep)) +
               QStringLiteral(", ");
    text += QStringLiteral("Всего: ") + shell::FromCp1251(catalog::FormatHundredths(total, sep));
    emit totalsChanged(text);
}

QStringList Catalogue::LabelTexts() const
{
    QStringList items;
    if (files_->size() == 0) return items;
    const std::vector<std::string> labels = files_->CollectLabels();
    items.reserve(static_cast<qsizetype>(labels.size()));
    for (const std::string& label : labels) items << shell::FromCp1251(label);
    return items;
}

void Catalogue::CountStatistics()
{
    if (files_->size() == 0) {
        labels_->Clear();
        return;
    }
    const char sep = options_.decimalSeparator;
    catalog::LabelSums result = files_->SumByLabel();
    std::vector<LabelTotal> rows;
    rows.reserve(result.sums.size());
    for (catalog::LabelSum& sum : result.sums) rows.push_back({std::move(sum.label), catalog::LabelTotalText(sum, sep)});
    labels_->Clear();
    labels_->Append(std::move(rows));
    if (result.error) throw *result.error;
}
