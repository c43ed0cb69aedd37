#include "catalog/description.h"

#include "catalog/codec.h"
#include "catalog/error.h"
#include "catalog/line_file.h"

#include "catalog/file_io.h"

#include <algorithm>
#include <cerrno>

namespace catalog {
namespace {

// The program's own words (written here in UTF-8) as catalogue text.
std::string Text(std::string_view utf8) { return Utf8ToText(utf8).value_or(std::string(utf8)); }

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

// The first line end of a text (of 8- or 16-bit units); a text without one takes the default.
template <class Text>
std::string_view LineEndOf(const Text& text, std::string_view none)
{
    std::size_t end = 0;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end == text.size()) return none;
    if (text[end] == '\n') return "\n";
    return end + 1 < text.size() && text[end + 1] == '\n' ? "\r\n" : "\r";
}

DescriptionForm FormOf(std::string_view bytes)
{
    DescriptionForm form;
    form.encoding = EncodingOf(bytes);
    if (form.encoding == Encoding::Cp1251) return form;
    form.lineEnd = LineEndOf(bytes, form.encoding == Encoding::Utf8 ? "\n" : "\r\n");
    return form;
}

constexpr std::string_view kUtf16LeMark("\xFF\xFE", 2), kUtf16BeMark("\xFE\xFF", 2);

bool IsUtf16(Encoding e) { return e == Encoding::Utf16LE || e == Encoding::Utf16BE; }

// The units of UTF-16 bytes after the mark; an odd last byte is left out (and told).
std::u16string Utf16Units(std::string_view bytes, bool littleEndian, bool& odd)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(littleEndian ? a | (b << 8) : (a << 8) | b);
    }
    odd = bytes.size() % 2 != 0;
    return units;
}

// Windows-1251 bytes that look like UTF-8 text with a few damaged bytes: more whole sequences of
// UTF-8 than bytes that fit none. (A Windows-1251 text rarely holds even one whole sequence.)
bool LooksLikeDamagedUtf8(std::string_view bytes)
{
    std::size_t whole = 0, stray = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 1) {
            ++i;
            continue;
        }
        bool fits = n > 0 && i + n <= bytes.size();
        for (std::size_t k = 1; fits && k < n; ++k) fits = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 2;
        if (fits) {
            ++whole;
            i += n;
        } else {
            ++stray;
            ++i;
        }
    }
    return stray > 0 && whole > stray;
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
    DescriptionContent content;
    if (bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark)) {
        const bool le = bytes.starts_with(kUtf16LeMark);
        bool odd = false;
        std::u16string units = Utf16Units(bytes.substr(2), le, odd);
        if (odd) content.notWhole = Text("он в UTF-16, но в нём нечётное число байтов");
        if (const auto nul = units.find(u'\0'); nul != std::u16string::npos) {
            units.resize(nul);
            content.notWhole = Text("в нём есть нулевой знак");
        }
        content.form.encoding = le ? Encoding::Utf16LE : Encoding::Utf16BE;
        content.form.lineEnd = LineEndOf(units, "\r\n");
        for (std::size_t i = 0; i < units.size();) {
            std::size_t end = i;
            while (end < units.size() && units[end] != u'\r' && units[end] != u'\n') ++end;
            std::optional<std::string> line = Utf16ToText(std::u16string_view(units).substr(i, end - i));
            if (!line) content.notWhole = Text("в нём повреждённый текст UTF-16");
            content.lines.push_back(line.value_or(std::string()));
            i = end;
            if (i < units.size() && units[i] == u'\r') ++i;
            if (i < units.size() && units[i] == u'\n') ++i;
        }
        return content;
    }
    const std::size_t size = bytes.size();
    bytes = BeforeNul(bytes);
    // Read up to the NUL, as every line file is; but what follows it would be lost to a write.
    if (bytes.size() != size) content.notWhole = Text("в нём есть нулевой байт");
    content.form = FormOf(bytes);
    if (content.form.encoding == Encoding::Cp1251) {
        content.lines = SplitLines(bytes);
        if (content.notWhole.empty() && LooksLikeDamagedUtf8(bytes))
            content.notWhole = Text("похоже, это текст UTF-8 с повреждёнными байтами");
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
    if (form && IsUtf16(form->encoding)) {
        // Kept UTF-16 of its order, with its mark and its line ends.
        const bool le = form->encoding == Encoding::Utf16LE;
        std::string out(le ? kUtf16LeMark : kUtf16BeMark);
        const std::u16string units = TextToUtf16(text);
        auto put = [&](char16_t u) {
            out += static_cast<char>(le ? u & 0xFF : u >> 8);
            out += static_cast<char>(le ? u >> 8 : u & 0xFF);
        };
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') {
                for (char c : form->lineEnd) put(static_cast<char16_t>(c));
                ++i;
            } else {
                put(units[i]);
            }
        }
        return out;
    }
    if (form && form->encoding != Encoding::Cp1251) return Utf8Bytes(text, *form);
    // (Bytes that would read as damaged UTF-8, or that begin as a UTF-16 mark does, "юя" or "яю",
    // go as UTF-8 too: read back, they would be another text, or one that cannot be rewritten.)
    if (!HasEscapes(text) && EncodingOf(text) == Encoding::Cp1251 && !LooksLikeDamagedUtf8(text) &&
        !text.starts_with(kUtf16LeMark) && !text.starts_with(kUtf16BeMark))
        return std::string(text);
    return Utf8Bytes(text, {Encoding::Utf8Marked, "\r\n"});
}

std::string NotWholeMessage(std::string_view shownPath, std::string_view why)
{
    return Text("Файл описания «") + std::string(shownPath) +
           Text("» не записан: его нельзя прочитать целиком (") + std::string(why) +
           Text("), и запись по прочитанной части испортила бы его. Измените его в текстовом редакторе");
}

namespace {

// The form of the file at the path now, to keep it; nothing when no file can be read there. A
// file that cannot be read whole, or that no longer holds what the caller read, is not written.
std::optional<DescriptionForm> FormOnDisk(const std::string& nativePath, std::string_view shownPath,
                                          const std::string* readBytes)
{
    std::string bytes;
    std::optional<ForeignLink> foreign;
    const std::string shown = shownPath.empty() ? nativePath : std::string(shownPath);
    if (const int err = ReadWholeFile(nativePath, bytes, &foreign)) {
        // Nothing there, a folder or another kind of file, another user's link: the writer
        // itself creates the file or names what is in the way. A file there that cannot be
        // read is not written over from what was never read.
        if (foreign || err == ENOENT || err == ENOTDIR || err == EISDIR || err == ENODEV) return std::nullopt;
        throw Error(Text("Файл описания «") + shown + Text("» не записан: его не удалось прочитать (") +
                    SystemErrorText(err) + Text("), а запись заменила бы то, что в нём есть"));
    }
    if (readBytes && bytes != *readBytes)
        throw Error(Text("Файл описания «") + shown +
                    Text("» не записан: его изменила другая программа, пока было открыто окно. Откройте его свойства "
                         "снова, чтобы увидеть новый текст"));
    DescriptionContent content = ReadDescriptionBytes(bytes);
    if (!content.notWhole.empty()) throw Error(NotWholeMessage(shown, content.notWhole));
    return content.form;
}

} // namespace

void WriteDescriptionFile(const std::string& nativePath, const std::string& label,
                          const std::vector<std::string>& lines, std::string_view shownPath,
                          const std::optional<FileStatus>& onlyReplacing, const std::string* readBytes)
{
    std::vector<std::string> all;
    all.reserve(lines.size() + 1);
    all.push_back(label);
    all.insert(all.end(), lines.begin(), lines.end());
    ReplaceFile(nativePath, DescriptionFileBytes(JoinLines(all), FormOnDisk(nativePath, shownPath, readBytes)), shownPath,
                onlyReplacing);
}

void WriteTypedDescriptionFile(const std::string& nativePath, std::string_view label, std::string_view text,
                               std::string_view shownPath, const std::optional<FileStatus>& onlyReplacing,
                               const std::string* readBytes)
{
    std::string bytes;
    bytes.reserve(label.size() + 2 + text.size());
    bytes += label;
    bytes += "\r\n";
    bytes += text;
    ReplaceFile(nativePath, DescriptionFileBytes(bytes, FormOnDisk(nativePath, shownPath, readBytes)), shownPath,
                onlyReplacing);
}

} // namespace catalog
