// Measures what a screen reader costs the Files list: a quick-search keystroke and Ctrl+A on the
// generated tree, with Qt's accessibility off and on (the AT-SPI bridge live on the accessibility
// bus, a reader holding the cells of the rows on screen), and a reader's questions about the
// selection afterwards.
//
//   bench/accessibility.sh [N] [--runs R] [--dir BASE]
//
// It must run inside a display and a D-Bus session with the accessibility bus, which the script
// starts. Every step runs in a fresh child process; the two sides alternate, so machine noise
// hits both. The times are medians; nothing fails on a time.
#include "catalogue/list_models.h"
#include "views/list_view.h"
#include "views/main_form.h"
#include "bench/bench_tree.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void Put(const char* key, double value) { std::printf("%s %.6f\n", key, value); }

void Settle() { QCoreApplication::processEvents(); }

// Rows a reader reads as the user moves over the visible part of the list.
constexpr int kHeldRows = 40;

int RunChild(const std::string& mode, const std::string& dir)
{
    const bool on = mode == "on";
    qputenv("QT_QPA_PLATFORM", on ? "xcb" : "offscreen");
    if (on) qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    int argc = 1;
    char name[] = "bench_accessibility";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    TMainForm::Options o;
    o.programPath = QString::fromStdString(dir + "/a11y/polochnik");
    o.decimalSeparator = ',';
    o.showError = [](const QString& text) { std::fprintf(stderr, "error box: %s\n", qPrintable(text)); };
    o.tellGoneFiles = [](const QString& text) {
        std::fprintf(stderr, "gone files: %s\n", qPrintable(text));
        return true;
    };
    auto* form = new TMainForm(o);
    form->show();
    Settle();
    if (on) {
        const auto start = Clock::now();
        while (!QAccessible::isActive() && MsSince(start) < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    Put("active", QAccessible::isActive() ? 1 : 0);
    ListView* view = form->filesView();
    const int rows = view->model()->rowCount();
    Put("rows", rows);

    QAccessibleTableInterface* table = nullptr;
    if (on) {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
        table = list ? list->tableInterface() : nullptr;
        for (int r = 0; table && r < std::min(kHeldRows, rows); ++r)
            for (int c = 0; c < table->columnCount(); ++c) {
                QAccessibleInterface* cell = table->cellAt(r, c);
                (void)cell->text(QAccessible::Name);
                (void)cell->state();
            }
    }

    // One quick-search keystroke that leaves every other row selected, the repaint included.
    auto* edit = form->findChild<QLineEdit*>(QStringLiteral("edQuickSearch"));
    for (const char* box : {"cbQSFileName", "cbQSPath", "cbQSDesc"})
        if (auto* b = form->findChild<QCheckBox*>(QString::fromLatin1(box))) b->setChecked(true);
    const QString query = QString::fromUtf8(kHalfQueryUtf8);
    edit->setText(query.left(query.size() - 1));
    Settle();
    auto start = Clock::now();
    edit->setText(query);
    Settle();
    Put("search_ms", MsSince(start));

    // Ctrl+A in the list.
    start = Clock::now();
    view->selectAll();
    Settle();
    Put("selectall_ms", MsSince(start));
    Put("selected", static_cast<double>(form->filesModel()->SelectedCount()));

    if (table) {
        // What a reader asks after it: how many rows are selected, which ones, and the held rows.
        start = Clock::now();
        const int count = table->selectedRowCount();
        Put("reader_count_ms", MsSince(start));
        Put("reader_count", count);
        start = Clock::now();
        const QList<int> selected = table->selectedRows();
        Put("reader_rows_ms", MsSince(start));
        Put("reader_rows", static_cast<double>(selected.size()));
    }
    std::fflush(stdout);
    std::_Exit(0);
}

using Results = std::map<std::string, double>;

Results RunChildStep(const std::string& mode, const std::string& dir)
{
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string command = "'" + self.string() + "' --child " + mode + " '" + dir + "'";
    Results r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char key[64];
    double value = 0;
    while (std::fscanf(pipe, "%63s %lf", key, &value) == 2) r[key] = value;
    if (const int status = ::pclose(pipe); status != 0) std::fprintf(stderr, "child %s ended with status %d\n", mode.c_str(), status);
    return r;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc >= 4 && std::string(argv[1]) == "--child") return RunChild(argv[2], argv[3]);
    std::size_t n = 100000;
    int runs = 5;
    std::string base = std::getenv("POLOCHNIK_BENCH_DIR") ? std::getenv("POLOCHNIK_BENCH_DIR") : "/tmp/polochnik-bench";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--dir" && i + 1 < argc) base = argv[++i];
        else n = static_cast<std::size_t>(std::atoll(a.c_str()));
    }
    const BenchTree tree = MakeBenchTree(base, n);
    const fs::path folder = fs::path(tree.dir) / "a11y";
    fs::create_directories(folder);

    std::map<std::string, std::vector<double>> values;
    for (int run = 0; run < runs; ++run)
        for (const char* mode : {"off", "on"}) {
            fs::copy_file(tree.catalogFile, folder / "polochnik.ini", fs::copy_options::overwrite_existing);
            fs::remove(folder / "polochnik.arc");
            for (const auto& [k, v] : RunChildStep(mode, tree.dir)) values[std::string(mode) + "." + k].push_back(v);
        }
    auto med = [&](const std::string& key) { return Median(values[key]); };
    std::printf("Files list with a screen reader, %zu files, medians of %d runs; accessibility on: %s\n", n, runs,
                med("on.active") == 1 ? "yes (AT-SPI bridge live)" : "NO: the accessibility bus was not up");
    std::printf("| operation | accessibility off | on | target |\n|---|---|---|---|\n");
    std::printf("| quick search keystroke, half the rows match | %.1f ms | %.1f ms | < 100 ms |\n", med("off.search_ms"),
                med("on.search_ms"));
    std::printf("| Ctrl+A | %.1f ms | %.1f ms | < 100 ms |\n", med("off.selectall_ms"), med("on.selectall_ms"));
    std::printf("| reader asks how many rows are selected | — | %.2f ms | |\n", med("on.reader_count_ms"));
    std::printf("| reader asks which rows are selected (%.0f) | — | %.1f ms | |\n", med("on.reader_rows"),
                med("on.reader_rows_ms"));
    char host[256] = "?";
    ::gethostname(host, sizeof host - 1);
    std::printf("(rows loaded: %.0f; selected after Ctrl+A: %.0f; host %s, %ld cores)\n", med("on.rows"),
                med("on.selected"), host, ::sysconf(_SC_NPROCESSORS_ONLN));
    return 0;
}
