// Any list of lines without CR, LF and NUL (the lines a line file can hold): decoding the
// encoding gives the lines back, and a description file written with a label and those lines
// (Windows-1251, or UTF-8 with the mark where those bytes would read as another text) reads back
// as the same label and lines. The input is cut into the label and the lines at
// every LF; CR and NUL are dropped.
//
// The same lines as names, by the catalog and archive files' per-line rule: every text, taken
// as Windows-1251 or (where the line is valid UTF-8) as that text, is written so that it reads
// back as itself, in the catalog and the archive file alike; a Windows-1251 text that needs no
// mark is written byte for byte; name order is the order of the characters' keys (the byte for
// the page's characters, 256 + code point for others).
#include "catalog/codec.h"
#include "catalog/description.h"
#include "catalog/file_io.h"
#include "catalog/line_file.h"
#include "catalog/store_files.h"
#include "catalog/text_order.h"
#include "fuzz_file.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::vector<std::uint32_t> Keys(const std::string& text)
{
    std::vector<std::uint32_t> keys;
    for (std::size_t i = 0; i < text.size();) {
        const catalog::TextChar ch = catalog::CharAt(text, i);
        keys.push_back(ch.length == 1 ? static_cast<unsigned char>(text[i]) : 256 + ch.code);
        i += ch.length;
    }
    return keys;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

void CheckNames(const std::vector<std::string>& raw)
{
    std::vector<std::string> names;
    for (const std::string& line : raw) {
        // As Windows-1251: its own catalogue text, stored byte for byte unless its bytes would
        // read back as another text, and read back as itself.
        const std::string stored = catalog::StoredLine(line);
        if (!catalog::NeedsMark(line) && stored != line) abort();
        const auto readings = catalog::CatalogLineReadings(catalog::SplitLines(stored + "\r\n").at(0));
        if (readings.front() != line || (catalog::NeedsMark(line) && readings.size() != 1)) abort();
        names.push_back(line);
        // As UTF-8, when it is: stored and read back as that text.
        if (auto text = catalog::Utf8ToText(line)) {
            if (catalog::TextToUtf8(*text) != line) abort();
            if (catalog::Utf16ToText(catalog::TextToUtf16(*text)) != *text) abort();
            const std::string storedText = catalog::StoredLine(*text);
            const auto readings = catalog::CatalogLineReadings(catalog::SplitLines(storedText + "\r\n").at(0));
            if (readings.front() != *text) abort();
            if (catalog::NeedsMark(*text) && readings.size() != 1) abort();
            names.push_back(*text);
        }
    }
    std::vector<catalog::ArchiveEntry> entries;
    for (const std::string& name : names) entries.push_back({name, "0,00", "", ""});
    const auto back = catalog::ArchiveEntriesFromLines(catalog::SplitLines(catalog::JoinLines(catalog::ArchiveFileLines(entries))));
    if (back.size() != entries.size()) abort();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (back[i].name != names[i]) abort();
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::vector<std::uint32_t> a = Keys(names[i]), b = Keys(names[i + 1]);
        const int expected = a < b ? -1 : a > b ? 1 : 0;
        if (Sign(catalog::CompareNames(names[i], names[i + 1])) != expected) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') lines.emplace_back();
        else if (c != '\r' && c != '\0') lines.back() += c;
    }
    CheckNames(lines);
    const std::string label = lines.front();
    lines.erase(lines.begin());

    const std::string text = catalog::EncodeDescriptionText(lines);
    if (catalog::DecodeDescriptionText(text) != lines) abort();

    const std::string path = fuzz::Folder() + "/written.txt";
    std::remove(path.c_str()); // a new file each time: what the last input left is not rewritten
    catalog::WriteDescriptionFile(path, label, lines);
    // What the program writes it can read whole, and so write again.
    std::string bytes;
    if (catalog::ReadWholeFile(path, bytes) != 0 || !catalog::ReadDescriptionBytes(bytes).notWhole.empty()) abort();
    catalog::WriteDescriptionFile(path, label, lines);
    const catalog::Description d = catalog::ReadDescriptionFile(path);
    if (d.label != label || d.text != text) abort();
    if (catalog::DecodeDescriptionText(d.text) != lines) abort();
    return 0;
}
