/*
 * Lays out and reads back the head fields, and the rows and entries, that the state file and its
 * journal share. The order of the calls is the format: each reader must take the fields in the
 * order its writer put them, and rows are read by ReadRow in the header. Bad input ends in Refuse,
 * which throws.
 */
#include "catalog/state_bytes.h"

#include "catalog/codec.h"
#include "catalog/error.h"

namespace catalog {

namespace state_bytes {
namespace {

std::string Text(std::string_view utf8)
{
    return Utf8ToText(utf8).value_or(std::string(utf8));
}

} // namespace

void Refuse(const std::string& shownPath, std::string_view why)
{
    // shownPath goes in as it is, while why is converted here, so callers pass the reason as
    // UTF-8.
    throw Error(Text("Файл состояния «") + shownPath + Text("» не прочитан: ") + Text(why));
}

void Fits(std::size_t n)
{
    // Lengths are stored in four bytes; without this check a length of 2^32 + 5 would be written
    // as 5.
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw Error(Text("Файл состояния не записан: в нём больше 4 Гб на одну запись"));
}

void WriteHeadFields(Writer& to, const SessionHead& state)
{
    const WindowPlace& w = state.window;
    to.Raw(kFlagsTag);
    to.U32((state.tellRemovedFiles ? kTellRemovedFiles : 0) | (state.endedNormally ? kEndedNormally : 0));
    to.Raw(kCatalogTag);
    for (const FileIdentity* c : {&state.catalogFile, &state.archiveFile}) {
        to.U64(c->device);
        to.U64(c->inode);
        to.U64(c->size);
        to.I64(c->mtimeNs);
        to.I64(c->ctimeNs);
        to.U64(c->checksum);
    }
    to.Raw(kWindowTag);
    to.U8(w.known);
    to.I32(w.x);
    to.I32(w.y);
    to.I32(w.width);
    to.I32(w.height);
    to.U8(w.maximized);
    to.Ints(w.filesColumns);
    to.Ints(w.archiveColumns);
}

void ReadHeadFields(Reader& from, SessionHead& state, const std::string& shownPath)
{
    from.Tag(kFlagsTag);
    const std::uint32_t flags = from.U32();
    // A bit outside the two known ones, such as 4, refuses the whole file.
    if (flags & ~(kTellRemovedFiles | kEndedNormally)) Refuse(shownPath, "он повреждён: неизвестные флаги");
    state.tellRemovedFiles = flags & kTellRemovedFiles;
    state.endedNormally = flags & kEndedNormally;

    from.Tag(kCatalogTag);
    for (FileIdentity* c : {&state.catalogFile, &state.archiveFile}) {
        c->device = from.U64();
        c->inode = from.U64();
        c->size = from.U64();
        c->mtimeNs = from.I64();
        c->ctimeNs = from.I64();
        // Before version 4 no checksum was stored; reading one would swallow the bytes of the next
        // field. 0 stands for not known.
        c->checksum = from.version >= 4 ? from.U64() : 0;
    }

    from.Tag(kWindowTag);
    WindowPlace& w = state.window;
    w.known = from.Flag();
    w.x = from.I32();
    w.y = from.I32();
    w.width = from.I32();
    w.height = from.I32();
    w.maximized = from.Flag();
    from.Ints(w.filesColumns);
    from.Ints(w.archiveColumns);
}

void WriteRow(Writer& to, const StateRow& r)
{
    // ReadRow relies on this order, with the device between the stamp and the flag.
    to.Str(r.path);
    to.I64(r.hundredths);
    to.I64(r.textsStamp);
    to.U64(r.device);
    to.U8(r.unreachable);
    to.Str(r.label);
    to.Str(r.description);
}

void WriteEntry(Writer& to, const ArchiveEntry& e)
{
    to.Str(e.name);
    to.Str(e.sizeText);
    to.Str(e.description);
    to.Str(e.label);
}

void ReadEntry(Reader& from, ArchiveEntry& e)
{
    // LineStr refuses a text holding CR or LF; fields read before it are already filled in.
    from.LineStr(e.name);
    from.LineStr(e.sizeText);
    from.LineStr(e.description);
    from.LineStr(e.label);
}

} // namespace state_bytes

} // namespace catalog
