#include "catalog/state_file.h"

#include "catalog/codec.h"
#include "catalog/error.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include <sys/stat.h>

namespace catalog {
namespace {

constexpr std::string_view kMagic = "POLOCHNIK-STATE\n";
constexpr std::string_view kJournalMagic = "POLOCHNIK-JOURN\n";
enum JournalKind : unsigned char {
    kAppendRows = 1, kChangeRows = 2, kMoveRows = 3, kMoveEntries = 4, kAppendEntries = 5, kEnd = 6, kEnding = 7
};
constexpr std::string_view kFlagsTag = "FLAG", kCatalogTag = "CATL", kWindowTag = "WIND", kFilesTag = "FILE", kArchiveTag = "ARCH";
constexpr std::uint32_t kTellRemovedFiles = 1, kEndedNormally = 2;

// The least bytes each part can take: a count is checked against these before anything is
// reserved for it.
constexpr std::size_t kStrMin = 4;
constexpr std::size_t kRowMin = 3 * kStrMin + 8 + 1;
constexpr std::size_t kArchiveMin = 4 * kStrMin;
constexpr std::size_t kWindowFixed = 1 + 4 * 4 + 1;
constexpr std::size_t kHeader = kMagic.size() + 4;
constexpr std::size_t kChecksumSize = 8;
constexpr std::size_t kIdentity = 2 * 5 * 8;
constexpr std::size_t kSmallest = kHeader + 4 + 4 + 4 + kIdentity + 4 + kWindowFixed + 4 + 4 + 4 + 4 + 4 + 4 + kChecksumSize;

// Slicing by eight: eight table lookups for eight bytes, so the checksum of a million rows costs
// little beside writing them.
using CrcTables = std::array<std::array<std::uint64_t, 256>, 8>;
constexpr CrcTables MakeCrcTables()
{
    CrcTables t{};
    for (std::uint64_t i = 0; i < 256; ++i) {
        std::uint64_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xC96C5795D7870F42ull : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t s = 1; s < 8; ++s)
        for (std::size_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}
constexpr CrcTables kCrc = MakeCrcTables();

std::uint64_t Load64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

std::string Text(std::string_view utf8)
{
    return Utf8ToText(utf8).value_or(std::string(utf8));
}

[[noreturn]] void Refuse(const std::string& shownPath, std::string_view why)
{
    throw Error(Text("Файл состояния «") + shownPath + Text("» не прочитан: ") + Text(why));
}

std::uint64_t CrcUpdate(std::uint64_t crc, const unsigned char* p, std::size_t n)
{
    for (; n >= 8; n -= 8, p += 8) {
        crc ^= Load64(p);
        crc = kCrc[7][crc & 0xFF] ^ kCrc[6][(crc >> 8) & 0xFF] ^ kCrc[5][(crc >> 16) & 0xFF] ^
              kCrc[4][(crc >> 24) & 0xFF] ^ kCrc[3][(crc >> 32) & 0xFF] ^ kCrc[2][(crc >> 40) & 0xFF] ^
              kCrc[1][(crc >> 48) & 0xFF] ^ kCrc[0][crc >> 56];
    }
    for (; n > 0; --n, ++p) crc = kCrc[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

void Fits(std::size_t n);

// Fills a piece small enough to stay in the cache, sums it while it is there and hands it on.
class Writer {
public:
    explicit Writer(StateSink sink) : buffer_(new char[kStatePiece]), sink_(std::move(sink)) {}
    void Raw(std::string_view bytes)
    {
        const char* p = bytes.data();
        std::size_t n = bytes.size();
        while (n > kStatePiece - used_) {
            const std::size_t room = kStatePiece - used_;
            std::memcpy(buffer_.get() + used_, p, room);
            used_ = kStatePiece;
            p += room;
            n -= room;
            Flush();
        }
        std::memcpy(buffer_.get() + used_, p, n);
        used_ += n;
    }
    void U8(bool v) { Raw(v ? std::string_view("\1", 1) : std::string_view("\0", 1)); }
    void U32(std::uint32_t v)
    {
        char b[4];
        for (int k = 0; k < 4; ++k) b[k] = static_cast<char>(v >> (8 * k));
        Raw(std::string_view(b, 4));
    }
    void U64(std::uint64_t v)
    {
        char b[8];
        for (int k = 0; k < 8; ++k) b[k] = static_cast<char>(v >> (8 * k));
        Raw(std::string_view(b, 8));
    }
    void I32(int v) { U32(static_cast<std::uint32_t>(v)); }
    void I64(std::int64_t v) { U64(static_cast<std::uint64_t>(v)); }
    void Str(const std::string& s)
    {
        Fits(s.size());
        U32(static_cast<std::uint32_t>(s.size()));
        Raw(s);
    }
    void Ints(const std::vector<int>& v)
    {
        U32(static_cast<std::uint32_t>(v.size()));
        for (int i : v) I32(i);
    }
    // The checksum of everything written, as the last eight bytes.
    void Finish()
    {
        Flush();
        const std::uint64_t sum = ~crc_;
        char b[8];
        for (int k = 0; k < 8; ++k) b[k] = static_cast<char>(sum >> (8 * k));
        sink_(std::string_view(b, 8));
    }

private:
    void Flush()
    {
        crc_ = CrcUpdate(crc_, reinterpret_cast<const unsigned char*>(buffer_.get()), used_);
        if (used_ > 0) sink_(std::string_view(buffer_.get(), used_));
        used_ = 0;
    }

    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t crc_ = ~0ull;
    StateSink sink_;
};

class Reader {
public:
    Reader(std::string_view bytes, const std::string& shownPath)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()), shownPath_(shownPath)
    {
    }
    std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
    void Need(std::size_t n) const
    {
        if (Left() < n) Refuse(shownPath_, "он обрезан");
    }
    void Tag(std::string_view tag)
    {
        Need(tag.size());
        if (std::memcmp(p_, tag.data(), tag.size()) != 0)
            Refuse(shownPath_, "он повреждён: нет раздела " + std::string(tag));
        p_ += tag.size();
    }
    bool Flag()
    {
        Need(1);
        const unsigned char v = *p_++;
        if (v > 1) Refuse(shownPath_, "он повреждён: флаг не 0 и не 1");
        return v == 1;
    }
    std::uint32_t U32()
    {
        Need(4);
        const std::uint32_t v = p_[0] | (p_[1] << 8) | (p_[2] << 16) | (std::uint32_t(p_[3]) << 24);
        p_ += 4;
        return v;
    }
    std::uint64_t U64()
    {
        Need(8);
        const std::uint64_t v = Load64(p_);
        p_ += 8;
        return v;
    }
    int I32() { return static_cast<int>(static_cast<std::int32_t>(U32())); }
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    void Str(std::string& into)
    {
        const std::uint32_t n = U32();
        if (n > Left()) Refuse(shownPath_, "он повреждён: длина текста выходит за конец файла");
        into.assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
    }
    // A count of items of at least itemMin bytes each, never more than the bytes left can hold.
    std::uint32_t Count(std::size_t itemMin)
    {
        const std::uint32_t n = U32();
        if (n > Left() / itemMin) Refuse(shownPath_, "он повреждён: записей в нём больше, чем вмещает его длина");
        return n;
    }
    void Ints(std::vector<int>& into)
    {
        const std::uint32_t n = Count(4);
        into.resize(n);
        for (int& i : into) i = I32();
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    const std::string& shownPath_;
};

} // namespace

std::uint64_t StateChecksum(std::string_view bytes)
{
    return ~CrcUpdate(~0ull, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

namespace {

// The file's size, after checking that every count and length fits its field.
std::size_t StateFileSize(const SessionState& state)
{
    auto fits = [](std::size_t n) { Fits(n); };
    const WindowPlace& w = state.window;
    fits(state.files.size());
    fits(state.archive.size());
    fits(w.filesColumns.size());
    fits(w.archiveColumns.size());
    std::size_t size = kSmallest + 4 * (w.filesColumns.size() + w.archiveColumns.size());
    for (const StateRow& r : state.files) {
        fits(r.path.size());
        fits(r.label.size());
        fits(r.description.size());
        size += kRowMin + r.path.size() + r.label.size() + r.description.size();
    }
    for (const ArchiveEntry& e : state.archive) {
        fits(e.name.size());
        fits(e.sizeText.size());
        fits(e.description.size());
        fits(e.label.size());
        size += kArchiveMin + e.name.size() + e.sizeText.size() + e.description.size() + e.label.size();
    }
    return size;
}

void Fits(std::size_t n)
{
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw Error(Text("Файл состояния не записан: в нём больше 4 Гб на одну запись"));
}

void WriteHeadFields(Writer& to, const SessionState& state);

void WriteHead(Writer& to, const SessionState& state, std::size_t rows)
{
    const WindowPlace& w = state.window;
    Fits(rows);
    Fits(w.filesColumns.size());
    Fits(w.archiveColumns.size());
    to.Raw(kMagic);
    to.U32(kStateFileVersion);
    WriteHeadFields(to, state);
    to.Raw(kFilesTag);
    to.U32(static_cast<std::uint32_t>(rows));
}

// The flags, the catalog file and the window: the state file's head, and a journal's end.
void WriteHeadFields(Writer& to, const SessionState& state)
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

void WriteRow(Writer& to, const StateRow& r)
{
    to.Str(r.path);
    to.I64(r.hundredths);
    to.U8(r.unreachable);
    to.Str(r.label);
    to.Str(r.description);
}

void WriteEntries(Writer& to, std::size_t entries)
{
    Fits(entries);
    to.Raw(kArchiveTag);
    to.U32(static_cast<std::uint32_t>(entries));
}

void WriteEntry(Writer& to, const ArchiveEntry& e)
{
    to.Str(e.name);
    to.Str(e.sizeText);
    to.Str(e.description);
    to.Str(e.label);
}

// The bytes, once StateFileSize has found that everything fits.
void Write(const SessionState& state, const StateSink& sink)
{
    Writer to(sink);
    WriteHead(to, state, state.files.size());
    for (const StateRow& r : state.files) WriteRow(to, r);
    WriteEntries(to, state.archive.size());
    for (const ArchiveEntry& e : state.archive) WriteEntry(to, e);
    to.Finish();
}

} // namespace

void StreamStateFileBytes(const SessionState& state, const StateSink& sink)
{
    StateFileSize(state);
    Write(state, sink);
}

std::string StateFileBytes(const SessionState& state)
{
    std::string out;
    out.reserve(StateFileSize(state));
    Write(state, [&](std::string_view piece) { out += piece; });
    return out;
}

struct StateFileStream::Impl {
    explicit Impl(StateSink sink) : to(std::move(sink)) {}
    Writer to;
};

StateFileStream::StateFileStream(StateSink sink) : impl_(std::make_unique<Impl>(std::move(sink))) {}
StateFileStream::~StateFileStream() = default;
void StateFileStream::Head(const SessionState& head, std::size_t rows) { WriteHead(impl_->to, head, rows); }
void StateFileStream::Row(const StateRow& row) { WriteRow(impl_->to, row); }
void StateFileStream::Entries(std::size_t entries) { WriteEntries(impl_->to, entries); }
void StateFileStream::Entry(const ArchiveEntry& entry) { WriteEntry(impl_->to, entry); }
void StateFileStream::Finish() { impl_->to.Finish(); }

FileIdentity IdentityOf(const std::string& nativePath)
{
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

namespace {

void ReadHeadFields(Reader& from, SessionState& state, const std::string& shownPath)
{
    from.Tag(kFlagsTag);
    const std::uint32_t flags = from.U32();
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

} // namespace

SessionState ParseStateFile(std::string_view bytes, const std::string& shownPath)
{
    if (bytes.empty()) Refuse(shownPath, "он пуст");
    const std::size_t head = std::min(bytes.size(), kMagic.size());
    if (bytes.substr(0, head) != kMagic.substr(0, head)) Refuse(shownPath, "это не файл состояния программы");
    if (bytes.size() < kHeader) Refuse(shownPath, "он обрезан");
    Reader header(bytes.substr(kMagic.size(), 4), shownPath);
    if (const std::uint32_t version = header.U32(); version != kStateFileVersion)
        Refuse(shownPath, "он другой версии (" + std::to_string(version) + "), а программа читает версию " +
                              std::to_string(kStateFileVersion));
    if (bytes.size() < kSmallest) Refuse(shownPath, "он обрезан");
    const std::string_view body = bytes.substr(0, bytes.size() - kChecksumSize);
    Reader tail(bytes.substr(body.size()), shownPath);
    if (tail.U64() != StateChecksum(body)) Refuse(shownPath, "он повреждён: контрольная сумма не сходится");

    SessionState state;
    Reader from(body.substr(kHeader), shownPath);
    ReadHeadFields(from, state, shownPath);

    from.Tag(kFilesTag);
    state.files.resize(from.Count(kRowMin));
    for (StateRow& r : state.files) {
        from.Str(r.path);
        r.hundredths = from.I64();
        r.unreachable = from.Flag();
        from.Str(r.label);
        from.Str(r.description);
    }

    from.Tag(kArchiveTag);
    state.archive.resize(from.Count(kArchiveMin));
    for (ArchiveEntry& e : state.archive) {
        from.Str(e.name);
        from.Str(e.sizeText);
        from.Str(e.description);
        from.Str(e.label);
    }
    if (from.Left() != 0) Refuse(shownPath, "он повреждён: после конца лишние байты");
    return state;
}

namespace {

// A record's bytes: its length, its body as fill writes it, the body's checksum.
template <class Fill>
std::string Record(JournalKind kind, Fill&& fill)
{
    std::string body;
    {
        Writer to([&](std::string_view piece) { body += piece; });
        const char k = static_cast<char>(kind);
        to.Raw(std::string_view(&k, 1));
        fill(to);
        to.Finish(); // the checksum after the body
    }
    const std::size_t n = body.size() - kChecksumSize;
    Fits(n);
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(k)] = static_cast<char>(n >> (8 * k));
    return out + body;
}

// Puts the rows or entries in their new places; false when the places do not fit (a place past
// the new count, two rows in one place, a place left empty).
template <class T>
bool Move(std::vector<T>& items, const std::vector<int>& newRow, std::size_t newCount)
{
    if (newRow.size() != items.size() || newCount > items.size()) return false;
    // Checked whole before anything moves: a record that does not fit leaves the items as they were.
    std::vector<char> filled(newCount, 0);
    std::size_t count = 0;
    for (int to : newRow) {
        if (to < 0) continue;
        if (static_cast<std::size_t>(to) >= newCount || filled[static_cast<std::size_t>(to)]) return false;
        filled[static_cast<std::size_t>(to)] = 1;
        ++count;
    }
    if (count != newCount) return false;
    std::vector<T> moved(newCount);
    for (std::size_t r = 0; r < newRow.size(); ++r)
        if (newRow[r] >= 0) moved[static_cast<std::size_t>(newRow[r])] = std::move(items[r]);
    items = std::move(moved);
    return true;
}

void ReadRow(Reader& from, StateRow& r)
{
    from.Str(r.path);
    r.hundredths = from.I64();
    r.unreachable = from.Flag();
    from.Str(r.label);
    from.Str(r.description);
}

void ReadEntry(Reader& from, ArchiveEntry& e)
{
    from.Str(e.name);
    from.Str(e.sizeText);
    from.Str(e.description);
    from.Str(e.label);
}

std::vector<int> ReadMove(Reader& from, std::size_t oldCount, std::size_t& newCount, bool& fits)
{
    fits = from.U32() == oldCount;
    newCount = from.U32();
    std::vector<int> newRow;
    if (!fits) return newRow;
    const unsigned char form = from.Flag() ? 1 : 0;
    if (form == 1) {
        if (from.Count(4) != oldCount) {
            fits = false;
            return newRow;
        }
        newRow.resize(oldCount);
        for (int& to : newRow) to = from.I32();
        return newRow;
    }
    newRow.assign(oldCount, 0);
    const std::uint32_t runs = from.Count(8);
    for (std::uint32_t k = 0; k < runs; ++k) {
        const std::uint64_t first = from.U32(), count = from.U32();
        if (first + count > oldCount) {
            fits = false;
            return newRow;
        }
        for (std::uint64_t r = first; r < first + count; ++r) newRow[r] = -1;
    }
    int next = 0;
    for (int& to : newRow)
        if (to == 0) to = next++;
    return newRow;
}

} // namespace

std::string JournalHead(std::uint64_t stateChecksum)
{
    std::string out(kJournalMagic);
    for (int k = 0; k < 4; ++k) out += static_cast<char>(kStateFileVersion >> (8 * k));
    for (int k = 0; k < 8; ++k) out += static_cast<char>(stateChecksum >> (8 * k));
    return out;
}

std::string JournalAppendRows(const std::vector<StateRow>& rows)
{
    return Record(kAppendRows, [&](Writer& to) {
        Fits(rows.size());
        to.U32(static_cast<std::uint32_t>(rows.size()));
        for (const StateRow& r : rows) WriteRow(to, r);
    });
}

std::string JournalChangeRows(std::size_t first, const std::vector<StateRow>& rows)
{
    return Record(kChangeRows, [&](Writer& to) {
        Fits(first);
        Fits(rows.size());
        to.U32(static_cast<std::uint32_t>(first));
        to.U32(static_cast<std::uint32_t>(rows.size()));
        for (const StateRow& r : rows) WriteRow(to, r);
    });
}

std::string JournalMoveRows(bool archive, const std::vector<int>& newRow)
{
    return Record(archive ? kMoveEntries : kMoveRows, [&](Writer& to) {
        Fits(newRow.size());
        std::size_t newCount = 0;
        bool inOrder = true;
        for (int r : newRow) {
            if (r < 0) continue;
            if (static_cast<std::size_t>(r) != newCount) inOrder = false;
            ++newCount;
        }
        to.U32(static_cast<std::uint32_t>(newRow.size()));
        to.U32(static_cast<std::uint32_t>(newCount));
        to.U8(!inOrder);
        if (!inOrder) {
            // A sort: every row's place.
            to.Ints(newRow);
            return;
        }
        // Rows struck out: the runs of them, a few bytes however long the list.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
        for (std::size_t r = 0; r < newRow.size();) {
            if (newRow[r] >= 0) {
                ++r;
                continue;
            }
            std::size_t end = r;
            while (end < newRow.size() && newRow[end] < 0) ++end;
            runs.emplace_back(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(end - r));
            r = end;
        }
        to.U32(static_cast<std::uint32_t>(runs.size()));
        for (const auto& [first, count] : runs) {
            to.U32(first);
            to.U32(count);
        }
    });
}

std::string JournalEnding(std::uint64_t catalogChecksum, std::uint64_t archiveChecksum)
{
    return Record(kEnding, [&](Writer& to) {
        to.U64(catalogChecksum);
        to.U64(archiveChecksum);
    });
}

std::string JournalEnd(const SessionState& head)
{
    return Record(kEnd, [&](Writer& to) { WriteHeadFields(to, head); });
}

std::string JournalAppendEntries(const std::vector<ArchiveEntry>& entries)
{
    return Record(kAppendEntries, [&](Writer& to) {
        Fits(entries.size());
        to.U32(static_cast<std::uint32_t>(entries.size()));
        for (const ArchiveEntry& e : entries) WriteEntry(to, e);
    });
}

std::uint64_t StateFileChecksum(std::string_view stateFileBytes)
{
    if (stateFileBytes.size() < kChecksumSize) return 0;
    return Load64(reinterpret_cast<const unsigned char*>(stateFileBytes.data() + stateFileBytes.size() - kChecksumSize));
}

JournalReplay ReplayJournal(std::string_view journal, std::uint64_t stateChecksum, SessionState& state)
{
    JournalReplay out;
    const std::string head = JournalHead(stateChecksum);
    if (journal.substr(0, head.size()) != head) {
        out.otherState = true;
        return out;
    }
    const std::string shown; // the journal's errors only stop the replay; they name nothing
    std::string_view rest = journal.substr(head.size());
    while (!rest.empty()) {
        if (rest.size() < 4) {
            out.cutShort = true;
            break;
        }
        Reader length(rest.substr(0, 4), shown);
        const std::uint32_t n = length.U32();
        if (n == 0 || rest.size() - 4 < std::size_t(n) + kChecksumSize) {
            out.cutShort = true;
            break;
        }
        const std::string_view body = rest.substr(4, n);
        Reader sum(rest.substr(4 + n, kChecksumSize), shown);
        if (sum.U64() != StateChecksum(body)) {
            // The last record cut off mid-way, or damage: either way nothing after it is sure.
            out.cutShort = rest.size() == 4 + std::size_t(n) + kChecksumSize;
            out.damaged = !out.cutShort;
            break;
        }
        // A record that does not fit changes nothing.
        bool fits = true;
        try {
            Reader from(body.substr(1), shown);
            // Read whole first, the bytes checked to the end, and only then applied.
            const auto kind = static_cast<unsigned char>(body[0]);
            std::vector<StateRow> rows;
            std::vector<ArchiveEntry> entries;
            std::vector<int> newRow;
            std::uint64_t first = 0;
            std::size_t newCount = 0;
            SessionState ended;
            switch (kind) {
            case kAppendRows:
            case kChangeRows:
                if (kind == kChangeRows) first = from.U32();
                rows.resize(from.Count(kRowMin));
                for (StateRow& r : rows) ReadRow(from, r);
                fits = kind == kAppendRows || first + rows.size() <= state.files.size();
                break;
            case kMoveRows:
            case kMoveEntries:
                newRow = ReadMove(from, kind == kMoveEntries ? state.archive.size() : state.files.size(), newCount, fits);
                break;
            case kAppendEntries:
                entries.resize(from.Count(kArchiveMin));
                for (ArchiveEntry& e : entries) ReadEntry(from, e);
                break;
            case kEnd: ReadHeadFields(from, ended, shown); break;
            case kEnding: // read below, once it is known to fit
                from.U64();
                from.U64();
                break;
            default: fits = false;
            }
            if (fits && from.Left() != 0) fits = false;
            if (fits) switch (kind) {
                case kAppendRows:
                    state.files.insert(state.files.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
                    break;
                case kChangeRows:
                    std::move(rows.begin(), rows.end(), state.files.begin() + static_cast<std::ptrdiff_t>(first));
                    break;
                case kMoveRows: fits = Move(state.files, newRow, newCount); break;
                case kMoveEntries: fits = Move(state.archive, newRow, newCount); break;
                case kEnd:
                    state.tellRemovedFiles = ended.tellRemovedFiles;
                    state.endedNormally = ended.endedNormally;
                    state.catalogFile = ended.catalogFile;
                    state.archiveFile = ended.archiveFile;
                    state.window = std::move(ended.window);
                    break;
                case kEnding: break;
                default:
                    state.archive.insert(state.archive.end(), std::make_move_iterator(entries.begin()),
                                         std::make_move_iterator(entries.end()));
                }
        } catch (const Error&) {
            fits = false;
        }
        if (!fits) {
            out.damaged = true;
            break;
        }
        // A change after the last end: the run that made it did not end normally.
        const auto kind = static_cast<unsigned char>(body[0]);
        if (kind != kEnd) state.endedNormally = false;
        out.endingCatalog.reset();
        out.endingArchive.reset();
        if (kind == kEnding) {
            out.endingCatalog = Load64(reinterpret_cast<const unsigned char*>(body.data() + 1));
            out.endingArchive = Load64(reinterpret_cast<const unsigned char*>(body.data() + 9));
        }
        ++out.records;
        rest.remove_prefix(4 + n + kChecksumSize);
    }
    return out;
}

} // namespace catalog
