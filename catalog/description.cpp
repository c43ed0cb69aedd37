#include "catalog/description.h"

#include "catalog/error.h"
#include "catalog/line_file.h"

#include "catalog/file_io.h"

#include <cerrno>

namespace catalog {
namespace {

bool NeedsQuotes(std::string_view line)
{
    for (char c : line)
        if (static_cast<unsigned char>(c) <= 32 || c == '"' || c == ',') return true;
    return false;
}

bool IsBlank(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

} // namespace

std::string EncodeDescriptionText(const std::vector<std::string>& lines)
{
    if (lines.size() == 1 && lines[0].empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += ',';
        const std::string& line = lines[i];
        if (!NeedsQuotes(line)) {
            out += line;
            continue;
        }
        out += '"';
        for (char c : line) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::vector<std::string> DecodeDescriptionText(std::string_view text)
{
    // A NUL ends the text, as it would end a C string.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    std::vector<std::string> lines;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsBlank(text[i])) ++i;
    while (i < n) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i; // the closing quote
                    break;
                }
                item += text[i++];
            }
        } else {
            while (i < n && static_cast<unsigned char>(text[i]) > 32 && text[i] != ',') item += text[i++];
        }
        lines.push_back(std::move(item));
        while (i < n && IsBlank(text[i])) ++i;
        if (i < n && text[i] == ',') {
            if (i + 1 == n) lines.emplace_back();
            ++i;
            while (i < n && IsBlank(text[i])) ++i;
        }
    }
    return lines;
}

Description DescriptionFromLines(const std::vector<std::string>& lines)
{
    Description d;
    if (lines.empty()) return d;
    d.label = lines[0];
    d.text = EncodeDescriptionText(std::vector<std::string>(lines.begin() + 1, lines.end()));
    return d;
}

Description ReadDescriptionFile(const std::string& nativePath)
{
    std::string bytes;
    std::optional<ForeignLink> foreign;
    if (const int err = ReadWholeFile(nativePath, bytes, &foreign)) {
        // Another user's link in a shared folder gives no description: its target is not ours to
        // show or to write. Nothing there, a folder, a FIFO, a dangling link: no description file.
        if (foreign || err == ENOENT || err == ENOTDIR || err == EISDIR || err == ENODEV || !IsRegularFile(nativePath))
            return {};
        throw Error("Cannot open file \"" + nativePath + "\". " + SystemErrorText(err));
    }
    return DescriptionFromLines(SplitLines(bytes));
}

void WriteDescriptionFile(const std::string& nativePath, const std::string& label,
                          const std::vector<std::string>& lines, std::string_view shownPath,
                          const std::optional<FileStatus>& onlyReplacing)
{
    std::vector<std::string> all;
    all.reserve(lines.size() + 1);
    all.push_back(label);
    all.insert(all.end(), lines.begin(), lines.end());
    ReplaceFile(nativePath, JoinLines(all), shownPath, onlyReplacing);
}

void WriteTypedDescriptionFile(const std::string& nativePath, std::string_view label, std::string_view text,
                               std::string_view shownPath, const std::optional<FileStatus>& onlyReplacing)
{
    std::string bytes;
    bytes.reserve(label.size() + 2 + text.size());
    bytes += label;
    bytes += "\r\n";
    bytes += text;
    ReplaceFile(nativePath, bytes, shownPath, onlyReplacing);
}

} // namespace catalog
