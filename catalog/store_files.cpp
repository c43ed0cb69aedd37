/*
 * Converts archive entries to the lines or bytes of their file and back, lists the readings of a
 * catalog line, and tests and splits paths. Both writers put out name, size, description and label
 * in that order, which the reader takes back by position, so a change of order must be made in all
 * three. Nothing here keeps state between calls.
 */
#include "catalog/store_files.h"

#include "catalog/codec.h"

namespace catalog {
namespace {

// A line by the per-line rule: as its bytes, or marked and in UTF-8.
void AppendStored(std::string& out, std::string_view text)
{
    if (NeedsMark(text)) {
        out += kUtf8Mark;
        out += TextToUtf8(text);
    } else {
        out += text;
    }
    out += "\r\n";
}

// The mark is tried first, then unmarked UTF-8; a line that gives neither reading is returned byte
// for byte.
std::string ReadStored(const std::string& line)
{
    auto text = MarkedReading(line);
    if (!text) text = Utf8Reading(line);
    return text ? std::move(*text) : line;
}

} // namespace

std::vector<std::string> ArchiveFileLines(const std::vector<ArchiveEntry>& entries)
{
    std::vector<std::string> lines;
    lines.reserve(entries.size() * 4);
    for (const auto& e : entries) {
        lines.push_back(StoredLine(e.name));
        lines.push_back(e.sizeText);
        lines.push_back(StoredLine(e.description));
        lines.push_back(StoredLine(e.label));
    }
    return lines;
}

std::string ArchiveFileBytes(const std::deque<ArchiveEntry>& entries)
{
    // A line in UTF-8 takes its mark and at most three bytes a character: room for that, so the
    // buffer is never moved as it grows.
    std::size_t size = 0;
    // The 8 is four line ends of two bytes each; the size text is counted once, as it is written
    // without conversion.
    for (const auto& e : entries)
        size += 3 * kUtf8Mark.size() + 3 * (e.name.size() + e.description.size() + e.label.size()) + e.sizeText.size() + 8;
    std::string out;
    out.reserve(size);
    for (const auto& e : entries) {
        AppendStored(out, e.name);
        out += e.sizeText;
        out += "\r\n";
        AppendStored(out, e.description);
        AppendStored(out, e.label);
    }
    return out;
}

std::vector<ArchiveEntry> ArchiveEntriesFromLines(const std::vector<std::string>& lines)
{
    std::vector<ArchiveEntry> entries;
    entries.reserve(lines.size() / 4);
    // Adding to k, not subtracting from size(), keeps a list under four lines from wrapping below
    // zero. Nine lines give groups at 0 and 4; at 8 the test 12 <= 9 ends the loop.
    for (std::size_t k = 0; k + 4 <= lines.size(); k += 4) {
        entries.push_back({ReadStored(lines[k]), lines[k + 1], ReadStored(lines[k + 2]), ReadStored(lines[k + 3])});
    }
    return entries;
}

// Never empty, so callers may take front() or back(); loading takes a single reading as certain.
std::vector<std::string> CatalogLineReadings(const std::string& line)
{
    if (auto marked = MarkedReading(line)) return {std::move(*marked)};
    std::vector<std::string> readings{line};
    if (auto utf8 = Utf8Reading(line)) readings.push_back(std::move(*utf8));
    return readings;
}

bool IsTextFilePath(std::string_view path)
{
    const std::string_view tail = path.size() > 4 ? path.substr(path.size() - 4) : path;
    return LowerCp1251(tail) == ".txt";
}

bool HasLineBreak(std::string_view path)
{
    return path.find_first_of("\r\n") != std::string_view::npos;
}

std::string_view NameOfPath(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The result points into the caller's text and must not outlive it. "a/b.mp3" gives "a/"; a path
// without a slash gives an empty folder.
std::string_view FolderOfPath(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

} // namespace catalog
