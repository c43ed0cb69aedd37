// Measures "В архив..." through the real main window against plain loops of system calls doing
// the same copies and renames, and the window's longest silence meanwhile.
//
//   bench_sending [--runs R] [--dir BASE] [--small K] [--big-mb M] [--gone N] [--only TEXT]
//
// K files of 10 KB (default 10000) and 5 files of M MB (default 200) are copied and moved on one
// disk and copied to another (a tmpfs at /dev/shm); then N catalogued files (default 1000000)
// whose folder is gone (a disk that is not plugged in) are sent, once to the end and once
// cancelled. BASE (default /tmp/polochnik-bench-send) keeps the files for later runs. Program and
// loop runs alternate, so machine noise hits both; the figures are medians. No step fails on a time.
// A count of 0 leaves its steps out; --only keeps the steps whose name holds TEXT ("small move").
#include "views/list_view.h"
#include "views/main_form.h"
#include "bench/bench_tree.h"
#include "bench/gap_meter.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}


void WriteFile(const std::string& path, std::size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 131 + 7);
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, piece.size());
        out.write(piece.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

void FreshFolder(const std::string& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

int FsyncPath(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -1;
    const int r = ::fsync(fd);
    ::close(fd);
    return r;
}

// The least a safe copy does: the content into a new file, its bits and times, flushed, then
// renamed into its name; the folder flushed once at the end.
void CopyLoop(const std::vector<std::string>& paths, const std::string& to)
{
    for (const std::string& path : paths) {
        const int in = ::open(path.c_str(), O_RDONLY);
        struct stat st {};
        ::fstat(in, &st);
        const std::string temp = to + "/.part-" + NameOf(path);
        const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // The kernel's copy where it can (one disk), reads and writes where it cannot (another).
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
        while (n > 0) n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
        if (n < 0) {
            static std::vector<char> buffer(1 << 20);
            while ((n = ::read(in, buffer.data(), buffer.size())) > 0) ::write(out, buffer.data(), static_cast<std::size_t>(n));
        }
        ::fchmod(out, st.st_mode & 0777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        ::fsync(out);
        ::close(out);
        ::close(in);
        ::rename(temp.c_str(), (to + "/" + NameOf(path)).c_str());
    }
    FsyncPath(to);
}

// The least a safe move on one disk does: a second name, renamed into place; the folder flushed;
// then the old names go.
void MoveLoop(const std::vector<std::string>& paths, const std::string& to)
{
    for (const std::string& path : paths) {
        const std::string temp = to + "/.part-" + NameOf(path);
        ::link(path.c_str(), temp.c_str());
        ::rename(temp.c_str(), (to + "/" + NameOf(path)).c_str());
    }
    FsyncPath(to);
    for (const std::string& path : paths) ::unlink(path.c_str());
}

void MoveBack(const std::vector<std::string>& paths, const std::string& from)
{
    for (const std::string& path : paths) ::rename((from + "/" + NameOf(path)).c_str(), path.c_str());
}

struct Window {
    std::string programFolder;
    std::string destination;
    int progressDelayMs = 1000;
    std::size_t errorChars = 0;

    std::unique_ptr<TMainForm> Open(const std::vector<std::string>& paths)
    {
        FreshFolder(programFolder);
        {
            std::ofstream catalog(programFolder + "/polochnik.ini", std::ios::binary);
            for (const std::string& p : paths) catalog << p << "\r\n";
        }
        TMainForm::Options o;
        o.programPath = QString::fromStdString(programFolder + "/polochnik");
        o.decimalSeparator = ',';
        o.progressDelayMs = progressDelayMs;
        o.showError = [this](const QString& text) { errorChars += static_cast<std::size_t>(text.size()); };
        o.tellGoneFiles = [this](const QString& text) {
            errorChars += static_cast<std::size_t>(text.size());
            return true;
        };
        o.pickFiles = [](QWidget*) { return QStringList(); };
        const QString folder = QString::fromStdString(destination);
        o.pickFolder = [folder](QWidget*) { return folder; };
        auto form = std::make_unique<TMainForm>(o);
        form->show();
        QCoreApplication::processEvents();
        return form;
    }

    // Sends every row; gives the time and the longest silence. cancelAfterMs > 0 clicks
    // "Отмена" that long after the start, and gives the time from the click to the end instead.
    std::pair<double, double> Send(TMainForm& form, bool move, int cancelAfterMs = 0)
    {
        form.filesView()->SetSelectedFlags(std::vector<char>(form.filesView()->SelectedFlags().size(), 1));
        auto* toArch = form.findChild<QDialog*>(QStringLiteral("fToArch"));
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (!toArch || !toArch->isVisible()) return;
            answer.stop();
            toArch->findChild<QRadioButton*>(move ? QStringLiteral("rbMove") : QStringLiteral("rbCopy"))->setChecked(true);
            toArch->findChild<QCheckBox*>(QStringLiteral("cbToArch"))->setChecked(false);
            toArch->accept();
        });
        answer.start(0);
        Clock::time_point clicked{};
        QTimer cancel;
        cancel.setSingleShot(true);
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            auto* progress = form.findChild<QProgressDialog*>();
            if (!progress) return;
            clicked = Clock::now();
            if (auto* button = progress->findChild<QPushButton*>()) button->click();
        });
        GapMeter gaps;
        gaps.Start();
        if (cancelAfterMs > 0) cancel.start(cancelAfterMs);
        const auto start = Clock::now();
        form.bArchClick();
        const double ms = cancelAfterMs > 0 && clicked != Clock::time_point{} ? MsSince(clicked) : MsSince(start);
        return {ms, gaps.Stop()};
    }
};

struct Table {
    std::vector<std::vector<std::string>> rows;
    void Add(std::vector<std::string> row) { rows.push_back(std::move(row)); }
    void Print() const
    {
        std::printf("| step | program | plain loop | ratio | longest silence |\n|---|--:|--:|--:|--:|\n");
        for (const auto& r : rows) std::printf("| %s | %s | %s | %s | %s |\n", r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str(), r[4].c_str());
    }
};

std::string Fixed(double v, const char* unit, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%s", decimals, v, unit);
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    int runs = 3;
    std::string base = "/tmp/polochnik-bench-send";
    std::size_t small = 10000, bigMb = 200, gone = 1000000;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--runs") runs = std::atoi(argv[i + 1]);
        else if (key == "--dir") base = argv[i + 1];
        else if (key == "--small") small = std::strtoull(argv[i + 1], nullptr, 10);
        else if (key == "--big-mb") bigMb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (key == "--gone") gone = std::strtoull(argv[i + 1], nullptr, 10);
        else if (key == "--only") only = argv[i + 1];
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Table table;

    // The files: made once, kept.
    std::map<std::string, std::vector<std::string>> sets;
    const std::string smallDir = base + "/small", bigDir = base + "/big-" + std::to_string(bigMb);
    fs::create_directories(smallDir);
    fs::create_directories(bigDir);
    for (std::size_t i = 0; i < small; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%06zu.dat", i);
        sets["small"].push_back(smallDir + name);
        if (!fs::exists(sets["small"].back())) WriteFile(sets["small"].back(), 10 * 1024);
    }
    for (int i = 0; i < (bigMb ? 5 : 0); ++i) {
        sets["big"].push_back(bigDir + "/big" + std::to_string(i) + ".dat");
        std::error_code ec;
        if (fs::file_size(sets["big"].back(), ec) != bigMb << 20) WriteFile(sets["big"].back(), bigMb << 20);
    }
    const std::string otherDisk = "/dev/shm/polochnik-bench-send";

    struct Case {
        const char* name;
        const char* set;
        bool move;
        std::string to;
    };
    const std::vector<Case> cases = {
        {"copy, one disk", "small", false, base + "/dst"},
        {"move, one disk", "small", true, base + "/dst"},
        {"copy, to a tmpfs", "small", false, otherDisk},
        {"copy, one disk", "big", false, base + "/dst"},
        {"move, one disk", "big", true, base + "/dst"},
        {"copy, to a tmpfs", "big", false, otherDisk},
    };
    for (const Case& c : cases) {
        const std::vector<std::string>& paths = sets[c.set];
        if (paths.empty()) continue; // --small 0 or --big-mb 0
        if ((std::string(c.set) + " " + c.name).find(only) == std::string::npos) continue;
        std::vector<double> program, loop, gaps;
        for (int run = 0; run < runs; ++run) {
            std::fprintf(stderr, "%s %s, run %d\n", c.set, c.name, run + 1);
            FreshFolder(c.to);
            Window w{base + "/prog", c.to};
            auto form = w.Open(paths);
            const auto [ms, gap] = w.Send(*form, c.move);
            form.reset();
            program.push_back(ms);
            gaps.push_back(gap);
            if (c.move) MoveBack(paths, c.to);
            FreshFolder(c.to);
            const auto start = Clock::now();
            if (c.move) MoveLoop(paths, c.to);
            else CopyLoop(paths, c.to);
            loop.push_back(MsSince(start));
            if (c.move) MoveBack(paths, c.to);
            if (w.errorChars) std::fprintf(stderr, "  the program said something: %zu characters\n", w.errorChars);
        }
        fs::remove_all(c.to);
        const std::string label = std::string(c.set == std::string("small") ? std::to_string(small) + " x 10 KB, "
                                                                            : "5 x " + std::to_string(bigMb) + " MB, ") +
                                  c.name;
        table.Add({label, Fixed(Median(program), " ms"), Fixed(Median(loop), " ms"),
                   Fixed(Median(program) / std::max(Median(loop), 0.001), " x", 2), Fixed(Median(gaps), " ms")});
    }

    if (gone > 0 && std::string("gone").find(only) != std::string::npos) {
        // Catalogued files on a disk that is then unplugged: the folder of the tree goes away.
        const BenchTree t = MakeBenchTree("/tmp/polochnik-bench", gone);
        std::vector<std::string> paths;
        {
            std::ifstream in(t.catalogFile, std::ios::binary);
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) paths.push_back(line);
            }
        }
        const std::string away = t.tree + ".away";
        std::vector<double> program, loop, gaps, cancelled, cancelGaps;
        for (int run = 0; run < runs; ++run) {
            std::fprintf(stderr, "%zu gone files, run %d\n", paths.size(), run + 1);
            for (const int cancelAfter : {0, 300}) {
                Window w{base + "/prog-gone", base + "/dst", cancelAfter ? 0 : 1000};
                FreshFolder(w.destination);
                auto form = w.Open(paths);
                fs::rename(t.tree, away);
                const auto [ms, gap] = w.Send(*form, true, cancelAfter);
                fs::rename(away, t.tree);
                (cancelAfter ? cancelled : program).push_back(ms);
                (cancelAfter ? cancelGaps : gaps).push_back(gap);
                form.reset();
            }
            fs::rename(t.tree, away);
            const auto start = Clock::now();
            struct stat st {};
            for (const std::string& p : paths) {
                ::stat(p.c_str(), &st);
                ::stat((p + ".txt").c_str(), &st);
            }
            loop.push_back(MsSince(start));
            fs::rename(away, t.tree);
        }
        table.Add({std::to_string(paths.size()) + " gone files, moved", Fixed(Median(program), " ms"),
                   Fixed(Median(loop), " ms"), Fixed(Median(program) / std::max(Median(loop), 0.001), " x", 2),
                   Fixed(Median(gaps), " ms")});
        table.Add({std::to_string(paths.size()) + " gone files, Отмена: click to end", Fixed(Median(cancelled), " ms"),
                   "", "", Fixed(Median(cancelGaps), " ms")});
    }
    table.Print();
    return 0;
}
