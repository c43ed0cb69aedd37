// Measures the main window's heavy operations on a large generated file tree against plain
// loops of system calls doing the least the same work needs.
//
//   bench_polochnik [N...] [--runs R] [--markdown] [--dir BASE] [--wide] [--utf8-descriptions]
//                   [--startup-only] [--no-cold]
//
// N: numbers of files (default 100000); R: runs per step, the median is shown (default 5);
// BASE: where the trees are kept (default /tmp/polochnik-bench, or $POLOCHNIK_BENCH_DIR).
// --wide: trees where one name in ten holds characters beyond Windows-1251.
// --utf8-descriptions: trees where half of the description files are UTF-8.
// --startup-only: the start-ups, the state file's write and the memory per file, nothing else.
// --no-cold: no start-up with the page cache dropped. Those drop the whole machine's page cache
// (as root: sync; echo 3 > /proc/sys/vm/drop_caches), which slows whatever else runs there.
// Every program step runs the real TMainForm on Qt's offscreen platform in a fresh child process
// (this program re-run as "bench_polochnik --child STEP DIR"), so one step's memory and caches do
// not carry into the next; baseline and program runs alternate, so machine noise hits both.
// The times are medians; no step fails on a time.
// Start-up is measured twice: the first start (no state file) and a start from the state file that
// one normal run left, whose rows are then checked against the disk behind the window; each once
// more with the page cache dropped, where the system allows it. The state file written during the
// run is measured after one row's texts change.
#include "views/main_form.h"
#include "catalog/state_file.h"
#include "catalog/state_journal.h"
#include "catalogue/list_models.h" // filesModel()->size()
#include "catalogue/row_check.h"
#include "catalogue/state_keeper.h"
#include "views/list_view.h"
#include "bench/baseline.h"
#include "bench/bench_tree.h"
#include "bench/gap_meter.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMetaEnum>
#include <QRadioButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- Shared by both sides ----

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status in kB (VmRSS: resident now; VmHWM: the peak).
long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
            return std::atol(line.c_str() + len + 1);
    return -1;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// ---- What held the window's thread: every event delivered there, timed ----

// Where an event went, to tell what a silence was spent on. A member timer's events go to an
// address inside its owner.
enum class Holder { Other, CheckStep, StateDelay, StateGather, MemoryRelease };

const char* HolderName(Holder h)
{
    switch (h) {
    case Holder::CheckStep: return "RowCheck::Step (the check's timer)";
    case Holder::StateDelay: return "StateKeeper::Begin (the state write's delay ran out)";
    case Holder::StateGather: return "StateKeeper::Step (rows gathered for the state write)";
    case Holder::MemoryRelease: return "MemoryRelease (its timer)";
    case Holder::Other: break;
    }
    return "other";
}

std::string EventName(QEvent::Type type)
{
    const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return name ? std::string(name) : "event " + std::to_string(static_cast<int>(type));
}

bool Inside(const void* p, const void* owner, std::size_t size)
{
    const auto a = reinterpret_cast<std::uintptr_t>(p), o = reinterpret_cast<std::uintptr_t>(owner);
    return owner && a >= o && a < o + size;
}

struct EventClock {
    const void* check = nullptr;
    std::size_t checkSize = 0;
    const void* keeper = nullptr;
    std::size_t keeperSize = 0;
    const void* release = nullptr;
    std::size_t releaseSize = 0;
    bool on = false;

    // Every time the state write's delay ran out, since the clock was switched on.
    std::vector<Clock::time_point> stateBegins;
    // Since Reset: the longest delivery, and the time each kind of work held the thread.
    Clock::time_point since;
    double longestMs = 0, longestEndMs = 0;
    std::string longestWhat;
    int gatherSteps = 0, checkSteps = 0;
    double gatherMs = 0, gatherLongestMs = 0, checkMs = 0, checkLongestMs = 0;
    // Deliveries of a millisecond or more, to tell what filled a silence.
    struct Delivery {
        double startMs, endMs; // from since
        Holder holder;
        const char* className;
        QEvent::Type type;
    };
    std::vector<Delivery> deliveries;

    void Reset()
    {
        since = Clock::now();
        longestMs = longestEndMs = 0;
        longestWhat.clear();
        gatherSteps = checkSteps = 0;
        gatherMs = gatherLongestMs = checkMs = checkLongestMs = 0;
        deliveries.clear();
    }

    void Note(Holder holder, const char* className, QEvent::Type type, Clock::time_point start, Clock::time_point end)
    {
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        if (holder == Holder::StateDelay) stateBegins.push_back(start);
        if (holder == Holder::StateGather) {
            ++gatherSteps;
            gatherMs += ms;
            gatherLongestMs = std::max(gatherLongestMs, ms);
        }
        if (holder == Holder::CheckStep) {
            ++checkSteps;
            checkMs += ms;
            checkLongestMs = std::max(checkLongestMs, ms);
        }
        if (ms >= 1 && deliveries.size() < 1000000)
            deliveries.push_back({std::chrono::duration<double, std::milli>(start - since).count(),
                                  std::chrono::duration<double, std::milli>(end - since).count(), holder, className,
                                  type});
        if (ms > longestMs) {
            longestMs = ms;
            longestEndMs = std::chrono::duration<double, std::milli>(end - since).count();
            longestWhat = holder != Holder::Other
                              ? HolderName(holder)
                              : std::string(className) + ", " + EventName(type);
        }
    }
};

// The application of a child, timing every event it delivers on the window's thread while its
// clock is on.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    EventClock clock;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!clock.on || depth_ > 0 || !receiver || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Told apart before the delivery, which may delete the receiver.
        Holder holder = Holder::Other;
        if (event->type() == QEvent::Timer) {
            if (Inside(receiver, clock.check, clock.checkSize)) holder = Holder::CheckStep;
            else if (Inside(receiver, clock.keeper, clock.keeperSize)) {
                const auto* timer = qobject_cast<const QTimer*>(receiver);
                holder = timer && timer->isSingleShot() ? Holder::StateDelay : Holder::StateGather;
            } else if (Inside(receiver, clock.release, clock.releaseSize)) {
                holder = Holder::MemoryRelease;
            }
        }
        const char* className = receiver->metaObject()->className();
        const QEvent::Type type = event->type();
        ++depth_;
        const auto start = Clock::now();
        const bool result = QApplication::notify(receiver, event);
        const auto end = Clock::now();
        --depth_;
        clock.Note(holder, className, type, start, end);
        return result;
    }

private:
    int depth_ = 0;
};

// POLOCHNIK_BENCH_UNTIMED=1 leaves the events untimed, to see that timing them costs nothing
// measurable (the state write's delay is then not told apart from its write).
EventClock* TheEventClock()
{
    static const bool untimed = std::getenv("POLOCHNIK_BENCH_UNTIMED") != nullptr;
    auto* app = dynamic_cast<TimedApplication*>(QCoreApplication::instance());
    return app && !untimed ? &app->clock : nullptr;
}

// The window's longest silence over a span (GapMeter), and what its thread delivered meanwhile:
// the deliveries of a millisecond or more that overlap the longest silence are told on stderr.
class SilenceWatch {
public:
    void Start()
    {
        if (EventClock* ec = TheEventClock()) {
            ec->on = true;
            ec->Reset();
        }
        gaps_.Start();
    }
    double Stop(const char* span)
    {
        const double gap = gaps_.Stop();
        if (EventClock* ec = TheEventClock(); ec && span) Report(*ec, span, gap, gaps_.EndOfLongest());
        if (span && gaps_.RanInLongest() >= 0)
            std::fprintf(stderr,
                         "    the window's thread ran %.1f ms of it, waited %.1f ms for a core and slept %.1f ms "
                         "(a lock, a join, the event loop's wait)\n",
                         gaps_.RanInLongest(), gaps_.WaitedInLongest(),
                         std::max(0.0, gap - gaps_.RanInLongest() - gaps_.WaitedInLongest()));
        return gap;
    }
    double EndOfLongest() const { return gaps_.EndOfLongest(); }

private:
    static void Report(const EventClock& ec, const char* span, double gap, double end)
    {
        std::fprintf(stderr, "  %s: longest silence %.1f ms, ended %.0f ms in; longest delivery %.1f ms, ended %.0f ms in: %s\n",
                     span, gap, end, ec.longestMs, ec.longestEndMs, ec.longestWhat.c_str());
        const double from = end - gap;
        double covered = 0;
        std::string parts;
        for (const EventClock::Delivery& d : ec.deliveries) {
            const double overlap = std::min(d.endMs, end) - std::max(d.startMs, from);
            if (overlap <= 0) continue;
            covered += overlap;
            char buf[64];
            std::snprintf(buf, sizeof buf, " %.1f ms", overlap);
            parts += std::string(parts.empty() ? "" : ";") + buf + " " +
                     (d.holder != Holder::Other ? HolderName(d.holder) : std::string(d.className) + ", " + EventName(d.type));
        }
        std::fprintf(stderr, "    in that silence:%s; outside deliveries of 1 ms or more (the step's own call, the "
                     "event loop, shorter deliveries): %.1f ms\n",
                     parts.empty() ? " no delivery of 1 ms or more" : parts.c_str(), gap - covered);
    }

    GapMeter gaps_;
};

// Tells the catalogue's own timers apart in what the event clock reports.
void WatchCatalogue(Catalogue& catalogue)
{
    EventClock* ec = TheEventClock();
    if (!ec) return;
    if (auto* check = catalogue.findChild<RowCheck*>()) {
        ec->check = check;
        ec->checkSize = sizeof(RowCheck);
    }
    if (auto* keeper = catalogue.findChild<StateKeeper*>()) {
        ec->keeper = keeper;
        ec->keeperSize = sizeof(StateKeeper);
    }
    ec->release = &catalogue.memoryRelease();
    ec->releaseSize = sizeof(shell::MemoryRelease);
}

// ---- The child: one program step on the real window ----

// Prints one result line the parent reads: "key value".
void Put(const char* key, double value) { std::printf("%s %.6f\n", key, value); }

// From the moment the parent started this child (its steady clock, handed in the environment):
// what a user waits from the program's start, loading Qt and the libraries included.
double MsSinceSpawn()
{
    const char* spawned = std::getenv("POLOCHNIK_BENCH_SPAWN_NS");
    if (!spawned || !*spawned) return -1;
    const Clock::time_point at{Clock::duration(std::strtoll(spawned, nullptr, 10))};
    return MsSince(at);
}

// Where the resident memory is (stderr, for the report): blocks in use, blocks freed but held by
// the allocator among live ones, and large blocks mapped on their own.
void ReportHeap(const char* when)
{
    const struct mallinfo2 m = ::mallinfo2();
    std::fprintf(stderr, "  heap %s: in use %.1f MB, free but held %.1f MB, mapped blocks %.1f MB; resident %.1f MB\n",
                 when, m.uordblks / 1e6, m.fordblks / 1e6, m.hblkhd / 1e6, StatusKb("VmRSS") / 1024.0);
}

// CPU time in ms: of the calling thread (what it ran, from /proc/thread-self/schedstat), and of
// the whole process (getrusage); -1 where not known.
double ThreadCpuMs()
{
    std::ifstream in("/proc/thread-self/schedstat");
    long long runNs = -1;
    return in >> runNs ? static_cast<double>(runNs) / 1e6 : -1;
}

double ProcessCpuMs()
{
    rusage u{};
    if (::getrusage(RUSAGE_SELF, &u) != 0) return -1;
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct ChildContext {
    std::string dir; // the tree's folder: <base>/N<files>
    std::string tree;

    TMainForm::Options Options(const std::string& programFolder) const
    {
        TMainForm::Options o;
        o.programPath = QString::fromStdString(dir + "/" + programFolder + "/polochnik");
        o.decimalSeparator = ',';
        o.showError = [](const QString& text) { std::fprintf(stderr, "error box: %s\n", qPrintable(text)); };
        o.tellGoneFiles = [](const QString& text) {
            std::fprintf(stderr, "gone files: %s\n", qPrintable(text));
            return true;
        };
        o.pickFiles = [](QWidget*) { return QStringList(); };
        const QString folder = QString::fromStdString(tree);
        o.pickFolder = [folder](QWidget*) { return folder; };
        return o; // progressDelayMs left as the program has it
    }
};


std::size_t CountSelected(const TMainForm& form)
{
    const std::vector<char> flags = form.filesView()->SelectedFlags();
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), 1));
}

void Settle() { QCoreApplication::processEvents(); }

// Lets the window run its event loop for a while, as a user would leave it.
void Idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The program with no catalogue: what the rows' memory is counted above.
void ChildEmpty(const ChildContext& c)
{
    TMainForm form(c.Options("empty"));
    form.show();
    Settle();
    Put("rss_kb", StatusKb("VmRSS"));
}

// Start-up: the window built (which loads the catalog and archive files) and shown, then the
// longest silence from the moment it shows to half a second later.
void ChildStartup(const ChildContext& c, const char* programFolder, bool gaps)
{
    const auto start = Clock::now();
    auto* form = new TMainForm(c.Options(programFolder));
    WatchCatalogue(form->catalogue());
    SilenceWatch meter;
    meter.Start();
    form->show();
    Settle();
    Put("ms", MsSince(start));
    Put("exec_ms", MsSinceSpawn());
    Put("rss_kb", StatusKb("VmRSS"));
    Put("rows", static_cast<double>(form->filesModel()->size()));
    ReportHeap("no state file, window shown");
    if (!gaps) return;
    Idle(500);
    Put("gap_ms", meter.Stop("start-up, half a second after the show"));
}

// "Добавить папку" on the tree, with the window's longest silence.
void ChildAddFolder(const ChildContext& c)
{
    auto* form = new TMainForm(c.Options("scratch"));
    WatchCatalogue(form->catalogue());
    form->show();
    Settle();
    SilenceWatch gaps;
    gaps.Start();
    const auto start = Clock::now();
    form->bAddFolderClick();
    Settle();
    Put("ms", MsSince(start));
    Put("gap_ms", gaps.Stop("Добавить папку"));
    Put("gap_end_ms", gaps.EndOfLongest());
    Put("rss_kb", StatusKb("VmRSS"));
    Put("rows", static_cast<double>(form->filesModel()->size()));
}

// A drop of the tree on an empty list, then the same drop again (every row a duplicate).
void ChildDrop(const ChildContext& c)
{
    auto* form = new TMainForm(c.Options("scratch"));
    WatchCatalogue(form->catalogue());
    form->show();
    Settle();
    const QStringList paths{QString::fromStdString(c.tree)};
    SilenceWatch gaps;
    gaps.Start();
    auto start = Clock::now();
    form->catalogue().WMDropFiles(paths);
    Settle();
    Put("new_ms", MsSince(start));
    Put("new_gap_ms", gaps.Stop("drop, not yet catalogued"));
    Put("new_gap_end_ms", gaps.EndOfLongest());
    Put("new_rows", static_cast<double>(form->filesModel()->size()));
    Put("new_rss_kb", StatusKb("VmRSS"));
    gaps.Start();
    start = Clock::now();
    form->catalogue().WMDropFiles(paths);
    Settle();
    Put("again_ms", MsSince(start));
    Put("again_gap_ms", gaps.Stop("drop, already catalogued"));
    Put("again_gap_end_ms", gaps.EndOfLongest());
    Put("again_rows", static_cast<double>(form->filesModel()->size()));
    Put("again_rss_kb", StatusKb("VmRSS"));
}

// The steps on a loaded catalogue, in one process: closing first (it writes back what was
// loaded), then the steps that change the list.
bool RunUntil(const std::function<bool()>& done, int timeoutMs);

void ChildOps(const ChildContext& c)
{
    auto* form = new TMainForm(c.Options("prog"));
    WatchCatalogue(form->catalogue());
    form->show();
    Settle();
    const std::size_t rows = form->filesModel()->size();
    Put("rows", static_cast<double>(rows));
    // A user closes after working a while: by then the state file of lists read from the two
    // files has been made beside the window (a short list's at once, while loading), and the end
    // adds a few bytes to its journal.
    bool stateMade = false;
    QObject::connect(&form->catalogue(), &Catalogue::stateWritten, [&] { stateMade = true; });
    if (rows > 10000) RunUntil([&] { return stateMade; }, 10 * 60 * 1000);

    // Closing, against writing the same bytes once (baseline first).
    const std::string folder = c.dir + "/prog";
    const std::string catalogBytes = ReadWholeFile(folder + "/polochnik.ini");
    const std::string archiveBytes = ReadWholeFile(folder + "/polochnik.arc");
    auto start = Clock::now();
    if (!WriteBaseline(folder, catalogBytes, archiveBytes)) std::fprintf(stderr, "baseline write failed\n");
    Put("write_base_ms", MsSince(start));
    start = Clock::now();
    form->FormDestroy();
    Put("close_ms", MsSince(start));
    Put("close_rss_kb", StatusKb("VmRSS"));
    Put("written_equal", ReadWholeFile(folder + "/polochnik.ini") == catalogBytes &&
                                 ReadWholeFile(folder + "/polochnik.arc") == archiveBytes
                             ? 1
                             : 0);
    // The program writes its state file at the end too: the same three files' bytes written once.
    const std::string stateBytes = ReadWholeFile(folder + "/polochnik.state");
    Put("state_close_bytes", static_cast<double>(stateBytes.size()));
    start = Clock::now();
    if (!WriteBaseline(folder, catalogBytes, archiveBytes, stateBytes)) std::fprintf(stderr, "baseline write failed\n");
    Put("write3_base_ms", MsSince(start));

    // One quick-search keystroke that leaves every other row selected, the repaint included.
    auto* edit = form->findChild<QLineEdit*>(QStringLiteral("edQuickSearch"));
    for (const char* name : {"cbQSFileName", "cbQSPath", "cbQSDesc"})
        if (auto* box = form->findChild<QCheckBox*>(QString::fromLatin1(name))) box->setChecked(true);
    const QString query = QString::fromUtf8(kHalfQueryUtf8);
    edit->setText(query.left(query.size() - 1));
    Settle();
    start = Clock::now();
    edit->setText(query);
    Settle();
    Put("search_ms", MsSince(start));
    Put("search_selected", static_cast<double>(CountSelected(*form)));
    Put("search_rss_kb", StatusKb("VmRSS"));

    // A click in the list: the totals line over that selection.
    start = Clock::now();
    form->lvFilesClick();
    Settle();
    Put("click_ms", MsSince(start));

    // The Statistics tab.
    auto* tabs = form->findChild<QTabWidget*>(QStringLiteral("pcMain"));
    start = Clock::now();
    tabs->setCurrentIndex(1);
    Settle();
    Put("stat_ms", MsSince(start));
    if (auto* list = tabs->widget(1)->findChild<QAbstractItemView*>(); list && list->model())
        Put("stat_labels", list->model()->rowCount());
    Put("stat_rss_kb", StatusKb("VmRSS"));
    tabs->setCurrentIndex(0);
    Settle();

    // A header click with the scattered selection of the search.
    SilenceWatch gaps;
    gaps.Start();
    start = Clock::now();
    form->lvFilesColumnClick(0);
    Settle();
    Put("sort_ms", MsSince(start));
    Put("sort_gap_ms", gaps.Stop("sort"));
    Put("sort_selected", static_cast<double>(CountSelected(*form)));
    Put("sort_rss_kb", StatusKb("VmRSS"));

    // Striking out every other row.
    std::vector<char> alternate(rows, 0);
    for (std::size_t r = 0; r < rows; r += 2) alternate[r] = 1;
    form->filesView()->SetSelectedFlags(alternate);
    Settle();
    gaps.Start();
    start = Clock::now();
    form->bDelClick();
    Settle();
    Put("strike_ms", MsSince(start));
    Put("strike_gap_ms", gaps.Stop("striking out half"));
    Put("strike_rows", static_cast<double>(form->filesModel()->size()));
    Put("strike_rss_kb", StatusKb("VmRSS"));

    // Sending every other remaining row to the Archive list (files left where they are), the
    // dialog answered as soon as it shows.
    const std::size_t left = form->filesModel()->size();
    const std::size_t archivedBefore = form->archiveModel()->size();
    std::vector<char> half(left, 0);
    for (std::size_t r = 0; r < left; r += 2) half[r] = 1;
    form->filesView()->SetSelectedFlags(half);
    Settle();
    auto* toArch = form->findChild<QDialog*>(QStringLiteral("fToArch"));
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (!toArch || !toArch->isVisible()) return;
        answer.stop();
        if (auto* none = toArch->findChild<QRadioButton*>(QStringLiteral("rbNone"))) none->setChecked(true);
        if (auto* rows = toArch->findChild<QCheckBox*>(QStringLiteral("cbToArch"))) rows->setChecked(true);
        toArch->accept();
    });
    answer.start(0);
    gaps.Start();
    start = Clock::now();
    form->bArchClick();
    Settle();
    Put("arch_ms", MsSince(start));
    Put("arch_gap_ms", gaps.Stop("half to the Archive list"));
    Put("arch_moved", static_cast<double>(form->archiveModel()->size() - archivedBefore));
}

// Runs the window's event loop until done() holds; false when the time ran out first.
bool RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > timeoutMs) loop.quit();
    });
    poll.start(1);
    loop.exec();
    return done();
}

// One normal run: started from the catalog file and ended normally, which leaves the state file
// that the next start reads.
void ChildPrepare(const ChildContext& c)
{
    auto* form = new TMainForm(c.Options("state"));
    form->show();
    Settle();
    Put("rows", static_cast<double>(form->filesModel()->size()));
    form->FormDestroy();
}

// Tells what held the window's thread longest since the clock's reset (stderr, for the report).
void ReportHolder(const EventClock& ec, const char* span)
{
    std::fprintf(stderr,
                 "  %s: longest event on the window's thread %.1f ms, ended %.0f ms in: %s; check steps %d (%.0f ms, "
                 "longest %.1f ms); state gathering steps %d (%.0f ms, longest %.1f ms)\n",
                 span, ec.longestMs, ec.longestEndMs, ec.longestWhat.c_str(), ec.checkSteps, ec.checkMs,
                 ec.checkLongestMs, ec.gatherSteps, ec.gatherMs, ec.gatherLongestMs);
}

// Start-up from the state file the last normal run left: the window shown with every row, then
// the check against the disk behind it until it ends. With writes, then the state file written
// during the run: one row's texts changed, until the write of that change has reached the disk.
void ChildFromState(TimedApplication& app, const ChildContext& c, bool writes)
{
    const auto start = Clock::now();
    auto* form = new TMainForm(c.Options("state"));
    Catalogue& catalogue = form->catalogue();
    const bool fromState = catalogue.Checking();
    EventClock& ec = app.clock;
    WatchCatalogue(catalogue);
    Clock::time_point checkEnd{};
    std::vector<Clock::time_point> written;
    QObject::connect(&catalogue, &Catalogue::checkEnded, [&] {
        if (checkEnd == Clock::time_point{}) checkEnd = Clock::now();
    });
    QObject::connect(&catalogue, &Catalogue::stateWritten, [&] { written.push_back(Clock::now()); });
    SilenceWatch gaps;
    gaps.Start();
    form->show();
    Settle();
    const auto shown = Clock::now();
    Put("ms", MsBetween(start, shown));
    Put("exec_ms", MsSinceSpawn());
    Put("rss_kb", StatusKb("VmRSS"));
    Put("rows", static_cast<double>(form->filesModel()->size()));
    Put("from_state", fromState ? 1 : 0);
    const double threadCpuAtShow = ThreadCpuMs(), processCpuAtShow = ProcessCpuMs();
    ReportHeap("window shown");
    // What the catalogue still holds of the state it read (it has no use for it once shown).
    const catalog::SessionStateView& last = catalogue.LastState();
    const double heldBytes = static_cast<double>(last.files.capacity() * sizeof(catalog::StateRowView) +
                                                 last.archive.capacity() * sizeof(catalog::ArchiveEntry));
    std::fprintf(stderr, "  the state read, still held: room for %zu rows (%zu in it), %zu archive entries: %.1f MB of "
                 "vectors alone\n", last.files.capacity(), last.files.size(), last.archive.size(), heldBytes / 1e6);
    Put("last_state_held_bytes", heldBytes);

    if (!RunUntil([&] { return !catalogue.Checking(); }, 30 * 60 * 1000)) {
        std::fprintf(stderr, "the check did not end\n");
        return;
    }
    if (checkEnd == Clock::time_point{}) checkEnd = Clock::now();
    Put("check_ms", MsBetween(start, checkEnd));
    Put("gap_ms", gaps.Stop("from the state, show to the check's end"));
    Put("gap_end_ms", gaps.EndOfLongest());
    Put("rss_check_kb", StatusKb("VmRSS"));
    Put("rows_check", static_cast<double>(form->filesModel()->size()));
    // What the check cost in CPU: the window's thread alone, and every thread.
    Put("check_window_cpu_ms", ThreadCpuMs() - threadCpuAtShow);
    Put("check_cpu_ms", ProcessCpuMs() - processCpuAtShow);
    Put("check_from_show_ms", MsBetween(shown, checkEnd));
    ReportHolder(ec, "show to the check's end");
    ReportHeap("check ended");
    if (!writes) return;

    // A start from the state file writes nothing of its own (the check's changes, if any, go to
    // the journal): quiet for a few seconds, then the change.
    auto lastActivity = [&] {
        Clock::time_point last = start;
        if (!written.empty()) last = std::max(last, written.back());
        if (!ec.stateBegins.empty()) last = std::max(last, ec.stateBegins.back());
        return last;
    };
    RunUntil([&] { return MsSince(lastActivity()) > 3000; }, 10 * 60 * 1000);
    const std::size_t writesBefore = written.size(), beginsBefore = ec.stateBegins.size();
    Put("start_writes", static_cast<double>(writesBefore));
    const std::string journalPath = c.dir + "/state/polochnik.journal";
    const double journalBefore = static_cast<double>(ReadWholeFile(journalPath).size());

    // A user's edit of one row's texts, as the properties dialog makes it.
    FilesModel& files = catalogue.files();
    const std::size_t r = files.size() / 2;
    const std::string description = files.Description(r) + " changed";
    gaps.Start();
    const auto changed = Clock::now();
    files.SetRowTexts(r, files.Name(r), files.Label(r), description);
    if (!RunUntil([&] { return written.size() > writesBefore; }, 10 * 60 * 1000)) {
        std::fprintf(stderr, "the change was not written\n");
        return;
    }
    Put("write_gap_ms", gaps.Stop("one row changed to the state written"));
    Put("write_gap_end_ms", gaps.EndOfLongest());
    const Clock::time_point onDisk = written[writesBefore];
    Clock::time_point begun = changed;
    for (std::size_t i = beginsBefore; i < ec.stateBegins.size(); ++i)
        if (ec.stateBegins[i] <= onDisk) begun = ec.stateBegins[i];
    Put("write_total_ms", MsBetween(changed, onDisk));
    Put("write_delay_ms", MsBetween(changed, begun));
    Put("write_ms", MsBetween(begun, onDisk));
    Put("write_begins", static_cast<double>(ec.stateBegins.size() - beginsBefore));
    Put("gather_steps", ec.gatherSteps);
    Put("gather_ms", ec.gatherMs);
    Put("gather_longest_ms", ec.gatherLongestMs);
    Put("write_hwm_kb", StatusKb("VmHWM"));
    ReportHolder(ec, "one row changed to the state written");
    ec.on = false;

    // What reached the disk holds the change: the state file with its journal replayed.
    const std::string path = c.dir + "/state/polochnik.state";
    const std::string bytes = ReadWholeFile(path);
    const std::string journal = ReadWholeFile(journalPath);
    Put("state_bytes", static_cast<double>(bytes.size()));
    Put("change_bytes", static_cast<double>(journal.size()) - journalBefore);
    try {
        catalog::SessionState state = catalog::ParseStateFile(bytes, "polochnik.state");
        catalog::ReplayJournal(journal, catalog::StateFileChecksum(bytes), state);
        Put("write_has_change", state.files.size() == files.size() && state.files[r].description == description ? 1 : 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the state file written does not read: %s\n", e.what());
        Put("write_has_change", 0);
    }
}

int RunChild(int argc, char* argv[])
{
    if (argc < 4) return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    ChildContext c;
    c.dir = argv[3];
    c.tree = c.dir + "/tree";
    const std::string step = argv[2];
    if (step == "empty") ChildEmpty(c);
    else if (step == "startup") ChildStartup(c, "prog", true);
    else if (step == "memory") ChildStartup(c, "memory", false);
    else if (step == "startup-cold") ChildStartup(c, "prog", false);
    else if (step == "prepare") ChildPrepare(c);
    else if (step == "fromstate") ChildFromState(app, c, true);
    else if (step == "fromstate-cold") ChildFromState(app, c, false);
    else if (step == "addfolder") ChildAddFolder(c);
    else if (step == "drop") ChildDrop(c);
    else if (step == "ops") ChildOps(c);
    else return 2;
    std::fflush(stdout);
    // The rows are not torn down one by one: the process ends here.
    std::_Exit(0);
}

// ---- The parent: the tree, the baselines, the children, the table ----

using Results = std::map<std::string, double>;

std::string SelfPath()
{
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("bench_polochnik") : p.string();
}

Results RunChildStep(const std::string& step, const std::string& dir)
{
    const std::string command = "POLOCHNIK_BENCH_SPAWN_NS=" + std::to_string(Clock::now().time_since_epoch().count()) +
                                " '" + SelfPath() + "' --child " + step + " '" + dir + "'";
    Results r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char key[64];
    double value = 0;
    while (std::fscanf(pipe, "%63s %lf", key, &value) == 2) r[key] = value;
    const int status = ::pclose(pipe);
    if (status != 0) std::fprintf(stderr, "child %s ended with status %d\n", step.c_str(), status);
    return r;
}

// Puts fresh copies of the generated files where a child's program looks for them, with no
// state file: the program's first start there.
void PlaceProgramFiles(const BenchTree& t, const std::string& folder, bool withArchive)
{
    const fs::path dir = fs::path(t.dir) / folder;
    fs::create_directories(dir);
    fs::copy_file(t.catalogFile, dir / "polochnik.ini", fs::copy_options::overwrite_existing);
    if (withArchive) fs::copy_file(t.archiveFile, dir / "polochnik.arc", fs::copy_options::overwrite_existing);
    std::error_code ec;
    fs::remove(dir / "polochnik.state", ec);
}

// The start-ups from the state file work in "state": one normal run there (started from the
// catalog file, ended normally) leaves the catalog file and the state file that stands for it; a
// copy of that state is put back before each start, since a run the benchmark ends by exiting
// leaves a state of its own (a run to recover). The catalog file is never written again, so the
// state's record of it stays true.
const char* const kPreparedState = "polochnik.state.prepared";
// The journal beside it, as that normal run left it (its end may be there, in a few bytes). The
// journal a run ended by exiting leaves carries the same state's checksum: left in place, the
// next start would recover that run instead of starting as after a normal end.
const char* const kPreparedJournal = "polochnik.journal.prepared";

Results PrepareStateStart(const BenchTree& t)
{
    PlaceProgramFiles(t, "state", true);
    Results r = RunChildStep("prepare", t.dir);
    const fs::path dir = fs::path(t.dir) / "state";
    fs::copy_file(dir / "polochnik.state", dir / kPreparedState, fs::copy_options::overwrite_existing);
    if (fs::exists(dir / "polochnik.journal"))
        fs::copy_file(dir / "polochnik.journal", dir / kPreparedJournal, fs::copy_options::overwrite_existing);
    else
        fs::remove(dir / kPreparedJournal);
    return r;
}

void RestoreStateFile(const BenchTree& t)
{
    const fs::path dir = fs::path(t.dir) / "state";
    fs::copy_file(dir / kPreparedState, dir / "polochnik.state", fs::copy_options::overwrite_existing);
    if (fs::exists(dir / kPreparedJournal))
        fs::copy_file(dir / kPreparedJournal, dir / "polochnik.journal", fs::copy_options::overwrite_existing);
    else
        fs::remove(dir / "polochnik.journal");
}

// The part of a file's pages held in the page cache.
double ResidentShare(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    double share = -1;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const std::size_t size = static_cast<std::size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const long page = ::sysconf(_SC_PAGESIZE);
            std::vector<unsigned char> in((size + page - 1) / page);
            if (::mincore(map, size, in.data()) == 0)
                share = static_cast<double>(std::count_if(in.begin(), in.end(), [](unsigned char b) { return b & 1; })) /
                        static_cast<double>(in.size());
            ::munmap(map, size);
        }
    }
    ::close(fd);
    return share;
}

// Drops the page cache, as a reboot would; gives why it could not, empty when it did (the probe
// file, read just before, is then no longer in memory).
std::string DropPageCache(const std::string& probe)
{
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open /proc/sys/vm/drop_caches: ") + std::strerror(errno);
    const bool written = ::write(fd, "3\n", 2) == 2;
    const int error = errno;
    ::close(fd);
    if (!written) return std::string("writing to /proc/sys/vm/drop_caches failed: ") + std::strerror(error);
    if (const double share = ResidentShare(probe); share > 0.05) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "drop_caches accepted, but %.0f %% of %s stayed in memory", share * 100,
                      probe.c_str());
        return buf;
    }
    return {};
}

void ClearScratch(const BenchTree& t)
{
    const fs::path dir = fs::path(t.dir) / "scratch";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
}

double Median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Series {
    std::map<std::string, std::vector<double>> values;
    void Add(const std::string& prefix, const Results& r)
    {
        for (const auto& [k, v] : r) values[prefix + k].push_back(v);
    }
    void Add(const std::string& key, double v) { values[key].push_back(v); }
    double Med(const std::string& key) const
    {
        const auto it = values.find(key);
        return it == values.end() ? -1 : Median(it->second);
    }
};

struct Row {
    std::string operation;
    std::size_t n;
    std::string time, baseline, ratio, memory, target;
};

std::string Ms(double ms)
{
    if (ms < 0) return "?";
    char buf[32];
    if (ms < 10) std::snprintf(buf, sizeof buf, "%.2f ms", ms);
    else if (ms < 100) std::snprintf(buf, sizeof buf, "%.1f ms", ms);
    else std::snprintf(buf, sizeof buf, "%.0f ms", ms);
    return buf;
}

std::string Ratio(double program, double base)
{
    if (program < 0 || base <= 0) return "?";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f x", program / base);
    return buf;
}

std::string Mb(double kb)
{
    if (kb < 0) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f MB", kb / 1024);
    return buf;
}

void Progress(const char* format, std::size_t n, int run)
{
    std::fprintf(stderr, "[N=%zu run %d] %s\n", n, run + 1, format);
}

std::string Bytes(double bytes)
{
    if (bytes < 0) return "?";
    char buf[32];
    if (bytes >= 1e9) std::snprintf(buf, sizeof buf, "%.2f GB", bytes / 1e9);
    else if (bytes >= 1e6) std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1e6);
    else std::snprintf(buf, sizeof buf, "%.0f kB", bytes / 1e3);
    return buf;
}

// Memory per catalogued file: the resident size above the empty program's, over the rows.
std::string PerFile(double emptyKb, double loadedKb, std::size_t n)
{
    if (emptyKb < 0 || loadedKb < 0) return "?";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f B/file", (loadedKb - emptyKb) * 1024 / static_cast<double>(n));
    return buf;
}

std::vector<Row> Measure(const std::string& base, std::size_t n, int runs, bool wide, bool utf8Descriptions,
                         bool startupOnly, bool cold)
{
    const auto made = Clock::now();
    const BenchTree t = MakeBenchTree(base, n, wide, utf8Descriptions);
    std::fprintf(stderr, "[N=%zu] tree %s in %.1f s: %s\n", n, t.reused ? "reused" : "made", MsSince(made) / 1000,
                 t.dir.c_str());
    PlaceProgramFiles(t, "memory", false);
    fs::create_directories(fs::path(t.dir) / "empty");

    // Warm the cache: every step reads the same tree.
    auto warmUp = [&] {
        const BaselineCount warm = WalkBaseline(t.tree);
        ReadCatalogBaseline(t.catalogFile, t.archiveFile);
        return warm;
    };
    const BaselineCount warm = warmUp();
    std::fprintf(stderr, "[N=%zu] warm-up walk: %zu files, %zu description files\n", n, warm.files, warm.descriptions);

    Series s;
    Progress("one normal run, leaving the state file", n, 0);
    s.Add("prepare.", PrepareStateStart(t));
    const std::string stateFile = t.dir + "/state/polochnik.state";
    // Whether the page cache can be dropped here; the cold rows say why not when it cannot.
    ReadWholeFile(stateFile);
    std::string coldWhy = cold ? DropPageCache(stateFile) : "left out (--no-cold)";
    if (!coldWhy.empty()) std::fprintf(stderr, "[N=%zu] page cache not dropped: %s\n", n, coldWhy.c_str());
    warmUp();

    for (int run = 0; run < runs; ++run) {
        Progress("empty program", n, run);
        s.Add("empty.", RunChildStep("empty", t.dir));

        Progress("start-up, no state file", n, run);
        auto start = Clock::now();
        ReadCatalogBaseline(t.catalogFile, t.archiveFile);
        s.Add("startup_base", MsSince(start));
        PlaceProgramFiles(t, "prog", true);
        s.Add("startup.", RunChildStep("startup", t.dir));
        s.Add("memory.", RunChildStep("memory", t.dir));

        Progress("start-up from the state file, then one row changed", n, run);
        start = Clock::now();
        ReadCatalogBaseline(t.catalogFile, t.archiveFile);
        s.Add("check_base", MsSince(start));
        RestoreStateFile(t);
        const Results fromState = RunChildStep("fromstate", t.dir);
        s.Add("fromstate.", fromState);
        auto got = [&](const char* key) { return fromState.count(key) ? fromState.at(key) : -1.0; };
        std::fprintf(stderr,
                     "[N=%zu run %d] from the state: longest gap %.0f ms, ended %.0f ms after the show; "
                     "writes before the change: %.0f; longest gap after the change %.0f ms, ended %.0f ms after it\n",
                     n, run + 1, got("gap_ms"), got("gap_end_ms"), got("start_writes"), got("write_gap_ms"),
                     got("write_gap_end_ms"));

        if (!startupOnly) {
            Progress("Добавить папку", n, run);
            start = Clock::now();
            WalkBaseline(t.tree);
            s.Add("walk_base", MsSince(start));
            ClearScratch(t);
            const Results add = RunChildStep("addfolder", t.dir);
            s.Add("add.", add);
            if (add.count("gap_ms") && add.count("gap_end_ms"))
                std::fprintf(stderr, "[N=%zu run %d] longest gap %.0f ms, ended %.0f ms into the %.0f ms pass\n", n,
                             run + 1, add.at("gap_ms"), add.at("gap_end_ms"), add.count("ms") ? add.at("ms") : -1.0);

            Progress("drop", n, run);
            start = Clock::now();
            WalkBaseline(t.tree);
            s.Add("drop_base", MsSince(start));
            ClearScratch(t);
            s.Add("drop.", RunChildStep("drop", t.dir));

            Progress("steps on the loaded list", n, run);
            PlaceProgramFiles(t, "prog", true);
            s.Add("ops.", RunChildStep("ops", t.dir));
        }

        // Last in the run, as after a reboot: the cache is warmed again after them.
        if (coldWhy.empty()) {
            Progress("page cache dropped: start-ups", n, run);
            RestoreStateFile(t);
            PlaceProgramFiles(t, "prog", true);
            if (coldWhy = DropPageCache(stateFile); coldWhy.empty()) {
                start = Clock::now();
                ReadCatalogBaseline(t.catalogFile, t.archiveFile);
                s.Add("cold_base", MsSince(start));
            }
            if (coldWhy.empty() && (coldWhy = DropPageCache(stateFile)).empty())
                s.Add("cold.", RunChildStep("fromstate-cold", t.dir));
            if (coldWhy.empty() && (coldWhy = DropPageCache(t.dir + "/prog/polochnik.ini")).empty())
                s.Add("coldfirst.", RunChildStep("startup-cold", t.dir));
            if (!coldWhy.empty()) std::fprintf(stderr, "[N=%zu] page cache not dropped: %s\n", n, coldWhy.c_str());
            warmUp();
        }
    }

    // Checks that the steps did what they claim, so a time is never of a step that did nothing.
    auto expect = [&](const char* key, double want) {
        const double got = s.Med(key);
        if (got != want) std::fprintf(stderr, "[N=%zu] check failed: %s = %.0f, expected %.0f\n", n, key, got, want);
    };
    expect("startup.rows", n);
    expect("prepare.rows", n);
    expect("fromstate.rows", n);
    expect("fromstate.from_state", 1);
    expect("fromstate.rows_check", n);
    expect("fromstate.write_has_change", 1);
    if (coldWhy.empty()) {
        expect("cold.rows", n);
        expect("cold.from_state", 1);
        expect("cold.rows_check", n);
        expect("coldfirst.rows", n);
    }
    if (!startupOnly) {
        expect("add.rows", n);
        expect("drop.new_rows", n);
        expect("drop.again_rows", n);
        expect("ops.search_selected", (n + 1) / 2);
        expect("ops.sort_selected", (n + 1) / 2);
        expect("ops.strike_rows", n / 2);
        expect("ops.written_equal", 1);
        expect("ops.arch_moved", static_cast<double>((n / 2 + 1) / 2));
        // The labels in use, and one row for the files without a label.
        expect("ops.stat_labels",
               static_cast<double>(std::min<std::size_t>((n + 1) / 2, kLabelCount) + (n > 1 ? 1 : 0)));
    }

    const bool big = n >= 1000000;
    std::vector<Row> rows;
    auto add = [&](std::string op, double ms, double base, double kb, std::string target) {
        rows.push_back({std::move(op), n, Ms(ms), base >= 0 ? Ms(base) : "—", base >= 0 ? Ratio(ms, base) : "—",
                        Mb(kb), std::move(target)});
    };
    auto text = [&](std::string op, std::string value, std::string memory, std::string target) {
        rows.push_back({std::move(op), n, std::move(value), "—", "—", std::move(memory), std::move(target)});
    };
    const double empty = s.Med("empty.rss_kb");
    add("start-up, no state file: catalog + archive loaded, window shown", s.Med("startup.ms"), s.Med("startup_base"),
        s.Med("startup.rss_kb"), "<= 1.0 x");
    add("longest silence, start-up after the window shows", s.Med("startup.gap_ms"), -1, -1,
        big ? "< 100 ms" : "(at 1M: < 100 ms)");
    add("start-up from the state file: window shown with every row", s.Med("fromstate.ms"), -1,
        s.Med("fromstate.rss_kb"), big ? "<= 1 s" : "<= 0.3 s");
    add("  the same, from the process's start", s.Med("fromstate.exec_ms"), -1, -1, "");
    add("start-up from the state file: the check against the disk ended", s.Med("fromstate.check_ms"),
        s.Med("check_base"), s.Med("fromstate.rss_check_kb"), "<= 0.7 x");
    {
        char cpu[96];
        std::snprintf(cpu, sizeof cpu, "%s of %s (all threads %s)", Ms(s.Med("fromstate.check_window_cpu_ms")).c_str(),
                      Ms(s.Med("fromstate.check_from_show_ms")).c_str(), Ms(s.Med("fromstate.check_cpu_ms")).c_str());
        text("  CPU of the window's thread, show to the check's end", cpu, "", "");
    }
    add("longest silence, window shown to the check's end", s.Med("fromstate.gap_ms"), -1, -1, "< 100 ms");
    if (coldWhy.empty()) {
        add("page cache dropped: from the state file, window shown", s.Med("cold.ms"), -1, s.Med("cold.rss_kb"),
            big ? "<= 2 s" : "<= 0.5 s");
        add("  the same, from the process's start", s.Med("cold.exec_ms"), -1, -1, "");
        add("page cache dropped: from the state file, the check ended", s.Med("cold.check_ms"), s.Med("cold_base"),
            -1, "");
        add("longest silence, page cache dropped, show to the check's end", s.Med("cold.gap_ms"), -1, -1, "< 100 ms");
        add("page cache dropped: no state file, window shown", s.Med("coldfirst.ms"), s.Med("cold_base"),
            s.Med("coldfirst.rss_kb"), "");
        add("  the same, from the process's start", s.Med("coldfirst.exec_ms"), -1, -1, "");
    } else {
        text("page cache dropped: start-ups", "not measured", coldWhy, big ? "<= 2 s" : "<= 0.5 s");
    }
    {
        const double bytes = s.Med("fromstate.state_bytes");
        const double writeMs = s.Med("fromstate.write_ms");
        char size[64];
        std::snprintf(size, sizeof size, "%s, %.1f B/row", Bytes(bytes).c_str(), bytes / static_cast<double>(n));
        add("state file: one row changed, until its write is on the disk", s.Med("fromstate.write_total_ms"), -1, -1,
            "");
        add("state file: its write, the delay's end to on the disk", writeMs, -1, s.Med("fromstate.write_hwm_kb"), "");
        add("  of it on the window's thread (rows gathered in steps)", s.Med("fromstate.gather_ms"), -1, -1, "");
        add("longest silence, one row changed until the state file is written", s.Med("fromstate.write_gap_ms"), -1,
            -1, "< 100 ms");
        text("state file size (rows, archive entries, head)", size, "", "");
        // A change goes to the journal as a record; the state file is made again only when the
        // journal has grown past half of it.
        const double change = s.Med("fromstate.change_bytes");
        text("journal: bytes one row's change wrote", Bytes(change), "", "");
        text("bytes written an hour, one change every 30 s", Bytes(change * 120) + "/h", "", "");
        // Changes that never pause: one journal write a delay (2 s), each of one change at least.
        text("bytes written an hour, changes without pause (a write each 2 s)", Bytes(change * 1800) + "/h", "", "");
    }
    {
        const double loaded = s.Med("memory.rss_kb");
        rows.push_back({"resident memory per catalogued file (catalog only)", n, PerFile(empty, loaded, n), "—", "—",
                        Mb(empty) + " empty, " + Mb(loaded) + " loaded", "<= 250 B"});
        const double shown = s.Med("fromstate.rss_kb"), checked = s.Med("fromstate.rss_check_kb");
        rows.push_back({"resident memory per file, from the state file, window shown", n, PerFile(empty, shown, n),
                        "—", "—", Mb(shown), "<= 250 B"});
        rows.push_back({"resident memory per file, from the state file, check ended", n, PerFile(empty, checked, n),
                        "—", "—", Mb(checked), "<= 250 B"});
    }
    if (startupOnly) return rows;

    add("Добавить папку on the tree", s.Med("add.ms"), s.Med("walk_base"), s.Med("add.rss_kb"), "<= 1.5 x");
    add("drop of the tree, not yet catalogued", s.Med("drop.new_ms"), s.Med("drop_base"), s.Med("drop.new_rss_kb"),
        "<= 1.6 x");
    add("drop of the tree, already catalogued", s.Med("drop.again_ms"), s.Med("drop_base"),
        s.Med("drop.again_rss_kb"), "<= 1.6 x");
    add("quick search keystroke, half the rows match", s.Med("ops.search_ms"), -1, s.Med("ops.search_rss_kb"),
        big ? "< 100 ms" : "< 10 ms (100k)");
    add("click in the list (totals line)", s.Med("ops.click_ms"), -1, -1, "< 50 ms");
    add("Statistics tab (1000 labels)", s.Med("ops.stat_ms"), -1, s.Med("ops.stat_rss_kb"), "< 200 ms");
    add("header click (sort by name), scattered selection", s.Med("ops.sort_ms"), -1, s.Med("ops.sort_rss_kb"),
        "< 1 s");
    add("striking out half the rows", s.Med("ops.strike_ms"), -1, s.Med("ops.strike_rss_kb"), "< 1 s");
    add("closing: catalog + archive written, the end in the journal", s.Med("ops.close_ms"), s.Med("ops.write_base_ms"),
        -1, "<= 2 x");
    add("  the same, against catalog + archive + the whole state file written once", s.Med("ops.close_ms"),
        s.Med("ops.write3_base_ms"), -1, "");
    const std::string silence = big ? "< 100 ms" : "(at 1M: < 100 ms)";
    add("longest silence, Добавить папку", s.Med("add.gap_ms"), -1, -1, silence);
    add("longest silence, drop not yet catalogued", s.Med("drop.new_gap_ms"), -1, -1, silence);
    add("longest silence, drop already catalogued", s.Med("drop.again_gap_ms"), -1, -1, silence);
    add("longest silence, header click (sort)", s.Med("ops.sort_gap_ms"), -1, -1, silence);
    add("longest silence, striking out half the rows", s.Med("ops.strike_gap_ms"), -1, -1, silence);
    add("longest silence, half the rows to the Archive list", s.Med("ops.arch_gap_ms"), -1, -1, silence);
    add("sending half the rows to the Archive list", s.Med("ops.arch_ms"), -1, -1, "");
    return rows;
}

// Pads to a width in characters (UTF-8 aware), for the plain table.
std::string Pad(const std::string& text, std::size_t width)
{
    std::size_t chars = 0;
    for (unsigned char ch : text)
        if ((ch & 0xC0) != 0x80) ++chars;
    return text + std::string(width > chars ? width - chars : 0, ' ');
}

std::size_t Width(const std::string& text)
{
    std::size_t chars = 0;
    for (unsigned char ch : text)
        if ((ch & 0xC0) != 0x80) ++chars;
    return chars;
}

void PrintTable(const std::vector<Row>& rows, bool markdown)
{
    const std::vector<std::string> head{"operation", "N", "time (median)", "baseline", "ratio", "memory (RSS)",
                                        "target"};
    std::vector<std::vector<std::string>> cells;
    for (const Row& r : rows)
        cells.push_back({r.operation, std::to_string(r.n), r.time, r.baseline, r.ratio, r.memory, r.target});
    if (markdown) {
        auto line = [](const std::vector<std::string>& c) {
            std::string s = "|";
            for (const auto& x : c) s += " " + x + " |";
            std::printf("%s\n", s.c_str());
        };
        line(head);
        std::printf("|---|--:|--:|--:|--:|--:|---|\n");
        for (const auto& c : cells) line(c);
        return;
    }
    std::vector<std::size_t> w(head.size());
    for (std::size_t i = 0; i < head.size(); ++i) w[i] = Width(head[i]);
    for (const auto& c : cells)
        for (std::size_t i = 0; i < c.size(); ++i) w[i] = std::max(w[i], Width(c[i]));
    auto line = [&](const std::vector<std::string>& c) {
        std::string s;
        for (std::size_t i = 0; i < c.size(); ++i) s += Pad(c[i], w[i]) + (i + 1 < c.size() ? "  " : "");
        std::printf("%s\n", s.c_str());
    };
    line(head);
    for (const auto& c : cells) line(c);
}

int Usage()
{
    std::fprintf(stderr, "usage: bench_polochnik [N...] [--runs R] [--markdown] [--dir BASE] [--wide] [--utf8-descriptions] [--startup-only] [--no-cold]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return RunChild(argc, argv);

    std::vector<std::size_t> sizes;
    int runs = 5;
    bool markdown = false, wide = false, utf8Descriptions = false, startupOnly = false, cold = true;
    const char* envBase = std::getenv("POLOCHNIK_BENCH_DIR");
    std::string base = envBase && *envBase ? envBase : "/tmp/polochnik-bench";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a.rfind("--runs=", 0) == 0) runs = std::atoi(a.c_str() + 7);
        else if (a == "--markdown") markdown = true;
        else if (a == "--wide") wide = true;
        else if (a == "--utf8-descriptions") utf8Descriptions = true;
        else if (a == "--startup-only") startupOnly = true;
        else if (a == "--no-cold") cold = false;
        else if (a == "--dir" && i + 1 < argc) base = argv[++i];
        else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) sizes.push_back(std::stoul(a));
        else return Usage();
    }
    if (sizes.empty()) sizes.push_back(100000);
    if (runs < 1) return Usage();
    for (std::size_t n : sizes)
        if (n < 1) return Usage();

    const std::string loadBefore = LoadAverage();
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::vector<Row> rows;
    try {
        for (std::size_t n : sizes) {
            std::vector<Row> part = Measure(base, n, runs, wide, utf8Descriptions, startupOnly, cold);
            rows.insert(rows.end(), part.begin(), part.end());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_polochnik: %s\n", e.what());
        return 1;
    }
    utsname u{};
    ::uname(&u);
    const std::string prefix = markdown ? "" : "# ";
    std::printf("%sPolochnik benchmark, %s; %s %s, %ld cores; median of %d run(s) per step\n", prefix.c_str(), date,
                u.sysname, u.release, ::sysconf(_SC_NPROCESSORS_ONLN), runs);
    std::printf("%sWarm cache: the tree is walked once before timing and every run reads it from memory; the rows "
                "\"page cache dropped\" drop it first (sync; echo 3 > /proc/sys/vm/drop_caches), the baseline's "
                "included, and the next run warms it again.\n",
                prefix.c_str());
    std::printf("%sStart-ups from the state file read the one a normal run left there; their times run from the "
                "window's making (\"from the process's start\": from the child's spawn, Qt's start included); the "
                "check's end is measured from the same moment against the same plain loop as the start-up with no "
                "state file. State file rows: one row's texts changed after the start's own write, until the "
                "write of that change is on the disk (the keeper's delay, then the write); bytes an hour of "
                "ordinary work = one change every 30 s, each followed by the journal record it wrote (120 writes); "
                "without pause = a write every 2 s (the keeper's delay) + the write's time.\n",
                prefix.c_str());
    std::printf("%sLoad average before: %s; after: %s. Baselines are plain single-threaded loops (stat, "
                "read of each description file, one write + fsync), run alternately with the program.\n",
                prefix.c_str(), loadBefore.c_str(), LoadAverage().c_str());
    if (markdown) std::printf("\n");
    PrintTable(rows, markdown);
    return 0;
}
