/*
 * Converts text between Windows-1251, UTF-16 and UTF-8, and folds its letter case. One lookup
 * table and one arithmetic range carry every page conversion, in both directions. Characters
 * beyond the page travel through the catalogue-text functions: the encoders check their Unicode
 * input and then append characters one by one, and the decoders step through the result with
 * CharAt, adding the length it returns. The line functions decide between raw bytes and marked
 * UTF-8, so the writing test and the two reading functions must agree. Nothing here keeps mutable
 * state; the tables are compile-time constants.
 */
#include "catalog/codec.h"

#include "catalog/unicode_case.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace catalog {
namespace {

// Covers bytes 0x80 to 0xBF only, indexed by byte minus 0x80: byte 0xB8 is index 56, U+0451. Both
// directions read this table, so a changed entry changes encoding and decoding together.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Filled at compile time: every byte first maps to itself, then the capitals are overwritten, so
// the identity pass has to come first. The pairs list capitals whose distance to the small letter
// varies, such as 0x80 to 0x90 but 0xB2 to 0xB3.
struct LowerTable {
    std::array<unsigned char, 256> map{};
    constexpr LowerTable() {
        for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i);
        for (int c = 'A'; c <= 'Z'; ++c) map[c] = static_cast<unsigned char>(c + 32);
        for (int c = 0xC0; c <= 0xDF; ++c) map[c] = static_cast<unsigned char>(c + 32);
        const unsigned char pairs[][2] = {
            {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
            {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
            {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
        };
        for (const auto& p : pairs) map[p[0]] = p[1];
    }
};
constexpr LowerTable kLower;

} // namespace

char16_t Cp1251ToUnicode(unsigned char byte)
{
    if (byte < 0x80) return byte;
    // The top 64 bytes follow Unicode order, so an offset is enough: 0xC0 gives U+0410 and 0xFF
    // gives U+044F.
    if (byte >= 0xC0) return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    return kHigh[byte - 0x80];
}

std::optional<unsigned char> UnicodeToCp1251(char16_t ch)
{
    if (ch < 0x80) return static_cast<unsigned char>(ch);
    if (ch >= 0x0410 && ch <= 0x044F) return static_cast<unsigned char>(0xC0 + (ch - 0x0410));
    // Only characters outside ASCII and the U+0410 to U+044F run reach this linear search. The
    // index gives the byte back: U+20AC is at index 8, hence 0x88.
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == ch) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

std::u16string Cp1251ToUtf16(std::string_view text)
{
    std::u16string out;
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = Cp1251ToUnicode(static_cast<unsigned char>(text[i]));
    return out;
}

std::optional<std::string> Utf16ToCp1251(std::u16string_view text)
{
    std::string out;
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = UnicodeToCp1251(text[i]);
        // One character without a byte discards the whole result, so a caller never gets a partial
        // conversion.
        if (!b) return std::nullopt;
        out[i] = static_cast<char>(*b);
    }
    return out;
}

std::u16string UnrepresentableChars(std::u16string_view text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::u16string_view ch = text.substr(i, 1);
        // A surrogate pair is kept together as one two-unit character. The postfix increment lets
        // substr start at the high half, and the loop's own increment then passes the low half. A
        // lone surrogate falls to the page lookup, fails it and is listed as a single unit.
        if (i + 1 < text.size() && text[i] >= 0xD800 && text[i] < 0xDC00 && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            ch = text.substr(i++, 2);
        else if (UnicodeToCp1251(text[i]))
            continue;
        if (out.find(ch) == std::u16string::npos) out += ch;
    }
    return out;
}

std::string Utf8ToCp1251Lossy(std::string_view s)
{
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        std::size_t len = 1;
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else { out += '?'; ++i; continue; }
        bool ok = i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // A broken sequence costs one '?' and one byte, not its announced length, so decoding
        // resumes at the very next byte: E2 41 gives "?A".
        if (!ok) { out += '?'; ++i; continue; }
        i += len;
        // The range is tested before the narrowing cast, which would otherwise turn U+10410 into
        // U+0410 and yield a wrong letter instead of '?'.
        auto b = cp <= 0xFFFF ? UnicodeToCp1251(static_cast<char16_t>(cp)) : std::nullopt;
        out += b ? static_cast<char>(*b) : '?';
    }
    return out;
}

unsigned char LowerCp1251(unsigned char byte) { return kLower.map[byte]; }

std::string LowerCp1251(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char comes before indexing because a plain char may be signed, and
    // bytes from 0x80 up would then index below the array.
    for (auto& c : out) c = static_cast<char>(kLower.map[static_cast<unsigned char>(c)]);
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // A label beyond the page ("CAFÉ", "café") folds by LowerText's mapping, as names do.
    if (HasEscapes(a) || HasEscapes(b)) return LowerText(a) == LowerText(b);
    // Folding maps one byte to one byte, so without escapes texts of different lengths cannot be
    // equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (kLower.map[static_cast<unsigned char>(a[i])] != kLower.map[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

} // namespace catalog

// ---- Catalogue text ----

namespace catalog {
namespace {

// The code point of valid UTF-8 at i (shortest form, no surrogates, at most U+10FFFF) and its
// length; length 0 when the bytes there are not valid UTF-8.
TextChar DecodeUtf8(std::string_view s, std::size_t i)
{
    // The caller must pass i below s.size(); this byte is read unchecked.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {c, 1};
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    // Lead bytes C0 and C1 are left out since they could only spell characters below 0x80. For
    // longer forms min does that job: E0 80 80 decodes to 0, below 0x800, and is rejected at the
    // end.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return {0, 0};
    if (i + len > s.size()) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return {0, 0};
    return {cp, len};
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A character into catalogue text: its byte, or the escape and its UTF-8.
void AppendChar(std::string& out, char32_t cp)
{
    // U+0000 would come out as a bare NUL, indistinguishable from the start of an escape, so
    // Utf16ToText and Utf8ToText refuse it before calling. U+00E9, which the page lacks, becomes
    // 00 C3 A9.
    if (cp <= 0xFFFF)
        if (const auto b = UnicodeToCp1251(static_cast<char16_t>(cp))) {
            out += static_cast<char>(*b);
            return;
        }
    out += '\0';
    AppendUtf8(out, cp);
}

} // namespace

bool HasEscapes(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Position i must lie inside the text and at the start of a character, not within an escape. The
// length includes the NUL, so 00 C3 A9 gives U+00E9 and 3; it is at least 1, which keeps the
// callers' loops moving.
TextChar CharAt(std::string_view text, std::size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != 0) return {Cp1251ToUnicode(c), 1};
    // Only our own encoders make escapes; a damaged one stands for U+FFFD and its NUL alone.
    if (i + 1 < text.size()) {
        const TextChar ch = DecodeUtf8(text, i + 1);
        if (ch.length > 0) return {ch.code, ch.length + 1};
    }
    return {0xFFFD, 1};
}

std::optional<std::string> Utf16ToText(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp == 0) return std::nullopt;
        if (cp >= 0xD800 && cp < 0xE000) {
            if (cp >= 0xDC00 || i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] >= 0xE000)
                return std::nullopt;
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        AppendChar(out, cp);
    }
    return out;
}

std::optional<std::string> Utf8ToText(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const TextChar ch = DecodeUtf8(utf8, i);
        // The zero length must be caught here, since adding it to i would repeat the loop forever.
        if (ch.length == 0 || ch.code == 0) return std::nullopt;
        AppendChar(out, ch.code);
        i += ch.length;
    }
    return out;
}

std::u16string TextToUtf16(std::string_view text)
{
    if (!HasEscapes(text)) return Cp1251ToUtf16(text);
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const TextChar ch = CharAt(text, i);
        i += ch.length;
        if (ch.code < 0x10000) {
            out += static_cast<char16_t>(ch.code);
        } else {
            // Reverses the sum in Utf16ToText: U+1F600 less 0x10000 is 0xF600, whose upper bits
            // give D83D and lower ten bits DE00.
            out += static_cast<char16_t>(0xD800 + ((ch.code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((ch.code - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string TextToUtf8(std::string_view text)
{
    std::string out;
    // Only an estimate, as a Cyrillic letter grows from one byte to two; the string still grows if
    // it falls short.
    out.reserve(text.size() + text.size() / 2);
    for (std::size_t i = 0; i < text.size();) {
        const TextChar ch = CharAt(text, i);
        i += ch.length;
        AppendUtf8(out, ch.code);
    }
    return out;
}

Utf8Form FormAsUtf8(std::string_view bytes)
{
    bool beyond = false;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        // Plain ASCII, eight bytes at a time: a catalog file's names are mostly that, and each
        // line is classed as it is written.
        for (std::uint64_t word; i + 8 <= n; i += 8) {
            // memcpy reads the word without needing aligned data. The mask tests the top bit of
            // each byte, so byte order doesn't matter, and on a hit i stays put for the byte loop
            // to find the exact place.
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
        }
        while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        if (i == n) break;
        const TextChar ch = DecodeUtf8(bytes, i);
        if (ch.length == 0) return Utf8Form::NotUtf8;
        // Once a character beyond the page is found the lookup is skipped, but decoding goes on,
        // because a later invalid sequence still makes the whole text NotUtf8.
        if (!beyond) beyond = ch.code > 0xFFFF || !UnicodeToCp1251(static_cast<char16_t>(ch.code));
        i += ch.length;
    }
    return beyond ? Utf8Form::BeyondPage : Utf8Form::WithinPage;
}

bool NeedsMark(std::string_view text)
{
    // The last test mirrors Utf8Reading. The page text C3 A9 is also valid UTF-8 for U+00E9, so
    // unmarked it would read back as that character. D0 90 decodes to U+0410, which the page
    // holds, so Utf8Reading declines it and no mark is needed.
    return HasEscapes(text) || text.starts_with(kUtf8Mark) || FormAsUtf8(text) == Utf8Form::BeyondPage;
}

std::string StoredLine(std::string_view text)
{
    if (!NeedsMark(text)) return std::string(text);
    std::string out(kUtf8Mark);
    out += TextToUtf8(text);
    return out;
}

std::optional<std::string> MarkedReading(std::string_view line)
{
    if (!line.starts_with(kUtf8Mark)) return std::nullopt;
    return Utf8ToText(line.substr(kUtf8Mark.size()));
}

std::optional<std::string> Utf8Reading(std::string_view line)
{
    // Plain ASCII reads the same both ways; most lines leave here.
    std::size_t i = 0;
    while (i < line.size() && static_cast<unsigned char>(line[i]) < 0x80) ++i;
    if (i == line.size()) return std::nullopt;
    auto text = Utf8ToText(line);
    // No escape means the page holds every decoded character, and such a line stays Windows-1251.
    // Accepting it here would break the round trip for lines that NeedsMark leaves unmarked.
    if (!text || !HasEscapes(*text)) return std::nullopt;
    return text;
}

std::string LowerText(std::string_view text)
{
    if (!HasEscapes(text)) return LowerCp1251(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != 0) {
            out += static_cast<char>(kLower.map[c]);
            ++i;
            continue;
        }
        const TextChar ch = CharAt(text, i);
        i += ch.length;
        // AppendChar chooses the form afresh, so a lower-case letter that the page holds becomes
        // its single byte rather than an escape, and equal folded texts stay equal bytes.
        AppendChar(out, UnicodeLower(ch.code));
    }
    return out;
}

} // namespace catalog
