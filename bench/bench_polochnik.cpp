// Measures the main window's heavy operations on a large generated file tree against plain
// loops of system calls doing the least the same work needs.
//
//   bench_polochnik [N...] [--runs R] [--markdown] [--dir BASE] [--wide] [--utf8-descriptions]
//
// N: numbers of files (default 100000); R: runs per step, the median is shown (default 5);
// BASE: where the trees are kept (default /tmp/polochnik-bench, or $POLOCHNIK_BENCH_DIR).
// --wide: trees where one name in ten holds characters beyond Windows-1251.
// --utf8-descriptions: trees where half of the description files are UTF-8.
// Every program step runs the real TMainForm on Qt's offscreen platform in a fresh child process
// (this program re-run as "bench_polochnik --child STEP DIR"), so one step's memory and caches do
// not carry into the next; baseline and program runs alternate, so machine noise hits both.
// The times are medians; no step fails on a time.
#include "views/main_form.h"
#include "catalogue/list_models.h" // filesModel()->size()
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
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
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

// ---- The child: one program step on the real window ----

// Prints one result line the parent reads: "key value".
void Put(const char* key, double value) { std::printf("%s %.6f\n", key, value); }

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
    GapMeter meter;
    meter.Start();
    form->show();
    Settle();
    Put("ms", MsSince(start));
    Put("rss_kb", StatusKb("VmRSS"));
    Put("rows", static_cast<double>(form->filesModel()->size()));
    if (!gaps) return;
    Idle(500);
    Put("gap_ms", meter.Stop());
}

// "Добавить папку" on the tree, with the window's longest silence.
void ChildAddFolder(const ChildContext& c)
{
    auto* form = new TMainForm(c.Options("scratch"));
    form->show();
    Settle();
    GapMeter gaps;
    gaps.Start();
    const auto start = Clock::now();
    form->bAddFolderClick();
    Settle();
    Put("ms", MsSince(start));
    Put("gap_ms", gaps.Stop());
    Put("gap_end_ms", gaps.EndOfLongest());
    Put("rss_kb", StatusKb("VmRSS"));
    Put("rows", static_cast<double>(form->filesModel()->size()));
}

// A drop of the tree on an empty list, then the same drop again (every row a duplicate).
void ChildDrop(const ChildContext& c)
{
    auto* form = new TMainForm(c.Options("scratch"));
    form->show();
    Settle();
    const QStringList paths{QString::fromStdString(c.tree)};
    GapMeter gaps;
    gaps.Start();
    auto start = Clock::now();
    form->catalogue().WMDropFiles(paths);
    Settle();
    Put("new_ms", MsSince(start));
    Put("new_gap_ms", gaps.Stop());
    Put("new_gap_end_ms", gaps.EndOfLongest());
    Put("new_rows", static_cast<double>(form->filesModel()->size()));
    Put("new_rss_kb", StatusKb("VmRSS"));
    gaps.Start();
    start = Clock::now();
    form->catalogue().WMDropFiles(paths);
    Settle();
    Put("again_ms", MsSince(start));
    Put("again_gap_ms", gaps.Stop());
    Put("again_gap_end_ms", gaps.EndOfLongest());
    Put("again_rows", static_cast<double>(form->filesModel()->size()));
    Put("again_rss_kb", StatusKb("VmRSS"));
}

// The steps on a loaded catalogue, in one process: closing first (it writes back what was
// loaded), then the steps that change the list.
void ChildOps(const ChildContext& c)
{
    auto* form = new TMainForm(c.Options("prog"));
    form->show();
    Settle();
    const std::size_t rows = form->filesModel()->size();
    Put("rows", static_cast<double>(rows));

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
    GapMeter gaps;
    gaps.Start();
    start = Clock::now();
    form->lvFilesColumnClick(0);
    Settle();
    Put("sort_ms", MsSince(start));
    Put("sort_gap_ms", gaps.Stop());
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
    Put("strike_gap_ms", gaps.Stop());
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
    Put("arch_gap_ms", gaps.Stop());
    Put("arch_moved", static_cast<double>(form->archiveModel()->size() - archivedBefore));
}

int RunChild(int argc, char* argv[])
{
    if (argc < 4) return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ChildContext c;
    c.dir = argv[3];
    c.tree = c.dir + "/tree";
    const std::string step = argv[2];
    if (step == "empty") ChildEmpty(c);
    else if (step == "startup") ChildStartup(c, "prog", true);
    else if (step == "memory") ChildStartup(c, "memory", false);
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
    const std::string command = "'" + SelfPath() + "' --child " + step + " '" + dir + "'";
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

// Puts fresh copies of the generated files where a child's program looks for them.
void PlaceProgramFiles(const BenchTree& t, const std::string& folder, bool withArchive)
{
    const fs::path dir = fs::path(t.dir) / folder;
    fs::create_directories(dir);
    fs::copy_file(t.catalogFile, dir / "polochnik.ini", fs::copy_options::overwrite_existing);
    if (withArchive) fs::copy_file(t.archiveFile, dir / "polochnik.arc", fs::copy_options::overwrite_existing);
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

std::vector<Row> Measure(const std::string& base, std::size_t n, int runs, bool wide, bool utf8Descriptions,
                         bool startupOnly)
{
    const auto made = Clock::now();
    const BenchTree t = MakeBenchTree(base, n, wide, utf8Descriptions);
    std::fprintf(stderr, "[N=%zu] tree %s in %.1f s: %s\n", n, t.reused ? "reused" : "made", MsSince(made) / 1000,
                 t.dir.c_str());
    PlaceProgramFiles(t, "memory", false);
    fs::create_directories(fs::path(t.dir) / "empty");

    // Warm the cache: every step reads the same tree.
    const BaselineCount warm = WalkBaseline(t.tree);
    ReadCatalogBaseline(t.catalogFile, t.archiveFile);
    std::fprintf(stderr, "[N=%zu] warm-up walk: %zu files, %zu description files\n", n, warm.files, warm.descriptions);

    Series s;
    for (int run = 0; run < runs; ++run) {
        Progress("empty program", n, run);
        s.Add("empty.", RunChildStep("empty", t.dir));

        Progress("start-up", n, run);
        auto start = Clock::now();
        ReadCatalogBaseline(t.catalogFile, t.archiveFile);
        s.Add("startup_base", MsSince(start));
        PlaceProgramFiles(t, "prog", true);
        s.Add("startup.", RunChildStep("startup", t.dir));
        s.Add("memory.", RunChildStep("memory", t.dir));
        if (startupOnly) continue;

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

    // Checks that the steps did what they claim, so a time is never of a step that did nothing.
    auto expect = [&](const char* key, double want) {
        const double got = s.Med(key);
        if (got != want) std::fprintf(stderr, "[N=%zu] check failed: %s = %.0f, expected %.0f\n", n, key, got, want);
    };
    expect("startup.rows", n);
    if (startupOnly) {
        std::vector<Row> rows;
        rows.push_back({"start-up: catalog + archive loaded, window shown", n, Ms(s.Med("startup.ms")),
                        Ms(s.Med("startup_base")), Ratio(s.Med("startup.ms"), s.Med("startup_base")),
                        Mb(s.Med("startup.rss_kb")), "<= 1.0 x"});
        return rows;
    }
    expect("add.rows", n);
    expect("drop.new_rows", n);
    expect("drop.again_rows", n);
    expect("ops.search_selected", (n + 1) / 2);
    expect("ops.sort_selected", (n + 1) / 2);
    expect("ops.strike_rows", n / 2);
    expect("ops.written_equal", 1);
    expect("ops.arch_moved", static_cast<double>((n / 2 + 1) / 2));
    // The labels in use, and one row for the files without a label.
    expect("ops.stat_labels", static_cast<double>(std::min<std::size_t>((n + 1) / 2, kLabelCount) + (n > 1 ? 1 : 0)));

    const bool big = n >= 1000000;
    std::vector<Row> rows;
    auto add = [&](std::string op, double ms, double base, double kb, std::string target) {
        rows.push_back({std::move(op), n, Ms(ms), base >= 0 ? Ms(base) : "—", base >= 0 ? Ratio(ms, base) : "—",
                        Mb(kb), std::move(target)});
    };
    add("start-up: catalog + archive loaded, window shown", s.Med("startup.ms"), s.Med("startup_base"),
        s.Med("startup.rss_kb"), "<= 1.0 x");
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
    add("closing: catalog + archive written", s.Med("ops.close_ms"), s.Med("ops.write_base_ms"), -1, "<= 2 x");
    {
        const double empty = s.Med("empty.rss_kb"), loaded = s.Med("memory.rss_kb");
        char perFile[32];
        std::snprintf(perFile, sizeof perFile, "%.0f B/file", (loaded - empty) * 1024 / static_cast<double>(n));
        rows.push_back({"resident memory per catalogued file (catalog only)", n, perFile, "—", "—",
                        Mb(empty) + " empty, " + Mb(loaded) + " loaded", "<= 250 B"});
    }
    const std::string silence = big ? "< 100 ms" : "(at 1M: < 100 ms)";
    add("longest silence, Добавить папку", s.Med("add.gap_ms"), -1, -1, silence);
    add("longest silence, drop not yet catalogued", s.Med("drop.new_gap_ms"), -1, -1, silence);
    add("longest silence, drop already catalogued", s.Med("drop.again_gap_ms"), -1, -1, silence);
    add("longest silence, start-up after the window shows", s.Med("startup.gap_ms"), -1, -1, silence);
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
    std::fprintf(stderr, "usage: bench_polochnik [N...] [--runs R] [--markdown] [--dir BASE] [--wide] [--utf8-descriptions] [--startup-only]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return RunChild(argc, argv);

    std::vector<std::size_t> sizes;
    int runs = 5;
    bool markdown = false, wide = false, utf8Descriptions = false, startupOnly = false;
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
            std::vector<Row> part = Measure(base, n, runs, wide, utf8Descriptions, startupOnly);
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
    std::printf("%sWarm cache: the tree is walked once before timing and every run reads it from memory.\n",
                prefix.c_str());
    std::printf("%sLoad average before: %s; after: %s. Baselines are plain single-threaded loops (stat, "
                "read of each description file, one write + fsync), run alternately with the program.\n",
                prefix.c_str(), loadBefore.c_str(), LoadAverage().c_str());
    if (markdown) std::printf("\n");
    PrintTable(rows, markdown);
    return 0;
}
