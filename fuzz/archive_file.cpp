// An archive file of any bytes: whole groups of four lines become entries, and the entries
// written back read as the same entries.
#include "catalog/line_file.h"
#include "catalog/store_files.h"
#include "fuzz_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto lines = catalog::LoadFromFile(fuzz::WriteInput(data, size, "polochnik.arc"));
    const auto entries = catalog::ArchiveEntriesFromLines(lines);
    if (entries.size() != lines.size() / 4) abort();
    const auto written = catalog::ArchiveFileLines(entries);
    if (written != std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(entries.size() * 4)))
        abort();
    const auto again = catalog::ArchiveEntriesFromLines(catalog::SplitLines(catalog::JoinLines(written)));
    if (catalog::ArchiveFileLines(again) != written) abort();
    return 0;
}
