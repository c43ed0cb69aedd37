// The state file at a million rows: how long writing and reading it take, and its bytes per row.
// Rows as a catalogue holds them: a 60-byte path, an 8-byte label, a 40-byte description.
#include "catalog/state_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    catalog::SessionState state;
    state.files.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::string path = "/home/user/\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB/folder" + std::to_string(i % 1000) + "/file";
        path += std::to_string(i);
        path.resize(56, 'x');
        path += ".doc";
        std::string description = "\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5 " + std::to_string(i);
        description.resize(40, 'd');
        state.files.push_back({std::move(path), std::int64_t(1000 + i), -1, false, "\xCC\xE5\xF2\xEA\xE0 " + std::to_string(i % 100),
                               std::move(description)});
        state.files.back().label.resize(8, 'l');
    }
    for (std::size_t i = 0; i < n / 100; ++i)
        state.archive.push_back({"archived" + std::to_string(i) + ".doc", "1,21 \xCA\xE1", "d", "l"});
    state.window = {true, 10, 20, 1200, 800, false, {300, 80, 120, 100, 400}, {300, 80, 120, 400}};

    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    double write = 1e300, stream = 1e300, read = 1e300;
    std::string bytes;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        bytes = catalog::StateFileBytes(state);
        write = std::min(write, ms(Clock::now() - t0));
    }
    // As a writer thread would send them to the file: a piece at a time, never the whole file.
    for (int run = 0; run < 3; ++run) {
        std::size_t total = 0;
        const auto t0 = Clock::now();
        catalog::StreamStateFileBytes(state, [&](std::string_view piece) { total += piece.size(); });
        stream = std::min(stream, ms(Clock::now() - t0));
        if (total != bytes.size()) return 3;
    }
    for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        const catalog::SessionState back = catalog::ParseStateFile(bytes, "bench.state");
        read = std::min(read, ms(Clock::now() - t0));
        if (back.files.size() != n) return 1;
    }
    // The floor for reading: the same rows and strings made by a plain copy.
    double copy = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = Clock::now();
        const std::vector<catalog::StateRow> rows = state.files;
        copy = std::min(copy, ms(Clock::now() - t0));
        if (rows.size() != n) return 4;
    }
    if (!(catalog::ParseStateFile(bytes, "bench.state") == state)) return 2;
    catalog::SessionState rowsOnly;
    rowsOnly.files.assign(state.files.begin(), state.files.begin() + 1);
    const std::size_t oneRow = catalog::StateFileBytes(rowsOnly).size() - catalog::StateFileBytes({}).size();
    std::printf("state file, %zu rows and %zu archive entries: %zu bytes (%.1f per row all told)\n", n,
                state.archive.size(), bytes.size(), double(bytes.size()) / double(n));
    std::printf("a typical row (path 60, label 8, description 40 bytes): %zu bytes\n", oneRow);
    std::printf("written in %.1f ms into one string, %.1f ms in pieces; read in %.1f ms (best of 3)\n", write,
                stream, read);
    std::printf("a plain copy of the rows, the same allocations: %.1f ms\n", copy);
    return 0;
}
