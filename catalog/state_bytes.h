#pragma once
// The byte forms shared by the state file and its journal: numbers, texts, rows and entries, the
// head's fields and the checksum. Only the two files' own code includes this.
#include "catalog/state.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace catalog::state_bytes {

inline constexpr std::string_view kMagic = "POLOCHNIK-STATE\n";
inline constexpr std::string_view kFlagsTag = "FLAG", kCatalogTag = "CATL", kWindowTag = "WIND", kFilesTag = "FILE", kArchiveTag = "ARCH";
inline constexpr std::uint32_t kTellRemovedFiles = 1, kEndedNormally = 2;

// The least bytes each part can take: a count is checked against these before anything is
// reserved for it.
inline constexpr std::size_t kStrMin = 4;
inline constexpr std::size_t kRowMin = 3 * kStrMin + 8 + 8 + 8 + 1;
// A row of a file of an earlier version: no device (3), no stamp either (2).
inline constexpr std::size_t RowMin(std::uint32_t version)
{
    return version >= 4 ? kRowMin : version == 3 ? kRowMin - 8 : kRowMin - 16;
}
inline constexpr std::size_t kArchiveMin = 4 * kStrMin;
inline constexpr std::size_t kWindowFixed = 1 + 4 * 4 + 1;
inline constexpr std::size_t kHeader = kMagic.size() + 4;
inline constexpr std::size_t kChecksumSize = 8;
inline constexpr std::size_t kIdentity = 2 * 5 * 8;
inline constexpr std::size_t kSmallest = kHeader + 4 + 4 + 4 + kIdentity + 4 + kWindowFixed + 4 + 4 + 4 + 4 + 4 + 4 + kChecksumSize;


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
inline constexpr CrcTables kCrc = MakeCrcTables();

inline std::uint64_t Load64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

// Throws Error naming the file and why it was not read.
[[noreturn]] void Refuse(const std::string& shownPath, std::string_view why);
// Throws Error when a count or a length is too long for its four bytes.
void Fits(std::size_t n);

inline std::uint64_t CrcUpdate(std::uint64_t crc, const unsigned char* p, std::size_t n)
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
    // The version of the bytes read: how a row is laid out.
    std::uint32_t version = kStateFileVersion;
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
    unsigned char U8()
    {
        Need(1);
        return *p_++;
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
    void Str(std::string& into) { into.assign(Str()); }
    void Str(std::string_view& into) { into = Str(); }
    std::string_view Str()
    {
        const std::uint32_t n = U32();
        if (n > Left()) Refuse(shownPath_, "он повреждён: длина текста выходит за конец файла");
        const std::string_view s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return s;
    }
    // A text the catalog or archive file will hold as one line: a CR or LF in it would split it.
    std::string_view LineStr()
    {
        const std::string_view s = Str();
        if (s.find_first_of("\r\n") != std::string_view::npos) Refuse(shownPath_, "он повреждён: в тексте перевод строки");
        return s;
    }
    void LineStr(std::string& into) { into.assign(LineStr()); }
    void LineStr(std::string_view& into) { into = LineStr(); }
    // A full path: one line, from the root.
    template <class Into>
    void PathStr(Into& into)
    {
        LineStr(into);
        if (into.empty() || into[0] != '/') Refuse(shownPath_, "он повреждён: путь не от корня");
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

// The flags, the catalog and archive files and the window: the state file's head, and a journal's end.
void WriteHeadFields(Writer& to, const SessionHead& head);
void ReadHeadFields(Reader& from, SessionHead& head, const std::string& shownPath);
void WriteRow(Writer& to, const StateRow& r);
void WriteEntry(Writer& to, const ArchiveEntry& e);
void ReadEntry(Reader& from, ArchiveEntry& e);

template <class Row>
void ReadRow(Reader& from, Row& r)
{
    from.PathStr(r.path);
    r.hundredths = from.I64();
    r.textsStamp = from.version >= 3 ? from.I64() : -1;
    r.device = from.version >= 4 ? from.U64() : 0;
    r.unreachable = from.Flag();
    from.LineStr(r.label);
    from.LineStr(r.description);
}

} // namespace catalog::state_bytes
