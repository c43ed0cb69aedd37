/*
 * Moves texts between disk and memory as lists of lines, and turns the failures that file_io.h
 * reports into Errors a user can read. Loading reads the whole file, sums its raw bytes if asked,
 * then splits them; saving joins the lines and hands them to ReplaceFile, which makes an exception
 * of a failed write. ReplaceOwnFile puts a link check in front of that same step. The native form
 * of a path goes to the file system, the shown form only into messages.
 */
#include "catalog/line_file.h"
#include "catalog/state_file.h"

#include "catalog/codec.h"
#include "catalog/error.h"
#include "catalog/file_io.h"

#include <cstring>

namespace catalog {
namespace {

std::string Shown(const std::string& nativePath, std::string_view shownPath)
{
    return shownPath.empty() ? nativePath : std::string(shownPath);
}

// Why a link at the path was not followed, naming it and its target as the link holds it.
std::string ForeignLinkMessage(const std::string& nativePath, std::string_view shownPath, const ForeignLink& link,
                               bool writing)
{
    // The exact conversion is preferred; the lossy one stands in for a name it cannot convert, so
    // that the message can still be built.
    auto text = [](std::string_view native) { return Utf8ToText(native).value_or(Utf8ToCp1251Lossy(native)); };
    // The link reported need not be the path asked for. The caller's shown form fits only when the
    // two are the same; otherwise the link's own name is converted.
    const std::string shownLink = link.link == nativePath ? Shown(nativePath, shownPath) : text(link.link);
    return text("Файл «") + shownLink + text(writing ? "» не записан" : "» не прочитан") +
           text(": это символьная ссылка на «") + text(link.target) +
           text("», сделанная другим пользователем в папке, куда могут писать и другие; по такой ссылке программа не ") +
           text(writing ? "пишет" : "читает");
}

} // namespace

std::string OwnFileIsALinkMessage(std::string_view shownPath, std::string_view target, bool writing)
{
    auto text = [](std::string_view native) { return Utf8ToText(native).value_or(Utf8ToCp1251Lossy(native)); };
    return text("Файл «") + std::string(shownPath) + text(writing ? "» не записан" : "» не прочитан") +
           text(": это символьная ссылка на «") + text(target) +
           text("»; свой файл состояния программа по ссылке не читает и не пишет, а ссылку и то, на что она "
                "указывает, оставляет как есть");
}

void ReplaceOwnFile(const std::string& nativePath, std::string_view bytes, std::string_view shownPath)
{
    // This has to come before ReplaceFile, which by itself refuses only links reported as foreign,
    // while here a link of the user's own is refused too.
    if (const auto target = SymlinkAt(nativePath))
        throw Error(OwnFileIsALinkMessage(Shown(nativePath, shownPath), *target, true));
    ReplaceFile(nativePath, bytes, shownPath);
}

std::string ForeignLinkReason(const ForeignLink& link)
{
    auto text = [](std::string_view native) { return Utf8ToText(native).value_or(Utf8ToCp1251Lossy(native)); };
    return text("это символьная ссылка на «") + text(link.target) +
           text("», сделанная другим пользователем в папке, куда могут писать и другие; по такой ссылке программа не "
                "читает, не пишет и не отправляет");
}

std::vector<std::string> SplitLines(std::string_view bytes)
{
    // Everything from the first NUL on is dropped before splitting: "a\0b\n" gives the single line
    // "a".
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    std::vector<std::string> lines;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        std::size_t start = i;
        while (i < n && bytes[i] != '\r' && bytes[i] != '\n') ++i;
        lines.emplace_back(bytes.substr(start, i - start));
        // CR is tried before LF, so CR LF is taken as one break, while LF CR makes two: "a\n\rb"
        // gives "a", "" and "b". A break at the very end leaves i == n, which ends the loop
        // without an empty last line.
        if (i < n && bytes[i] == '\r') ++i;
        if (i < n && bytes[i] == '\n') ++i;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::size_t size = 0;
    // The 2 is for the CR LF added to each line, so the reserved size is exact.
    for (const auto& l : lines) size += l.size() + 2;
    std::string out;
    out.reserve(size);
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

bool IsRegularFile(const std::string& nativePath)
{
    return StatusOf(nativePath).kind == FileKind::Regular;
}

bool Exists(const std::string& nativePath)
{
    return StatusOf(nativePath).kind != FileKind::None;
}

std::string SystemErrorText(int errorNumber)
{
    std::string text = Utf8ToCp1251Lossy(std::strerror(errorNumber));
    // The callers put this text at the end of their own sentence. It may be trimmed down to
    // nothing.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::vector<std::string> LoadFromFile(const std::string& nativePath, std::string_view shownPath, std::uint64_t* checksum)
{
    std::string bytes;
    std::optional<ForeignLink> foreign;
    if (const int err = ReadWholeFile(nativePath, bytes, &foreign)) {
        // A link that was not followed also comes back as an error number, so it is looked at
        // first; the system's text would not name the link or its target.
        if (foreign) throw Error(ForeignLinkMessage(nativePath, shownPath, *foreign, false));
        throw Error("Cannot open file \"" + Shown(nativePath, shownPath) + "\". " + SystemErrorText(err));
    }
    // The sum is taken over the bytes as read, since splitting loses the kind of each break and
    // whatever follows a NUL. When reading fails, *checksum is left untouched.
    if (checksum) *checksum = StateChecksum(bytes);
    return SplitLines(bytes);
}

void ReplaceFile(const std::string& nativePath, std::string_view bytes, std::string_view shownPath,
                 const std::optional<FileStatus>& onlyReplacing)
{
    // Returning normally means the Done step was reached; a failed Create or Write throws. A
    // refused link is reported under Create, where it takes precedence over the system's error
    // text.
    const WriteOutcome outcome = WriteWholeFile(nativePath, bytes, onlyReplacing);
    switch (outcome.failed) {
    case WriteOutcome::Step::Done: return;
    case WriteOutcome::Step::Create:
        if (outcome.foreignLink) throw Error(ForeignLinkMessage(nativePath, shownPath, *outcome.foreignLink, true));
        throw Error("Cannot create file \"" + Shown(nativePath, shownPath) + "\". " + SystemErrorText(outcome.error));
    case WriteOutcome::Step::Write:
        throw Error("Stream write error in file \"" + Shown(nativePath, shownPath) + "\". " +
                    SystemErrorText(outcome.error));
    }
}

void SaveToFile(const std::string& nativePath, const std::vector<std::string>& lines, std::string_view shownPath)
{
    // An empty list writes an empty file. No onlyReplacing is passed, so the write is not tied to
    // a file seen earlier.
    ReplaceFile(nativePath, JoinLines(lines), shownPath);
}

} // namespace catalog
