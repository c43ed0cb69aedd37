#include "catalog/description.h"

#include "catalog/codec.h"
#include "catalog/error.h"
#include "catalog/line_file.h"

#include "catalog/file_io.h"

#include <algorithm>
#include <cerrno>

namespace catalog {
namespace {

bool NeedsQuotes(std::string_view line)
{
    for (char c : line)
        if ((c != '\0' && static_cast<unsigned char>(c) <= 32) || c == '"' || c == ',') return true;
    return false;
}

bool IsBlank(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

// A NUL in catalogue text opens the escape of a character beyond the code page (codec.h): it is
// part of the text, neither a blank nor the end of an item.
bool EndsUnquoted(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 1 && u <= 32) || c == ',';
}

bool IsAscii(std::string_view bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A NUL ends a description file, as it ends every line file.
std::string_view BeforeNul(std::string_view bytes)
{
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    return bytes;
}

using Encoding = DescriptionForm::Encoding;

// The encoding of bytes without NUL by the reading rule (description.h).
Encoding EncodingOf(std::string_view bytes)
{
    if (bytes.starts_with(kUtf8Mark))
        return FormAsUtf8(bytes.substr(kUtf8Mark.size())) != Utf8Form::NotUtf8 ? Encoding::Utf8Marked : Encoding::Cp1251;
    return !IsAscii(bytes) && FormAsUtf8(bytes) != Utf8Form::NotUtf8 ? Encoding::Utf8 : Encoding::Cp1251;
}

DescriptionForm FormOf(std::string_view bytes)
{
    DescriptionForm form;
    form.encoding = EncodingOf(bytes);
    if (form.encoding == Encoding::Cp1251) return form;
    const auto end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) form.lineEnd = form.encoding == Encoding::Utf8 ? "\n" : "\r\n";
    else if (bytes[end] == '\n') form.lineEnd = "\n";
    else form.lineEnd = end + 1 < bytes.size() && bytes[end + 1] == '\n' ? "\r\n" : "\r";
    return form;
}

// Text in UTF-8 in the form, its CR LF breaks given the form's line end.
std::string Utf8Bytes(std::string_view text, DescriptionForm form)
{
    const std::string utf8 = TextToUtf8(text);
    std::string out;
    out.reserve(utf8.size() + kUtf8Mark.size());
    // Unmarked, a text that opens with U+FEFF would read back without it.
    if (form.encoding == Encoding::Utf8Marked || utf8.starts_with(kUtf8Mark)) out += kUtf8Mark;
    if (form.lineEnd == "\r\n") return out + utf8;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') {
            out += form.lineEnd;
            ++i;
        } else {
            out += utf8[i];
        }
    }
    return out;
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
            while (i < n && !EndsUnquoted(text[i])) item += text[i++];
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

std::vector<std::string> TypedLines(std::string_view text)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t end = std::min(text.find_first_of("\r\n", i), text.size());
        lines.emplace_back(text.substr(i, end - i));
        i = end;
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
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

Description ReadDescriptionFile(const std::string& nativePath, std::int64_t* stamp)
{
    std::string bytes;
    std::optional<ForeignLink> foreign;
    if (const int err = ReadWholeFile(nativePath, bytes, &foreign, stamp)) {
        // Another user's link in a shared folder gives no description: its target is not ours to
        // show or to write. Nothing there, a folder, a FIFO, a dangling link: no description file.
        if (foreign || err == ENOENT || err == ENOTDIR || err == EISDIR || err == ENODEV || !IsRegularFile(nativePath))
            return {};
        throw Error("Cannot open file \"" + nativePath + "\". " + SystemErrorText(err));
    }
    return DescriptionFromLines(ReadDescriptionBytes(bytes).lines);
}

DescriptionContent ReadDescriptionBytes(std::string_view bytes)
{
    bytes = BeforeNul(bytes);
    DescriptionContent content;
    content.form = FormOf(bytes);
    if (content.form.encoding == Encoding::Cp1251) {
        content.lines = SplitLines(bytes);
        return content;
    }
    if (content.form.encoding == Encoding::Utf8Marked) bytes.remove_prefix(kUtf8Mark.size());
    // Split first: the catalogue text of a character beyond the page holds a NUL. Valid UTF-8
    // cut at CR and LF stays valid, line by line.
    for (const std::string& line : SplitLines(bytes)) content.lines.push_back(Utf8ToText(line).value_or(std::string()));
    return content;
}

std::string DescriptionFileBytes(std::string_view text, const std::optional<DescriptionForm>& form)
{
    if (form && form->encoding != Encoding::Cp1251) return Utf8Bytes(text, *form);
    if (!HasEscapes(text) && EncodingOf(text) == Encoding::Cp1251) return std::string(text);
    return Utf8Bytes(text, {Encoding::Utf8Marked, "\r\n"});
}

namespace {

// The form of the file at the path now, to keep it; nothing when no file can be read there.
std::optional<DescriptionForm> FormOnDisk(const std::string& nativePath)
{
    std::string bytes;
    if (ReadWholeFile(nativePath, bytes) != 0) return std::nullopt;
    return FormOf(BeforeNul(bytes));
}

} // namespace

void WriteDescriptionFile(const std::string& nativePath, const std::string& label,
                          const std::vector<std::string>& lines, std::string_view shownPath,
                          const std::optional<FileStatus>& onlyReplacing)
{
    std::vector<std::string> all;
    all.reserve(lines.size() + 1);
    all.push_back(label);
    all.insert(all.end(), lines.begin(), lines.end());
    ReplaceFile(nativePath, DescriptionFileBytes(JoinLines(all), FormOnDisk(nativePath)), shownPath, onlyReplacing);
}

void WriteTypedDescriptionFile(const std::string& nativePath, std::string_view label, std::string_view text,
                               std::string_view shownPath, const std::optional<FileStatus>& onlyReplacing)
{
    std::string bytes;
    bytes.reserve(label.size() + 2 + text.size());
    bytes += label;
    bytes += "\r\n";
    bytes += text;
    ReplaceFile(nativePath, DescriptionFileBytes(bytes, FormOnDisk(nativePath)), shownPath, onlyReplacing);
}

} // namespace catalog
