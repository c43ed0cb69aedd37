// An archive file of any bytes: whole groups of four lines become entries, and the entries
// written back read as the same entries. Every line is written back as it was, but for a name,
// description or label line that was marked (it may need no mark) or that would not read back as
// its text without one (UTF-8 without the mark, as earlier versions wrote it): that one goes out
// marked.
#include "catalog/codec.h"
#include "catalog/line_file.h"
#include "catalog/store_files.h"
#include "fuzz_file.h"

#include <cstdlib>

namespace {

bool Same(const catalog::ArchiveEntry& a, const catalog::ArchiveEntry& b)
{
    return a.name == b.name && a.sizeText == b.sizeText && a.description == b.description && a.label == b.label;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto lines = catalog::LoadFromFile(fuzz::WriteInput(data, size, "polochnik.arc"));
    const auto entries = catalog::ArchiveEntriesFromLines(lines);
    if (entries.size() != lines.size() / 4) abort();
    const auto written = catalog::ArchiveFileLines(entries);
    for (std::size_t k = 0; k < written.size(); ++k) {
        // Names, descriptions and labels all follow the per-line rule; a size text is never marked.
        const bool marked = k % 4 != 1 && (written[k].starts_with(catalog::kUtf8Mark) || lines[k].starts_with(catalog::kUtf8Mark));
        if (written[k] != lines[k] && !marked) abort();
    }
    const auto again = catalog::ArchiveEntriesFromLines(catalog::SplitLines(catalog::JoinLines(written)));
    if (again.size() != entries.size()) abort();
    for (std::size_t i = 0; i < again.size(); ++i)
        if (!Same(again[i], entries[i])) abort();
    if (catalog::ArchiveFileLines(again) != written) abort();
    return 0;
}
