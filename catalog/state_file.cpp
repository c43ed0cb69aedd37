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
constexpr std::size_t kIdentity = 5 * 8;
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

void WriteHead(Writer& to, const SessionState& state, std::size_t rows)
{
    const WindowPlace& w = state.window;
    Fits(rows);
    Fits(w.filesColumns.size());
    Fits(w.archiveColumns.size());
    to.Raw(kMagic);
    to.U32(kStateFileVersion);
    to.Raw(kFlagsTag);
    to.U32((state.tellRemovedFiles ? kTellRemovedFiles : 0) | (state.endedNormally ? kEndedNormally : 0));
    to.Raw(kCatalogTag);
    const FileIdentity& c = state.catalogFile;
    to.U64(c.device);
    to.U64(c.inode);
    to.U64(c.size);
    to.I64(c.mtimeNs);
    to.I64(c.ctimeNs);
    to.Raw(kWindowTag);
    to.U8(w.known);
    to.I32(w.x);
    to.I32(w.y);
    to.I32(w.width);
    to.I32(w.height);
    to.U8(w.maximized);
    to.Ints(w.filesColumns);
    to.Ints(w.archiveColumns);
    to.Raw(kFilesTag);
    to.U32(static_cast<std::uint32_t>(rows));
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
    from.Tag(kFlagsTag);
    const std::uint32_t flags = from.U32();
    if (flags & ~(kTellRemovedFiles | kEndedNormally)) Refuse(shownPath, "он повреждён: неизвестные флаги");
    state.tellRemovedFiles = flags & kTellRemovedFiles;
    state.endedNormally = flags & kEndedNormally;

    from.Tag(kCatalogTag);
    FileIdentity& c = state.catalogFile;
    c.device = from.U64();
    c.inode = from.U64();
    c.size = from.U64();
    c.mtimeNs = from.I64();
    c.ctimeNs = from.I64();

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

} // namespace catalog
